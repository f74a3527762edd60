// The legacy key sequences, generated at compile time from their rules:
// function keys with CSI ~ and the xterm modifier parameter, cursor and
// editing keys in normal and application cursor mode, the keypad in
// application mode, and the special cases of backspace, enter, tab and
// escape.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "keeper/key_event.h"

namespace vostra {

enum class LegacyCondition : std::uint8_t { any, off, on };
enum class KeypadCondition : std::uint8_t { any, normal, application };

struct LegacySequence {
  char bytes[16] = {};
  std::uint8_t length = 0;

  constexpr std::string_view view() const { return {bytes, length}; }
  constexpr void add(char c) { bytes[length++] = c; }
  constexpr void add(std::string_view text) {
    for (char c : text) add(c);
  }
  constexpr void addNumber(unsigned value) {
    char digits[10] = {};
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) add(digits[--count]);
  }
};

struct LegacyKeyEntry {
  Key key = Key::unidentified;
  LegacySequence sequence;
  LegacySequence backarrow_sequence;  // used while backarrow is on, when set
  std::uint8_t mods = 0;              // among shift, ctrl, alt, super
  bool any_mods = false;              // an entry without modifiers matching every set
  LegacyCondition cursor_keys = LegacyCondition::any;
  KeypadCondition keypad = KeypadCondition::any;
  LegacyCondition modify_other_keys = LegacyCondition::any;
};

inline constexpr std::size_t kLegacyKeyEntryCount = 1135;

// The entries of one key, in match order.
std::span<const LegacyKeyEntry> legacyKeyEntries(Key key);

}  // namespace vostra
