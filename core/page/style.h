// Cell styles: colours, attribute flags and their hash. Style id 0 is the
// default style and is never stored in a set.
#pragma once

#include <cstdint>

namespace vostra {

using StyleId = std::uint16_t;

struct RGB {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  // r in bits 0-7, g in 8-15, b in 16-23.
  std::uint32_t packed() const { return r | (std::uint32_t{g} << 8) | (std::uint32_t{b} << 16); }
  static RGB fromPacked(std::uint32_t v) {
    return RGB{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16)};
  }
  bool operator==(const RGB&) const = default;
};

struct StyleColor {
  enum class Tag : std::uint8_t { none = 0, palette = 1, rgb = 2 };

  Tag tag = Tag::none;
  std::uint8_t palette = 0;
  RGB rgb;

  static StyleColor none() { return {}; }
  static StyleColor fromPalette(std::uint8_t index) { return StyleColor{Tag::palette, index, {}}; }
  static StyleColor fromRgb(RGB value) { return StyleColor{Tag::rgb, 0, value}; }

  // The value as the tag reads it: 0, the palette index or the 24-bit colour.
  // Without branches: every style interned hashes three of these.
  std::uint32_t value() const {
    const std::uint32_t from_palette = tag == Tag::palette ? palette : 0;
    return tag == Tag::rgb ? rgb.packed() : from_palette;
  }
  bool eql(const StyleColor& other) const { return tag == other.tag && value() == other.value(); }
};

enum class UnderlineStyle : std::uint8_t { none = 0, single = 1, double_ = 2, curly = 3, dotted = 4, dashed = 5 };

struct Style {
  // Flag bits of `flags`.
  static constexpr std::uint16_t kBold = 1u << 0;
  static constexpr std::uint16_t kItalic = 1u << 1;
  static constexpr std::uint16_t kFaint = 1u << 2;
  static constexpr std::uint16_t kBlink = 1u << 3;
  static constexpr std::uint16_t kInverse = 1u << 4;
  static constexpr std::uint16_t kInvisible = 1u << 5;
  static constexpr std::uint16_t kStrikethrough = 1u << 6;
  static constexpr std::uint16_t kOverline = 1u << 7;
  static constexpr unsigned kUnderlineShift = 8;
  static constexpr std::uint16_t kUnderlineMask = 0x7u << kUnderlineShift;

  StyleColor fg_color;
  StyleColor bg_color;
  StyleColor underline_color;
  std::uint16_t flags = 0;

  UnderlineStyle underline() const { return static_cast<UnderlineStyle>((flags & kUnderlineMask) >> kUnderlineShift); }
  void setUnderline(UnderlineStyle u) {
    flags = static_cast<std::uint16_t>((flags & ~kUnderlineMask) | (static_cast<unsigned>(u) << kUnderlineShift));
  }
  bool has(std::uint16_t flag) const { return (flags & flag) != 0; }
  void set(std::uint16_t flag, bool on) { flags = static_cast<std::uint16_t>(on ? (flags | flag) : (flags & ~flag)); }

  bool isDefault() const { return eql(Style{}); }

  // The 112-bit packed form (tags, values, flags) folded to 64 bits, then
  // the mx3 mix.
  std::uint64_t hash() const {
    const std::uint64_t fg = fg_color.value();
    const std::uint64_t bg = bg_color.value();
    const std::uint64_t underline = underline_color.value();
    const std::uint64_t low = static_cast<std::uint64_t>(fg_color.tag) |
                              (static_cast<std::uint64_t>(bg_color.tag) << 8) |
                              (static_cast<std::uint64_t>(underline_color.tag) << 16) | (fg << 24) | (bg << 48);
    const std::uint64_t high = (bg >> 16) | (underline << 8) | (static_cast<std::uint64_t>(flags) << 32);
    std::uint64_t h = low ^ high;
    constexpr std::uint64_t kMul = 0xbea225f9eb34556dull;
    h ^= h >> 32;
    h *= kMul;
    h ^= h >> 29;
    h *= kMul;
    h ^= h >> 32;
    h *= kMul;
    h ^= h >> 29;
    return h;
  }
  bool eql(const Style& other) const {
    return flags == other.flags && fg_color.eql(other.fg_color) && bg_color.eql(other.bg_color) &&
           underline_color.eql(other.underline_color);
  }
};

}  // namespace vostra
