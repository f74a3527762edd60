// A Terminal rendered as a replay's VT stream and fed through the real
// Stream into a fresh Terminal of the same size shows the same active area,
// pen and cursor.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "core/screen/screen_formatter.h"
#include "terminal_fixture.h"
#include "tests/support/fed_terminal.h"
#include "tests/support/screen_picture.h"

namespace vostra {
namespace {

using testing::feedThroughStream;
using testing::TerminalFixture;

// Replay options shared by every formatter call below, so all pieces of the stream are written the
// same way.
constexpr FormatOptions kReplay{FormatEmit::vt, true, true};

// Writes palette and modes first, then the screen contents with style and links, then scrolling
// region, tab stops, pwd and keyboard, then the pen and screen state, and the cursor position
// last, since setting a scrolling region moves the cursor home and printing inside a narrowed
// region would scroll only that region.
std::string renderReplay(const Terminal& t) {
  StringWriter w;
  EXPECT_TRUE((TerminalFormatter{&t, kReplay, TerminalExtras::palette}.format(w)));
  EXPECT_TRUE((TerminalFormatter{&t, kReplay, TerminalExtras::modes}.format(w)));
  EXPECT_TRUE((ScreenFormatter{t.active, kReplay, true, ScreenExtras::style | ScreenExtras::hyperlink}.format(w)));
  EXPECT_TRUE((TerminalFormatter{&t, kReplay,
                                 TerminalExtras::scrolling_region | TerminalExtras::tabstops | TerminalExtras::pwd |
                                     TerminalExtras::keyboard}
                   .format(w)));
  EXPECT_TRUE((ScreenFormatter{t.active, kReplay, false,
                               ScreenExtras::style | ScreenExtras::hyperlink | ScreenExtras::protection |
                                   ScreenExtras::kitty_keyboard | ScreenExtras::charsets}
                   .format(w)));
  // The cursor is 0-based and the sequence is 1-based, row before column: cursor x 4, y 2 becomes
  // row 3, column 5.
  EXPECT_TRUE(ScreenFormatter::writeCursorPosition(w, static_cast<std::uint16_t>(t.active->cursor.y + 1),
                                                   static_cast<std::uint16_t>(t.active->cursor.x + 1)));
  // The EXPECTs are not fatal, so a partly failed render is still returned and the comparison
  // shows what went missing.
  return w.out;
}

// The active area as the eye sees it: text (empty cells as spaces), width
// kinds and resolved styles, then the cursor and the pen.
std::string visible(const Terminal& t) {
  // Everything goes into one string so that a single ASSERT_EQ shows all the differences at once.
  std::ostringstream out;
  const Screen& screen = *t.active;
  // A spacer head left on a row that no longer wraps has no wide character
  // to make it again: it comes back as the blank it shows.
  out << testing::rowsPicture(t, screen, testing::PictureOptions{true, true});
  const Cursor& c = screen.cursor;
  out << "cursor " << std::dec << c.x << "," << c.y << " pen " << c.style.flags << "," << c.style.fg_color.value()
      << " protected " << c.protected_ << "\n";
  // Modes are printed in hex as one value, so any mode bit that differs shows up.
  out << "region " << t.scrolling_region.top << "," << t.scrolling_region.bottom << " modes " << std::hex
      << t.modes.values << " kitty " << int(screen.kitty_keyboard.current()) << " charset "
      << int(screen.charset.g0) << int(screen.charset.gl) << "\n";
  return out.str();
}

// Builds 60 to 259 random steps: six in ten print a run of 1 to 12 code points, and the rest
// change the pen, start a new line, erase to the right under a colour or move the cursor.
void randomContent(Terminal& t, std::mt19937& rng) {
  const std::vector<std::uint32_t> text = {'a', 'b', ' ', 'Z', 0xE9, 0x4E00, 0x3042, 0x1F600, '-'};
  const int steps = 60 + static_cast<int>(rng() % 200);
  for (int i = 0; i < steps; ++i) {
    switch (rng() % 10) {
      case 0: {
        Style style;
        if (rng() % 2) style.set(Style::kBold, true);
        if (rng() % 2) style.fg_color = StyleColor::fromPalette(static_cast<std::uint8_t>(rng() % 16));
        if (rng() % 4 == 0) style.setUnderline(UnderlineStyle::curly);
        if (rng() % 3 == 0) style.bg_color = StyleColor::fromPalette(static_cast<std::uint8_t>(rng() % 16));
        t.active->cursor.style = style;
        (void)t.active->updateCursorStyle();
        break;
      }
      case 1:
        t.carriageReturn();
        (void)t.index();
        break;
      case 2: {
        // Erased under a background colour, with or without text before.
        if (rng() % 2) (void)t.print('e');
        // The pen is saved so the erase alone uses the RGB background; the pen is then put back,
        // so later text keeps its own colours.
        const Style pen = t.active->cursor.style;
        t.active->cursor.style.bg_color = StyleColor::fromRgb(RGB{static_cast<std::uint8_t>(rng()), 2, 3});
        (void)t.active->updateCursorStyle();
        t.eraseLine(EraseLineMode::right, false);
        t.active->cursor.style = pen;
        (void)t.active->updateCursorStyle();
        break;
      }
      case 3:
        // Positions stay inside the screen (1 to rows, 1 to cols), unlike the operations test.
        t.setCursorPos(1 + rng() % t.rows, 1 + rng() % t.cols);
        break;
      default:
        for (int k = 0; k < 1 + static_cast<int>(rng() % 12); ++k) (void)t.print(text[rng() % text.size()]);
        break;
    }
  }
  // Region, modes, keyboard flags, charset and protection are set after all the content, so none
  // of them affects how the text was laid down.
  if (rng() % 3 == 0) t.setTopAndBottomMargin(2, static_cast<std::uint16_t>(t.rows - 1));
  if (rng() % 3 == 0) t.modes.set(Mode::bracketed_paste, true);
  if (rng() % 3 == 0) t.active->kitty_keyboard.push(static_cast<std::uint8_t>(rng() % 32));
  if (rng() % 3 == 0) t.active->charset.g0 = Charset::dec_special;
  if (rng() % 4 == 0) t.active->cursor.protected_ = true;
  // The final column is drawn from 1 to cols-1, so the cursor is never placed in the last column.
  t.setCursorPos(1 + rng() % t.rows, 1 + rng() % (t.cols - 1));
}

TEST(ReplayRoundTrip, ActiveAreaSurvivesTheReplay) {
  testing::QuietLog quiet;
  // 300 seeds, with screens of 8 to 37 columns and 3 to 10 rows.
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    const auto cols = static_cast<std::uint16_t>(8 + rng() % 30);
    const auto rows = static_cast<std::uint16_t>(3 + rng() % 8);
    TerminalFixture source(cols, rows);
    // Both fixtures take their current modes, with blinking off, as their defaults, so the mode
    // values compared in visible start from the same base.
    source.t.modes.set(Mode::cursor_blink, false);
    source.t.modes.defaults = source.t.modes.values;
    randomContent(source.t, rng);
    const std::string replay = renderReplay(source.t);

    TerminalFixture target(cols, rows);
    target.t.modes.set(Mode::cursor_blink, false);
    target.t.modes.defaults = target.t.modes.values;
    feedThroughStream(target.t, replay);
    // Stops at the first seed whose replay differs, so the message names it.
    ASSERT_EQ(visible(target.t), visible(source.t)) << "seed " << seed;
    EXPECT_EQ(target.historyRows(), source.historyRows()) << "seed " << seed;
    target.expectValid();
  }
}

// Screens that once came back with text moved, joined or lost.
TEST(ReplayRoundTrip, JoinedRowsAndBlanksLandWhereTheyAre) {
  // Each case gives an input, fed to a source terminal, whose replay must come back with the same
  // rows and history on a target of the same size.
  struct Case {
    const char* name;
    std::uint16_t cols, rows;
    std::string input;
    // A spacer head whose wide character is gone cannot be written again:
    // it comes back as the blank it shows.
    bool stale_spacer_head = false;
  };
  const Case cases[] = {
      {"a continuation whose row above no longer wraps", 10, 5,
       std::string(17, 'v') + "\x1b[1J" + std::string(10, 'o') + "\x1b[1;1Hooo"},
      {"a continuation after a region scroll", 19, 6,
       "\x1b[4;5r\x1b[2;10HHello world \x1b[5;7H" + std::string(36, 'g')},
      {"lines inserted under a wrapped wide character", 35, 13, "\x1b[8;35H\xf0\x9f\x98\x80\x1b[3L", true},
      {"one line inserted under a wrapped wide character", 10, 13, "\x1b[9;10H\xf0\x9f\x98\x80\x1b[1L", true},
      {"inverse wide characters wrapped, then a scroll down", 21, 8,
       "\x1b[7m\x1b[3;21H\xe6\xbc\xa2\xe5\xad\x97\x1b[1T"},
      {"a spacer head alone on its row", 11, 12, "\x1b[10;11H\xf0\x9f\x98\x80"},
      {"rows of background colour alone", 10, 5, "a\x1b[3;1H\x1b[44m\x1b[2K\x1b[5;1H\x1b[2K\x1b[0m\x1b[1;2H"},
      {"a wrap into a coloured cell scrolls the bottom row", 10, 3,
       "\x1b[3;1Habcdefghijk\x1b[3;1H\x1b[41mX\x1b[0m\x1b[1;1H"},
  };
  testing::QuietLog quiet;
  for (const Case& c : cases) {
    TerminalFixture source(c.cols, c.rows);
    feedThroughStream(source.t, c.input);
    TerminalFixture target(c.cols, c.rows);
    feedThroughStream(target.t, renderReplay(source.t));
    // The second option follows the case's flag, so a stale spacer head is drawn as the blank it
    // shows on both sides.
    const testing::PictureOptions options{true, c.stale_spacer_head};
    EXPECT_EQ(testing::rowsPicture(target.t, *target.t.active, options),
              testing::rowsPicture(source.t, *source.t.active, options))
        << c.name;
    EXPECT_EQ(target.historyRows(), source.historyRows()) << c.name;
  }
}

// A pending wrap on a spacer head is made again by writing the wide
// character once more; the row it lands on keeps what it holds.
TEST(ReplayRoundTrip, CursorCellWrittenAgainLeavesItsRowAlone) {
  TerminalFixture source(13, 5);
  // Row 5 gets a red background, row 4 is filled to its last column and that cursor is saved, a
  // wide character is written at column 13, and the saved cursor is restored, so the source ends
  // with a pending wrap, as the next line checks.
  feedThroughStream(source.t,
                    "\x1b[5;1H\x1b[41m\x1b[K\x1b[4;1Habcdefghijklm\x1b" "7\x1b[4;13H\xf0\x9f\x98\x80\x1b" "8");
  ASSERT_TRUE(source.cursor().pending_wrap);
  StringWriter w;
  // Only the cursor extra is written, so the target's rows come from this output alone and must
  // not be changed by the cursor being made again.
  ASSERT_TRUE((ScreenFormatter{source.t.active, kReplay, true, ScreenExtras::cursor}.format(w)));
  TerminalFixture target(13, 5);
  feedThroughStream(target.t, w.out);
  EXPECT_EQ(testing::rowsPicture(target.t, *target.t.active), testing::rowsPicture(source.t, *source.t.active));
}

TEST(ReplayRoundTrip, BlankBottomRowsKeepTheScreenInPlace) {
  TerminalFixture source(10, 4);
  // Six lines on four rows push "1" and "2" into history; the erase from row 2 leaves "3" above
  // three blank rows, and the cursor ends on the last row.
  source.feed("1\r\n2\r\n3\r\n4\r\n5\r\n6");
  source.t.setCursorPos(2, 1);
  source.t.eraseDisplay(EraseDisplayMode::below, false);
  source.t.setCursorPos(4, 3);
  TerminalFixture target(10, 4);
  feedThroughStream(target.t, renderReplay(source.t));
  // The blank bottom rows must come back without the replay scrolling, or the target's history
  // would grow past "1" and "2".
  EXPECT_EQ(target.rowsText(), source.rowsText());
  EXPECT_EQ(target.historyText(), "1\n2");
  // y 3 is the 0-based form of row 4 set above.
  EXPECT_EQ(target.cursor().y, 3);
}

}  // namespace
}  // namespace vostra
