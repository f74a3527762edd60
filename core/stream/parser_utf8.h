// The ground state's UTF-8 decoder: the automaton of Björn Höhrmann's
// "Flexible and Economical UTF-8 Decoder" with its published tables. It
// accepts exactly well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF). The Stream keeps the accumulator and the state.
#pragma once

#include <array>
#include <cstdint>

namespace vostra {

inline constexpr std::uint8_t kUtf8Accept = 0;
inline constexpr std::uint8_t kUtf8Reject = 12;
inline constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

namespace utf8_detail {

// Byte classes: 0 ASCII, 1 80-8F, 9 90-9F, 7 A0-BF, 8 C0 C1 F5-FF,
// 2 C2-DF, 10 E0, 3 E1-EC EE EF, 4 ED, 11 F0, 6 F1-F3, 5 F4.
constexpr std::array<std::uint8_t, 256> makeClasses() {
  std::array<std::uint8_t, 256> c{};
  auto set = [&](unsigned lo, unsigned hi, std::uint8_t cls) {
    for (unsigned b = lo; b <= hi; ++b) c[b] = cls;
  };
  set(0x00, 0x7F, 0);
  set(0x80, 0x8F, 1);
  set(0x90, 0x9F, 9);
  set(0xA0, 0xBF, 7);
  set(0xC0, 0xC1, 8);
  set(0xC2, 0xDF, 2);
  set(0xE0, 0xE0, 10);
  set(0xE1, 0xEC, 3);
  set(0xED, 0xED, 4);
  set(0xEE, 0xEF, 3);
  set(0xF0, 0xF0, 11);
  set(0xF1, 0xF3, 6);
  set(0xF4, 0xF4, 5);
  set(0xF5, 0xFF, 8);
  return c;
}

inline constexpr std::array<std::uint8_t, 256> kClasses = makeClasses();

// Rows are states (0 accept, 12 reject, 24 one continuation left, 36 two,
// 48 after E0, 60 after ED, 72 after F0, 84 after F1-F3, 96 after F4),
// columns the 12 byte classes.
inline constexpr std::uint8_t kTransitions[108] = {
    0,  12, 24, 36, 60, 96, 84, 12, 12, 12, 48, 72,  // 0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 12
    12, 0,  12, 12, 12, 12, 12, 0,  12, 0,  12, 12,  // 24
    12, 24, 12, 12, 12, 12, 12, 24, 12, 24, 12, 12,  // 36
    12, 12, 12, 12, 12, 12, 12, 24, 12, 12, 12, 12,  // 48
    12, 24, 12, 12, 12, 12, 12, 12, 12, 24, 12, 12,  // 60
    12, 12, 12, 12, 12, 12, 12, 36, 12, 36, 12, 12,  // 72
    12, 36, 12, 12, 12, 12, 12, 36, 12, 36, 12, 12,  // 84
    12, 36, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 96
};

}  // namespace utf8_detail

enum class Utf8Step : std::uint8_t {
  incomplete,       // Wait for the next byte.
  complete,         // `code_point` is a whole character.
  reject_again,     // U+FFFD for the bytes before; decode this byte afresh.
  reject_consumed,  // U+FFFD; the byte could not start a character.
};

// One byte through the decoder. On complete and both rejects the decoder is
// idle again afterwards; on a reject `code_point` is U+FFFD.
inline Utf8Step utf8DecodeStep(std::uint32_t& accumulator, std::uint8_t& state, std::uint8_t byte,
                               std::uint32_t& code_point) {
  const std::uint8_t cls = utf8_detail::kClasses[byte];
  const bool was_idle = state == kUtf8Accept;
  if (was_idle) {
    accumulator = byte & (0xFFu >> cls);
  } else {
    accumulator = ((accumulator << 6) | (byte & 0x3Fu)) & 0x1FFFFFu;
  }
  state = utf8_detail::kTransitions[state + cls];
  if (state == kUtf8Accept) {
    code_point = accumulator;
    accumulator = 0;
    return Utf8Step::complete;
  }
  if (state == kUtf8Reject) {
    accumulator = 0;
    state = kUtf8Accept;
    code_point = kReplacementCharacter;
    return was_idle ? Utf8Step::reject_consumed : Utf8Step::reject_again;
  }
  return Utf8Step::incomplete;
}

}  // namespace vostra
