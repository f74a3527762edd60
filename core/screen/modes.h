// The terminal modes set and reset by SM/RM (ANSI) and DECSET/DECRST (DEC
// private), and the packed words that hold them.
#pragma once

#include <cstdint>
#include <optional>

namespace vostra {

// One line per mode, in bit order: name, number, ANSI (true) or DEC, default.
// The bit positions are read directly by printing, the formatter, the replay
// and the key encoder, so this order is a contract.
#define VOSTRA_MODES(X)                               \
  X(keyboard_action, 2, true, false)                  \
  X(insert, 4, true, false)                           \
  X(send_receive, 12, true, true)                     \
  X(line_feed_new_line, 20, true, false)              \
  X(cursor_keys, 1, false, false)                     \
  X(column_switch, 3, false, false)                   \
  X(smooth_scroll, 4, false, false)                   \
  X(reverse_video, 5, false, false)                   \
  X(origin, 6, false, false)                          \
  X(autowrap, 7, false, true)                         \
  X(auto_repeat, 8, false, false)                     \
  X(mouse_x10, 9, false, false)                       \
  X(cursor_blink, 12, false, false)                   \
  X(cursor_visible, 25, false, true)                  \
  X(allow_column_switch, 40, false, false)            \
  X(reverse_autowrap, 45, false, false)               \
  X(alternate_screen_basic, 47, false, false)         \
  X(keypad_application, 66, false, false)             \
  X(backarrow, 67, false, false)                      \
  X(left_right_margins, 69, false, false)             \
  X(mouse_normal, 1000, false, false)                 \
  X(mouse_button, 1002, false, false)                 \
  X(mouse_any, 1003, false, false)                    \
  X(focus_events, 1004, false, false)                 \
  X(mouse_utf8, 1005, false, false)                   \
  X(mouse_sgr, 1006, false, false)                    \
  X(alternate_scroll, 1007, false, true)              \
  X(mouse_urxvt, 1015, false, false)                  \
  X(mouse_sgr_pixels, 1016, false, false)             \
  X(numlock_keypad, 1035, false, true)                \
  X(meta_escape, 1036, false, true)                   \
  X(alt_escape, 1039, false, false)                   \
  X(reverse_autowrap_extended, 1045, false, false)    \
  X(alternate_screen, 1047, false, false)             \
  X(save_cursor, 1048, false, false)                  \
  X(alternate_screen_saved, 1049, false, false)       \
  X(bracketed_paste, 2004, false, false)              \
  X(synchronized_output, 2026, false, false)          \
  X(grapheme_clustering, 2027, false, false)          \
  X(color_scheme_report, 2031, false, false)          \
  X(mode_2033, 2033, false, false)                    \
  X(in_band_size_report, 2048, false, false)          \
  X(mode_5522, 5522, false, false)

// The tag of a mode: its number, with bit 15 set for an ANSI mode.
enum class Mode : std::uint16_t {
#define VOSTRA_MODE_ENUM(name, number, ansi, on) name = (ansi ? 0x8000 : 0) + number,
  VOSTRA_MODES(VOSTRA_MODE_ENUM)
#undef VOSTRA_MODE_ENUM
};

inline constexpr std::size_t kModeCount = 43;

// The word a Terminal starts its saved modes with, and the default of vostra.
inline constexpr std::uint64_t kDefaultModeWord = 0x64002204;

// Only the 43 modes of the table occupy a word; bits 43 and up stay clear.
inline constexpr std::uint64_t kModeWordMask = (std::uint64_t{1} << kModeCount) - 1;

struct ModeInfo {
  Mode mode;
  std::uint16_t number;
  bool ansi;
  bool default_on;
};

// Every mode in bit order.
extern const ModeInfo kModeTable[kModeCount];

// The mode a number names, by kind; none for numbers outside the table.
std::optional<Mode> modeFromInt(std::uint16_t number, bool ansi);

namespace detail {
enum ModeBitIndex : unsigned {
#define VOSTRA_MODE_INDEX(name, number, ansi, on) name,
  VOSTRA_MODES(VOSTRA_MODE_INDEX)
#undef VOSTRA_MODE_INDEX
};
}  // namespace detail

// The bit of a mode in a mode word.
constexpr unsigned modeBit(Mode mode) {
  switch (mode) {
#define VOSTRA_MODE_BIT(name, number, ansi, on) \
  case Mode::name:                              \
    return detail::name;
    VOSTRA_MODES(VOSTRA_MODE_BIT)
#undef VOSTRA_MODE_BIT
  }
  return 0;
}

constexpr std::uint64_t modeMask(Mode mode) { return std::uint64_t{1} << modeBit(mode); }

// The current, saved (XTSAVE/XTRESTORE) and default mode words of a Terminal.
struct ModeState {
  std::uint64_t values = kDefaultModeWord;
  std::uint64_t saved = kDefaultModeWord;
  std::uint64_t defaults = kDefaultModeWord;

  static constexpr bool get(std::uint64_t word, Mode mode) { return (word & modeMask(mode)) != 0; }
  static constexpr void set(std::uint64_t& word, Mode mode, bool enabled) {
    word = enabled ? (word | modeMask(mode)) : (word & ~modeMask(mode));
  }
  // Copies the mode's current bit into the saved word.
  constexpr void save(Mode mode) { set(saved, mode, get(values, mode)); }

  // The current value, which is what nearly every caller asks.
  constexpr bool get(Mode mode) const { return get(values, mode); }
  constexpr void set(Mode mode, bool enabled) { set(values, mode, enabled); }
};

}  // namespace vostra
