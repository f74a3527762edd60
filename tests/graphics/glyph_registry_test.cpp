// The glyph registry against a model of its order, and the allocation
// failures of registering: what a failure leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "core/base/limited_allocator.h"
#include "core/graphics/glyph_outline.h"
#include "core/screen/glyph_registry.h"
#include "tests/graphics/glyph_fixture.h"

namespace vostra {
namespace {

// An entry whose outline owns memory, so that a lost or doubly freed one
// shows under the sanitizers.
GlyphEntry entryWithOutline(Allocator allocator, std::uint32_t tag) {
  GlyphEntry entry;
  entry.outline.end_points = allocator.allocArray<std::uint16_t>(1);
  entry.outline.end_points[0] = 0;
  entry.outline.end_points_len = 1;
  entry.outline.points = allocator.allocArray<GlyphPoint>(1);
  entry.outline.points[0] = GlyphPoint{static_cast<std::int32_t>(tag), 0, true};
  entry.outline.points_len = 1;
  return entry;
}

std::vector<std::uint32_t> order(const GlyphRegistry& registry) {
  std::vector<std::uint32_t> out(registry.size());
  registry.codepoints(out.data());
  return out;
}

// Random puts, removes and clears over a few code points that collide in
// the index, checked after every step against a list in insertion order.
TEST(GlyphRegistry, MatchesAnOrderedModel) {
  const Allocator allocator = cAllocator();
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 random(seed);
    GlyphRegistry registry;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> model;  // code point, tag
    // Enough code points to pass the entry bound when the seed asks for it.
    const std::uint32_t domain = seed % 2 ? 1500 : 40;
    for (int step = 0; step < 6000; ++step) {
      const std::uint32_t cp = 0xE000 + random() % domain * (seed % 3 ? 1 : 2048);
      const unsigned op = random() % 100;
      const auto at = std::find_if(model.begin(), model.end(), [&](const auto& m) { return m.first == cp; });
      if (op < 65) {
        const auto tag = static_cast<std::uint32_t>(step);
        ASSERT_TRUE(registry.put(allocator, cp, entryWithOutline(allocator, tag)));
        if (at != model.end()) model.erase(at);
        model.emplace_back(cp, tag);
        if (model.size() > GlyphRegistry::kMaxEntries) model.erase(model.begin());
      } else if (op < 99) {
        EXPECT_EQ(registry.remove(allocator, cp), at != model.end());
        if (at != model.end()) model.erase(at);
      } else {
        registry.deinit(allocator);
        model.clear();
      }
      ASSERT_EQ(registry.size(), model.size()) << "seed " << seed << " step " << step;
      std::vector<std::uint32_t> expected;
      for (const auto& m : model) expected.push_back(m.first);
      ASSERT_EQ(order(registry), expected) << "seed " << seed << " step " << step;
      for (const auto& [code, tag] : model) {
        const GlyphEntry* entry = registry.find(code);
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry->outline.points[0].x, static_cast<std::int32_t>(tag));
      }
    }
    registry.deinit(allocator);
  }
}

TEST(GlyphRegistry, FailedGrowthRefusesOnlyNewCodePoints) {
  FailingAllocator failing{cAllocator()};
  const Allocator allocator = failing.allocator();
  GlyphRegistry registry;
  ASSERT_TRUE(registry.put(allocator, 0xE000, entryWithOutline(cAllocator(), 1)));
  ASSERT_TRUE(registry.put(allocator, 0xE001, entryWithOutline(cAllocator(), 2)));
  failing.fail_at = failing.allocations;
  // 16 slots are there already; fill them, then the 17th needs growth.
  for (std::uint32_t cp = 0xE002; cp < 0xE010; ++cp) {
    ASSERT_TRUE(registry.put(allocator, cp, entryWithOutline(cAllocator(), cp)));
  }
  GlyphEntry refused = entryWithOutline(cAllocator(), 99);
  auto put = registry.put(allocator, 0xE100, refused);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error(), Error::OutOfMemory);
  deinitGlyphOutline(refused.outline, cAllocator());
  EXPECT_EQ(registry.size(), 16u);
  // A code point already present is still replaced and becomes the newest.
  ASSERT_TRUE(registry.put(allocator, 0xE000, entryWithOutline(cAllocator(), 7)));
  EXPECT_EQ(order(registry).back(), 0xE000u);
  EXPECT_EQ(registry.find(0xE000)->outline.points[0].x, 7);
  registry.deinit(allocator);
  EXPECT_TRUE(registry.empty());
}

TEST(GlyphOutline, AllocationFailuresAndTheLimit) {
  const std::string triangle = glyph_test::glyph({2}, {1, 1, 1}, {0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 100});
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(triangle.data()), triangle.size());
  for (std::size_t fail_at : {0, 1}) {
    FailingAllocator failing{cAllocator(), fail_at};
    auto outline = parseGlyphOutline(bytes, failing.allocator());
    ASSERT_FALSE(outline) << fail_at;
    EXPECT_EQ(outline.error(), GlyphError::OutOfMemory) << fail_at;
  }
  auto outline = parseGlyphOutline(bytes, cAllocator());
  ASSERT_TRUE(outline);
  EXPECT_EQ(outline->points[2].y, 100);
  deinitGlyphOutline(*outline, cAllocator());

  // The limit is per request, and only a request over it counts as exceeded.
  FailingAllocator failing{cAllocator(), 0};
  LimitedAllocator limited{failing.allocator(), 16};
  Allocator a = limited.allocator();
  EXPECT_EQ(a.alloc(16, 1), nullptr);
  EXPECT_FALSE(limited.exceeded);
  EXPECT_EQ(a.alloc(17, 1), nullptr);
  EXPECT_TRUE(limited.exceeded);
  LimitedAllocator roomy{cAllocator(), 16};
  void* memory = roomy.allocator().alloc(16, 1);
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(roomy.allocator().remap(memory, 16, 32, 1), nullptr);
  EXPECT_TRUE(roomy.exceeded);
  roomy.allocator().free(memory, 16);
}

// Mutated glyphs: whatever the bytes, a parsed outline is whole and within
// its bounds, and a refused one leaves nothing allocated.
TEST(GlyphOutline, MutatedGlyphsStayWithinBounds) {
  const std::string seeds[] = {
      glyph_test::glyph({2}, {1, 1, 1}, {0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 100}),
      glyph_test::glyph({1, 4}, {0x37, 0x09, 3, 0x26}, {5, 7, 0xFF, 0x80, 9, 1, 2, 3, 4, 5, 6}),
      glyph_test::pointsGlyph(700),
  };
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes = seeds[random() % std::size(seeds)];
    for (unsigned edits = random() % 6; edits-- > 0 && !bytes.empty();) {
      const std::size_t at = random() % bytes.size();
      switch (random() % 3) {
        case 0: bytes[at] = static_cast<char>(random()); break;
        case 1: bytes.erase(at, 1 + random() % 4); break;
        default: bytes.insert(at, 1, static_cast<char>(random())); break;
      }
    }
    auto outline = parseGlyphOutline(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                                     cAllocator());
    if (!outline) continue;
    ASSERT_LE(outline->points_len, kGlyphMaxPoints);
    if (outline->end_points_len != 0) {
      ASSERT_EQ(outline->points_len, std::size_t{outline->end_points[outline->end_points_len - 1]} + 1u);
      for (std::size_t i = 1; i < outline->end_points_len; ++i) {
        ASSERT_LT(outline->end_points[i - 1], outline->end_points[i]);
      }
    } else {
      ASSERT_EQ(outline->points_len, 0u);
    }
    deinitGlyphOutline(*outline, cAllocator());
  }
}

}  // namespace
}  // namespace vostra
