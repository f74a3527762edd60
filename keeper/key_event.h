// The key encoder's input: one key event and the terminal's keyboard modes.
#pragma once

#include <cstdint>
#include <string_view>

namespace vostra {

enum class KeyAction : std::uint32_t { release = 0, press = 1, repeat = 2 };

// Physical keys of the standard layout; 0 is a plain character.
enum class Key : std::uint32_t {
  unidentified = 0,
  backquote = 1, backslash, bracket_left, bracket_right, comma,
  digit_0 = 6, digit_1, digit_2, digit_3, digit_4, digit_5, digit_6, digit_7, digit_8, digit_9,
  equal = 16,
  key_a = 20, key_b, key_c, key_d, key_e, key_f, key_g, key_h, key_i, key_j, key_k, key_l, key_m,
  key_n, key_o, key_p, key_q, key_r, key_s, key_t, key_u, key_v, key_w, key_x, key_y, key_z,
  minus = 46, period, quote, semicolon, slash,
  alt_left = 51, alt_right,
  backspace = 53, caps_lock, context_menu,
  control_left = 56, control_right,
  enter = 58,
  super_left = 59, super_right,
  shift_left = 61, shift_right,
  space = 63, tab,
  delete_ = 68, end, help, home, insert, page_down, page_up,
  arrow_down = 75, arrow_left, arrow_right, arrow_up,
  num_lock = 79,
  numpad_0 = 80, numpad_1, numpad_2, numpad_3, numpad_4, numpad_5, numpad_6, numpad_7, numpad_8, numpad_9,
  numpad_add = 90,
  numpad_decimal = 95, numpad_divide, numpad_enter, numpad_equal,
  numpad_multiply = 104,
  numpad_subtract = 107, numpad_separator,
  numpad_up = 109, numpad_down, numpad_right, numpad_left, numpad_begin, numpad_home, numpad_end,
  numpad_insert, numpad_delete, numpad_page_up, numpad_page_down,
  escape = 120,
  f1 = 121, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20,
  f21, f22, f23, f24, f25,
  print_screen = 148, scroll_lock, pause,
};

// Modifier bits; `alt_side` tells which Alt key is held.
namespace Mods {
inline constexpr std::uint16_t shift = 1;
inline constexpr std::uint16_t ctrl = 2;
inline constexpr std::uint16_t alt = 4;
inline constexpr std::uint16_t super = 8;
inline constexpr std::uint16_t caps_lock = 16;
inline constexpr std::uint16_t num_lock = 32;
inline constexpr std::uint16_t alt_side = 256;
}  // namespace Mods

struct KeyEvent {
  std::string_view text;
  KeyAction action = KeyAction::press;
  Key key = Key::unidentified;
  std::uint32_t unshifted_codepoint = 0;
  std::uint16_t mods = 0;
  std::uint16_t consumed_mods = 0;
  bool composing = false;
};

// Kitty keyboard progressive enhancement flags.
namespace KittyKeyFlags {
inline constexpr std::uint8_t disambiguate = 1;
inline constexpr std::uint8_t report_events = 2;
inline constexpr std::uint8_t report_alternates = 4;
inline constexpr std::uint8_t report_all = 8;
inline constexpr std::uint8_t report_text = 16;
}  // namespace KittyKeyFlags

struct KeyEncodeOptions {
  // When Alt counts as a modifier: 0 never, 1 always, 2 only the Alt key
  // without `alt_side`, 3 only the one with it.
  std::uint32_t alt_modifier = 0;
  bool cursor_keys = false;         // DEC mode 1
  bool keypad_application = false;  // DEC mode 66
  bool backarrow = false;           // DEC mode 67
  bool numlock_keypad = false;      // DEC mode 1035
  bool meta_escape = false;         // DEC mode 1036
  bool modify_other_keys = false;
  std::uint8_t kitty_flags = 0;

  bool operator==(const KeyEncodeOptions&) const = default;
};

// What a freshly created session Terminal reports: Alt always counts, and
// modes 1035 and 1036 are set in the default mode word.
inline constexpr KeyEncodeOptions kDefaultTerminalKeyOptions{
    .alt_modifier = 1, .numlock_keypad = true, .meta_escape = true};

}  // namespace vostra
