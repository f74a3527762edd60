/*
 * Renders each active row by turning its first cell's point into a pin, then reading cols cells
 * from that pin's page row. For each cell it writes the code point, width kind, style flags and
 * both colours, so two screens compare by appearance rather than by page layout or style ids.
 */
#include "tests/support/screen_picture.h"

#include <sstream>

namespace vostra::testing {

std::string rowsPicture(const Terminal& t, const Screen& screen, PictureOptions options) {
  std::ostringstream out;
  for (std::uint32_t y = 0; y < t.rows; ++y) {
    const Pin pin = *screen.pages.pointToPin(Point{PointTag::active, 0, y});
    const Page& page = pin.node->page;
    const Cell* cells = page.getCells(pin.row());
    for (std::uint16_t x = 0; x < t.cols; ++x) {
      const Cell& cell = cells[x];
      Style style;
      std::uint32_t cp = ' ';
      // A background-only cell has no code point: its colour becomes the style's background and it
      // prints as a space.
      if (cell.content_tag == ContentTag::bg_color_palette || cell.content_tag == ContentTag::bg_color_rgb) {
        style.bg_color = cell.content_tag == ContentTag::bg_color_palette ? StyleColor::fromPalette(cell.colorPalette())
                                                                          : StyleColor::fromRgb(cell.colorRgb());
      } else {
        if (cell.codepoint() != 0) cp = cell.codepoint();
        if (cell.style_id != 0) style = page.getStyle(static_cast<StyleId>(cell.style_id));
      }
      // A spacer head takes whatever pen the wrap happened under.
      Wide wide = cell.wide;
      if (wide == Wide::spacer_head) {
        style = Style{};
        if (options.spacer_head_as_blank) wide = Wide::narrow;
      }
      // A blank keeps only what shows without a glyph: its background when blank_background is
      // set, plus the inverse, strikethrough, overline and underline flags; its foreground is
      // dropped.
      if (cp == ' ') {
        Style shown;
        if (options.blank_background) shown.bg_color = style.bg_color;
        shown.flags = style.flags & (Style::kInverse | Style::kStrikethrough | Style::kOverline | Style::kUnderlineMask);
        style = shown;
      }
      // std::hex is never reset here, so flags and colour values are hex too.
      out << std::hex << cp << "/" << int(wide) << "/" << style.flags << "," << int(style.fg_color.tag) << ":"
          << style.fg_color.value() << "," << int(style.bg_color.tag) << ":" << style.bg_color.value() << " ";
    }
    out << "\n";
  }
  return out.str();
}

}  // namespace vostra::testing
