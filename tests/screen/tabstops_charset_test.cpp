/*
 * Checks the tab-stop set across widths, its heap part, edits and a failing allocator. Then checks
 * the character-set translation table, the kitty keyboard flag stack and a few entries of the
 * built-in palette.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/screen/charset.h"
#include "core/screen/kitty_keyboard.h"
#include "core/screen/palette.h"
#include "core/screen/tabstops.h"

namespace vostra {
namespace {

// Collects the columns in [0, cols) where get reports a stop, in ascending order, so a whole set
// compares as one vector.
std::vector<std::uint64_t> stops(const TabStops& t) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t c = 0; c < t.cols; ++c) {
    if (t.get(c)) out.push_back(c);
  }
  return out;
}

TEST(TabStops, DefaultStopsByWidth) {
  struct Case {
    std::uint64_t cols;
    std::vector<std::uint64_t> expected;
  };
  // In these cases a stop falls at each multiple of 8 above zero that is below the width: 17
  // columns give only 8, 18 add 16, and column 0 is never a stop.
  const Case cases[] = {
      {1, {}}, {9, {}}, {10, {8}}, {17, {8}}, {18, {8, 16}}, {24, {8, 16}}, {25, {8, 16}},
  };
  for (const Case& c : cases) {
    auto t = TabStops::init(cAllocator(), c.cols);
    ASSERT_TRUE(t);
    EXPECT_EQ(stops(*t), c.expected) << c.cols;
    EXPECT_EQ(t->heap_bits, nullptr);
    t->deinit(cAllocator());
  }
}

// Width 512 still fits without the heap part, and 513 is the first width that uses it.
TEST(TabStops, WideTerminalsUseTheHeapPart) {
  auto narrow = TabStops::init(cAllocator(), 512);
  ASSERT_TRUE(narrow);
  EXPECT_EQ(narrow->heap_bits, nullptr);

  auto t513 = TabStops::init(cAllocator(), 513);
  ASSERT_TRUE(t513);
  EXPECT_EQ(t513->heap_len, 8u);
  t513->deinit(cAllocator());

  auto t = TabStops::init(cAllocator(), 600);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->heap_len, 11u);
  auto s = stops(*t);
  // With 600 columns the stops are 8, 16, …, 592, which is 592 / 8 = 74 of them.
  EXPECT_EQ(s.size(), 74u);
  EXPECT_EQ(s.back(), 592u);
  t->unset(592);
  t->set(599);
  t->set(5);
  EXPECT_FALSE(t->get(592));
  EXPECT_TRUE(t->get(599));
  // reset brings back the width-derived stops, undoing the unset at 592 and the sets at 599 and 5,
  // while clearAll leaves no stop at all.
  t->reset();
  EXPECT_TRUE(t->get(592));
  EXPECT_FALSE(t->get(599));
  EXPECT_FALSE(t->get(5));
  t->clearAll();
  EXPECT_TRUE(stops(*t).empty());
  t->deinit(cAllocator());
}

TEST(TabStops, FailedHeapAllocationIsOutOfMemory) {
  // A 1000-column set needs the heap part, so an allocator that fails makes init return the
  // OutOfMemory error.
  FailingAllocator failing{cAllocator(), 0};
  auto t = TabStops::init(failing.allocator(), 1000);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), Error::OutOfMemory);
}

TEST(Charset, Translation) {
  struct Case {
    Charset charset;
    std::uint32_t in, out;
  };
  // dec_special changes only some code points: 0x5F and 0x7F pass through, as does a value past
  // one byte such as 0x2571; british changes 0x23 but not 0x71, and ascii and unmapped leave their
  // inputs as they are here.
  const Case cases[] = {
      {Charset::dec_special, 0x71, 0x2500}, {Charset::dec_special, 0x5F, 0x5F},
      {Charset::dec_special, 0x60, 0x25C6}, {Charset::dec_special, 0x7E, 0x00B7},
      {Charset::dec_special, 0x6A, 0x2518}, {Charset::dec_special, 0x7F, 0x7F},
      {Charset::british, 0x23, 0x00A3},     {Charset::british, 0x71, 0x71},
      {Charset::ascii, 0x71, 0x71},         {Charset::unmapped, 0x23, 0x23},
      {Charset::dec_special, 0x2571, 0x2571},
  };
  for (const Case& c : cases) EXPECT_EQ(charsetTranslate(c.charset, c.in), c.out) << std::hex << c.in;
}

// Nine pushes do not fail, and current is the last value pushed.
TEST(KittyKeyboard, RingNeverFails) {
  KittyKeyboardFlags k;
  for (std::uint8_t i = 1; i <= 9; ++i) k.push(i);
  EXPECT_EQ(k.current(), 9);
  k.pop(1);
  EXPECT_EQ(k.current(), 8);
  // set's second argument picks how flags combine here: 2 adds 0x10 to 8, giving 0x18; 3 removes
  // 0x08, giving 0x10; 1 replaces, but 0x3F is kept only as 0x1F.
  k.set(0x10, 2);
  EXPECT_EQ(k.current(), 0x18);
  k.set(0x08, 3);
  EXPECT_EQ(k.current(), 0x10);
  k.set(0x3F, 1);
  EXPECT_EQ(k.current(), 0x1F);
  // Popping 0 changes nothing, and popping 8 leaves index 0 with every entry cleared.
  k.pop(0);
  EXPECT_EQ(k.current(), 0x1F);
  k.pop(8);
  EXPECT_EQ(k.index, 0);
  for (auto e : k.entries) EXPECT_EQ(e, 0);
}

// Entries 0, 1 and 15 come from a fixed table, while 16 is black, 21 pure blue, 231 white, and the
// last entries run from gray 8 at 232 to gray 238 at 255.
TEST(Palette, BuiltInDefault) {
  const Palette& p = defaultPalette();
  EXPECT_EQ(p[0], (RGB{0x1d, 0x1f, 0x21}));
  EXPECT_EQ(p[1], (RGB{0xcc, 0x66, 0x66}));
  EXPECT_EQ(p[15], (RGB{0xea, 0xea, 0xea}));
  EXPECT_EQ(p[16], (RGB{0, 0, 0}));
  EXPECT_EQ(p[21], (RGB{0, 0, 255}));
  EXPECT_EQ(p[231], (RGB{255, 255, 255}));
  EXPECT_EQ(p[232], (RGB{8, 8, 8}));
  EXPECT_EQ(p[255], (RGB{238, 238, 238}));
}

}  // namespace
}  // namespace vostra
