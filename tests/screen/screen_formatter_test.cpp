/*
 * Checks what the terminal and screen formatters write for each selected extra, using terminals
 * built by TerminalFixture. terminalExtras and screenExtras each build one formatter, assert that
 * format succeeds and return everything it wrote into a StringWriter, so each expectation is a
 * whole byte string. Most cases use the VT replay options in kReplay. A few pass default options
 * to show that nothing is written then.
 */
#include "core/screen/screen_formatter.h"

#include <gtest/gtest.h>

#include <string>

#include "terminal_fixture.h"

namespace vostra {
namespace {

using testing::TerminalFixture;

// VT output with both flags set; the content test below contrasts it with a plain variant.
constexpr FormatOptions kReplay{FormatEmit::vt, true, true};

std::string terminalExtras(const Terminal& t, std::uint16_t extras) {
  StringWriter writer;
  TerminalFormatter f{&t, kReplay, extras};
  EXPECT_TRUE(f.format(writer));
  return writer.out;
}

// content defaults to false, so only the selected extras are written unless a test also asks for
// the cells.
std::string screenExtras(const Screen& screen, std::uint8_t extras, bool content = false,
                         FormatOptions options = kReplay) {
  StringWriter writer;
  ScreenFormatter f{&screen, options, content, extras};
  EXPECT_TRUE(f.format(writer));
  return writer.out;
}

TEST(TerminalFormatter, DefaultsWriteNothingButTabStops) {
  TerminalFixture f(80, 24);
  // With cursor blink off, the terminal matches its mode defaults, so the modes, region, keyboard
  // and pwd extras write nothing.
  f.t.modes.set(Mode::cursor_blink, false);  // as vostra creates its terminals
  EXPECT_EQ(terminalExtras(f.t, TerminalExtras::modes | TerminalExtras::scrolling_region |
                                    TerminalExtras::keyboard | TerminalExtras::pwd),
            "");
  // At eighty columns the default stops sit every eight columns. The expected text clears all
  // stops, sets one at each of columns 9, 17 and so on up to 73, and then homes the cursor.
  std::string stops = "\x1b[3g";
  for (int c = 9; c <= 73; c += 8) stops += "\x1b[" + std::to_string(c) + "G\x1bH";
  stops += "\x1b[H";
  EXPECT_EQ(terminalExtras(f.t, TerminalExtras::tabstops), stops);
  f.t.tabstops.clearAll();
  EXPECT_EQ(terminalExtras(f.t, TerminalExtras::tabstops), "\x1b[3g\x1b[H");
}

TEST(TerminalFormatter, Extras) {
  TerminalFixture f(80, 24);
  // Copying the current values into defaults makes the mode extra report only the changes that
  // follow.
  f.t.modes.defaults = f.t.modes.values;
  f.t.modes.set(Mode::autowrap, false);
  f.t.modes.set(Mode::bracketed_paste, true);
  EXPECT_EQ(terminalExtras(f.t, TerminalExtras::modes), "\x1b[?7l\x1b[?2004h");
  f.t.modes.values = f.t.modes.defaults;
  f.t.modes.set(Mode::cursor_keys, true);
  f.t.modes.set(Mode::line_feed_new_line, true);
  // The output order is the formatter's own: ANSI mode 20 comes before DEC private mode 1,
  // although it was set second.
  EXPECT_EQ(terminalExtras(f.t, TerminalExtras::modes), "\x1b[20h\x1b[?1h");

  const std::string palette = terminalExtras(f.t, TerminalExtras::palette);
  EXPECT_NE(palette.find("\x1b]4;1;rgb:cc/66/66\x1b\\"), std::string::npos);
  // The last palette entry is 22 bytes long, so finding it at size minus 22 shows that it ends the
  // output.
  EXPECT_EQ(palette.rfind("\x1b]4;255;rgb:ee/ee/ee\x1b\\"), palette.size() - 22);

  f.t.setTopAndBottomMargin(3, 11);
  EXPECT_EQ(terminalExtras(f.t, TerminalExtras::scrolling_region), "\x1b[3;11r");
  f.t.modes.set(Mode::left_right_margins, true);
  f.t.setLeftAndRightMargin(2, 40);
  EXPECT_EQ(terminalExtras(f.t, TerminalExtras::scrolling_region), "\x1b[3;11r\x1b[2;40s");

  f.t.flags.modify_other_keys_2 = 1;
  EXPECT_EQ(terminalExtras(f.t, TerminalExtras::keyboard), "\x1b[>4;2m");
  // The stored path carries a trailing zero byte, which the output leaves out.
  f.t.pwd = std::string("file:///tmp\0", 12);
  EXPECT_EQ(terminalExtras(f.t, TerminalExtras::pwd), "\x1b]7;file:///tmp\x1b\\");

  // Default options write none of the extras, even with every bit of the mask set.
  StringWriter plain;
  TerminalFormatter none{&f.t, FormatOptions{}, 0xFF};
  ASSERT_TRUE(none.format(plain));
  EXPECT_EQ(plain.out, "");
}

TEST(ScreenFormatter, CursorPositionRecreatesAPendingWrap) {
  TerminalFixture f(80, 24);
  // Printing in the last column leaves the cursor there with a wrap pending. The formatter
  // recreates this by moving to column 80 and printing the same cell again, which a bare cursor
  // move could not reproduce.
  f.t.setCursorPos(1, 80);
  f.feed("X");
  ASSERT_TRUE(f.cursor().pending_wrap);
  EXPECT_EQ(screenExtras(f.screen(), ScreenExtras::cursor), "\x1b[1;80HX");
  // The same letter in bold.
  f.cursor().style.set(Style::kBold, true);
  ASSERT_TRUE(f.screen().updateCursorStyle());
  f.t.setCursorPos(1, 80);
  f.feed("X");
  // The reprinted cell is wrapped in a reset, its own SGR and a closing reset.
  EXPECT_EQ(screenExtras(f.screen(), ScreenExtras::cursor), "\x1b[1;80H\x1b[0m\x1b[1mX\x1b[0m");

  // After a wide character the position is its first column.
  TerminalFixture g(80, 24);
  g.t.setCursorPos(1, 79);
  g.feed("\u4e00");
  ASSERT_TRUE(g.cursor().pending_wrap);
  EXPECT_EQ(screenExtras(g.screen(), ScreenExtras::cursor), "\x1b[1;79H\u4e00");

  g.t.setCursorPos(3, 5);
  EXPECT_EQ(screenExtras(g.screen(), ScreenExtras::cursor), "\x1b[3;5H");
}

TEST(ScreenFormatter, PenAndStateExtras) {
  TerminalFixture f(80, 24);
  // For the default pen the style extra is a bare reset, while the hyperlink, protection, keyboard
  // and charset extras write nothing.
  EXPECT_EQ(screenExtras(f.screen(), ScreenExtras::style), "\x1b[0m");
  EXPECT_EQ(screenExtras(f.screen(), ScreenExtras::hyperlink | ScreenExtras::protection |
                                         ScreenExtras::kitty_keyboard | ScreenExtras::charsets),
            "");
  // startHyperlink takes the URI first and an optional id second; only a given id appears as an
  // id= parameter.
  ASSERT_TRUE(f.screen().startHyperlink("b", std::string_view("a")));
  EXPECT_EQ(screenExtras(f.screen(), ScreenExtras::hyperlink), "\x1b]8;id=a;b\x1b\\");
  ASSERT_TRUE(f.screen().startHyperlink("b", std::nullopt));
  EXPECT_EQ(screenExtras(f.screen(), ScreenExtras::hyperlink), "\x1b]8;;b\x1b\\");
  f.cursor().protected_ = true;
  EXPECT_EQ(screenExtras(f.screen(), ScreenExtras::protection), "\x1b[1\"q");
  f.screen().kitty_keyboard.push(1);
  EXPECT_EQ(screenExtras(f.screen(), ScreenExtras::kitty_keyboard), "\x1b[=1;1u");
  f.screen().kitty_keyboard.set(31, 1);
  EXPECT_EQ(screenExtras(f.screen(), ScreenExtras::kitty_keyboard), "\x1b[=31;1u");
  // G0 holds the DEC special set, GL is shifted to G1 with SO and GR to G1 with a locking shift,
  // each written as its own sequence.
  f.screen().charset.g0 = Charset::dec_special;
  f.screen().charset.gl = 1;
  f.screen().charset.gr = 1;
  EXPECT_EQ(screenExtras(f.screen(), ScreenExtras::charsets), "\x1b(0\x0e\x1b~");
  EXPECT_EQ(screenExtras(f.screen(), 0xFF, false, FormatOptions{}), "");
}

TEST(ScreenFormatter, OriginPositions) {
  StringWriter writer;
  ASSERT_TRUE(ScreenFormatter::writeOriginCursorPosition(writer, 3, 7));
  EXPECT_EQ(writer.out, "\x1b[?6h\x1b[3;7H");
}

TEST(ScreenFormatter, ContentKeepsBlankBottomRowsForAReplay) {
  // History above, text in the middle of the screen, blank rows below: the
  // replay writes line breaks down to the last row so that the receiving
  // terminal shows the active area where it is.
  TerminalFixture f(10, 4);
  f.feed("h1\r\nh2\r\nh3\r\nh4\r\nh5\r\n");  // two rows of history
  f.t.setCursorPos(2, 1);
  f.feed("mid");
  ASSERT_EQ(f.historyRows(), 2u);
  f.t.eraseDisplay(EraseDisplayMode::below, false);
  // Feeding five lines into four rows sends h1 and h2 to history and leaves h3, h4, h5 and a blank
  // row. mid overwrites h4 and the erase blanks the last two rows, so the replay ends with one
  // line break per blank row.
  const std::string vt = screenExtras(f.screen(), 0, true);
  EXPECT_EQ(vt, "h1\r\nh2\r\nh3\r\nmid\r\n\r\n");
  // Plain output still drops them.
  EXPECT_EQ(screenExtras(f.screen(), 0, true, FormatOptions{FormatEmit::plain, false, true}), "h1\nh2\nh3\nmid");
}

}  // namespace
}  // namespace vostra
