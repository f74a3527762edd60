/*
 * Exercises switching between the primary and alternate screens through the three switch modes,
 * along with full reset and resize, driving input and inspecting the active screen through
 * TerminalFixture. The alternate screen is checked for what it inherits from the primary and what
 * it drops. The reset test checks which state returns to its initial value and which survives, and
 * RecordingHost captures the order of the reset's host callbacks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal_fixture.h"

namespace vostra {
namespace {

using testing::TerminalFixture;

TEST(ScreenSwitching, AlternateScreenKeepsNoHistoryAndItsOwnContent) {
  TerminalFixture f(10, 3);
  f.feed("primary");
  Style bold;
  bold.set(Style::kBold, true);
  f.cursor().style = bold;
  ASSERT_TRUE(f.screen().updateCursorStyle());
  f.cursor().shape = CursorShape::bar;
  f.screen().charset.g1 = Charset::british;
  ASSERT_TRUE(f.screen().startHyperlink("u", std::nullopt));
  // Entering by mode 47 copies the cursor position, style, shape and charsets but not the
  // hyperlink, which is also ended on the primary.
  ASSERT_TRUE(f.t.switchScreenMode(ScreenSwitch::mode_47, true));
  EXPECT_EQ(f.screen().cursor_hyperlink, nullptr);
  EXPECT_EQ(f.cursor().hyperlink_id, 0);
  EXPECT_EQ(f.screen().charset.g1, Charset::british);
  EXPECT_EQ(f.t.primary->cursor_hyperlink, nullptr);
  EXPECT_EQ(f.t.active_key, ScreenKey::alternate);
  EXPECT_TRUE(f.screen().no_scrollback);
  EXPECT_EQ(f.screenText(), "");
  EXPECT_EQ(f.cursor().x, 7);
  EXPECT_TRUE(f.cursor().style.has(Style::kBold));
  EXPECT_EQ(f.cursor().shape, CursorShape::bar);
  // On a three-row screen with no scrollback, the line feeds push alt off the top and leave more
  // on the last row, with nothing reaching history.
  f.feed("\r\nalt\r\n\r\n\r\nmore");
  EXPECT_EQ(f.historyRows(), 0u);
  ASSERT_TRUE(f.t.switchScreenMode(ScreenSwitch::mode_47, false));
  EXPECT_EQ(f.screenText(), "primary");
  ASSERT_TRUE(f.t.switchScreenMode(ScreenSwitch::mode_47, true));
  EXPECT_EQ(f.screenText(), "\n\nmore");  // mode 47 keeps the contents
  ASSERT_TRUE(f.t.switchScreenMode(ScreenSwitch::mode_1047, false));
  ASSERT_TRUE(f.t.switchScreenMode(ScreenSwitch::mode_1047, true));
  EXPECT_EQ(f.screenText(), "");  // mode 1047 cleared it on the way out
  f.expectValid();
}

TEST(ScreenSwitching, Mode1049SavesClearsAndRestores) {
  TerminalFixture f(10, 3);
  f.feed("ab");
  // Entering by 1049 saves the primary cursor, at column 2, before switching and clearing.
  ASSERT_TRUE(f.t.switchScreenMode(ScreenSwitch::mode_1049, true));
  f.feed("xyz\r\nq");
  // Entering again while on the alternate screen saves its cursor and clears.
  ASSERT_TRUE(f.t.switchScreenMode(ScreenSwitch::mode_1049, true));
  EXPECT_EQ(f.screenText(), "");
  ASSERT_TRUE(f.t.alternate->saved_cursor);
  EXPECT_EQ(f.t.alternate->saved_cursor->y, 1);
  ASSERT_TRUE(f.t.switchScreenMode(ScreenSwitch::mode_1049, false));
  EXPECT_EQ(f.t.active_key, ScreenKey::primary);
  EXPECT_EQ(f.screenText(), "ab");
  EXPECT_EQ(f.cursor().x, 2);
  // Leaving again on the primary restores the primary's saved cursor.
  f.t.setCursorPos(3, 3);
  // The primary's saved cursor is still held after being restored once, so leaving again returns
  // to column 2 of row 0.
  ASSERT_TRUE(f.t.switchScreenMode(ScreenSwitch::mode_1049, false));
  EXPECT_EQ(f.cursor().x, 2);
  EXPECT_EQ(f.cursor().y, 0);
  f.expectValid();
}

// Records each host callback by name so the test can check their order.
struct RecordingHost final : FullResetHost {
  std::vector<std::string> calls;
  void synchronizedOutputEnded() override { calls.push_back("synchronized_output"); }
  void forgetClipboardGrants(Allocator) override { calls.push_back("grants"); }
  void progressReportCleared() override { calls.push_back("progress_report"); }
  void programStatusCleared() override { calls.push_back("program_status"); }
  void fullReset() override { calls.push_back("full_reset"); }
};

TEST(FullReset, BackToTheInitialState) {
  TerminalOptions options;
  options.cols = 20;
  options.rows = 5;
  options.cursor_blink = false;
  options.checksum_flags = 3;
  auto made = Terminal::init(options);
  ASSERT_TRUE(made);
  Terminal t = std::move(*made);
  // Thirty line feeds on five rows build history for the reset to drop.
  for (int i = 0; i < 30; ++i) {
    (void)t.print('x');
    (void)t.index();
  }
  ASSERT_TRUE(t.switchScreenMode(ScreenSwitch::mode_1049, true));
  t.colors.palette[1] = RGB{1, 2, 3};
  t.colors.palette_overridden.set(1);
  t.colors.background.override_ = RGB{9, 9, 9};
  t.modes.set(Mode::synchronized_output, true);
  t.modes.set(Mode::cursor_blink, true);
  t.modes.saved = 0;
  t.flags.mouse_event = 3;
  t.flags.checksum_flags = 0;
  t.setTopAndBottomMargin(2, 4);
  t.tabstops.clearAll();
  t.last_printed = 'x';
  t.title = std::string("title\0", 6);
  t.active->kitty_keyboard.push(5);
  ASSERT_TRUE(t.active->startHyperlink("u", std::nullopt));

  // Synchronized output is reported first because mode 2026 was on, and the host's own fullReset
  // comes last.
  RecordingHost host;
  t.fullReset(&host);
  EXPECT_EQ(host.calls,
            (std::vector<std::string>{"synchronized_output", "grants", "progress_report", "program_status",
                                      "full_reset"}));
  EXPECT_EQ(t.active, t.primary);
  EXPECT_FALSE(t.hasAlternate());
  // Only the five screen rows remain; the history is gone.
  EXPECT_EQ(t.primary->pages.total_rows, 5u);
  EXPECT_EQ(t.active->cursor.x, 0);
  EXPECT_EQ(t.active->cursor.y, 0);
  // Palette entries return to their defaults and lose their override mark, yet the background
  // override survives.
  EXPECT_EQ(t.colors.palette[1], (RGB{0xcc, 0x66, 0x66}));
  EXPECT_FALSE(t.colors.palette_overridden.test(1));
  EXPECT_EQ(t.colors.background.override_, (RGB{9, 9, 9}));
  // Modes return to the defaults without cursor blink, because the terminal was created with
  // cursor_blink off. checksum_flags likewise returns to the value from the options, not to zero.
  EXPECT_EQ(t.modes.values, t.modes.defaults & ~modeMask(Mode::cursor_blink));
  EXPECT_EQ(t.modes.saved, kDefaultModeWord);
  EXPECT_EQ(t.flags.mouse_event, 0u);
  EXPECT_EQ(t.flags.checksum_flags, 3u);
  EXPECT_TRUE(t.flags.report_999);
  EXPECT_EQ(t.scrolling_region, (ScrollingRegion{0, 4, 0, 19}));
  EXPECT_TRUE(t.tabstops.get(8));
  EXPECT_FALSE(t.last_printed);
  EXPECT_TRUE(t.title.empty());
  EXPECT_EQ(t.primary->kitty_keyboard.current(), 0);
  EXPECT_EQ(t.primary->cursor_hyperlink, nullptr);
  std::string problem;
  EXPECT_TRUE(t.verify(&problem)) << problem;

  // Without mode 2026 the synchronized_output callback is not called; the
  // next switch builds a new alternate screen.
  RecordingHost second;
  t.fullReset(&second);
  EXPECT_EQ(second.calls.front(), "grants");
  ASSERT_TRUE(t.switchScreenMode(ScreenSwitch::mode_1049, true));
  EXPECT_TRUE(t.hasAlternate());
  t.deinit();
}

TEST(Resize, InvalidAndUnchangedSizes) {
  TerminalFixture f(80, 24);
  f.t.modes.set(Mode::synchronized_output, true);
  // A zero column count fails with InvalidValue before anything changes, so synchronized output
  // stays on.
  auto s = f.t.resize(cAllocator(), ResizeRequest{std::nullopt, 0, 24});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), Error::InvalidValue);
  EXPECT_TRUE(f.t.mode(Mode::synchronized_output));
  // A request for the same size still succeeds, ends synchronized output and sets the pixel size
  // from the cell size: 80 times 10 gives 800 and 24 times 20 gives 480.
  ASSERT_TRUE(f.t.resize(cAllocator(), ResizeRequest{ResizeRequest::CellSize{10, 20}, 80, 24}));
  EXPECT_FALSE(f.t.mode(Mode::synchronized_output));
  EXPECT_EQ(f.t.width_px, 800u);
  EXPECT_EQ(f.t.height_px, 480u);
}

}  // namespace
}  // namespace vostra
