// SELECT GRAPHIC RENDITION: the parameter list of CSI ... m turned into
// attributes, and an attribute applied to a Style.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/base/error.h"
#include "core/page/style.h"

namespace vostra {

enum class SgrAttributeKind : std::uint8_t {
  unset = 0,
  unknown = 1,
  bold = 2,
  reset_bold = 3,
  italic = 4,
  reset_italic = 5,
  faint = 6,
  underline = 7,
  underline_color = 8,
  underline_color_256 = 9,
  reset_underline_color = 10,
  overline = 11,
  reset_overline = 12,
  blink = 13,
  reset_blink = 14,
  inverse = 15,
  reset_inverse = 16,
  invisible = 17,
  reset_invisible = 18,
  strikethrough = 19,
  reset_strikethrough = 20,
  direct_color_fg = 21,
  direct_color_bg = 22,
  bg_8 = 23,
  fg_8 = 24,
  reset_fg = 25,
  reset_bg = 26,
  bright_bg_8 = 27,
  bright_fg_8 = 28,
  bg_256 = 29,
  fg_256 = 30,
};

struct SgrAttribute {
  SgrAttributeKind kind = SgrAttributeKind::unset;
  // unknown: the whole list and the part that was not recognised.
  std::span<const std::uint16_t> full;
  std::span<const std::uint16_t> partial;
  UnderlineStyle underline = UnderlineStyle::none;  // underline
  RGB rgb;                                          // direct colours, underline_color
  std::uint8_t index = 0;                           // palette forms

  // The effect of the attribute on a style (the stream's set_attribute).
  void apply(Style& style) const;
};

struct SgrParser {
  static constexpr std::size_t kMaxParams = 24;

  const std::uint16_t* params = nullptr;
  std::size_t count = 0;
  std::size_t index = 0;
  std::uint32_t colon = 0;  // bit i: parameter i was followed by ':'

  // The next attribute, or none when the list is used up. An empty list
  // yields one `unset`.
  std::optional<SgrAttribute> next();

  std::optional<SgrAttribute> parseDirectColor(std::size_t at, std::size_t rest, bool colon_after);
  std::optional<SgrAttribute> parseDirectColorBg(std::size_t at, std::size_t rest, bool colon_after);
  std::optional<SgrAttribute> parseDirectColorUnderline(std::size_t at, std::size_t rest, bool colon_after);
  void skipColonGroup();

 private:
  bool colonAfter(std::size_t i) const { return i < 32 && ((colon >> i) & 1) != 0; }
  std::optional<SgrAttribute> directColor(SgrAttributeKind kind, std::size_t at, std::size_t rest,
                                          bool colon_after);
  SgrAttribute unknown(std::size_t from, std::size_t to) const;
};

// Applies a whole list of plain attributes to `style` in one pass: no ':'
// sub-parameters and no code the parser would call unknown. False, with
// `style` untouched, for any other list; SgrParser reads those.
bool applyPlainSgr(const std::uint16_t* params, std::size_t count, std::uint32_t colon, Style& style);

// "setAttribute error restoring old style after failure err=" and the
// error's name, warning, scope screen.
void logSetAttributeRestoreFailed(Error error);

}  // namespace vostra
