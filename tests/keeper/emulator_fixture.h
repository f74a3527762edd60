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

namespace vostra::test {

class FedTerminal {
 public:
  FedTerminal(std::uint16_t cols, std::uint16_t rows, std::uint64_t scrollback_bytes = 1'048'576) {
    TerminalOptions options;
    options.cols = cols;
    options.rows = rows;
    options.max_scrollback_bytes = scrollback_bytes;
    options.cursor_blink = false;
    terminal = std::move(*Terminal::init(options));
    stream.init(&terminal);
  }
  ~FedTerminal() {
    stream.deinit();
    terminal.deinit();
  }
  FedTerminal(const FedTerminal&) = delete;
  FedTerminal& operator=(const FedTerminal&) = delete;

  void feed(std::string_view bytes) { stream.nextSlice(bytes); }

  Terminal terminal;
  Stream stream;
};

// Blank cells show their background colour: a replay brings it back.
inline constexpr bool kShowBlankBackground = true;

// The rows of one screen as the eye sees them (text, width kinds, resolved
// styles; a blank shows only what paints it), then the cursor and the state
// a replay carries.
inline std::string screenPicture(const Terminal& t, const Screen& screen, bool with_cursor = true) {
  std::ostringstream out;
  for (std::uint32_t y = 0; y < t.rows; ++y) {
    const Pin pin = *screen.pages.pointToPin(Point{PointTag::active, 0, y});
    const Page& page = pin.node->page;
    const Cell* cells = page.getCells(pin.row());
    for (std::uint16_t x = 0; x < t.cols; ++x) {
      const Cell& cell = cells[x];
      Style style;
      std::uint32_t cp = ' ';
      if (cell.content_tag == ContentTag::bg_color_palette || cell.content_tag == ContentTag::bg_color_rgb) {
        style.bg_color = cell.content_tag == ContentTag::bg_color_palette ? StyleColor::fromPalette(cell.colorPalette())
                                                                          : StyleColor::fromRgb(cell.colorRgb());
      } else {
        if (cell.codepoint() != 0) cp = cell.codepoint();
        if (cell.style_id != 0) style = page.getStyle(static_cast<StyleId>(cell.style_id));
      }
      // A spacer head is the blank a wide character left behind when it
      // wrapped: a blank to the eye.
      Wide wide = cell.wide;
      if (wide == Wide::spacer_head) {
        style = Style{};
        wide = Wide::narrow;
      }
      if (cp == ' ') {
        Style shown;
        if (kShowBlankBackground) shown.bg_color = style.bg_color;
        shown.flags = style.flags & (Style::kInverse | Style::kStrikethrough | Style::kOverline | Style::kUnderlineMask);
        style = shown;
      }
      out << std::hex << cp << "/" << int(wide) << "/" << style.flags << "," << int(style.fg_color.tag) << ":"
          << style.fg_color.value() << "," << int(style.bg_color.tag) << ":" << style.bg_color.value() << " ";
    }
    out << "\n";
  }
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
