/*
 * Turns the parameter list of CSI ... m into style changes. SgrParser::next yields one attribute
 * per call and moves index past every parameter it consumes, using the colon bitmask to find ':'
 * groups. Palette colours take three parameters and direct colours five; anything unreadable comes
 * back as unknown with the span it covered. SgrAttribute::apply maps each kind onto the Style's
 * flags and colours. applyPlainSgr is a single pass for lists without ':'. It writes the style
 * directly and undoes everything on a form it cannot handle, so the caller can fall back to the
 * parser.
 */
#include "core/screen/sgr.h"

namespace vostra {

namespace {

SgrAttribute simple(SgrAttributeKind kind) {
  SgrAttribute attribute;
  attribute.kind = kind;
  return attribute;
}

// The index is cut to 8 bits; every caller passes a value already below 256.
SgrAttribute withIndex(SgrAttributeKind kind, unsigned index) {
  SgrAttribute attribute;
  attribute.kind = kind;
  attribute.index = static_cast<std::uint8_t>(index);
  return attribute;
}

SgrAttribute withUnderline(UnderlineStyle underline) {
  SgrAttribute attribute;
  attribute.kind = SgrAttributeKind::underline;
  attribute.underline = underline;
  return attribute;
}

}  // namespace

// partial is clamped to the list: from 3 to 7 with count 5 covers parameters 3 and 4.
SgrAttribute SgrParser::unknown(std::size_t from, std::size_t to) const {
  SgrAttribute attribute;
  attribute.kind = SgrAttributeKind::unknown;
  attribute.full = std::span<const std::uint16_t>(params, count);
  if (to > count) to = count;
  if (from > to) from = to;
  attribute.partial = std::span<const std::uint16_t>(params + from, to - from);
  return attribute;
}

// Steps index past a run of parameters joined by ':' and past the parameter that ends the run. For
// 38:2:1:2:3 at index 0, colons follow 0 to 3, so the loop stops at 4 and index ends at 5.
void SgrParser::skipColonGroup() {
  while (index < count && index + 1 < count && colonAfter(index)) ++index;
  ++index;
  if (index > count) index = count;
}

std::optional<SgrAttribute> SgrParser::directColor(SgrAttributeKind kind, std::size_t at, std::size_t rest,
                                                   bool colon_after) {
  // rest counts from the introducer, so fewer than five parameters, as in 38;2;r;g;b, cannot hold
  // a colour.
  if (rest <= 4) return std::nullopt;
  std::size_t r = at + 2;
  if (colon_after) {
    // Count the parameters joined by ':' after the sub-parameter.
    std::size_t k = 0;
    // 38:2:r:g:b has three parameters after the 2 joined by ':' (k = 3), and 38:2:cs:r:g:b has
    // four; any other count is a malformed group.
    for (std::size_t i = at + 1; i + 1 < count && colonAfter(i); ++i) ++k;
    if (k == 4) {
      r = at + 3;  // a colour-space identifier comes first and is ignored
    } else if (k != 3) {
      index = at;
      skipColonGroup();
      return std::nullopt;
    }
  }
  // All three channels must lie inside the list.
  if (r + 2 >= count) return std::nullopt;
  SgrAttribute attribute;
  attribute.kind = kind;
  // Channels above 255 wrap: 300 becomes 44.
  attribute.rgb = RGB{static_cast<std::uint8_t>(params[r] % 256), static_cast<std::uint8_t>(params[r + 1] % 256),
                      static_cast<std::uint8_t>(params[r + 2] % 256)};
  // index moves past the blue channel, so the next call starts after the colour.
  index = r + 3;
  return attribute;
}

// These wrappers only fix the kind: foreground, background or underline colour.
std::optional<SgrAttribute> SgrParser::parseDirectColor(std::size_t at, std::size_t rest, bool colon_after) {
  return directColor(SgrAttributeKind::direct_color_fg, at, rest, colon_after);
}
std::optional<SgrAttribute> SgrParser::parseDirectColorBg(std::size_t at, std::size_t rest, bool colon_after) {
  return directColor(SgrAttributeKind::direct_color_bg, at, rest, colon_after);
}
std::optional<SgrAttribute> SgrParser::parseDirectColorUnderline(std::size_t at, std::size_t rest,
                                                                 bool colon_after) {
  return directColor(SgrAttributeKind::underline_color, at, rest, colon_after);
}

std::optional<SgrAttribute> SgrParser::next() {
  if (index >= count) {
    // Setting index to 1 after an empty list marks that its single unset has already been given.
    if (index == 0 && count == 0) {
      index = 1;  // one `unset` for the empty list, then nothing
      return simple(SgrAttributeKind::unset);
    }
    return std::nullopt;
  }
  const std::size_t i = index;
  const unsigned p = params[i];
  index = i + 1;
  const bool colon_after = colonAfter(i);
  const std::size_t rest = count - i;

  // A ':' after any parameter other than 4, 38, 48 or 58 makes the whole group unknown. For
  // example, 1:2 at index 0 is skipped as one unit and reported as parameters 0 and 1.
  if (colon_after && p != 4 && p != 38 && p != 48 && p != 58) {
    index = i;
    skipColonGroup();
    return unknown(i, index);
  }

  // A colour or underline form that is not understood swallows the rest of
  // the list: its sub-parameters must not be read as attributes of their own.
  auto unknownToEnd = [&] {
    index = count;
    return unknown(i, count);
  };

  switch (p) {
    case 0:
      return simple(SgrAttributeKind::unset);
    case 1:
      return simple(SgrAttributeKind::bold);
    case 2:
      return simple(SgrAttributeKind::faint);
    case 3:
      return simple(SgrAttributeKind::italic);
    case 4: {
      // A plain 4 is a single underline. 4:n picks style n, with any value above 5 taken as
      // single. A missing n, or a further ':' after it, makes the rest of the list unknown.
      if (!colon_after) return withUnderline(UnderlineStyle::single);
      if (rest < 2) return unknownToEnd();
      if (colonAfter(i + 1)) return unknownToEnd();
      const unsigned n = params[i + 1];
      index = i + 2;
      return withUnderline(n > 5 ? UnderlineStyle::single : static_cast<UnderlineStyle>(n));
    }
    case 5:
    case 6:
      return simple(SgrAttributeKind::blink);
    case 7:
      return simple(SgrAttributeKind::inverse);
    case 8:
      return simple(SgrAttributeKind::invisible);
    case 9:
      return simple(SgrAttributeKind::strikethrough);
    case 21:
      return withUnderline(UnderlineStyle::double_);
    case 22:
      return simple(SgrAttributeKind::reset_bold);
    case 23:
      return simple(SgrAttributeKind::reset_italic);
    case 24:
      return withUnderline(UnderlineStyle::none);
    case 25:
      return simple(SgrAttributeKind::reset_blink);
    case 27:
      return simple(SgrAttributeKind::reset_inverse);
    case 28:
      return simple(SgrAttributeKind::reset_invisible);
    case 29:
      return simple(SgrAttributeKind::reset_strikethrough);
    case 39:
      return simple(SgrAttributeKind::reset_fg);
    case 49:
      return simple(SgrAttributeKind::reset_bg);
    case 53:
      return simple(SgrAttributeKind::overline);
    case 55:
      return simple(SgrAttributeKind::reset_overline);
    case 59:
      return simple(SgrAttributeKind::reset_underline_color);
    case 38:
    case 48:
    case 58: {
      if (rest < 2) return unknownToEnd();
      const unsigned s = params[i + 1];
      // A 5 selects palette entry n mod 256 using three parameters; a list that ends right after
      // the 5 has no n.
      if (s == 5) {
        if (rest == 2) return unknownToEnd();
        index = i + 3;
        const auto kind = p == 38   ? SgrAttributeKind::fg_256
                          : p == 48 ? SgrAttributeKind::bg_256
                                    : SgrAttributeKind::underline_color_256;
        return withIndex(kind, params[i + 2] % 256);
      }
      // A 2 selects direct colour; a failed parse, or any other selector, falls through to
      // unknownToEnd.
      if (s == 2) {
        std::optional<SgrAttribute> color = p == 38   ? parseDirectColor(i, rest, colon_after)
                                            : p == 48 ? parseDirectColorBg(i, rest, colon_after)
                                                      : parseDirectColorUnderline(i, rest, colon_after);
        if (color) return color;
      }
      return unknownToEnd();
    }
    default:
      break;
  }
  if (p >= 30 && p <= 37) return withIndex(SgrAttributeKind::fg_8, p - 30);
  if (p >= 40 && p <= 47) return withIndex(SgrAttributeKind::bg_8, p - 40);
  // Bright colours take palette entries 8 to 15: 90 gives 8 and 97 gives 15, and 100 to 107 work
  // the same way.
  if (p >= 90 && p <= 97) return withIndex(SgrAttributeKind::bright_fg_8, p - 82);
  if (p >= 100 && p <= 107) return withIndex(SgrAttributeKind::bright_bg_8, p - 92);
  // Any other lone code is unknown and covers only itself.
  return unknown(i, i + 1);
}

void SgrAttribute::apply(Style& style) const {
  switch (kind) {
    case SgrAttributeKind::unset:
      // unset returns the whole style to its default, colours included.
      style = Style{};
      break;
    case SgrAttributeKind::unknown:
      break;
    case SgrAttributeKind::bold:
      style.set(Style::kBold, true);
      break;
    case SgrAttributeKind::reset_bold:
      style.set(Style::kBold | Style::kFaint, false);
      break;
    case SgrAttributeKind::italic:
      style.set(Style::kItalic, true);
      break;
    case SgrAttributeKind::reset_italic:
      style.set(Style::kItalic, false);
      break;
    case SgrAttributeKind::faint:
      style.set(Style::kFaint, true);
      break;
    case SgrAttributeKind::underline:
      style.setUnderline(underline);
      break;
    case SgrAttributeKind::underline_color:
      style.underline_color = StyleColor::fromRgb(rgb);
      break;
    case SgrAttributeKind::underline_color_256:
      style.underline_color = StyleColor::fromPalette(index);
      break;
    case SgrAttributeKind::reset_underline_color:
      style.underline_color = StyleColor::none();
      break;
    case SgrAttributeKind::overline:
      style.set(Style::kOverline, true);
      break;
    case SgrAttributeKind::reset_overline:
      style.set(Style::kOverline, false);
      break;
    case SgrAttributeKind::blink:
      style.set(Style::kBlink, true);
      break;
    case SgrAttributeKind::reset_blink:
      style.set(Style::kBlink, false);
      break;
    case SgrAttributeKind::inverse:
      style.set(Style::kInverse, true);
      break;
    case SgrAttributeKind::reset_inverse:
      style.set(Style::kInverse, false);
      break;
    case SgrAttributeKind::invisible:
      style.set(Style::kInvisible, true);
      break;
    case SgrAttributeKind::reset_invisible:
      style.set(Style::kInvisible, false);
      break;
    case SgrAttributeKind::strikethrough:
      style.set(Style::kStrikethrough, true);
      break;
    case SgrAttributeKind::reset_strikethrough:
      style.set(Style::kStrikethrough, false);
      break;
    case SgrAttributeKind::direct_color_fg:
      style.fg_color = StyleColor::fromRgb(rgb);
      break;
    case SgrAttributeKind::direct_color_bg:
      style.bg_color = StyleColor::fromRgb(rgb);
      break;
    // The 8-colour, bright and 256-colour forms differ only in how next computed index, so all of
    // them store a palette colour.
    case SgrAttributeKind::bg_8:
    case SgrAttributeKind::bright_bg_8:
    case SgrAttributeKind::bg_256:
      style.bg_color = StyleColor::fromPalette(index);
      break;
    case SgrAttributeKind::fg_8:
    case SgrAttributeKind::bright_fg_8:
    case SgrAttributeKind::fg_256:
      style.fg_color = StyleColor::fromPalette(index);
      break;
    case SgrAttributeKind::reset_fg:
      style.fg_color = StyleColor::none();
      break;
    case SgrAttributeKind::reset_bg:
      style.bg_color = StyleColor::none();
      break;
  }
}

// Returns at once when any ':' bit is set, since sub-parameters need the parser.
bool applyPlainSgr(const std::uint16_t* params, std::size_t count, std::uint32_t colon, Style& style) {
  if (colon != 0) return false;
  // The list is applied in place and undone when it turns out not to be
  // plain: a copy of a pen that was just written field by field would wait
  // for those narrow stores.
  const Style before = style;
  // An empty list acts like a single 0.
  if (count == 0) style = Style{};
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned p = params[i];
    switch (p) {
      case 0: style = Style{}; continue;
      case 1: style.set(Style::kBold, true); continue;
      case 2: style.set(Style::kFaint, true); continue;
      case 3: style.set(Style::kItalic, true); continue;
      case 4: style.setUnderline(UnderlineStyle::single); continue;
      case 5:
      case 6: style.set(Style::kBlink, true); continue;
      case 7: style.set(Style::kInverse, true); continue;
      case 8: style.set(Style::kInvisible, true); continue;
      case 9: style.set(Style::kStrikethrough, true); continue;
      case 21: style.setUnderline(UnderlineStyle::double_); continue;
      case 22: style.set(Style::kBold | Style::kFaint, false); continue;
      case 23: style.set(Style::kItalic, false); continue;
      case 24: style.setUnderline(UnderlineStyle::none); continue;
      case 25: style.set(Style::kBlink, false); continue;
      case 27: style.set(Style::kInverse, false); continue;
      case 28: style.set(Style::kInvisible, false); continue;
      case 29: style.set(Style::kStrikethrough, false); continue;
      case 39: style.fg_color = StyleColor::none(); continue;
      case 49: style.bg_color = StyleColor::none(); continue;
      case 53: style.set(Style::kOverline, true); continue;
      case 55: style.set(Style::kOverline, false); continue;
      case 59: style.underline_color = StyleColor::none(); continue;
      case 38:
      case 48:
      case 58: {
        StyleColor& color = p == 38 ? style.fg_color : p == 48 ? style.bg_color : style.underline_color;
        // The palette form needs two more parameters and the direct form four. For example, [1,
        // 38, 5, 208] sets bold and palette 208 and returns true, while [1, 38] restores the style
        // and returns false.
        if (i + 2 < count && params[i + 1] == 5) {
          color = StyleColor::fromPalette(static_cast<std::uint8_t>(params[i + 2] % 256));
          i += 2;
        } else if (i + 4 < count && params[i + 1] == 2) {
          color = StyleColor::fromRgb(RGB{static_cast<std::uint8_t>(params[i + 2] % 256),
                                          static_cast<std::uint8_t>(params[i + 3] % 256),
                                          static_cast<std::uint8_t>(params[i + 4] % 256)});
          i += 4;
        } else {
          style = before;
          return false;
        }
        continue;
      }
      default: break;
    }
    // Codes without their own case land here, and any code outside these colour ranges abandons
    // the whole list.
    if (p >= 30 && p <= 37) {
      style.fg_color = StyleColor::fromPalette(static_cast<std::uint8_t>(p - 30));
    } else if (p >= 40 && p <= 47) {
      style.bg_color = StyleColor::fromPalette(static_cast<std::uint8_t>(p - 40));
    } else if (p >= 90 && p <= 97) {
      style.fg_color = StyleColor::fromPalette(static_cast<std::uint8_t>(p - 82));
    } else if (p >= 100 && p <= 107) {
      style.bg_color = StyleColor::fromPalette(static_cast<std::uint8_t>(p - 92));
    } else {
      style = before;
      return false;
    }
  }
  return true;
}

}  // namespace vostra
