// DECRQCRA (CSI Pid ; Pp ; Pt ; Pl ; Pb ; Pr * y) and XTCHECKSUM (CSI Ps # y):
// a 16-bit checksum of a rectangle of the active screen, computed as the
// checksum flags select.
#include <algorithm>

#include "core/base/reply_buffer.h"
#include "core/stream/stream_handler.h"

namespace vostra {

namespace {

enum ChecksumFlag : std::uint8_t {
  // Each bit of the flags that XTCHECKSUM stores changes one step of checksumRectangle; with all
  // bits clear the sum is negated, attributes are weighted in, empty cells are skipped and text
  // counts as 7-bit.
  positive = 1,
  no_attributes = 2,
  keep_blanks = 4,
  empty_as_space = 8,
  full_code_points = 16,
};

constexpr std::uint8_t kChecksumFlagsMask = 0x1F;
constexpr std::uint16_t kNotPrintable = 27;
constexpr std::uint16_t kSpace = 0x20;

// Maps a code point to the value it adds in 7-bit mode: 0x20-0x7E count as themselves, 0x80-0x9F
// and 0xA1-0xFE lose 0x80 (0xE9 gives 0x69), 0x7F and 0xFF give 0, and everything else, C0, 0xA0
// and anything above 0xFF, gives kNotPrintable.
std::uint16_t sevenBit(std::uint32_t c) {
  if (c >= 0x20 && c <= 0x7E) return static_cast<std::uint16_t>(c);
  if ((c >= 0x80 && c <= 0x9F) || (c >= 0xA1 && c <= 0xFE)) return static_cast<std::uint16_t>(c - 0x80);
  if (c == 0x7F || c == 0xFF) return 0;
  return kNotPrintable;
}

// Adds a fixed weight for each rendition that is set, so bold plus underline adds 128 + 16 = 144
// to the cell's value.
std::uint16_t attributeWeights(const Cell& cell, const Style& style) {
  std::uint16_t weight = 0;
  if (cell.protected_) weight += 4;
  if (style.has(Style::kInvisible)) weight += 8;
  if (style.underline() != UnderlineStyle::none) weight += 16;
  if (style.has(Style::kInverse)) weight += 32;
  if (style.has(Style::kBlink)) weight += 64;
  if (style.has(Style::kBold)) weight += 128;
  return weight;
}

std::uint16_t checksumRectangle(std::uint8_t flags, const Pin& top_left,
                                const Pin& bottom_right, std::uint16_t left, std::uint16_t right) {
  // All additions wrap modulo 65536 through the uint16_t casts.
  std::uint16_t sum = 0;
  bool first = true;
  PageIterator rows = PageIterator::downTo(top_left, bottom_right);
  const Style default_style;
  while (auto chunk = rows.next()) {
    const Page& page = chunk->node->page;
    // The right edge is clamped to this page's last column, so cells[x] never reads past the row.
    const std::uint16_t last = std::min<std::uint16_t>(right, static_cast<std::uint16_t>(page.size.cols - 1));
    for (std::uint16_t y = chunk->start; y < chunk->end; ++y) {
      const Row* row = page.getRow(y);
      const Cell* cells = page.getCells(row);
      for (std::uint16_t x = left; x <= last; ++x) {
        const Cell& cell = cells[x];
        std::uint16_t v;
        if (cell.wide == Wide::spacer_tail) {
          // The spacer after a wide character is skipped when full code points are summed;
          // otherwise it counts as kNotPrintable.
          if (flags & full_code_points) continue;
          v = kNotPrintable;
        } else if (!cell.hasText()) {
          // Empty cells count only when keep_blanks or empty_as_space is set, and then as a space.
          if ((flags & (keep_blanks | empty_as_space)) == 0) continue;
          v = kSpace;
        } else {
          v = (flags & full_code_points) ? static_cast<std::uint16_t>(cell.codepoint()) : sevenBit(cell.codepoint());
        }
        // Style id 0 uses a default-constructed Style without a page lookup.
        const Style& style = cell.style_id == 0 ? default_style : page.getStyle(cell.style_id);
        if (!(flags & no_attributes)) v = static_cast<std::uint16_t>(v + attributeWeights(cell, style));
        if (flags & keep_blanks) {
          sum = static_cast<std::uint16_t>(sum + v);
          // In keep_blanks mode every cell counts, and any extra code points of a grapheme are
          // added raw unless full code points are selected.
          if (!(flags & full_code_points) && cell.hasGrapheme()) {
            for (const std::uint32_t extra : page.lookupGrapheme(&cell)) sum = static_cast<std::uint16_t>(sum + extra);
          }
          continue;
        }
        // Outside keep_blanks, a space with none of these renditions counts only if it is the
        // first cell that reaches this point; later plain spaces add nothing.
        const bool plain_blank = v == kSpace && !style.has(Style::kItalic) && !style.has(Style::kFaint) &&
                                 !style.has(Style::kStrikethrough) && style.underline() != UnderlineStyle::double_;
        if (first || !plain_blank) sum = static_cast<std::uint16_t>(sum + v);
        first = false;
      }
    }
  }
  return sum;
}

}  // namespace

void StreamHandler::requestChecksumRectangle(std::uint16_t id, std::uint16_t top, std::uint16_t left,
                                             std::uint16_t bottom, std::uint16_t right) {
  // With DECRQCRA disabled no reply is sent at all.
  if (!allow_decrqcra) return;
  const Screen& s = screen();
  const Terminal& t = *terminal;
  const std::uint32_t rows = s.pages.rows;
  const std::uint32_t cols = s.pages.cols;
  const bool origin = t.mode(Mode::origin);
  // In origin mode the coordinates are relative to the scrolling region's top-left corner.
  const std::uint32_t row_offset = origin ? t.scrolling_region.top : 0;
  const std::uint32_t col_offset = origin ? t.scrolling_region.left : 0;

  std::uint16_t checksum = 0;
  // Coordinates are 1-based; 0 means 1 for top and left and the last row or column for bottom and
  // right, and all are clamped to the screen. For example, on 24 rows top 0 and bottom 0 give rows
  // 1 to 24.
  const std::uint32_t r_top = std::min<std::uint32_t>(std::max<std::uint32_t>(top, 1) + row_offset, rows);
  const std::uint32_t r_left = std::min<std::uint32_t>(std::max<std::uint32_t>(left, 1) + col_offset, cols);
  const std::uint32_t r_bottom = std::min<std::uint32_t>((bottom == 0 ? rows : bottom + row_offset), rows);
  const std::uint32_t r_right = std::min<std::uint32_t>((right == 0 ? cols : right + col_offset), cols);
  // An empty or inverted rectangle, or a point with no pin, still gets a reply, with checksum 0.
  if (rows != 0 && cols != 0 && r_bottom >= r_top && r_right >= r_left) {
    const auto tl = s.pages.pointToPin(Point{PointTag::active, static_cast<std::uint16_t>(r_left - 1), r_top - 1});
    const auto br =
        s.pages.pointToPin(Point{PointTag::active, static_cast<std::uint16_t>(r_right - 1), r_bottom - 1});
    if (tl && br) {
      const std::uint8_t flags = static_cast<std::uint8_t>(t.flags.checksum_flags);
      checksum = checksumRectangle(flags, *tl, *br, static_cast<std::uint16_t>(r_left - 1),
                                   static_cast<std::uint16_t>(r_right - 1));
      // Without the positive flag the reply carries the two's complement: a sum of 0x0041 becomes
      // 0xFFBF.
      if (!(flags & positive)) checksum = static_cast<std::uint16_t>(0u - checksum);
    }
  }
  ReplyBuffer reply;
  // The reply is DCS, the request id in decimal, "!~", the checksum as four upper-case hex digits,
  // then ST.
  reply.append("\x1bP").decimal(id).append("!~").hexUpper(checksum, 4).append("\x1b\\");
  if (reply.ok()) writeReply(reply.data(), reply.size());
}

void StreamHandler::csiChecksum(const CsiCommand& command) {
  const std::size_t count = command.params.size();
  auto param = [&](std::size_t i) -> std::uint16_t { return i < count ? command.params[i] : 0; };
  if (command.intermediates == "*") {
    if (count >= 7) {
      warnCommand("invalid DECRQCRA command: ", command);
      return;
    }
    // Parameter 1 (Pp, the page) is read but not used; only the active screen is summed.
    requestChecksumRectangle(param(0), param(2), param(3), param(4), param(5));
  } else if (command.intermediates == "#") {
    if (count >= 2) {
      warnCommand("invalid XTCHECKSUM command: ", command);
      return;
    }
    // Only the low five bits are kept, one per ChecksumFlag.
    if (allow_decrqcra) terminal->flags.checksum_flags = param(0) & kChecksumFlagsMask;
  } else {
    warnCommand("ignoring unimplemented CSI y: ", command);
  }
}

}  // namespace vostra
