/*
 * Drives the terminal's line feed, scroll, reverse index and line insert and delete over screens
 * filled by fillRows, and compares the resulting rows, history size and cursor with tables of
 * expected text. numbered and concat assemble the expected row lists, so each table entry reads as
 * ranges of original rows with blanks between them. The later tests stress page boundaries, the
 * scrollback byte limit and the fused carriage-return line-feed path, and rely on expectValid to
 * check the page structures afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "terminal_fixture.h"
#include "tests/support/bytes.h"
#include "tests/support/state_dump.h"

namespace vostra {
namespace {

using testing::TerminalFixture;
using testing::withPrefix;

// Row r of a 24-row screen holds "r<number>".
void fillRows(TerminalFixture& f) {
  // Each row is placed with an explicit cursor move, so the fill itself never scrolls or adds
  // history.
  for (int r = 0; r < f.t.rows; ++r) {
    f.t.setCursorPos(r + 1, 1);
    f.feed(withPrefix("r", r));
  }
}

// Inclusive at both ends: numbered(1, 3) gives r1, r2 and r3.
std::vector<std::string> numbered(int from, int to) {
  std::vector<std::string> out;
  for (int r = from; r <= to; ++r) out.push_back(withPrefix("r", r));
  return out;
}

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Scrolling, LineFeedAtTheBottomOfRegions) {
  struct Case {
    const char* name;
    std::uint16_t top, bottom;  // 1-based DECSTBM
    int cursor_row;             // 0-based
    std::vector<std::string> expected;
    std::uint64_t history;
  };
  // Margins 0;0 select the full screen. Only regions that begin at the top row send their first
  // row to history; the middle region drops r5. In the last case the cursor is below the region on
  // the screen's last row, so nothing scrolls.
  const Case cases[] = {
      {"middle region", 6, 21, 20, concat({numbered(0, 4), numbered(6, 20), {""}, numbered(21, 23)}), 0},
      {"region from the top", 1, 20, 19, concat({numbered(1, 19), {""}, numbered(20, 23)}), 1},
      {"full screen", 0, 0, 23, concat({numbered(1, 23), {""}}), 1},
      {"below the region", 1, 20, 23, numbered(0, 23), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalFixture f(80, 24);
    fillRows(f);
    f.t.setTopAndBottomMargin(c.top, c.bottom);
    f.t.setCursorPos(c.cursor_row + 1, 3);
    ASSERT_TRUE(f.t.index());
    EXPECT_EQ(f.rowsText(), c.expected);
    EXPECT_EQ(f.historyRows(), c.history);
    // The cursor moves one row down, capped at the region bottom when it started inside the region
    // and at row 23 otherwise. For the middle region that is min(21, 20) = 20; for the last case
    // it is min(24, 23) = 23.
    EXPECT_EQ(f.cursor().y, std::min(c.cursor_row + 1, int{c.bottom == 0 ? 23 : (c.cursor_row < c.bottom ? c.bottom - 1 : 23)}));
    EXPECT_EQ(f.cursor().x, 2);
    f.expectValid();
  }
}

TEST(Scrolling, LineFeedWithoutScrollbackErasesTheTopRow) {
  TerminalFixture f(80, 24, 0);
  fillRows(f);
  f.t.setCursorPos(24, 1);
  ASSERT_TRUE(f.t.index());
  EXPECT_EQ(f.rowsText(), concat({numbered(1, 23), {""}}));
  EXPECT_EQ(f.historyRows(), 0u);
  f.expectValid();
}

TEST(Scrolling, LineFeedFillsTheNewRowWithTheCursorBackground) {
  TerminalFixture f(10, 3);
  // After the scroll, every one of the bottom row's ten cells takes the cursor's palette
  // background.
  f.cursor().style.bg_color = StyleColor::fromPalette(4);
  ASSERT_TRUE(f.screen().updateCursorStyle());
  f.t.setCursorPos(3, 1);
  ASSERT_TRUE(f.t.index());
  for (std::uint16_t x = 0; x < 10; ++x) {
    EXPECT_EQ(f.cellAt(x, 2).content_tag, ContentTag::bg_color_palette);
    EXPECT_EQ(f.cellAt(x, 2).colorPalette(), 4);
  }
  f.expectValid();
}

TEST(Scrolling, LineFeedInsideLeftAndRightMargins) {
  TerminalFixture f(10, 4);
  for (int r = 0; r < 4; ++r) {
    f.t.setCursorPos(r + 1, 1);
    f.feed(std::string(10, static_cast<char>('a' + r)));
  }
  f.t.modes.set(Mode::left_right_margins, true);
  // Margins 3;5 cover columns 2 to 4. At the bottom row, index scrolls only that block up, so each
  // row takes the next row's letters there and the bottom row is blanked there.
  f.t.setLeftAndRightMargin(3, 5);
  f.t.setCursorPos(4, 4);
  ASSERT_TRUE(f.t.index());
  EXPECT_EQ(f.rowsText(), (std::vector<std::string>{"aabbbaaaaa", "bbcccbbbbb", "ccdddccccc", "dd   ddddd"}));
  // Outside the margins nothing moves.
  f.t.setCursorPos(4, 9);
  ASSERT_TRUE(f.t.index());
  EXPECT_EQ(f.rowsText()[0], "aabbbaaaaa");
  EXPECT_EQ(f.historyRows(), 0u);
  f.expectValid();
}

TEST(Scrolling, ScrollUpAndDown) {
  {
    TerminalFixture f(80, 24);
    fillRows(f);
    f.t.setCursorPos(5, 7);
    f.cursor().pending_wrap = true;
    // A count of 100 exceeds the 24 rows, so the whole screen moves into history while the cursor
    // and its pending wrap stay as they were.
    ASSERT_TRUE(f.t.scrollUp(100));
    EXPECT_EQ(f.historyRows(), 24u);
    EXPECT_EQ(f.screenText(), "");
    EXPECT_EQ(f.cursor().y, 4);
    EXPECT_EQ(f.cursor().x, 6);
    EXPECT_TRUE(f.cursor().pending_wrap);
    f.expectValid();
  }
  {
    TerminalFixture f(80, 24);
    fillRows(f);
    f.t.setTopAndBottomMargin(3, 6);
    f.t.setCursorPos(20, 7);
    // The cursor on row 19 lies outside region 2..5, yet scrollDown still shifts the region: rows
    // 2 and 3 are blanked, r2 and r3 move to rows 4 and 5, and r4 and r5 are lost.
    f.t.scrollDown(2);
    EXPECT_EQ(f.rowsText(), concat({numbered(0, 1), {"", ""}, numbered(2, 3), numbered(6, 23)}));
    EXPECT_EQ(f.historyRows(), 0u);
    EXPECT_EQ(f.cursor().y, 19);
    // Counts of zero for all four operations leave the rows unchanged.
    f.t.scrollDown(0);
    ASSERT_TRUE(f.t.scrollUp(0));
    f.t.insertLines(0);
    f.t.deleteLines(0);
    EXPECT_EQ(f.rowsText(), concat({numbered(0, 1), {"", ""}, numbered(2, 3), numbered(6, 23)}));
    f.expectValid();
  }
}

TEST(Scrolling, ReverseIndex) {
  TerminalFixture f(80, 24);
  fillRows(f);
  f.t.setTopAndBottomMargin(3, 6);
  f.t.setCursorPos(3, 5);
  // At the region top, reverse index scrolls the region down: row 2 is blanked and r5 falls off
  // the region's bottom.
  f.t.reverseIndex();
  EXPECT_EQ(f.rowsText(), concat({numbered(0, 1), {""}, numbered(2, 4), numbered(6, 23)}));
  EXPECT_EQ(f.cursor().y, 2);
  f.t.setCursorPos(10, 5);
  f.cursor().pending_wrap = true;
  // Away from the region top, reverse index only moves the cursor up and clears the pending wrap.
  f.t.reverseIndex();
  EXPECT_EQ(f.cursor().y, 8);
  EXPECT_FALSE(f.cursor().pending_wrap);
  f.expectValid();
}

TEST(Scrolling, InsertAndDeleteLines) {
  struct Case {
    const char* name;
    bool insert;
    std::uint64_t count;
    int row;  // 0-based cursor row
    std::vector<std::string> expected;
  };
  // Region rows 2..7 (1-based 3;8) of a 10-row screen.
  const Case cases[] = {
      {"IL 2", true, 2, 3, concat({numbered(0, 2), {"", ""}, numbered(3, 5), numbered(8, 9)})},
      {"IL past the bottom", true, 50, 3, concat({numbered(0, 2), {"", "", "", "", ""}, numbered(8, 9)})},
      {"DL 2", false, 2, 3, concat({numbered(0, 2), numbered(5, 7), {"", ""}, numbered(8, 9)})},
      {"DL past the bottom", false, 50, 3, concat({numbered(0, 2), {"", "", "", "", ""}, numbered(8, 9)})},
      {"IL outside the region", true, 2, 9, numbered(0, 9)},
  };
  // IL 50 and DL 50 clamp to the five rows from the cursor to the region bottom. Inside the region
  // both operations move the cursor to column 0 and clear its pending wrap; outside it they leave
  // the rows, the column and the wrap untouched.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalFixture f(20, 10);
    fillRows(f);
    f.t.setTopAndBottomMargin(3, 8);
    f.t.setCursorPos(c.row + 1, 4);
    f.cursor().pending_wrap = true;
    if (c.insert) {
      f.t.insertLines(c.count);
    } else {
      f.t.deleteLines(c.count);
    }
    EXPECT_EQ(f.rowsText(), c.expected);
    const bool inside = c.row >= 2 && c.row <= 7;
    EXPECT_EQ(f.cursor().x, inside ? 0 : 3);
    EXPECT_EQ(f.cursor().pending_wrap, !inside);
    f.expectValid();
  }
}

TEST(Scrolling, InsertLinesBetweenMarginsBlanksCutWideCharacters) {
  TerminalFixture f(10, 3);
  // a takes column 0 and the wide character takes columns 1 and 2, so margins 2..5 cut through it.
  // Inserting a line inside them blanks both halves in row 0, and the half that moves into row 1
  // becomes a blank.
  f.feed("a\u4e00bcdefg");
  f.t.setCursorPos(2, 1);
  f.feed("0123456789");
  f.t.modes.set(Mode::left_right_margins, true);
  f.t.setLeftAndRightMargin(3, 6);
  f.t.setCursorPos(1, 3);
  f.t.insertLines(1);
  EXPECT_EQ(f.rowsText(), (std::vector<std::string>{"a     efg", "01 bcd6789", "  2345"}));
  f.expectValid();
}

TEST(Scrolling, CarriageReturnLineFeedEqualsItsTwoSteps) {
  // The fused step against carriageReturn then index, and a wrap against
  // the wrap by way of index, from states inside and outside their fast
  // case.
  struct Case {
    const char* name;
    std::uint16_t cols, rows;
    std::optional<std::uint64_t> scrollback;
    void (*setup)(TerminalFixture&);
  };
  const Case cases[] = {
      {"bottom of the screen", 20, 5, std::nullopt, [](TerminalFixture&) {}},
      {"no scrollback", 20, 5, 0, [](TerminalFixture&) {}},
      {"byte limit, wide pages", 1000, 5, 1, [](TerminalFixture&) {}},
      {"region above the bottom", 20, 5, std::nullopt, [](TerminalFixture& f) { f.t.setTopAndBottomMargin(1, 4); }},
      {"region below the top", 20, 5, std::nullopt, [](TerminalFixture& f) { f.t.setTopAndBottomMargin(2, 5); }},
      {"left and right margins", 20, 5, std::nullopt,
       [](TerminalFixture& f) {
         f.t.modes.set(Mode::left_right_margins, true);
         f.t.setLeftAndRightMargin(3, 15);
       }},
      {"origin mode", 20, 5, std::nullopt,
       [](TerminalFixture& f) {
         f.t.setTopAndBottomMargin(2, 5);
         f.t.modes.set(Mode::origin, true);
       }},
      {"background colour", 20, 5, std::nullopt,
       [](TerminalFixture& f) {
         f.cursor().style.bg_color = StyleColor::fromPalette(4);
         ASSERT_TRUE(f.screen().updateCursorStyle());
       }},
      {"prompt", 20, 5, std::nullopt, [](TerminalFixture& f) { f.cursor().semantic_content = SemanticContent::prompt; }},
      {"input to the end of the line", 20, 5, std::nullopt,
       [](TerminalFixture& f) {
         f.cursor().semantic_content = SemanticContent::input;
         f.cursor().semantic_content_clear_eol = true;
       }},
  };
  // Both terminals get the same input; one uses the fused calls and the other the separate steps,
  // and their full states are compared every tenth line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalFixture fused(c.cols, c.rows, c.scrollback);
    TerminalFixture steps(c.cols, c.rows, c.scrollback);
    c.setup(fused);
    c.setup(steps);
    for (int i = 0; i < 150; ++i) {
      // Lines that end short of the margin, on it with a wrap pending, and
      // past it.
      const std::string line = withPrefix("line ", i) + std::string(static_cast<std::size_t>(i % 23), '.');
      fused.feed(line);
      steps.feed(line);
      // Every third line ends with a wrap instead, checking printWrap against wrapByIndex.
      if (i % 3 == 0) {
        // Wrap from wherever the line ended.
        ASSERT_TRUE(fused.t.printWrap());
        ASSERT_TRUE(steps.t.wrapByIndex());
        continue;
      }
      ASSERT_TRUE(fused.t.carriageReturnLineFeed());
      steps.t.carriageReturn();
      ASSERT_TRUE(steps.t.index());
      if (i % 10 == 9) {
        ASSERT_EQ(testing::terminalState(fused.t), testing::terminalState(steps.t)) << "line " << i;
      }
    }
    fused.expectValid();
  }
}

TEST(Scrolling, SemanticPromptContinuation) {
  TerminalFixture f(10, 4);
  f.cursor().semantic_content = SemanticContent::prompt;
  // An index from a prompt marks the new row as a prompt continuation.
  ASSERT_TRUE(f.t.index());
  EXPECT_EQ(f.rowAt(1).semantic_prompt, RowSemanticPrompt::prompt_continuation);
  f.cursor().semantic_content = SemanticContent::input;
  f.cursor().semantic_content_clear_eol = true;
  // Input with clear-to-end-of-line does not continue the prompt: the new row gets no mark, and
  // the cursor returns to output with the flag cleared.
  ASSERT_TRUE(f.t.index());
  EXPECT_EQ(f.rowAt(2).semantic_prompt, RowSemanticPrompt::none);
  EXPECT_EQ(f.cursor().semantic_content, SemanticContent::output);
  EXPECT_FALSE(f.cursor().semantic_content_clear_eol);
}

TEST(Scrolling, ManyLineFeedsWithStylesAcrossPages) {
  // 2,000 styled rows cross several pages; scrolling inside a region that
  // spans a page boundary copies the crossing rows with their styles.
  TerminalFixture f(20, 30);
  for (int i = 0; i < 2000; ++i) {
    // Each row gets one of seven palette foregrounds, so moved rows must carry their styles
    // between pages.
    f.cursor().style.fg_color = StyleColor::fromPalette(static_cast<std::uint8_t>(i % 7 + 1));
    ASSERT_TRUE(f.screen().updateCursorStyle());
    f.feed(withPrefix("line ", i) + "\r\n");
  }
  f.expectValid();
  // The region covers rows 1..28. Each pass writes on its bottom row and indexes, with an
  // occasional insert or delete of lines there; at i = 0 both fire.
  f.t.setTopAndBottomMargin(2, 29);
  for (int i = 0; i < 700; ++i) {
    f.t.setCursorPos(29, 1);
    f.feed(withPrefix("x", i));
    ASSERT_TRUE(f.t.index());
    if (i % 97 == 0) f.t.insertLines(3);
    if (i % 89 == 0) f.t.deleteLines(2);
  }
  f.expectValid();
}

TEST(Scrolling, RegionFromTheTopAtTheByteLimit) {
  // With the session's 1 MiB limit the oldest page is recycled while a
  // region that ends above the last row keeps scrolling into history.
  TerminalFixture f(80, 24, 1048576);
  fillRows(f);
  f.t.setTopAndBottomMargin(1, 20);
  // Each pass writes on row 19, the region bottom, and indexes, so the newest line ends on row 18
  // and row 19 is blank, while rows 20..23 keep r20..r23.
  for (int i = 0; i < 3000; ++i) {
    f.t.setCursorPos(20, 1);
    f.feed(withPrefix("line ", i));
    ASSERT_TRUE(f.t.index());
    if (i % 500 == 0) f.expectValid();
  }
  const std::vector<std::string> rows = f.rowsText();
  EXPECT_EQ(rows[18], "line 2999");
  EXPECT_EQ(rows[19], "");
  EXPECT_EQ(rows[20], "r20");
  EXPECT_EQ(rows[23], "r23");
  // After 3000 lines the page bytes in use must equal this exact total.
  EXPECT_EQ(f.screen().pages.page_bytes_in_use, 819200u);
  f.expectValid();
}

TEST(Scrolling, RegionFromTheTopAcrossPagesKeepsTheRowsBelow) {
  // 700 rows at 80 columns take two pages; the region 0..649 crosses the
  // boundary, so each line feed shifts rows through both pages.
  TerminalFixture f(80, 700);
  for (int r = 0; r < 700; ++r) {
    f.t.setCursorPos(r + 1, 1);
    f.cursor().style.fg_color = StyleColor::fromPalette(static_cast<std::uint8_t>(r % 5));
    ASSERT_TRUE(f.screen().updateCursorStyle());
    // Colours and, on every third row, a combining accent mean each moved row carries style and
    // combining-character data.
    f.feed(withPrefix("row ", r) + (r % 3 == 0 ? " e\u0301" : ""));
  }
  f.cursor().style = Style{};
  ASSERT_TRUE(f.screen().updateCursorStyle());
  f.t.setTopAndBottomMargin(1, 650);
  const std::vector<std::string> before = f.rowsText();
  // After i line feeds at row 649, the old row 649 sits at 649 - i, the rows 650..699 below the
  // region are untouched, and each sampled row r holds what row r + i held.
  for (int i = 1; i <= 30; ++i) {
    f.t.setCursorPos(650, 1);
    ASSERT_TRUE(f.t.index());
    ASSERT_EQ(f.historyRows(), static_cast<std::uint64_t>(i));
    const std::vector<std::string> now = f.rowsText();
    EXPECT_EQ(now[649], "");
    EXPECT_EQ(now[649 - i], before[649]) << i;
    for (int r = 650; r < 700; ++r) ASSERT_EQ(now[r], before[r]) << "row " << r << " after " << i;
    for (int r = 0; r + i < 650 && r < 600; r += 97) ASSERT_EQ(now[r], before[r + i]) << "row " << r << " after " << i;
    if (i % 10 == 0) f.expectValid();
  }
}

}  // namespace
}  // namespace vostra
