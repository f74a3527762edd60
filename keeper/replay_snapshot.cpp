#include "keeper/replay_snapshot.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/screen/screen_formatter.h"
#include "keeper/buffer_writer.h"

namespace vostra {

namespace {

constexpr Mode kMouseTrackingModes[] = {Mode::mouse_x10, Mode::mouse_normal, Mode::mouse_button, Mode::mouse_any};
constexpr Mode kMouseFormatModes[] = {Mode::mouse_utf8, Mode::mouse_sgr, Mode::mouse_urxvt, Mode::mouse_sgr_pixels};

// Written by fixed sequences of their own, never by the modes pass: origin,
// autowrap and insert after the contents (the rows are written relying on
// autowrap, on absolute positions and on replacing what they print over),
// the screen switches by the screen steps, and
// synchronized output not at all (the receiving terminal would stop
// drawing).
constexpr Mode kModesKeptFromModesPass[] = {Mode::origin,
                                            Mode::autowrap,
                                            Mode::insert,
                                            Mode::alternate_screen_basic,
                                            Mode::alternate_screen,
                                            Mode::save_cursor,
                                            Mode::alternate_screen_saved,
                                            Mode::synchronized_output};

FormatOptions replayFormatOptions() {
  FormatOptions options;
  options.emit = FormatEmit::vt;
  options.unwrap = true;
  options.trim = true;
  return options;
}

// Swaps a Terminal's current mode word for one pass of the formatter.
class ModeWordOverride {
 public:
  ModeWordOverride(Terminal& terminal, std::uint64_t word) : terminal_(terminal), saved_(terminal.modes.values) {
    terminal_.modes.values = word;
  }
  ~ModeWordOverride() { terminal_.modes.values = saved_; }
  ModeWordOverride(const ModeWordOverride&) = delete;
  ModeWordOverride& operator=(const ModeWordOverride&) = delete;

 private:
  Terminal& terminal_;
  std::uint64_t saved_;
};

Status formatTerminal(Terminal& terminal, std::uint64_t word, std::uint16_t extras, Writer& writer) {
  ModeWordOverride override_(terminal, word);
  TerminalFormatter formatter;
  formatter.terminal = &terminal;
  formatter.options = replayFormatOptions();
  formatter.extras = extras;
  return formatter.format(writer);
}

Status formatScreen(const Screen& screen, bool content, std::uint8_t extras, Writer& writer) {
  ScreenFormatter formatter;
  formatter.screen = &screen;
  formatter.options = replayFormatOptions();
  formatter.content = content;
  formatter.extras = extras;
  return formatter.format(writer);
}

void appendColour(std::string& out, std::string_view number, const RGB& colour) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\x1b]";
  out += number;
  out += ";rgb:";
  for (std::uint8_t channel : {colour.r, colour.g, colour.b}) {
    out += kHex[channel >> 4];
    out += kHex[channel & 15];
    out += '/';
  }
  out.back() = '\x1b';
  out += '\\';
}

// The colours the session's programs changed, and only those: palette
// entries set by OSC 4 or the kitty colour protocol, and the foreground,
// background and cursor colours. The user's own colours stay wherever the
// session left them alone.
Status writeChangedColours(const Terminal& terminal, Writer& writer) {
  const TerminalColors& colours = terminal.colors;
  std::string out;
  for (std::size_t i = 0; i < colours.palette_overridden.size(); ++i) {
    if (colours.palette_overridden.test(i)) appendColour(out, "4;" + std::to_string(i), colours.palette[i]);
  }
  const std::pair<std::string_view, const DynamicColor*> dynamic[] = {
      {"10", &colours.foreground}, {"11", &colours.background}, {"12", &colours.cursor_color}};
  for (const auto& [number, colour] : dynamic) {
    if (colour->override_) appendColour(out, number, *colour->override_);
  }
  if (out.empty()) return {};
  return writer.write(out);
}

std::uint16_t offsetFrom(std::uint16_t value, std::uint16_t origin) {
  return static_cast<std::uint16_t>(value > origin ? value - origin : 0);
}

// The 1-based cursor position to write; under origin mode relative to the
// scrolling region's top and left margin.
std::pair<std::uint16_t, std::uint16_t> cursorPosition(const Terminal& terminal, std::uint16_t x, bool origin) {
  std::uint16_t row = terminal.active->cursor.y;
  std::uint16_t col = x;
  if (origin) {
    row = offsetFrom(row, terminal.scrolling_region.top);
    col = offsetFrom(col, terminal.scrolling_region.left);
  }
  return {static_cast<std::uint16_t>(row + 1), static_cast<std::uint16_t>(col + 1)};
}

// A cursor waiting to wrap is placed by writing its cell again (the head of
// a wide character whose tail it stands on), so that the next character the
// command prints wraps on the client too. Done before the pen and charsets
// are set up: the cell brings its own style, written from the default pen
// (the screen steps before may have left another one in force).
Status rewriteWrappingCell(const Terminal& terminal, bool origin, Writer& writer) {
  const Cursor& cursor = terminal.active->cursor;
  const std::uint16_t x =
      cursor.page_cell->wide == Wide::spacer_tail && cursor.x > 0 ? static_cast<std::uint16_t>(cursor.x - 1) : cursor.x;
  const auto [row, col] = cursorPosition(terminal, x, origin);
  if (auto s = ScreenFormatter::writeCursorPosition(writer, row, col); !s) return s;
  if (auto s = PageFormatter::writeSgrReset(writer); !s) return s;
  PageFormatter cell;
  cell.page = &cursor.pin->node->page;
  cell.options = replayFormatOptions();
  cell.options.unwrap = false;
  cell.options.trim = false;
  cell.start_x = x;
  cell.end_x = cursor.x;
  cell.start_y = cursor.pin->y;
  cell.end_y = cursor.pin->y;
  if (auto s = cell.format(writer); !s) return fail(s.error());
  return {};
}

Status renderSteps(Terminal& terminal, Writer& writer) {
  const std::uint64_t first_word = replayModeWord(terminal);
  std::uint64_t second_word = first_word;
  for (Mode mode : kModesKeptFromModesPass) {
    ModeState::set(second_word, mode, ModeState::get(terminal.modes.defaults, mode));
  }
  const bool origin = ModeState::get(first_word, Mode::origin);
  const bool autowrap = ModeState::get(first_word, Mode::autowrap);

  // 1. Cursor visibility.
  if (auto s = writer.write(terminal.mode(Mode::cursor_visible) ? "\x1b[?25h" : "\x1b[?25l"); !s) return s;
  // 2. Colours. 3. Modes.
  if (auto s = writeChangedColours(terminal, writer); !s) return s;
  if (auto s = formatTerminal(terminal, second_word, TerminalExtras::modes, writer); !s) return s;
  // Keypad mode once more as DECKPAM or DECKPNM: some terminals ignore mode 66.
  const bool keypad = ModeState::get(first_word, Mode::keypad_application);
  if (keypad != ModeState::get(terminal.modes.defaults, Mode::keypad_application)) {
    if (auto s = writer.write(keypad ? "\x1b=" : "\x1b>"); !s) return s;
  }

  const bool alternate_active = terminal.active_key == ScreenKey::alternate;
  // 4. The primary screen under the alternate one, with its saved cursor.
  if (alternate_active) {
    const Screen& primary = *terminal.primary;
    if (auto s = formatScreen(primary, true, ScreenExtras::cursor | ScreenExtras::style | ScreenExtras::hyperlink,
                              writer);
        !s) {
      return s;
    }
    if (primary.saved_cursor && primary.saved_cursor->origin) {
      if (auto s = ScreenFormatter::writeOriginCursorPosition(writer,
                                                              static_cast<std::uint16_t>(primary.saved_cursor->y + 1),
                                                              static_cast<std::uint16_t>(primary.saved_cursor->x + 1));
          !s) {
        return s;
      }
    }
    if (auto s = writer.write("\x1b[?1049h\x1b[?6l\x1b[H\x1b[0m"); !s) return s;
  }
  // 5. The active screen.
  if (auto s = formatScreen(*terminal.active, true, ScreenExtras::style | ScreenExtras::hyperlink, writer); !s) {
    return s;
  }
  // 6. The alternate screen kept behind the primary one.
  if (!alternate_active && terminal.hasAlternate() && terminal.alternate != nullptr) {
    if (auto s = writer.write("\x1b[?47h\x1b[H\x1b[0m"); !s) return s;
    if (auto s = formatScreen(*terminal.alternate, true,
                              ScreenExtras::cursor | ScreenExtras::style | ScreenExtras::hyperlink, writer);
        !s) {
      return s;
    }
    if (auto s = writer.write("\x1b[?47l"); !s) return s;
  }
  // 7. Margins, tab stops, working directory, keyboard.
  if (auto s = formatTerminal(terminal, first_word,
                              TerminalExtras::scrolling_region | TerminalExtras::tabstops | TerminalExtras::pwd |
                                  TerminalExtras::keyboard,
                              writer);
      !s) {
    return s;
  }
  // 8. Autowrap and origin, now that the contents and margins stand.
  if (autowrap != ModeState::get(terminal.modes.defaults, Mode::autowrap)) {
    if (auto s = writer.write(autowrap ? "\x1b[?7h" : "\x1b[?7l"); !s) return s;
  }
  if (origin) {
    if (auto s = writer.write("\x1b[?6h"); !s) return s;
  }
  const bool rewrap = terminal.active->cursor.pending_wrap;
  if (rewrap) {
    if (auto s = rewriteWrappingCell(terminal, origin, writer); !s) return s;
  }
  // Insert mode last: the cell written again replaces what it stands on.
  const bool insert = ModeState::get(first_word, Mode::insert);
  if (insert != ModeState::get(terminal.modes.defaults, Mode::insert)) {
    if (auto s = writer.write(insert ? "\x1b[4h" : "\x1b[4l"); !s) return s;
  }
  // 9. Pen, link, protection, kitty keyboard flags, charsets.
  if (auto s = formatScreen(*terminal.active, false,
                            ScreenExtras::style | ScreenExtras::hyperlink | ScreenExtras::protection |
                                ScreenExtras::kitty_keyboard | ScreenExtras::charsets,
                            writer);
      !s) {
    return s;
  }
  // 10. The cursor.
  if (rewrap) return {};
  const auto [row, col] = cursorPosition(terminal, terminal.active->cursor.x, origin);
  return ScreenFormatter::writeCursorPosition(writer, row, col);
}

}  // namespace

std::uint64_t replayModeWord(const Terminal& terminal) {
  std::uint64_t word = terminal.modes.values;
  for (Mode mode : kMouseTrackingModes) ModeState::set(word, mode, false);
  for (Mode mode : kMouseFormatModes) ModeState::set(word, mode, false);
  const unsigned tracking = std::min<unsigned>(terminal.flags.mouse_event, 4);
  if (tracking != 0) ModeState::set(word, kMouseTrackingModes[tracking - 1], true);
  const unsigned format = std::min<unsigned>(terminal.flags.mouse_format, 4);
  if (format != 0) ModeState::set(word, kMouseFormatModes[format - 1], true);
  return word;
}

std::optional<ByteBuffer> renderReplaySnapshot(Terminal& terminal) {
  ByteBuffer out;
  ByteBufferWriter writer(out);
  if (!renderSteps(terminal, writer)) return std::nullopt;
  return out;
}

}  // namespace vostra
