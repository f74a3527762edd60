// printSlice against one print per code point, on random screen states.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "terminal_fixture.h"

namespace vostra {
namespace {

using testing::TerminalFixture;

// Each inner vector is one pool of code points. randomSlice draws from one pool at a time, so a
// slice tends to hold runs of one kind of text, with switches between kinds mixed in.
const std::vector<std::vector<std::uint32_t>> kPools = {
    {'a', 'b', 'c', ' ', '~', '#', 'q', 'x', '0'},               // ASCII
    {0xE9, 0xFC, 0xA3, 0xB7, 0xFF, 0xA0, 0x85},                  // Latin-1
    {0x4E00, 0x4E8C, 0x3042, 0xFF01, 0xAC00},                    // CJK, wide
    {0x1F600, 0x2764, 0x231A, 0x1F468, 0x1F1E6, 0x1F3FB},        // emoji
    {0x0301, 0x0308, 0x093E, 0xFE0F, 0xFE0E, 0x200D, 0x200B},    // marks, joiners
    {0x0394, 0x0416, 0x05D0, 0x0915, 0x094D, 0x0937, 0x1100},    // other narrow
    {0x10EEEE, 0x07, 0x0A},                                      // odd ones
};

// Length is uniform over 0..max_len inclusive, so empty slices come up; max_len 12 gives 13
// possible lengths. All draws come from the caller's rng, so two callers with equal seeds get
// equal slices.
std::vector<std::uint32_t> randomSlice(std::mt19937& rng, std::size_t max_len) {
  std::vector<std::uint32_t> out;
  const std::size_t len = std::uniform_int_distribution<std::size_t>(0, max_len)(rng);
  std::size_t pool = std::uniform_int_distribution<std::size_t>(0, kPools.size() - 1)(rng);
  for (std::size_t i = 0; i < len; ++i) {
    // Before each code point, one draw in five (rng() % 5 == 0) switches to a freshly drawn pool.
    // The new pool may be the same one.
    if (rng() % 5 == 0) pool = std::uniform_int_distribution<std::size_t>(0, kPools.size() - 1)(rng);
    const auto& p = kPools[pool];
    out.push_back(p[rng() % p.size()]);
  }
  return out;
}

// Everything printing may change, described as text.
std::string snapshot(const Terminal& t) {
  // The text takes in the cursor, every row flag, every raw cell, grapheme and hyperlink side
  // data, and style reference counts. Two terminals whose snapshots match therefore agree on all
  // of these.
  std::ostringstream out;
  const Screen& screen = *t.active;
  const Cursor& cursor = screen.cursor;
  // An empty last_printed prints as -1, so "nothing printed yet" never looks like code point 0.
  out << "cursor " << cursor.x << "," << cursor.y << " wrap=" << cursor.pending_wrap << " last="
      << (t.last_printed ? static_cast<long>(*t.last_printed) : -1) << "\n";
  // Walks every page in list order, so rows that land on a different page also change the text.
  for (const PageNode* node = screen.pages.first; node != nullptr; node = node->next) {
    const Page& page = node->page;
    for (std::uint16_t y = 0; y < page.size.rows; ++y) {
      const Row* row = page.getRow(y);
      out << "row w=" << row->wrap << " wc=" << row->wrap_continuation << " s=" << row->styled
          << " g=" << row->grapheme << " h=" << row->hyperlink << " k=" << row->kitty_virtual_placeholder << ":";
      const Cell* cells = page.getCells(row);
      for (std::uint16_t x = 0; x < page.size.cols; ++x) {
        const Cell& cell = cells[x];
        // Switches back to std::dec right after the raw cell value, so the grapheme code points
        // and style numbers that follow print in decimal.
        out << " " << std::hex << cell.raw() << std::dec;
        if (cell.hasGrapheme()) {
          for (std::uint32_t cp : page.lookupGrapheme(&cell)) out << "+" << cp;
        }
        if (cell.hyperlink) {
          auto id = page.lookupHyperlink(&cell);
          // A cell flagged as hyperlinked whose lookup finds nothing prints "?" instead of a URI,
          // so it still shows up as a difference.
          out << "@" << (id ? page.getHyperlink(*id).uriIn(page.memory) : "?");
        }
      }
      out << "\n";
    }
    // Style ids run from 1 to next_id exclusive. Reference counts catch a leaked or missing style
    // reference even when the cells themselves match.
    for (StyleId id = 1; id < page.styles.next_id; ++id) {
      out << "style " << id << " ref " << page.styles.refCount(page.memory, id) << "\n";
    }
  }
  return out.str();
}

// The same random state, built on two terminals by the same calls.
struct StateBuilder {
  // Both terminals get a StateBuilder seeded alike. Every call in apply must draw the same number
  // of values in the same order, or the two states drift apart.
  std::mt19937 rng;

  void apply(Terminal& t) {
    Screen& screen = *t.active;
    // Grapheme clustering is on or off with even odds, so both printing paths are compared under
    // each setting.
    t.modes.set(Mode::grapheme_clustering, rng() % 2 == 0);
    // Some text first, one code point at a time.
    for (int i = 0; i < 3; ++i) {
      for (std::uint32_t cp : randomSlice(rng, 12)) (void)t.print(cp);
      if (rng() % 2) (void)t.index();
      t.carriageReturn();
    }
    if (rng() % 3 == 0) {
      screen.cursor.style.set(Style::kBold, true);
      screen.cursor.style.fg_color = StyleColor::fromPalette(static_cast<std::uint8_t>(rng() % 8));
    }
    if (rng() % 3 == 0) screen.cursor.style.bg_color = StyleColor::fromPalette(static_cast<std::uint8_t>(rng() % 8));
    (void)screen.updateCursorStyle();
    if (rng() % 4 == 0) {
      t.modes.set(Mode::left_right_margins, true);
      // The left margin is one-based column 1..3 and the right is cols-0..cols-2. With 10 columns,
      // for example, the right margin is 8, 9 or 10.
      t.setLeftAndRightMargin(1 + rng() % 3, t.cols - rng() % 3);
    }
    if (rng() % 6 == 0) t.modes.set(Mode::insert, true);
    // rng() % 3 gives one of three URIs.
    if (rng() % 6 == 0) (void)screen.startHyperlink("https://example.com/" + std::to_string(rng() % 3), std::nullopt);
    if (rng() % 6 == 0) screen.charset.g0 = Charset::dec_special;
    if (rng() % 8 == 0) {
      screen.charset.single_shift = 0;
      screen.charset.single_shift_active = true;
    }
    if (rng() % 6 == 0) t.modes.set(Mode::autowrap, false);
    if (rng() % 5 == 0) screen.cursor.protected_ = true;
    // setCursorPos is one-based, row first, so these draws cover every cell.
    t.setCursorPos(1 + rng() % t.rows, 1 + rng() % t.cols);
    if (rng() % 4 == 0) {
      // Land on the last column with a pending wrap.
      t.setCursorPos(1 + rng() % t.rows, t.cols);
      (void)t.print('z');
    }
  }
};

// Runs `rounds` over 300 seeded screens of random size and state, twice
// made: one to be fed in bulk, one a code point at a time.
template <typename Rounds>
void onSeededPairs(Rounds rounds) {
  // The logger object is held for the whole loop over seeds.
  testing::QuietLog quiet;
  // An ASSERT inside the rounds lambda only returns from the lambda. The HasFatalFailure check is
  // what stops further seeds after the first fatal failure.
  for (std::uint32_t seed = 1; seed <= 300 && !::testing::Test::HasFatalFailure(); ++seed) {
    std::mt19937 sizes(seed);
    // This gives 4..23 columns and 2..7 rows, drawn from a generator kept apart from the one that
    // builds the state.
    const auto cols = static_cast<std::uint16_t>(4 + sizes() % 20);
    const auto rows = static_cast<std::uint16_t>(2 + sizes() % 6);
    TerminalFixture bulk(cols, rows);
    TerminalFixture single(cols, rows);
    StateBuilder{std::mt19937(seed)}.apply(bulk.t);
    StateBuilder{std::mt19937(seed)}.apply(single.t);
    // Checks that both terminals start equal before any printing. A later mismatch can then be
    // blamed on printing alone.
    ASSERT_EQ(snapshot(bulk.t), snapshot(single.t)) << "seed " << seed;
    // The text stream is seeded differently from the state stream. One generator serves both
    // terminals, because each round draws its text once and feeds it to both.
    std::mt19937 text(seed * 7919);
    rounds(bulk, single, text, seed);
    // Only the bulk-fed terminal gets the structural check, since it takes the path under test.
    bulk.expectValid();
  }
}

TEST(BulkPrinting, SliceEqualsOneCodePointAtATime) {
  onSeededPairs([](TerminalFixture& bulk, TerminalFixture& single, std::mt19937& text, std::uint32_t seed) {
    for (int round = 0; round < 4; ++round) {
      // Up to three times the width, so one slice can wrap across about three rows.
      const std::vector<std::uint32_t> slice = randomSlice(text, 3 * bulk.t.cols);
      ASSERT_TRUE(bulk.t.printSlice(slice.data(), slice.size()));
      for (std::uint32_t cp : slice) ASSERT_TRUE(single.t.print(cp));
      ASSERT_EQ(snapshot(bulk.t), snapshot(single.t)) << "seed " << seed << " round " << round;
    }
  });
}

// Printable ASCII as the stream hands it over, DEL included.
std::vector<std::uint8_t> randomAscii(std::mt19937& rng, std::size_t max_len) {
  std::vector<std::uint8_t> out(std::uniform_int_distribution<std::size_t>(0, max_len)(rng));
  // 0x20 + (0..0x5F) spans 0x20..0x7F, so DEL (0x7F) is one of the bytes.
  for (std::uint8_t& byte : out) byte = static_cast<std::uint8_t>(0x20 + rng() % 0x60);
  return out;
}

TEST(BulkPrinting, AsciiEqualsOneByteAtATime) {
  onSeededPairs([](TerminalFixture& bulk, TerminalFixture& single, std::mt19937& text, std::uint32_t seed) {
    const std::uint16_t cols = bulk.t.cols;
    const std::uint16_t rows = bulk.t.rows;
    for (int round = 0; round < 4; ++round) {
      const std::vector<std::uint8_t> bytes = randomAscii(text, 3 * cols);
      ASSERT_TRUE(bulk.t.printAscii(bytes.data(), bytes.size()));
      for (std::uint8_t byte : bytes) ASSERT_TRUE(single.t.print(byte));
      ASSERT_EQ(snapshot(bulk.t), snapshot(single.t)) << "seed " << seed << " round " << round;
      // Other text between the runs leaves cells that need bookkeeping.
      const std::vector<std::uint32_t> other = randomSlice(text, cols);
      for (std::uint32_t cp : other) {
        ASSERT_TRUE(bulk.t.print(cp));
        ASSERT_TRUE(single.t.print(cp));
      }
      bulk.t.setCursorPos(1 + text() % rows, 1 + text() % cols);
      // The cursor position is drawn once, for the bulk terminal. The single terminal gets that
      // zero-based position converted to one-based, so the text generator is not drawn twice.
      single.t.setCursorPos(bulk.t.active->cursor.y + 1u, bulk.t.active->cursor.x + 1u);
    }
  });
}

TEST(BulkPrinting, AsciiAcrossPagesEqualsOneByteAtATime) {
  // At 1,000 columns a page holds 47 rows: runs that wrap row after row
  // cross pages, and under a byte limit the oldest pages come back recycled.
  for (std::optional<std::uint64_t> limit : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{1}}) {
    // Three rows of 1,000 columns: each round's up-to-9000 bytes wrap through about nine rows.
    TerminalFixture bulk(1000, 3, limit);
    TerminalFixture single(1000, 3, limit);
    // Each limit uses its own seed.
    std::mt19937 rng(limit ? 2 : 1);
    for (int round = 0; round < 40; ++round) {
      for (TerminalFixture* f : {&bulk, &single}) {
        // The foreground colour cycles with round % 3, so successive runs write cells under
        // different styles, within pages and across them.
        f->cursor().style.fg_color = StyleColor::fromPalette(static_cast<std::uint8_t>(round % 3));
        ASSERT_TRUE(f->screen().updateCursorStyle());
      }
      const std::vector<std::uint8_t> bytes = randomAscii(rng, 9000);
      ASSERT_TRUE(bulk.t.printAscii(bytes.data(), bytes.size()));
      for (std::uint8_t byte : bytes) ASSERT_TRUE(single.t.print(byte));
      // Snapshots are compared at rounds 7, 15, 23, 31 and 39 only.
      if (round % 8 == 7) {
        ASSERT_EQ(snapshot(bulk.t), snapshot(single.t)) << "round " << round;
      }
    }
    // Shows the test really spanned more than one page.
    EXPECT_NE(bulk.screen().pages.first->next, nullptr);
    bulk.expectValid();
  }
}

TEST(BulkPrinting, RunsStopAtCellsThatNeedBookkeeping) {
  TerminalFixture f(10, 3);
  // The wide character sits in columns 2-3, and cd sits in 4-5.
  f.feed("ab\u4e00cd");
  f.t.setCursorPos(1, 1);
  const std::vector<std::uint32_t> text = {'x', 'y', 'z', 'w', 'v', 'u'};
  ASSERT_TRUE(f.t.printSlice(text.data(), text.size()));
  // Writing six narrow cells from column 0 overwrites the wide cell and its second column. No
  // trace of the wide character may remain.
  EXPECT_EQ(f.screenText(), "xyzwvu");
  EXPECT_EQ(f.cursor().x, 6);
  f.expectValid();
}

TEST(BulkPrinting, WideRunWithOneColumnLeftWritesASpacerHead) {
  TerminalFixture f(5, 3);
  f.feed("abc");
  const std::vector<std::uint32_t> text = {0x4E00, 0x4E8C, 0x4E09, 0x56DB};
  // After "abc" the cursor is at column 3. The first wide char fills 3-4. The next two fill row 1
  // at 0-1 and 2-3. The fourth would need columns 4-5 but only 4 is left, so 4 becomes a spacer
  // head, row 1 wraps, and the fourth lands at row 2, column 0.
  ASSERT_TRUE(f.t.printSlice(text.data(), text.size()));
  EXPECT_EQ(f.cellAt(3, 0).wide, Wide::wide);
  EXPECT_EQ(f.cellAt(0, 1).codepoint(), 0x4E8Cu);
  EXPECT_EQ(f.cellAt(2, 1).codepoint(), 0x4E09u);
  EXPECT_EQ(f.cellAt(4, 1).wide, Wide::spacer_head);
  EXPECT_TRUE(f.rowAt(1).wrap);
  EXPECT_EQ(f.cellAt(0, 2).codepoint(), 0x56DBu);
  EXPECT_TRUE(f.rowAt(2).wrap_continuation);
  EXPECT_EQ(f.t.last_printed, 0x56DBu);
  EXPECT_EQ(f.screenText(), "abc\u4e00\n\u4e8c\u4e09\n\u56db");
  f.expectValid();
}

TEST(BulkPrinting, EmptySliceDoesNothing) {
  TerminalFixture f(5, 3);
  // A null pointer with length zero succeeds and leaves last_printed empty.
  ASSERT_TRUE(f.t.printSlice(nullptr, 0));
  EXPECT_FALSE(f.t.last_printed);
}

}  // namespace
}  // namespace vostra
