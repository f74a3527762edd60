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

  Charset slot(std::uint8_t index) const { return slotOf(*this, index); }
  Charset& slot(std::uint8_t index) { return slotOf(*this, index); }

  bool operator==(const CharsetState&) const = default;

 private:
  template <typename Self>
  static auto slotOf(Self& self, std::uint8_t index) -> decltype((self.g0)) {
    switch (index & 3) {
      case 0:
        return self.g0;
      case 1:
        return self.g1;
      case 2:
        return self.g2;
      default:
        return self.g3;
    }
  }
};
static_assert(sizeof(CharsetState) == 8);

// The code point a byte prints as in a charset; only `british` and
// `dec_special` translate, and only code points up to U+00FF.
std::uint32_t charsetTranslate(Charset charset, std::uint32_t cp);

}  // namespace vostra
