// The standard base64 alphabet as a table indexed by byte.
#pragma once

#include <array>
#include <cstdint>

namespace vostra {

inline constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each byte's 6-bit value in the standard alphabet, -1 for every other byte.
inline constexpr std::array<std::int8_t, 256> kBase64Values = [] {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (int value = 0; value < 64; ++value) {
    table[static_cast<unsigned char>(kBase64Alphabet[value])] = static_cast<std::int8_t>(value);
  }
  return table;
}();

// The 6-bit value of `c`, or -1 when it is not in the alphabet.
constexpr int base64Value(char c) { return kBase64Values[static_cast<unsigned char>(c)]; }

}  // namespace vostra
