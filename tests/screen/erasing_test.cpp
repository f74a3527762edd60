/*
 * Exercises the erase, delete-character and insert-blank operations of Terminal through
 * TerminalFixture. Most tests run a table of cases, and each case gets a fresh fixture, fills or
 * feeds it, places the cursor, runs one operation and compares the row text, the cursor and the
 * pending-wrap flag. The tests then cover left/right margins, ISO and DEC protection, both halves
 * of wide characters, and spacer heads on the screen and in history. They also cover graphemes and
 * hyperlinks shifted or released with their cells, the pen of blanked cells, prompt-aware complete
 * erase and row wrap flags. Every case ends with expectValid on the fixture.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "terminal_fixture.h"

namespace vostra {
namespace {

using testing::TerminalFixture;

// Row r is written from column 1 of the 1-based row r+1 with cols copies of 'a'+r, so rows=4,
// cols=6 gives aaaaaa, bbbbbb, cccccc, dddddd.
void fill(TerminalFixture& f, int rows, int cols) {
  for (int r = 0; r < rows; ++r) {
    f.t.setCursorPos(r + 1, 1);
    f.feed(std::string(cols, static_cast<char>('a' + r)));
  }
}

// setCursorPos(2, 3) puts the cursor at 0-based x=2, y=1. "ED above" and "EL left" blank columns
// 0-2 inclusive, and ECH 0 erases one cell like ECH 1. ECH or ICH larger than the rest of the row
// stop at the row's end. The expected rows come from rowsText, which ends a row at its last
// written cell, so an erase to the right leaves "bb".
TEST(Erasing, EraseInDisplayAndLine) {
  struct Case {
    const char* name;
    std::function<void(Terminal&)> erase;
    std::vector<std::string> expected;
  };
  // 6x4 screen of aaaaaa/bbbbbb/cccccc/dddddd, cursor at (2, 1).
  const Case cases[] = {
      {"ED below", [](Terminal& t) { t.eraseDisplay(EraseDisplayMode::below, false); },
       {"aaaaaa", "bb", "", ""}},
      {"ED above", [](Terminal& t) { t.eraseDisplay(EraseDisplayMode::above, false); },
       {"", "   bbb", "cccccc", "dddddd"}},
      {"ED complete", [](Terminal& t) { t.eraseDisplay(EraseDisplayMode::complete, false); }, {"", "", "", ""}},
      {"EL right", [](Terminal& t) { t.eraseLine(EraseLineMode::right, false); },
       {"aaaaaa", "bb", "cccccc", "dddddd"}},
      {"EL left", [](Terminal& t) { t.eraseLine(EraseLineMode::left, false); },
       {"aaaaaa", "   bbb", "cccccc", "dddddd"}},
      {"EL complete", [](Terminal& t) { t.eraseLine(EraseLineMode::complete, false); },
       {"aaaaaa", "", "cccccc", "dddddd"}},
      {"ECH 2", [](Terminal& t) { t.eraseChars(2); }, {"aaaaaa", "bb  bb", "cccccc", "dddddd"}},
      {"ECH 0 is 1", [](Terminal& t) { t.eraseChars(0); }, {"aaaaaa", "bb bbb", "cccccc", "dddddd"}},
      {"ECH past the end", [](Terminal& t) { t.eraseChars(100); }, {"aaaaaa", "bb", "cccccc", "dddddd"}},
      {"DCH 2", [](Terminal& t) { t.deleteChars(2); }, {"aaaaaa", "bbbb", "cccccc", "dddddd"}},
      {"DCH 0 does nothing", [](Terminal& t) { t.deleteChars(0); }, {"aaaaaa", "bbbbbb", "cccccc", "dddddd"}},
      {"ICH 2", [](Terminal& t) { t.insertBlanks(2); }, {"aaaaaa", "bb  bb", "cccccc", "dddddd"}},
      {"ICH past the end", [](Terminal& t) { t.insertBlanks(100); }, {"aaaaaa", "bb", "cccccc", "dddddd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalFixture f(6, 4);
    fill(f, 4, 6);
    f.t.setCursorPos(2, 3);
    // Setting the flag before each operation shows which operations end a pending wrap.
    f.cursor().pending_wrap = true;
    c.erase(f.t);
    EXPECT_EQ(f.rowsText(), c.expected);
    // None of these operations moves the cursor.
    EXPECT_EQ(f.cursor().x, 2);
    EXPECT_EQ(f.cursor().y, 1);
    // DCH 0 does nothing at all; every other form ends the pending wrap.
    EXPECT_EQ(f.cursor().pending_wrap, std::string_view(c.name) == "DCH 0 does nothing");
    f.expectValid();
  }
}

// Margins 3..8 are columns 2-7. DCH 2 at x=3 removes "34", pulls "567" left and blanks columns
// 6-7, leaving "89" outside the margin untouched. ICH 1 then pushes "567" right and drops one
// blank off the right margin.
TEST(Erasing, DeleteAndInsertInsideMargins) {
  TerminalFixture f(10, 2);
  f.feed("0123456789");
  f.t.modes.set(Mode::left_right_margins, true);
  f.t.setLeftAndRightMargin(3, 8);
  f.t.setCursorPos(1, 4);
  f.t.deleteChars(2);
  EXPECT_EQ(f.rowsText()[0], "012567  89");
  f.t.insertBlanks(1);
  EXPECT_EQ(f.rowsText()[0], "012 567 89");
  // Outside the margins nothing moves; ICH still clears the pending wrap.
  f.t.setCursorPos(1, 10);
  f.cursor().pending_wrap = true;
  f.t.insertBlanks(1);
  EXPECT_FALSE(f.cursor().pending_wrap);
  f.t.deleteChars(1);
  EXPECT_EQ(f.rowsText()[0], "012 567 89");
  f.expectValid();
}

// ISO protection survives ordinary ED, EL and ECH. DEC protection only survives selective erase,
// where the second eraseDisplay argument is true. DCH shifts protected cells like any other.
TEST(Erasing, Protection) {
  struct Case {
    const char* name;
    ProtectedMode mode;
    std::function<void(Terminal&)> erase;
    std::string expected;
  };
  // "ab" protected, then "cd" unprotected; cursor at column 0.
  const Case cases[] = {
      {"iso ED keeps", ProtectedMode::iso,
       [](Terminal& t) { t.eraseDisplay(EraseDisplayMode::complete, false); }, "ab"},
      {"dec ED erases", ProtectedMode::dec,
       [](Terminal& t) { t.eraseDisplay(EraseDisplayMode::complete, false); }, ""},
      {"dec selective ED keeps", ProtectedMode::dec,
       [](Terminal& t) { t.eraseDisplay(EraseDisplayMode::complete, true); }, "ab"},
      {"iso EL keeps", ProtectedMode::iso, [](Terminal& t) { t.eraseLine(EraseLineMode::complete, false); }, "ab"},
      {"dec EL erases", ProtectedMode::dec, [](Terminal& t) { t.eraseLine(EraseLineMode::complete, false); }, ""},
      {"iso ECH keeps", ProtectedMode::iso, [](Terminal& t) { t.eraseChars(4); }, "ab"},
      {"dec ECH erases", ProtectedMode::dec, [](Terminal& t) { t.eraseChars(4); }, ""},
      {"DCH ignores protection", ProtectedMode::iso, [](Terminal& t) { t.deleteChars(1); }, "bcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalFixture f(10, 2);
    f.t.setProtectedMode(c.mode);
    f.feed("ab");
    // Only "ab" is written under the case's mode, so an expected "ab" means exactly the protected
    // cells survived.
    f.t.setProtectedMode(ProtectedMode::off);
    // Turning protection off leaves the screen's protected_mode at the last mode used, which the
    // erase operations check.
    EXPECT_EQ(f.screen().protected_mode, c.mode);
    f.feed("cd");
    f.t.setCursorPos(1, 1);
    c.erase(f.t);
    EXPECT_EQ(f.rowsText()[0], c.expected);
    f.expectValid();
  }
}

// The cases start from "a", a wide character at columns 1-2, another at 3-4, and "b" at 5. An
// erase that touches either half of a wide character clears both halves. DCH 3 from x=1 leaves the
// orphaned tail of the second character as a blank. ICH inside margins 1..5 would push the second
// head to column 4 with its tail outside the margin, so it is blanked.
TEST(Erasing, WideCharactersAtTheEdges) {
  struct Case {
    const char* name;
    int col;  // 1-based cursor column
    std::function<void(Terminal&)> erase;
    std::string expected;
  };
  // "a" then two wide characters at columns 1-2 and 3-4, then "b".
  const Case cases[] = {
      {"EL right from a tail", 3, [](Terminal& t) { t.eraseLine(EraseLineMode::right, false); }, "a"},
      {"EL left from a head", 4, [](Terminal& t) { t.eraseLine(EraseLineMode::left, false); }, "     b"},
      {"ECH 1 on a head", 2, [](Terminal& t) { t.eraseChars(1); }, "a  \u4e8cb"},
      {"ECH 1 on a tail", 3, [](Terminal& t) { t.eraseChars(1); }, "a  \u4e8cb"},
      {"DCH cutting at the end of the span", 2, [](Terminal& t) { t.deleteChars(3); }, "a b"},
      {"ICH pushing a head to the edge", 1,
       [](Terminal& t) {
         t.modes.set(Mode::left_right_margins, true);
         t.setLeftAndRightMargin(1, 5);
         t.setCursorPos(1, 1);
         t.insertBlanks(1);
       },
       " a\u4e00 b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalFixture f(10, 2);
    f.feed("a\u4e00\u4e8cb");
    f.t.setCursorPos(1, c.col);
    c.erase(f.t);
    EXPECT_EQ(f.rowsText()[0], c.expected);
    // Every wide cell must be followed by a spacer tail, and every spacer tail preceded by a wide
    // cell.
    for (std::uint16_t x = 0; x < 10; ++x) {
      const Cell& cell = f.cellAt(x, 0);
      if (cell.wide == Wide::wide) {
        EXPECT_EQ(f.cellAt(x + 1, 0).wide, Wide::spacer_tail) << x;
      }
      if (cell.wide == Wide::spacer_tail) {
        EXPECT_EQ(f.cellAt(x - 1, 0).wide, Wide::wide) << x;
      }
    }
    f.expectValid();
  }
}

// "abcdefghi" fills columns 0-8 of 10, so the wide character cannot fit in column 9. Column 9
// becomes a spacer head and the character continues at column 0 of the next row. ECH 1 on that
// character must turn the head above narrow.
TEST(Erasing, EraseCharsAtColumnZeroClearsTheSpacerHeadAbove) {
  // The row above is on the screen, or in the history above its top row.
  struct Case {
    const char* name;
    const char* after;  // fed after the wrapped wide character
    int row;            // 1-based row of the continuation
  };
  // Two line feeds on a 3-row screen scroll the first row into history, so the continuation moves
  // up to 1-based row 1.
  const Case cases[] = {
      {"on the screen", "", 2},
      {"in the history", "\r\n\r\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalFixture f(10, 3, 1'000'000);
    f.feed("abcdefghi\u4e00");
    f.feed(c.after);
    f.t.setCursorPos(c.row, 1);
    f.t.eraseChars(1);
    // up(1) from the cursor pin reaches the row above even when that row is in history.
    const Pin head = f.screen().cursor.pin->up(1).pin;
    EXPECT_EQ(head.node->page.getCells(head.row())[9].wide, Wide::narrow);
    EXPECT_EQ(f.cellAt(0, c.row - 1).wide, Wide::narrow);
    EXPECT_EQ(f.cellAt(1, c.row - 1).wide, Wide::narrow);
    f.expectValid();
  }
}

// ICH 2 moves the link from column 2 to 4 and the cluster from 3 to 5. DCH 3 then removes both
// blanks and "a", bringing them to columns 1 and 2.
TEST(Erasing, ClustersAndLinksMoveWithShiftedCells) {
  TerminalFixture f(10, 2);
  f.feed("ab");
  ASSERT_TRUE(f.screen().startHyperlink("https://x", std::nullopt));
  f.feed("c");
  f.screen().endHyperlink();
  f.feed("e\u0301f");
  f.t.setCursorPos(1, 1);
  f.t.insertBlanks(2);
  EXPECT_EQ(f.rowsText()[0], "  abce\u0301f");
  EXPECT_TRUE(f.cellAt(4, 0).hyperlink);
  EXPECT_TRUE(f.cellAt(5, 0).hasGrapheme());
  f.t.deleteChars(3);
  EXPECT_EQ(f.rowsText()[0], "bce\u0301f");
  EXPECT_TRUE(f.cellAt(1, 0).hyperlink);
  EXPECT_TRUE(f.cellAt(2, 0).hasGrapheme());
  f.t.deleteChars(3);  // the link and the cluster are deleted and released
  EXPECT_EQ(f.rowsText()[0], "f");
  const Page& page = f.screen().cursorPage();
  // Both map counts reach zero only if deleting the cells released the cluster and the link.
  EXPECT_EQ(page.grapheme_map.count(page.memory), 0u);
  EXPECT_EQ(page.hyperlink_map.count(page.memory), 0u);
  f.expectValid();
}

// ECH blanks keep only the cursor's background. The cell stores the RGB colour directly with style
// id 0, so bold is not carried.
TEST(Erasing, BlanksCarryTheCursorBackground) {
  TerminalFixture f(10, 2);
  f.feed("abc");
  f.cursor().style.bg_color = StyleColor::fromRgb(RGB{1, 2, 3});
  f.cursor().style.set(Style::kBold, true);
  ASSERT_TRUE(f.screen().updateCursorStyle());
  f.t.setCursorPos(1, 1);
  f.t.eraseChars(2);
  EXPECT_EQ(f.cellAt(0, 0).content_tag, ContentTag::bg_color_rgb);
  EXPECT_EQ(f.cellAt(0, 0).colorRgb(), (RGB{1, 2, 3}));
  EXPECT_EQ(f.cellAt(0, 0).style_id, 0u);
  f.expectValid();
}

// With the cursor row marked as a prompt, complete ED scrolls the rows into history instead of
// blanking them. scroll_complete does the same, and scrollback then drops every history row.
TEST(Erasing, EraseDisplayCompleteWithAPromptKeepsTheContentInHistory) {
  TerminalFixture f(10, 3);
  f.feed("one\r\ntwo\r\nthree");
  f.cursor().page_row->semantic_prompt = RowSemanticPrompt::prompt;
  f.t.eraseDisplay(EraseDisplayMode::complete, false);
  EXPECT_EQ(f.screenText(), "");
  EXPECT_EQ(f.historyText(), "one\ntwo\nthree");
  EXPECT_EQ(f.cursor().y, 2);  // the cursor does not move
  f.expectValid();

  TerminalFixture g(10, 3);
  g.feed("one\r\ntwo");
  g.t.eraseDisplay(EraseDisplayMode::scroll_complete, false);
  EXPECT_EQ(g.screenText(), "");
  EXPECT_EQ(g.historyText(), "one\ntwo");
  EXPECT_EQ(g.cursor().x, 3);
  g.t.eraseDisplay(EraseDisplayMode::scrollback, false);
  EXPECT_EQ(g.historyRows(), 0u);
  g.expectValid();
}

// "abcdefg" on 5 columns wraps row 0 into row 1. Selective complete ED keeps the wrap flag, and
// non-selective complete ED clears both it and the continuation flag.
TEST(Erasing, ClearRowsDropsRowFlagsUnlessProtected) {
  TerminalFixture f(5, 3);
  f.feed("abcdefg");
  ASSERT_TRUE(f.rowAt(0).wrap);
  f.t.eraseDisplay(EraseDisplayMode::complete, true);
  EXPECT_TRUE(f.rowAt(0).wrap);
  f.t.eraseDisplay(EraseDisplayMode::complete, false);
  EXPECT_FALSE(f.rowAt(0).wrap);
  EXPECT_FALSE(f.rowAt(1).wrap_continuation);
}

}  // namespace
}  // namespace vostra
