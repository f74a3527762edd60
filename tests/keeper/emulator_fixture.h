// A Terminal driven by real bytes through a Stream, and a picture of what it
// shows, for the replay and capture-pane tests.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "core/screen/terminal.h"
#include "core/stream/stream.h"
#include "keeper/replay_snapshot.h"
#include "tests/support/fed_terminal.h"
#include "tests/support/screen_picture.h"

namespace vostra::test {

// The keeper's terminals: no cursor blink, 1 MiB of scrollback unless given.
class FedTerminal : public vostra::testing::FedTerminal {
 public:
  FedTerminal(std::uint16_t cols, std::uint16_t rows, std::uint64_t scrollback_bytes = 1'048'576)
      : vostra::testing::FedTerminal(options(cols, rows, scrollback_bytes)) {}

 private:
  static TerminalOptions options(std::uint16_t cols, std::uint16_t rows, std::uint64_t scrollback_bytes) {
    TerminalOptions options = vostra::testing::terminalOptions(cols, rows, scrollback_bytes);
    options.cursor_blink = false;
    return options;
  }
};

// Blank cells show their background colour: a replay brings it back.
inline constexpr bool kShowBlankBackground = true;

// The rows of one screen as the eye sees them (text, width kinds, resolved
// styles; a blank shows only what paints it), then the cursor and the state
// a replay carries.
inline std::string screenPicture(const Terminal& t, const Screen& screen, bool with_cursor = true) {
  std::ostringstream out;
  // A spacer head is the blank a wide character left behind when it
  // wrapped: a blank to the eye.
  out << vostra::testing::rowsPicture(t, screen,
                                      {.blank_background = kShowBlankBackground, .spacer_head_as_blank = true});
  if (!with_cursor) return out.str();
  const Cursor& c = screen.cursor;
  out << std::dec << "cursor " << c.x << "," << c.y << " wrap " << c.pending_wrap << " pen " << c.style.flags << ","
      << int(c.style.fg_color.tag) << ":" << c.style.fg_color.value() << "," << int(c.style.bg_color.tag) << ":"
      << c.style.bg_color.value() << " protected " << c.protected_ << " kitty "
      << int(screen.kitty_keyboard.current()) << " charset " << int(screen.charset.gl) << "\n";
  return out.str();
}

// Both screens (the one not shown as well, when it exists), the active one,
// modes, region and margins.
inline std::string terminalPicture(const Terminal& t) {
  // Screen switches show as the active screen; synchronized output is never
  // handed on (the receiving terminal would stop drawing).
  std::uint64_t modes = replayModeWord(t);
  for (Mode m : {Mode::alternate_screen_basic, Mode::alternate_screen, Mode::save_cursor,
                 Mode::alternate_screen_saved, Mode::synchronized_output}) {
    ModeState::set(modes, m, false);
  }
  std::string_view pwd = t.pwd;
  while (!pwd.empty() && pwd.back() == '\0') pwd.remove_suffix(1);
  std::ostringstream out;
  out << "pwd " << pwd << " palette1 " << int(t.colors.palette[1].r) << "," << int(t.colors.palette[1].g) << "\n";
  out << "active " << int(t.active_key) << " modes " << std::hex << modes << std::dec << " region "
      << t.scrolling_region.top << "," << t.scrolling_region.bottom << "," << t.scrolling_region.left << ","
      << t.scrolling_region.right << " mouse " << int(t.flags.mouse_event) << "," << int(t.flags.mouse_format)
      << " mok " << int(t.flags.modify_other_keys_2) << "\n";
  out << screenPicture(t, *t.active);
  if (t.active_key == ScreenKey::primary && t.hasAlternate()) {
    out << "behind:\n" << screenPicture(t, *t.alternate, false);
  } else if (t.active_key == ScreenKey::alternate) {
    out << "behind:\n" << screenPicture(t, *t.primary, false);
  }
  return out.str();
}

}  // namespace vostra::test
