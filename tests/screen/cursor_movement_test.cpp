/*
 * Cursor motion, checked through a fixture terminal, mostly 80x24. A table of cases each builds a
 * fresh terminal, applies its setup, places the cursor with zero-based cursorAbsolute, and sets a
 * pending wrap before running one move; setCursorPos and the margin setters take one-based
 * numbers. Further tests walk tab stops, reverse wrap, saving and restoring the cursor, and cursor
 * shape and blink. The last ones follow the cursor across pages of a 700-row screen, checking that
 * its style reference and implicit hyperlink id follow it, and reload the cursor after its row is
 * scrolled into history.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/base/log.h"
#include "terminal_fixture.h"

namespace vostra {
namespace {

using testing::TerminalFixture;

// Zero-based column x and row y. The defaulted == and the << below let EXPECT_EQ compare positions
// and print both on failure.
struct Position {
  int x, y;
  bool operator==(const Position&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Position& p) { return os << "(" << p.x << "," << p.y << ")"; }

TEST(CursorMovement, RelativeAndAbsoluteMoves) {
  struct Case {
    const char* name;
    Position start;
    std::function<void(Terminal&)> setup;
    std::function<void(Terminal&)> move;
    Position expected;
  };
  auto none = [](Terminal&) {};
  // One-based rows 6..11 become the zero-based region 5..10 that the case names use. CUU from row
  // 8 therefore stops at 5, and CUD from row 6 stops at 10.
  auto region5to10 = [](Terminal& t) { t.setTopAndBottomMargin(6, 11); };
  const Case cases[] = {
      {"CUU 0 is 1", {5, 5}, none, [](Terminal& t) { t.cursorUp(0); }, {5, 4}},
      {"CUD 0 is 1", {5, 5}, none, [](Terminal& t) { t.cursorDown(0); }, {5, 6}},
      {"CUF 0 is 1", {5, 5}, none, [](Terminal& t) { t.cursorRight(0); }, {6, 5}},
      {"CUB 0 is 1", {5, 5}, none, [](Terminal& t) { t.cursorLeft(0); }, {4, 5}},
      {"CUU stops at the top margin", {3, 8}, region5to10, [](Terminal& t) { t.cursorUp(100); }, {3, 5}},
      {"CUU above the region goes to row 0", {3, 3}, region5to10, [](Terminal& t) { t.cursorUp(100); }, {3, 0}},
      {"CUD stops at the bottom margin", {3, 6}, region5to10, [](Terminal& t) { t.cursorDown(100); }, {3, 10}},
      {"CUD below the region goes to the last row", {3, 15}, region5to10,
       [](Terminal& t) { t.cursorDown(100); }, {3, 23}},
      {"CUF to the last column", {3, 3}, none, [](Terminal& t) { t.cursorRight(500); }, {79, 3}},
      {"CUB stops at column 0 despite a left margin", {20, 3},
       [](Terminal& t) {
         t.modes.set(Mode::left_right_margins, true);
         // One-based columns 10..30 give a zero-based left margin of 9. CUB still goes to column
         // 0, while CR from column 20 stops at 9 (see below).
         t.setLeftAndRightMargin(10, 30);
       },
       [](Terminal& t) { t.cursorLeft(100); }, {0, 3}},
      {"CUP clamps", {0, 0}, none, [](Terminal& t) { t.setCursorPos(100, 500); }, {79, 23}},
      {"CUP 0;0 is home", {7, 7}, none, [](Terminal& t) { t.setCursorPos(0, 0); }, {0, 0}},
      {"CUP under origin mode clamps to the region", {0, 0},
       [](Terminal& t) {
         t.setTopAndBottomMargin(6, 11);
         // Under origin mode, row numbers count from the region's top (zero-based row 5). Row 100
         // clamps to the region's bottom, 10, and row 0 counts as 1, giving 5.
         t.modes.set(Mode::origin, true);
       },
       [](Terminal& t) { t.setCursorPos(100, 1); }, {0, 10}},
      {"CUP row 0 and 1 under origin mode", {0, 0},
       [](Terminal& t) {
         t.setTopAndBottomMargin(6, 11);
         t.modes.set(Mode::origin, true);
       },
       [](Terminal& t) { t.setCursorPos(0, 1); }, {0, 5}},
      {"CR to the left margin", {20, 3},
       [](Terminal& t) {
         t.modes.set(Mode::left_right_margins, true);
         t.setLeftAndRightMargin(10, 30);
       },
       [](Terminal& t) { t.carriageReturn(); }, {9, 3}},
      {"CR left of the left margin", {5, 3},
       [](Terminal& t) {
         t.modes.set(Mode::left_right_margins, true);
         // From column 5, which is left of margin column 9, CR goes to column 0, not to the
         // margin.
         t.setLeftAndRightMargin(10, 30);
       },
       [](Terminal& t) { t.carriageReturn(); }, {0, 3}},
      {"HT at the right margin stays", {79, 0}, none, [](Terminal& t) { t.horizontalTab(1); }, {79, 0}},
      {"CHT 0 does nothing", {3, 0}, none, [](Terminal& t) { t.horizontalTab(0); }, {3, 0}},
      {"CHT 3", {3, 0}, none, [](Terminal& t) { t.horizontalTab(3); }, {24, 0}},
      {"CBT 2", {30, 0}, none, [](Terminal& t) { t.horizontalTabBack(2); }, {16, 0}},
      {"CBT 0 does nothing", {30, 0}, none, [](Terminal& t) { t.horizontalTabBack(0); }, {30, 0}},
      {"DECSTBM homes the cursor", {30, 9}, none, [](Terminal& t) { t.setTopAndBottomMargin(3, 10); }, {0, 0}},
      {"invalid DECSTBM changes nothing", {30, 9}, none, [](Terminal& t) { t.setTopAndBottomMargin(5, 5); },
       {30, 9}},
      {"DECSTBM homes to the region under origin mode", {30, 9},
       [](Terminal& t) { t.modes.set(Mode::origin, true); },
       [](Terminal& t) { t.setTopAndBottomMargin(3, 10); }, {0, 2}},
      {"DECSLRM ignored without mode 69", {30, 9}, none, [](Terminal& t) { t.setLeftAndRightMargin(5, 20); },
       {30, 9}},
  };
  // SCOPED_TRACE puts the case name on any failure, since every case runs the same checks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalFixture f(80, 24);
    c.setup(f.t);
    f.screen().cursorAbsolute(static_cast<std::uint16_t>(c.start.x), static_cast<std::uint16_t>(c.start.y));
    // Every move starts with a pending wrap set. The expected positions therefore hold with that
    // flag on, which matters because ReverseWrap shows the flag can change a left move.
    f.cursor().pending_wrap = true;
    c.move(f.t);
    EXPECT_EQ((Position{f.cursor().x, f.cursor().y}), c.expected);
    f.expectValid();
  }
}

TEST(CursorMovement, HorizontalTabWalksTheStops) {
  TerminalFixture f(80, 24);
  std::vector<int> seen;
  for (int i = 0; i < 11; ++i) {
    f.t.horizontalTab(1);
    seen.push_back(f.cursor().x);
  }
  // Default stops fall every 8 columns. After 72 the tab goes to the last column, 79, and stays
  // there.
  EXPECT_EQ(seen, (std::vector<int>{8, 16, 24, 32, 40, 48, 56, 64, 72, 79, 79}));
  f.t.setCursorPos(1, 4);
  // setCursorPos(1, 4) is zero-based column 3, so the new stop makes the tab from column 0 land on
  // 3. Clearing it brings back the first default stop, 8.
  f.t.tabSet();
  f.t.setCursorPos(1, 1);
  f.t.horizontalTab(1);
  EXPECT_EQ(f.cursor().x, 3);
  f.t.clearTabstopAtCursor();
  f.t.setCursorPos(1, 1);
  f.t.horizontalTab(1);
  EXPECT_EQ(f.cursor().x, 8);
}

TEST(CursorMovement, ReverseWrap) {
  {
    // Pending wrap takes one step and nothing else.
    TerminalFixture f(80, 24);
    f.t.modes.set(Mode::reverse_autowrap, true);
    // Exactly 80 characters leave the cursor on column 79 with a pending wrap.
    f.feed(std::string(80, 'a'));
    f.t.cursorLeft(1);
    EXPECT_EQ(f.cursor().x, 79);
    EXPECT_FALSE(f.cursor().pending_wrap);
  }
  {
    TerminalFixture f(80, 24);
    f.t.modes.set(Mode::reverse_autowrap, true);
    f.feed(std::string(82, 'a'));  // row 0 soft-wraps into row 1
    // The cursor starts at (2,1). Two steps reach column 0, the third wraps to (79,0) because row
    // 0 soft-wrapped, and two more reach 77.
    f.t.cursorLeft(5);
    EXPECT_EQ((Position{f.cursor().x, f.cursor().y}), (Position{77, 0}));
    // The previous row is not soft-wrapped: stay at column 0.
    f.t.setCursorPos(5, 3);
    // One-based (5,3) is zero-based row 4, column 2. Row 3 did not wrap, so the move stops at
    // column 0.
    f.t.cursorLeft(5);
    EXPECT_EQ((Position{f.cursor().x, f.cursor().y}), (Position{0, 4}));
  }
  {
    // Extended reverse wrap at the top-left goes to the bottom-right; plain
    // reverse wrap stops.
    TerminalFixture f(80, 24);
    f.t.modes.set(Mode::reverse_autowrap_extended, true);
    f.t.cursorLeft(1);
    EXPECT_EQ((Position{f.cursor().x, f.cursor().y}), (Position{79, 23}));
    f.t.modes.set(Mode::reverse_autowrap_extended, false);
    f.t.modes.set(Mode::reverse_autowrap, true);
    f.t.setCursorPos(1, 1);
    f.t.cursorLeft(1);
    EXPECT_EQ((Position{f.cursor().x, f.cursor().y}), (Position{0, 0}));
  }
}

TEST(CursorMovement, SaveAndRestore) {
  TerminalFixture f(80, 24);
  f.cursor().style.set(Style::kBold, true);
  ASSERT_TRUE(f.screen().updateCursorStyle());
  f.screen().charset.g0 = Charset::dec_special;
  f.t.modes.set(Mode::origin, true);
  f.screen().cursorAbsolute(40, 20);
  f.cursor().pending_wrap = true;
  f.cursor().protected_ = true;
  // The save holds position, style, charset, origin mode, pending wrap and the protected flag.
  // Each one is changed below before restoring.
  f.t.saveCursor();

  f.cursor().style = Style{};
  ASSERT_TRUE(f.screen().updateCursorStyle());
  f.screen().charset = CharsetState{};
  f.t.modes.set(Mode::origin, false);
  f.t.setCursorPos(1, 1);
  f.cursor().protected_ = false;
  // Restoring twice gives the same state both times, so the saved cursor is still there after the
  // first restore.
  for (int twice = 0; twice < 2; ++twice) {
    f.t.restoreCursor();
    EXPECT_EQ((Position{f.cursor().x, f.cursor().y}), (Position{40, 20}));
    EXPECT_TRUE(f.cursor().style.has(Style::kBold));
    // A nonzero style id shows the restored bold style has a style id, not just the bold flag.
    EXPECT_NE(f.cursor().style_id, 0);
    EXPECT_EQ(f.screen().charset.g0, Charset::dec_special);
    EXPECT_TRUE(f.t.mode(Mode::origin));
    EXPECT_TRUE(f.cursor().pending_wrap);
    EXPECT_TRUE(f.cursor().protected_);
  }
  f.expectValid();

  // Nothing saved: the defaults.
  TerminalFixture g(80, 24);
  g.t.modes.set(Mode::origin, true);
  g.screen().cursorAbsolute(10, 10);
  g.screen().charset.gl = 1;
  // With nothing saved, restore homes the cursor, turns origin mode off and resets the charset
  // state.
  g.t.restoreCursor();
  EXPECT_EQ((Position{g.cursor().x, g.cursor().y}), (Position{0, 0}));
  EXPECT_FALSE(g.t.mode(Mode::origin));
  EXPECT_EQ(g.screen().charset, CharsetState{});

  // CSI s saves unless mode 69 makes it reset the margins.
  g.t.setCursorPos(3, 4);
  // Without mode 69 this saves the cursor. Zero-based column 3 matches one-based column 4 above.
  g.t.leftRightMarginOrSaveCursor();
  ASSERT_TRUE(g.screen().saved_cursor);
  EXPECT_EQ(g.screen().saved_cursor->x, 3);
  g.t.modes.set(Mode::left_right_margins, true);
  g.t.setLeftAndRightMargin(5, 10);
  g.t.setCursorPos(3, 4);
  // With mode 69 on, the same call resets the left and right margins to the full width, 0..79, and
  // homes the cursor.
  g.t.leftRightMarginOrSaveCursor();
  EXPECT_EQ(g.t.scrolling_region.left, 0);
  EXPECT_EQ(g.t.scrolling_region.right, 79);
  EXPECT_EQ((Position{g.cursor().x, g.cursor().y}), (Position{0, 0}));
}

TEST(CursorMovement, CursorStyle) {
  struct Case {
    std::uint8_t style;
    std::optional<bool> default_blink;
    bool blink;
    CursorShape shape;
  };
  // Style 0 takes the configured shape, bar, and blinks when no default blink is set. Odd numbers
  // blink and even ones don't: 1-2 are block, 3-4 underline, 5-6 bar.
  const Case cases[] = {
      {0, std::nullopt, true, CursorShape::bar}, {0, false, false, CursorShape::bar},
      {1, false, true, CursorShape::block},      {2, false, false, CursorShape::block},
      {3, false, true, CursorShape::underline},  {4, false, false, CursorShape::underline},
      {5, false, true, CursorShape::bar},        {6, false, false, CursorShape::bar},
  };
  for (const Case& c : cases) {
    TerminalOptions options;
    options.cursor_shape = CursorShape::bar;
    options.cursor_blink = c.default_blink;
    auto t = Terminal::init(options);
    ASSERT_TRUE(t);
    t->setCursorStyle(c.style);
    EXPECT_EQ(t->mode(Mode::cursor_blink), c.blink) << int{c.style};
    EXPECT_EQ(t->active->cursor.shape, c.shape) << int{c.style};
    // Each terminal here comes from Terminal::init, not a fixture, so it is torn down by hand.
    t->deinit();
  }
}

TEST(CursorMovement, MovesAcrossPagesCarryTheStyle) {
  // 700 rows at 80 columns take two pages; the cursor's bold style moves
  // its one reference between their style sets.
  TerminalFixture f(80, 700);
  f.cursor().style.set(Style::kBold, true);
  ASSERT_TRUE(f.screen().updateCursorStyle());
  PageNode* first = f.screen().cursorNode();
  // One-based row 650 is on the second page. The cursor's one style reference leaves the first
  // page's set and joins the second's.
  f.t.setCursorPos(650, 1);
  PageNode* second = f.screen().cursorNode();
  ASSERT_NE(first, second);
  EXPECT_EQ(first->page.styles.living, 0u);
  EXPECT_EQ(second->page.styles.living, 1u);
  EXPECT_TRUE(f.cursor().style.has(Style::kBold));
  f.expectValid();
  // From zero-based row 649, moving up 640 rows reaches row 9, back on the first page, and the
  // reference moves back with it.
  f.t.cursorUp(640);
  EXPECT_EQ(f.screen().cursorNode(), first);
  EXPECT_EQ(second->page.styles.living, 0u);
  f.expectValid();
}

TEST(CursorMovement, ImplicitHyperlinkTakesANewNumberOnAnotherPage) {
  TerminalFixture f(80, 700);
  ASSERT_TRUE(f.screen().startHyperlink("u", std::nullopt));
  EXPECT_EQ(f.screen().cursor_hyperlink->implicit_id, 0u);
  f.t.setCursorPos(650, 1);
  ASSERT_NE(f.screen().cursor_hyperlink, nullptr);
  // On the second page the same implicit hyperlink takes implicit id 1 instead of 0.
  EXPECT_EQ(f.screen().cursor_hyperlink->implicit_id, 1u);
  f.expectValid();
  f.screen().endHyperlink();
  // After two endHyperlink calls the cursor has no hyperlink.
  f.screen().endHyperlink();
  EXPECT_EQ(f.screen().cursor_hyperlink, nullptr);
}

TEST(CursorMovement, ReloadAfterTheCursorRowWentIntoHistory) {
  TerminalFixture f(10, 3);
  f.feed("a\r\nb\r\ncd");
  // The fed text fills all three rows, ending with the cursor on row 2. scrollClear moves those
  // rows into history, and cursorReload puts the cursor back on the screen, at the top-left.
  ASSERT_TRUE(f.screen().pages.scrollClear());
  f.screen().cursorReload();
  EXPECT_EQ(f.cursor().x, 0);
  EXPECT_EQ(f.cursor().y, 0);
  f.expectValid();
}

}  // namespace
}  // namespace vostra
