// Watches what the attach client writes to the user's terminal for colour
// changes: palette entries (OSC 4), the foreground, background and cursor
// colours (OSC 10, 11, 12) and the kitty colour protocol (OSC 21). Queries
// change nothing and do not count. Detaching then puts the user's own
// colours back, and only then.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vostra {

class ColourWatch {
 public:
  // Bytes as they go to the user's terminal, in pieces of any size.
  void scan(std::span<const std::uint8_t> bytes);
  bool changed() const { return changed_; }

 private:
  enum class State : std::uint8_t { ground, escape, number, fields, skip };
  // Which fields of the OSC hold colours: every other one from the second
  // (OSC 4: index, colour, ...), all of them (OSC 10 to 12: one colour
  // each), or the part after '=' (OSC 21: key=colour).
  enum class Layout : std::uint8_t { pairs, all, keyed };

  void step(std::uint8_t byte);
  void startField();
  void endField();

  State state_ = State::ground;
  Layout layout_ = Layout::all;
  std::uint16_t number_ = 0;
  std::uint16_t field_ = 0;
  bool in_value_ = false;
  std::uint8_t value_length_ = 0;  // counted up to 2
  bool value_is_query_ = false;
  bool changed_ = false;
};

// Resets the palette and the foreground, background and cursor colours of
// the user's terminal.
inline constexpr std::string_view kColourReset = "\x1b]104\x1b\\\x1b]110\x1b\\\x1b]111\x1b\\\x1b]112\x1b\\";

}  // namespace vostra
