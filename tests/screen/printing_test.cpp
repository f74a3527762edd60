/*
 * Exercises printing through TerminalFixture, with text fed to the terminal and then checked cell
 * by cell. The tests cover soft wrap and pending wrap, autowrap off, wide characters at the last
 * column and between margins, and repair of broken wide pairs and spacer heads. They also cover
 * charsets and single shifts, insert mode, status-line output, and zero-width marks with and
 * without grapheme clustering. The rest covers the cluster length limit, style and hyperlink
 * references, and growth of the page's stores while the cursor keeps its references.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/log.h"
#include "terminal_fixture.h"
#include "tests/support/fed_terminal.h"

namespace vostra {
namespace {

using testing::LineEnds;
using testing::lines;
using testing::LogCapture;
using testing::TerminalFixture;

// Printing the 80th character leaves the cursor at x=79 with a pending wrap. The next character
// wraps, marks row 0 wrap and row 1 wrap_continuation, and lands at x=0 with the cursor then at
// x=1.
TEST(Printing, SoftWrapMarksBothRows) {
  TerminalFixture f(80, 24);
  f.feed(std::string(80, 'a'));
  EXPECT_TRUE(f.cursor().pending_wrap);
  EXPECT_EQ(f.cursor().x, 79);
  f.feed("b");
  EXPECT_TRUE(f.rowAt(0).wrap);
  EXPECT_TRUE(f.rowAt(1).wrap_continuation);
  EXPECT_EQ(f.cursor().x, 1);
  EXPECT_EQ(f.cursor().y, 1);
  EXPECT_EQ(f.screenText(), std::string(80, 'a') + "\nb");
  f.expectValid();
}

// Without autowrap every character past column 9 overwrites column 9, so "Z", the last of them,
// stays there.
TEST(Printing, WithoutAutowrapTheLastColumnIsOverwritten) {
  TerminalFixture f(10, 3);
  f.t.modes.set(Mode::autowrap, false);
  f.feed("0123456789XYZ");
  EXPECT_EQ(f.screenText(), "012345678Z");
  EXPECT_FALSE(f.rowAt(0).wrap);
  f.expectValid();
}

// A wide character at column 79 leaves a spacer head there and goes to columns 0-1 of the next
// row. Without autowrap nothing is written and the cursor stays on row 0, yet last_printed still
// records it.
TEST(Printing, WideCharacterAtTheLastColumn) {
  {
    TerminalFixture f(80, 24);
    f.feed(std::string(79, '.'));
    f.feed("\u4e00");
    EXPECT_EQ(f.cellAt(79, 0).wide, Wide::spacer_head);
    EXPECT_TRUE(f.rowAt(0).wrap);
    EXPECT_EQ(f.cellAt(0, 1).codepoint(), 0x4e00u);
    EXPECT_EQ(f.cellAt(0, 1).wide, Wide::wide);
    EXPECT_EQ(f.cellAt(1, 1).wide, Wide::spacer_tail);
    EXPECT_EQ(f.cursor().x, 2);
    f.expectValid();
  }
  {
    TerminalFixture f(80, 24);
    f.t.modes.set(Mode::autowrap, false);
    f.feed(std::string(79, '.'));
    f.feed("\u4e00");
    EXPECT_EQ(f.cellAt(79, 0).codepoint(), 0u);
    EXPECT_EQ(f.t.last_printed, 0x4e00u);
    EXPECT_EQ(f.cursor().y, 0);
    f.expectValid();
  }
}

TEST(Printing, WideCharacterBetweenMarginsOneColumnApart) {
  TerminalFixture f(10, 3);
  f.t.modes.set(Mode::left_right_margins, true);
  f.t.setLeftAndRightMargin(3, 4);
  f.t.setCursorPos(1, 3);
  f.t.setLeftAndRightMargin(3, 3);  // refused: left must be below right
  f.feed("\u4e00");
  EXPECT_EQ(f.cellAt(2, 0).wide, Wide::wide);
  f.expectValid();
}

// Overwriting the tail at x=1 blanks the head at x=0. Overwriting the head at x=2 leaves its tail
// at x=3 an empty narrow cell.
TEST(Printing, OverwritingHalfAWideCharacterClearsTheOtherHalf) {
  TerminalFixture f(10, 3);
  f.feed("\u4e00\u4e8c");
  f.t.setCursorPos(1, 2);  // onto the tail of the first
  f.feed("x");
  EXPECT_EQ(f.cellAt(0, 0).codepoint(), 0u);
  EXPECT_EQ(f.cellAt(0, 0).wide, Wide::narrow);
  EXPECT_EQ(f.cellAt(1, 0).codepoint(), U'x');
  f.t.setCursorPos(1, 3);  // onto the head of the second
  f.feed("y");
  EXPECT_EQ(f.cellAt(3, 0).wide, Wide::narrow);
  EXPECT_EQ(f.cellAt(3, 0).codepoint(), 0u);
  EXPECT_EQ(f.screenText(), " xy");
  f.expectValid();
}

// Printing over the wide character at the start of row 1 turns the spacer head at the end of row 0
// narrow.
TEST(Printing, OverwritingAWrappedWideCharacterFixesTheSpacerHead) {
  TerminalFixture f(5, 3);
  f.feed("abcd\u4e00");
  ASSERT_EQ(f.cellAt(4, 0).wide, Wide::spacer_head);
  f.t.setCursorPos(2, 1);
  f.feed("z");
  EXPECT_EQ(f.cellAt(4, 0).wide, Wide::narrow);
  f.expectValid();
}

// With dec_special in G0, 'q' becomes U+2500 while '_' is kept. The single shift to the british G2
// maps only the next '#' to U+00A3, and the second '#' comes from G0 again. last_printed holds the
// mapped code point.
TEST(Printing, Charsets) {
  TerminalFixture f(10, 3);
  f.screen().charset.g0 = Charset::dec_special;
  f.feed("q_");
  f.screen().charset.g2 = Charset::british;
  f.screen().charset.single_shift = 2;
  f.screen().charset.single_shift_active = true;
  f.feed("##");
  EXPECT_EQ(f.cellAt(0, 0).codepoint(), 0x2500u);
  EXPECT_EQ(f.cellAt(1, 0).codepoint(), U'_');
  EXPECT_EQ(f.cellAt(2, 0).codepoint(), 0xA3u);
  EXPECT_EQ(f.cellAt(3, 0).codepoint(), U'#');
  EXPECT_EQ(f.t.last_printed, U'#');
  f.expectValid();
}

// Insert mode shifts the row by each character's width, 1 for X and 2 for the wide one, and "hij"
// falls off the end.
TEST(Printing, InsertModeShiftsByTheWidth) {
  TerminalFixture f(10, 3);
  f.feed("abcdefghij");
  f.t.modes.set(Mode::insert, true);
  f.t.setCursorPos(1, 2);
  f.feed("X\u4e00");
  EXPECT_EQ(f.screenText(), "aX\u4e00bcdefg");
  // In the last column there is no room to shift: the cell is overwritten.
  f.t.setCursorPos(1, 10);
  f.feed("Z");
  EXPECT_EQ(f.screenText(), "aX\u4e00bcdefZ");
  f.expectValid();
}

TEST(Printing, KittyPlaceholderMarksTheRow) {
  TerminalFixture f(10, 3);
  f.feed("\U0010EEEE");
  EXPECT_TRUE(f.rowAt(0).kitty_virtual_placeholder);
}

TEST(Printing, StatusLinePrintsNothing) {
  TerminalFixture f(10, 3);
  f.t.status_display = StatusDisplay::status_line;
  f.feed("abc");
  EXPECT_EQ(f.screenText(), "");
  EXPECT_FALSE(f.t.last_printed);
}

// Without clustering, a lone mark at column 0 is logged and dropped. Other marks join the previous
// cell without changing its width, so the heart with VS16 stays one cell and the wide character
// with its mark takes columns 2-3. last_printed keeps the base code point.
TEST(Printing, ZeroWidthWithoutClustering) {
  TerminalFixture f(10, 3);
  LogCapture logs(LineEnds::keep);
  f.feed("\u0301");
  ASSERT_EQ(logs.log.size(), 1u);
  EXPECT_EQ(logs.log[0], "warning(terminal): zero-width character with no prior character, ignoring\n");
  f.feed("e\u0301\u2764\ufe0f\u4e00\u0301");
  EXPECT_EQ(f.screenText(), "e\u0301\u2764\ufe0f\u4e00\u0301");
  EXPECT_EQ(f.cellAt(1, 0).wide, Wide::narrow);  // the heart stays one cell
  EXPECT_EQ(f.cellAt(2, 0).wide, Wide::wide);
  EXPECT_EQ(f.cursor().x, 4);
  EXPECT_EQ(f.t.last_printed, 0x4e00u);
  // VS16 after a code point without emoji presentation is dropped.
  f.feed("a\ufe0f");
  EXPECT_EQ(f.cellAt(4, 0).hasGrapheme(), false);
  // With a pending wrap the mark joins the character in the last column.
  f.feed("bcdef\u0301");
  EXPECT_TRUE(f.cursor().pending_wrap);
  EXPECT_TRUE(f.cellAt(9, 0).hasGrapheme());
  f.expectValid();
}

// With clustering, VS16 widens the heart to two cells and VS15 keeps the watch at one. The ZWJ
// sequence takes one wide pair with the cursor at x=2, and the Devanagari vowel sign makes its
// consonant wide.
TEST(Printing, GraphemeClustering) {
  TerminalFixture f(10, 3);
  f.t.modes.set(Mode::grapheme_clustering, true);
  LogCapture logs(LineEnds::keep);
  f.feed("\u0301");  // nothing to join at column 0: dropped silently
  EXPECT_TRUE(logs.log.empty());
  f.feed("\u2764\ufe0f");
  EXPECT_EQ(f.cellAt(0, 0).wide, Wide::wide);
  EXPECT_EQ(f.cellAt(1, 0).wide, Wide::spacer_tail);
  EXPECT_EQ(f.cursor().x, 2);
  f.feed("\u231a\ufe0e");
  EXPECT_EQ(f.cellAt(2, 0).wide, Wide::narrow);
  EXPECT_EQ(f.cellAt(3, 0).wide, Wide::narrow);
  EXPECT_EQ(f.cursor().x, 3);
  // A ZWJ sequence is one cell pair; REP repeats its first code point.
  f.t.setCursorPos(2, 1);
  f.feed("\U0001F468\u200d\U0001F469");
  EXPECT_EQ(f.cursor().x, 2);
  EXPECT_EQ(f.t.last_printed, 0x1F468u);
  // A spacing mark widens the letter before it.
  f.t.setCursorPos(3, 1);
  f.feed("\u0915\u093e");
  EXPECT_EQ(f.cellAt(0, 2).wide, Wide::wide);
  EXPECT_EQ(f.cursor().x, 2);
  f.expectValid();
}

// The heart fits narrow at column 4 until VS16 widens it. It then moves with its cluster to the
// next row and leaves a spacer head behind.
TEST(Printing, ClusterThatWidensInTheLastColumnMovesToTheNextRow) {
  TerminalFixture f(5, 3);
  f.t.modes.set(Mode::grapheme_clustering, true);
  f.feed("abcd\u2764\ufe0f");
  EXPECT_EQ(f.cellAt(4, 0).wide, Wide::spacer_head);
  EXPECT_EQ(f.cellAt(0, 1).codepoint(), 0x2764u);
  EXPECT_EQ(f.cellAt(0, 1).wide, Wide::wide);
  EXPECT_TRUE(f.cellAt(0, 1).hasGrapheme());
  EXPECT_EQ(f.screenText(), "abcd\n\u2764\ufe0f");
  f.expectValid();
}

TEST(Printing, ClusterThatWidensMovesIntoTheNextPage) {
  // Row 590 is the last row of the first page at 80 columns.
  TerminalFixture f(80, 700);
  f.t.modes.set(Mode::grapheme_clustering, true);
  f.t.setCursorPos(591, 80);
  f.feed("\u0915\u094d\u093e");
  ASSERT_NE(f.screen().pages.pointToPin(Point{PointTag::active, 0, 590})->node,
            f.screen().pages.pointToPin(Point{PointTag::active, 0, 591})->node);
  // The spacer head left on the first page keeps no cluster, and its row loses the grapheme flag.
  EXPECT_EQ(f.cellAt(79, 590).wide, Wide::spacer_head);
  EXPECT_FALSE(f.cellAt(79, 590).hasGrapheme());
  EXPECT_EQ(f.cellAt(0, 591).wide, Wide::wide);
  EXPECT_EQ(f.rowsText()[591], "\u0915\u094d\u093e");
  EXPECT_FALSE(f.rowAt(590).grapheme);
  f.expectValid();
}

// 65 marks are fed, but only 64 are stored after the base "e".
TEST(Printing, ClusterKeepsAtMost64ExtraCodePoints) {
  TerminalFixture f(10, 3);
  std::string text = "e";
  for (int i = 0; i < 65; ++i) text += "\u0301";
  f.feed(text);
  const Page& page = f.screen().cursorPage();
  EXPECT_EQ(page.lookupGrapheme(&f.cellAt(0, 0)).size(), 64u);
  f.expectValid();
}

TEST(Printing, StyledCellsHoldReferences) {
  TerminalFixture f(10, 3);
  f.cursor().style.set(Style::kBold, true);
  ASSERT_TRUE(f.screen().updateCursorStyle());
  f.feed("abc");
  const Page& page = f.screen().cursorPage();
  // The count is 4: one for each of the three cells and one held by the cursor.
  EXPECT_EQ(page.styles.refCount(page.memory, f.cursor().style_id), 4u);  // three cells and the cursor
  EXPECT_TRUE(f.rowAt(0).styled);
  f.cursor().style = Style{};
  ASSERT_TRUE(f.screen().updateCursorStyle());
  f.t.setCursorPos(1, 1);
  f.feed("x");
  f.expectValid();
}

TEST(Printing, HyperlinkedCells) {
  TerminalFixture f(10, 3);
  ASSERT_TRUE(f.screen().startHyperlink("https://example.com", std::nullopt));
  f.feed("ab");
  f.screen().endHyperlink();
  f.feed("c");
  EXPECT_TRUE(f.cellAt(0, 0).hyperlink);
  EXPECT_TRUE(f.cellAt(1, 0).hyperlink);
  EXPECT_FALSE(f.cellAt(2, 0).hyperlink);
  f.t.setCursorPos(1, 1);
  f.feed("z");
  // Printing without an active link over a linked cell removes its link.
  EXPECT_FALSE(f.cellAt(0, 0).hyperlink);
  f.expectValid();
}

TEST(Printing, PageStoresGrowUnderTheCursor) {
  testing::QuietLog quiet;
  // Hundreds of linked cells fill the page's hyperlink map, distinct links
  // its hyperlink set and string storage, many styles its style set, and
  // long clusters its grapheme storage: each rebuild keeps the cursor's
  // references and every cell.
  TerminalFixture f(80, 24);
  ASSERT_TRUE(f.screen().startHyperlink("https://example.com/one", std::nullopt));
  f.feed(std::string(400, 'h'));
  for (int i = 0; i < 120; ++i) {
    ASSERT_TRUE(f.screen().startHyperlink("https://example.com/" + std::string(40, 'x') + std::to_string(i),
                                          std::string_view("id")));
    f.feed("L");
  }
  f.screen().endHyperlink();
  for (int i = 0; i < 300; ++i) {
    f.cursor().style.fg_color = StyleColor::fromRgb(RGB{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 1});
    ASSERT_TRUE(f.screen().updateCursorStyle());
    f.feed("s");
  }
  for (int i = 0; i < 300; ++i) f.feed("e\u0301\u0302\u0303\u0304\u0305");
  f.expectValid();
  const Page& page = f.screen().cursorPage();
  // Each store must have grown past these thresholds while the first linked cell kept its original
  // URI.
  EXPECT_GT(page.capacity.styles, 128);
  EXPECT_GT(page.capacity.hyperlink_bytes, 192);
  EXPECT_GT(page.capacity.grapheme_bytes, 8192u);
  EXPECT_TRUE(f.cellAt(0, 0).hyperlink);
  EXPECT_EQ(page.getHyperlink(*page.lookupHyperlink(&f.cellAt(0, 0))).uriIn(page.memory), "https://example.com/one");
}

}  // namespace
}  // namespace vostra
