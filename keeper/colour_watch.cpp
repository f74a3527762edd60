/*
 * Scans output bytes with a small state machine whose state lasts between calls, so an OSC
 * sequence split across pieces is still followed. Ground text is jumped over with memchr. step
 * moves through escape, the OSC number, its fields, or skip for any other string. startField and
 * endField decide for each field whether it holds a colour and whether that colour is a real value
 * or '?'. Once changed_ is set, scan returns at once.
 */
#include "keeper/colour_watch.h"

#include <cstring>

namespace vostra {

namespace {

constexpr std::uint8_t kEscape = 0x1b;
constexpr std::uint8_t kBell = 0x07;
// Larger OSC numbers are all the same to us.
constexpr std::uint16_t kNumberCap = 1000;

}  // namespace

void ColourWatch::scan(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* at = bytes.data();
  const std::uint8_t* const end = at + bytes.size();
  while (at != end && !changed_) {
    // Text between sequences is skipped in bulk.
    if (state_ == State::ground) {
      at = static_cast<const std::uint8_t*>(std::memchr(at, kEscape, static_cast<std::size_t>(end - at)));
      if (at == nullptr) return;
    }
    step(*at++);
  }
}

void ColourWatch::startField() {
  in_value_ = layout_ == Layout::all || (layout_ == Layout::pairs && field_ % 2 == 1);
  value_length_ = 0;
  value_is_query_ = false;
}

// A colour that is neither empty nor a query ("?") is a change.
void ColourWatch::endField() {
  if (in_value_ && value_length_ != 0 && !value_is_query_) changed_ = true;
}

void ColourWatch::step(std::uint8_t byte) {
  switch (state_) {
    case State::ground:
      if (byte == kEscape) state_ = State::escape;
      return;
    case State::escape:
      if (byte == ']') {
        state_ = State::number;
        number_ = 0;
      } else if (byte != kEscape) {
        state_ = State::ground;
      }
      return;
    case State::number:
      if (byte >= '0' && byte <= '9') {
        // Digits stop counting at kNumberCap, so a long number cannot wrap the 16-bit field. 104,
        // as used in kColourReset, is not one of the watched numbers.
        number_ = static_cast<std::uint16_t>(number_ < kNumberCap ? number_ * 10 + (byte - '0') : kNumberCap);
        return;
      }
      if (byte == ';' && (number_ == 4 || number_ == 10 || number_ == 11 || number_ == 12 || number_ == 21)) {
        layout_ = number_ == 4 ? Layout::pairs : number_ == 21 ? Layout::keyed : Layout::all;
        state_ = State::fields;
        field_ = 0;
        startField();
        return;
      }
      break;
    case State::fields:
      if (byte == kEscape || byte == kBell) {
        endField();
        break;
      }
      if (byte == ';') {
        endField();
        // The cap keeps field_ from wrapping on a string with very many fields.
        if (field_ < kNumberCap) ++field_;
        startField();
      } else if (byte == '=' && layout_ == Layout::keyed && !in_value_) {
        in_value_ = true;
      } else if (in_value_ && value_length_ < 2) {
        ++value_length_;
        value_is_query_ = value_length_ == 1 && byte == '?';
      }
      return;
    case State::skip:
      break;
  }
  // In an OSC string that is not one of ours, or at its end.
  if (byte == kEscape) {
    state_ = State::escape;
  } else if (byte == kBell) {
    state_ = State::ground;
  } else {
    state_ = State::skip;
  }
}

}  // namespace vostra
