/*
 * Builds the 256-colour default palette at compile time and hands out a reference to that one
 * constant. It holds sixteen fixed base colours, then a 6x6x6 cube whose channels each take one of
 * six levels, then a 24-step grey ramp.
 */
#include "core/screen/palette.h"

namespace vostra {

namespace {

constexpr RGB hex(std::uint32_t value) {
  return RGB{static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
             static_cast<std::uint8_t>(value)};
}

constexpr Palette buildDefaultPalette() {
  Palette palette{};
  constexpr std::uint32_t base[16] = {
      0x1d1f21, 0xcc6666, 0xb5bd68, 0xf0c674, 0x81a2be, 0xb294bb, 0x8abeb7, 0xc5c8c6,
      0x666666, 0xd54e53, 0xb9ca4a, 0xe7c547, 0x7aa6da, 0xc397d8, 0x70c0b1, 0xeaeaea,
  };
  for (int i = 0; i < 16; ++i) palette[i] = hex(base[i]);
  constexpr std::uint8_t levels[6] = {0, 95, 135, 175, 215, 255};
  for (int r = 0; r < 6; ++r) {
    for (int g = 0; g < 6; ++g) {
      // Cube index is 16 + 36r + 6g + b, so r=1, g=2, b=3 lands at 16+36+12+3 = 67 with RGB{95,
      // 135, 175}.
      for (int b = 0; b < 6; ++b) palette[16 + 36 * r + 6 * g + b] = RGB{levels[r], levels[g], levels[b]};
    }
  }
  for (int i = 0; i < 24; ++i) {
    // Greys run 8, 18, … up to 8 + 10*23 = 238 at index 255.
    const auto grey = static_cast<std::uint8_t>(8 + 10 * i);
    palette[232 + i] = RGB{grey, grey, grey};
  }
  return palette;
}

constexpr Palette kDefaultPalette = buildDefaultPalette();

}  // namespace

const Palette& defaultPalette() { return kDefaultPalette; }

}  // namespace vostra
