// Character sets: the four designated slots G0-G3, the slots invoked into GL
// and GR, a pending single shift, and the translation of printed bytes.
#pragma once

#include <cstdint>

namespace vostra {

enum class Charset : std::uint8_t { unmapped = 0, ascii = 1, british = 2, dec_special = 3 };

struct CharsetState {
  Charset g0 = Charset::unmapped;
  Charset g1 = Charset::unmapped;
  Charset g2 = Charset::unmapped;
  Charset g3 = Charset::unmapped;
  std::uint8_t gl = 0;  // slot 0-3 invoked into GL
  std::uint8_t gr = 2;  // slot 0-3 invoked into GR
  std::uint8_t single_shift = 0;
  bool single_shift_active = false;

  Charset slot(std::uint8_t index) const {
    switch (index & 3) {
      case 0:
        return g0;
      case 1:
        return g1;
      case 2:
        return g2;
      default:
        return g3;
    }
  }
  Charset& slot(std::uint8_t index) {
    switch (index & 3) {
      case 0:
        return g0;
      case 1:
        return g1;
      case 2:
        return g2;
      default:
        return g3;
    }
  }

  bool operator==(const CharsetState&) const = default;
};
static_assert(sizeof(CharsetState) == 8);

// The code point a byte prints as in a charset; only `british` and
// `dec_special` translate, and only code points up to U+00FF.
std::uint32_t charsetTranslate(Charset charset, std::uint32_t cp);

}  // namespace vostra
