/*
 * Runs Terminal.resize through reflow of wrapped rows when the width changes, the cursor and saved
 * cursor following their text, tab stops, autowrap turned off, style and hyperlink kept on the
 * cursor, the alternate screen resized without reflow, and prompt rows cleared by the redraw
 * setting. A last test fills the smallest history until its oldest page is recycled and runs a set
 * of operations on that page part way grown. Most tests end with expectValid or verify to check
 * the pages.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal_fixture.h"
#include "tests/support/fed_terminal.h"

namespace vostra {
namespace {

using testing::TerminalFixture;

Status resizeTo(Terminal& t, std::uint16_t cols, std::uint16_t rows) {
  return t.resize(cAllocator(), ResizeRequest{std::nullopt, cols, rows});
}

// 70 x's at 80 columns become 40 + 30 at 40 columns: row 0 is marked wrap and row 1 as its
// continuation, so later rows move down by one.
TEST(Resize, ReflowNarrowerAndBack) {
  TerminalFixture f(80, 10);
  f.feed(std::string(70, 'x') + "\r\n" + std::string(30, 'y') + "\r\n\r\nz");
  ASSERT_TRUE(resizeTo(f.t, 40, 10));
  EXPECT_EQ(f.rowsText()[0], std::string(40, 'x'));
  EXPECT_EQ(f.rowsText()[1], std::string(30, 'x'));
  EXPECT_TRUE(f.rowAt(0).wrap);
  EXPECT_TRUE(f.rowAt(1).wrap_continuation);
  EXPECT_EQ(f.rowsText()[2], std::string(30, 'y'));
  EXPECT_EQ(f.rowsText()[3], "");  // the empty row between lines survives
  EXPECT_EQ(f.rowsText()[4], "z");
  // The scrolling region is reset to the whole new screen, 10 rows by 40 columns.
  EXPECT_EQ(f.t.scrolling_region, (ScrollingRegion{0, 9, 0, 39}));
  f.expectValid();
  // Widening again joins the two halves back into one row, and the wrap flag is cleared.
  ASSERT_TRUE(resizeTo(f.t, 80, 10));
  EXPECT_EQ(f.rowsText()[0], std::string(70, 'x'));
  EXPECT_FALSE(f.rowAt(0).wrap);
  f.expectValid();
}

TEST(Resize, CursorAndSavedCursorFollowTheirText) {
  TerminalFixture f(80, 10);
  f.feed(std::string(70, 'x'));
  f.t.setCursorPos(1, 61);
  f.t.saveCursor();
  ASSERT_TRUE(resizeTo(f.t, 40, 10));
  // Column 61 is x 60; at 40 columns that is 60 = 1 × 40 + 20, so the cursor lands at x 20 on row
  // 1, and the saved cursor likewise.
  EXPECT_EQ(f.cursor().x, 20);
  EXPECT_EQ(f.cursor().y, 1);
  ASSERT_TRUE(f.screen().saved_cursor);
  EXPECT_EQ(f.screen().saved_cursor->x, 20);
  EXPECT_EQ(f.screen().saved_cursor->y, 1);
  f.expectValid();
}

TEST(Resize, SavedCursorPushedIntoHistoryComesBackHome) {
  TerminalFixture f(20, 10);
  // Writing at the last column of row 2 leaves a pending wrap, which the saved cursor keeps.
  f.t.setCursorPos(2, 20);
  f.feed("x");
  f.t.saveCursor();
  ASSERT_TRUE(f.screen().saved_cursor->pending_wrap);
  f.t.setCursorPos(10, 1);
  f.feed("bottom");
  // Keeping the bottom three rows pushes row 2 into history; the saved cursor comes back at 0,0
  // with its pending wrap cleared.
  ASSERT_TRUE(resizeTo(f.t, 20, 3));
  ASSERT_TRUE(f.screen().saved_cursor);
  EXPECT_EQ(f.screen().saved_cursor->x, 0);
  EXPECT_EQ(f.screen().saved_cursor->y, 0);
  EXPECT_FALSE(f.screen().saved_cursor->pending_wrap);
  f.expectValid();
}

TEST(Resize, PendingWrapOnAWiderScreen) {
  TerminalFixture f(80, 10);
  f.t.setCursorPos(1, 80);
  f.feed("X");
  ASSERT_TRUE(f.cursor().pending_wrap);
  ASSERT_TRUE(resizeTo(f.t, 100, 10));
  EXPECT_FALSE(f.cursor().pending_wrap);
  // The X sits at x 79, so on the wider screen the cursor stands just after it at x 80 and no wrap
  // is pending.
  EXPECT_EQ(f.cursor().x, 80);
  f.expectValid();
}

TEST(Resize, TabStopsSurviveRowsOnly) {
  TerminalFixture f(80, 10);
  f.t.setCursorPos(1, 4);
  f.t.tabSet();
  ASSERT_TRUE(resizeTo(f.t, 80, 20));
  EXPECT_TRUE(f.t.tabstops.get(3));
  ASSERT_TRUE(resizeTo(f.t, 90, 20));
  // After a width change the custom stop at x 3 is gone and x 88 is set, consistent with stops
  // every eight columns (88 = 11 × 8).
  EXPECT_FALSE(f.t.tabstops.get(3));
  EXPECT_TRUE(f.t.tabstops.get(88));
}

TEST(Resize, WithoutAutowrapNothingRewraps) {
  TerminalFixture f(80, 10);
  f.t.modes.set(Mode::autowrap, false);
  // With autowrap off everything stays on row 0: 39 a's, the wide character on columns 39 and 40,
  // then b.
  f.feed(std::string(39, 'a') + "\u4e00" + "b");
  ASSERT_TRUE(resizeTo(f.t, 40, 10));
  // At 40 columns the row is cut, not rewrapped: the wide character no longer fits whole and is
  // dropped, and row 1 stays empty.
  EXPECT_EQ(f.rowsText()[0], std::string(39, 'a'));
  EXPECT_EQ(f.rowsText()[1], "");
  f.expectValid();
}

TEST(Resize, StyleAndHyperlinkStayOnTheCursor) {
  TerminalFixture f(80, 10);
  f.cursor().style.set(Style::kBold, true);
  ASSERT_TRUE(f.screen().updateCursorStyle());
  ASSERT_TRUE(f.screen().startHyperlink("https://example.com", std::string_view("id")));
  f.feed("link text");
  for (std::uint16_t cols : {40, 120, 20, 80}) {
    ASSERT_TRUE(resizeTo(f.t, cols, 12));
    EXPECT_TRUE(f.cursor().style.has(Style::kBold));
    EXPECT_NE(f.cursor().style_id, 0);
    ASSERT_NE(f.screen().cursor_hyperlink, nullptr);
    EXPECT_EQ(f.screen().cursor_hyperlink->view().uri, "https://example.com");
    f.expectValid();
  }
}

TEST(Resize, AlternateScreenIsResizedWithoutReflow) {
  TerminalFixture f(80, 10);
  f.feed(std::string(70, 'p'));
  ASSERT_TRUE(f.t.switchScreenMode(ScreenSwitch::mode_1049, true));
  f.t.setCursorPos(1, 1);
  f.feed(std::string(70, 'a'));
  ASSERT_TRUE(resizeTo(f.t, 40, 10));
  EXPECT_EQ(f.rowsText()[0], std::string(40, 'a'));
  EXPECT_EQ(f.rowsText()[1], "");
  ASSERT_TRUE(f.t.switchScreenMode(ScreenSwitch::mode_1049, false));
  // The primary screen was reflowed on return: its 70 p's became 40 + 30.
  EXPECT_EQ(f.rowsText()[1], std::string(30, 'p'));
  f.expectValid();
}

TEST(Resize, PromptIsClearedBeforeARedraw) {
  struct Case {
    PromptRedraw redraw;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {PromptRedraw::redraws, {"out", "", "", ""}},
      {PromptRedraw::last_line, {"out", "$ cmd", "", ""}},
      {PromptRedraw::no_redraw, {"out", "$ cmd", "more", ""}},
  };
  for (const Case& c : cases) {
    TerminalFixture f(20, 4);
    f.feed("out\r\n");
    // Marks row 1, where the cursor now is, as a prompt before "$ cmd" is printed on it.
    f.cursor().page_row->semantic_prompt = RowSemanticPrompt::prompt;
    f.cursor().semantic_content = SemanticContent::prompt;
    f.feed("$ cmd\r\nmore");
    // The three cases clear the prompt and everything after it, only the last line, or nothing.
    f.t.flags.prompt_redraw = static_cast<std::uint32_t>(c.redraw);
    ASSERT_TRUE(resizeTo(f.t, 30, 4));
    EXPECT_EQ(f.rowsText(), c.expected) << static_cast<int>(c.redraw);
    f.expectValid();
  }
}

// With the smallest history the oldest page is recycled as output goes on,
// and its rows are cleared as they come into use. Every operation that
// meets such a page part way grown must leave the list sound.
TEST(RecycledPage, EveryOperationOnAPartlyGrownPage) {
  const std::vector<std::string> operations = {
      "",           "\x1b[8;24;50t", "\x1b[8;24;120t", "\x1b[8;40;80t", "\x1b[8;10;80t",
      "\x1b[3J",   "\x1b[5;20r\x1b[20H\n\n\n\x1b[r", "\x1b[2J", "\x1b" "c", "\x1b[?1049h\x1b[?1049l",
  };
  for (const std::string& operation : operations) {
    // The tail moves the point at which the recycled page has grown before each operation runs.
    for (int tail : {1, 7, 90}) {
      testing::FedTerminal f(80, 24, 1);
      ASSERT_TRUE(f.ready());
      std::string lines;
      for (int i = 0; i < 1500 + tail; ++i) lines += "line " + std::to_string(i) + "\r\n";
      f.feed(lines);
      // Resizes are written as CSI 8;rows;cols t but applied by calling resize: for
      // "\x1b[8;24;50t", substr(4) is "24;50t", which stoi reads as 24, and the text after the
      // last ';' is "50t", read as 50.
      if (operation.starts_with("\x1b[8;")) {
        const auto rows = static_cast<std::uint16_t>(std::stoi(operation.substr(4)));
        const auto cols = static_cast<std::uint16_t>(std::stoi(operation.substr(operation.rfind(';') + 1)));
        ASSERT_TRUE(f.terminal.resize(cAllocator(), ResizeRequest{std::nullopt, cols, rows}));
      } else {
        f.feed(operation);
      }
      std::string problem;
      ASSERT_TRUE(f.terminal.verify(&problem)) << operation << " after " << tail << ": " << problem;
      // Feeding the lines again recycles more pages after the operation, so damage left for later
      // rows is also caught.
      f.feed(lines);
      ASSERT_TRUE(f.terminal.verify(&problem)) << operation << " then more: " << problem;
    }
  }
}

}  // namespace
}  // namespace vostra
