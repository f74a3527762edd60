// Random operations on a style set against a plain model of values and
// reference counts; the table's own bookkeeping (ids, items, probe lengths,
// the per-slot probe metadata) is checked after each step.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "page_fixture.h"

namespace vostra {
namespace {

void expectTableConsistent(const Page& page) {
  const StyleSet& set = page.styles;
  ASSERT_FALSE(set.firstBadSlot(page.memory)) << "slot " << *set.firstBadSlot(page.memory);
  const std::uint16_t* table = set.tableAt(page.memory);
  const StyleSet::Item* items = set.itemsAt(page.memory);
  unsigned counted[StyleSet::kPslCounters] = {};
  for (std::uint32_t slot = 0; slot < set.layout.table_len; ++slot) {
    std::uint16_t id = table[slot];
    if (id == 0) continue;
    ASSERT_EQ(items[id].bucket, slot);
    std::uint32_t home = static_cast<std::uint32_t>(items[id].value.hash()) & set.layout.table_mask;
    ASSERT_EQ((slot - home) & set.layout.table_mask, items[id].psl) << "id " << id;
    ASSERT_LE(items[id].psl, set.max_psl);
    ++counted[std::min<unsigned>(items[id].psl, StyleSet::kPslCounters - 1)];
  }
  for (unsigned k = 0; k < StyleSet::kPslCounters; ++k) ASSERT_EQ(counted[k], set.psl_stats[k]) << k;
}

// Value number v of a pool: palette colours only, or truecolor pairs with
// attributes (many more values than the set holds, so it fills up).
Style poolStyle(bool truecolor, std::uint32_t v) {
  if (!truecolor) return testing::paletteFg(static_cast<std::uint8_t>(v));
  Style s;
  s.fg_color = StyleColor::fromRgb(RGB::fromPacked(v * 2654435761u));
  s.bg_color = StyleColor::fromRgb(RGB::fromPacked(v));
  s.flags = static_cast<std::uint16_t>(v % 3);
  return s;
}

struct SetCase {
  const char* name;
  std::uint16_t styles;  // page capacity
  bool truecolor;
  std::uint32_t values;  // pool size
  int steps;
  int check_every;  // steps between full checks of the table
};

TEST(StyleSetModel, RandomAddsReleasesAndLookupsAgreeWithAModel) {
  const SetCase cases[] = {
      {"standard page, palette values", 128, false, 140, 3000, 1},
      {"larger set filled to its limit", 1024, true, 1200, 6000, 16},
      {"two ids", 4, true, 5, 400, 1},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (unsigned seed = 1; seed <= 4; ++seed) {
      Capacity cap = Capacity::standard();
      cap.styles = c.styles;
      testing::OwnedPage p(cap);
      std::mt19937 rng(seed);
      std::map<std::uint32_t, std::pair<StyleId, std::uint32_t>> model;  // value -> id, refs
      std::uint64_t living = 0;
      for (int step = 0; step < c.steps; ++step) {
        const std::uint32_t v = static_cast<std::uint32_t>(rng() % c.values);
        const Style s = poolStyle(c.truecolor, v);
        auto it = model.find(v);
        const bool live = it != model.end() && it->second.second > 0;
        const unsigned op = rng() % 8;
        if (op == 0) {
          ASSERT_EQ(p->styles.lookup(p->memory, s), live ? std::optional{it->second.first} : std::nullopt);
          continue;
        }
        if (live && op < 4) {
          p->styles.release(p->memory, it->second.first);
          if (--it->second.second == 0) --living;
        } else {
          const StyleId wanted = static_cast<StyleId>(1 + rng() % p->styles.layout.cap);
          auto added = op == 4 ? p->styles.addWithId(p->memory, s, wanted) : p->styles.add(p->memory, s);
          if (!added) {
            ASSERT_FALSE(live) << "a present value must always add";
            continue;
          }
          if (live) {
            ASSERT_EQ(*added, it->second.first);
            ++it->second.second;
          } else {
            // Its id must not belong to another living value.
            for (auto& [value, entry] : model) {
              if (entry.second > 0) {
                ASSERT_NE(entry.first, *added) << value;
              }
            }
            model[v] = {*added, 1};
            ++living;
          }
        }
        ASSERT_EQ(p->styles.living, living);
        if (step % c.check_every != 0) continue;
        expectTableConsistent(p.page);
        for (auto& [value, entry] : model) {
          const std::optional<StyleId> found = p->styles.lookup(p->memory, poolStyle(c.truecolor, value));
          if (entry.second == 0) {
            ASSERT_EQ(found, std::nullopt) << "dead value " << value;
            continue;
          }
          ASSERT_EQ(found, entry.first);
          ASSERT_EQ(p->styles.refCount(p->memory, entry.first), entry.second);
        }
      }
    }
  }
}

}  // namespace
}  // namespace vostra
