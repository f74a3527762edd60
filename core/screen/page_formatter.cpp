#include "core/screen/page_formatter.h"

#include <algorithm>
#include <cstring>

namespace vostra {

namespace {

// Runs of cells are encoded here and handed on in one call; a cell is never
// started with less than its longest encoding left (a cluster is cut into
// pieces that each fit).
constexpr std::size_t kRunBuffer = 512;
constexpr std::size_t kFlushAt = 497;

class RunBuffer {
 public:
  explicit RunBuffer(Writer& writer) : writer_(writer) {}

  Status flush() {
    if (len_ == 0) return {};
    Status status = writer_.write(std::string_view(data_, len_));
    len_ = 0;
    return status;
  }
  Status reserve(std::size_t n) {
    if (len_ + n > kRunBuffer) return flush();
    return {};
  }
  Status append(std::string_view bytes) {
    while (!bytes.empty()) {
      if (len_ == kRunBuffer) {
        if (auto s = flush(); !s) return s;
      }
      const std::size_t take = std::min(bytes.size(), kRunBuffer - len_);
      std::memcpy(data_ + len_, bytes.data(), take);
      len_ += take;
      bytes.remove_prefix(take);
    }
    return {};
  }
  Status spaces(std::uint64_t n) {
    while (n > 0) {
      if (len_ == kRunBuffer) {
        if (auto s = flush(); !s) return s;
      }
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, kRunBuffer - len_));
      std::memset(data_ + len_, ' ', take);
      len_ += take;
      n -= take;
    }
    return {};
  }
  Status codepoint(std::uint32_t cp) {
    if (len_ >= kFlushAt) {
      if (auto s = flush(); !s) return s;
    }
    len_ += encodeUtf8(cp, data_ + len_);
    return {};
  }

 private:
  Writer& writer_;
  char data_[kRunBuffer];
  std::size_t len_ = 0;
};

constexpr std::string_view kSgrReset = "\x1b[0m";

// Builds the whole SGR sequence of a style; at most 100 bytes.
std::size_t buildStyleSgr(const Style& style, char* out) {
  std::size_t n = 0;
  auto put = [&](std::string_view s) {
    std::memcpy(out + n, s.data(), s.size());
    n += s.size();
  };
  auto number = [&](unsigned v) {
    char digits[4];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (count > 0) out[n++] = digits[--count];
  };
  put(kSgrReset);
  struct FlagParam {
    std::uint16_t flag;
    std::string_view sequence;
  };
  static constexpr FlagParam kFlags[] = {
      {Style::kBold, "\x1b[1m"},          {Style::kFaint, "\x1b[2m"},     {Style::kItalic, "\x1b[3m"},
      {Style::kBlink, "\x1b[5m"},         {Style::kInverse, "\x1b[7m"},   {Style::kInvisible, "\x1b[8m"},
      {Style::kStrikethrough, "\x1b[9m"}, {Style::kOverline, "\x1b[53m"},
  };
  for (const FlagParam& f : kFlags) {
    if (style.has(f.flag)) put(f.sequence);
  }
  switch (style.underline()) {
    case UnderlineStyle::none:
      break;
    case UnderlineStyle::single:
      put("\x1b[4m");
      break;
    case UnderlineStyle::double_:
      put("\x1b[4:2m");
      break;
    case UnderlineStyle::curly:
      put("\x1b[4:3m");
      break;
    case UnderlineStyle::dotted:
      put("\x1b[4:4m");
      break;
    case UnderlineStyle::dashed:
      put("\x1b[4:5m");
      break;
  }
  auto color = [&](const StyleColor& c, unsigned parameter) {
    switch (c.tag) {
      case StyleColor::Tag::none:
        return;
      case StyleColor::Tag::palette:
        put("\x1b[");
        number(parameter);
        put(";5;");
        number(c.palette);
        put("m");
        return;
      case StyleColor::Tag::rgb:
        put("\x1b[");
        number(parameter);
        put(";2;");
        number(c.rgb.r);
        put(";");
        number(c.rgb.g);
        put(";");
        number(c.rgb.b);
        put("m");
        return;
    }
  };
  color(style.fg_color, 38);
  color(style.bg_color, 48);
  color(style.underline_color, 58);
  return n;
}

constexpr std::size_t kMaxStyleSgr = 128;

// The style of a background-only cell: only its background colour.
Style backgroundStyle(const Cell& cell) {
  Style style;
  style.bg_color = cell.content_tag == ContentTag::bg_color_palette ? StyleColor::fromPalette(cell.colorPalette())
                                                                      : StyleColor::fromRgb(cell.colorRgb());
  return style;
}

bool isBackgroundCell(const Cell& cell) {
  return cell.content_tag == ContentTag::bg_color_palette || cell.content_tag == ContentTag::bg_color_rgb;
}

bool isContentCell(const Cell& cell) { return !isBackgroundCell(cell) && cell.codepoint() != 0; }

// Whether blank cells written under this style would show: a background,
// inverse video or a line drawn through or along them.
bool paintsBlankCells(const Style& style) {
  return style.bg_color.tag != StyleColor::Tag::none ||
         style.has(Style::kInverse | Style::kStrikethrough | Style::kOverline) ||
         style.underline() != UnderlineStyle::none;
}

// The SGR state in force while writing VT output: a style and, for cells of
// the page's set, its id (none for a background cell's style).
struct CurrentStyle {
  Style style;
  std::optional<StyleId> id = StyleId{0};

  bool isDefault() const { return id == StyleId{0} || (!id && style.isDefault()); }
};

}  // namespace

bool showsInVt(const Cell& cell) {
  return isContentCell(cell) || isBackgroundCell(cell) || (cell.style_id != 0 && !cell.isSpacer());
}

std::size_t encodeUtf8(std::uint32_t cp, char* out) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

Status PageFormatter::writeStyleSgr(const Style& style, Writer& writer) {
  char buffer[kMaxStyleSgr];
  const std::size_t n = buildStyleSgr(style, buffer);
  return writer.write(std::string_view(buffer, n));
}

Status PageFormatter::writeSgrReset(Writer& writer) { return writer.write(kSgrReset); }

Result<TrailingState> PageFormatter::format(Writer& writer) const {
  TrailingState owed;
  if (trailing && start_x == 0 && start_y == 0) owed = *trailing;

  const std::uint16_t cols = page->size.cols;
  const std::uint16_t rows = page->size.rows;
  if (start_x >= cols || start_y >= rows) return owed;
  const std::uint16_t e = end_y.value_or(static_cast<std::uint16_t>(rows - 1));
  if (start_y > e) return owed;
  std::uint16_t last_col = end_x ? std::min<std::uint16_t>(*end_x, cols - 1) : static_cast<std::uint16_t>(cols - 1);
  std::uint16_t last_row = std::min<std::uint16_t>(e, rows - 1);
  // An end on a spacer head stands for the wide character on the next row.
  if (options.unwrap && page->getCell(last_col, last_row)->wide == Wide::spacer_head && e < rows - 1) {
    last_row = static_cast<std::uint16_t>(last_row + 1);
    last_col = 0;
  }
  if (start_y == last_row && start_x > last_col) return owed;

  const bool vt = options.emit == FormatEmit::vt;
  RunBuffer out(writer);
  CurrentStyle current;

  auto writeText = [&](const Cell* cell) -> Status {
    if (auto s = out.codepoint(cell->codepoint()); !s) return s;
    if (cell->hasGrapheme()) {
      for (std::uint32_t cp : page->lookupGrapheme(cell)) {
        if (auto s = out.codepoint(cp); !s) return s;
      }
    }
    return {};
  };

  auto switchStyle = [&](const Style& style, std::optional<StyleId> id) -> Status {
    const bool default_style = id ? *id == 0 : style.isDefault();
    if (default_style) {
      if (auto s = out.append(kSgrReset); !s) return s;
    } else {
      char buffer[kMaxStyleSgr];
      const std::size_t n = buildStyleSgr(style, buffer);
      if (auto s = out.append(std::string_view(buffer, n)); !s) return s;
    }
    current.style = style;
    current.id = id;
    return {};
  };

  for (std::uint16_t y = start_y; y <= last_row; ++y) {
    const Row* row = page->getRow(y);
    const Cell* cells = page->getCells(row);
    const std::uint16_t end_col = y == last_row ? static_cast<std::uint16_t>(last_col + 1) : cols;
    std::uint16_t start_col = 0;
    if (y == start_y && start_x > 0) {
      const Wide wide = cells[start_x].wide;
      if (wide == Wide::spacer_head) continue;
      start_col = wide == Wide::spacer_tail ? static_cast<std::uint16_t>(start_x - 1) : start_x;
    }

    bool has_content = false;
    for (std::uint16_t x = start_col; x < end_col && !has_content; ++x) {
      has_content = vt ? showsInVt(cells[x]) : isContentCell(cells[x]);
    }
    const bool after_range_start = y > start_y || (trailing && start_x == 0 && start_y == 0);
    if (!has_content) {
      if (!options.unwrap) {
        ++owed.blank_rows;
        continue;
      }
      // Joined rows: a blank row is reached by a line break of its own (a
      // wrapped row before it hands nothing on), a blank row that wraps
      // hands its width on as spaces, and a row after such a row steps over
      // it by a line break instead, so that what follows lands where it is.
      if (owed.blank_rows == 0 && after_range_start) {
        owed.blank_rows = 1;
      } else if (owed.blank_cells > 0) {
        ++owed.blank_rows;
      }
      owed.blank_cells = 0;
      if (row->wrap) {
        // A spacer head before the wide character that starts the next row
        // is made again by the receiving terminal when that character does
        // not fit.
        const bool spacer_head_made_again = cells[cols - 1].wide == Wide::spacer_head && y + 1u < rows &&
                                            page->getCells(page->getRow(y + 1u))[0].wide == Wide::wide;
        owed.blank_cells = static_cast<std::uint64_t>(cols - start_col - (spacer_head_made_again ? 1 : 0));
      } else {
        ++owed.blank_rows;
      }
      continue;
    }

    // Only rows written whole from their first column: a range that starts
    // inside a row writes again over rows the receiving terminal holds.
    const bool reached_by_wrap = vt && options.unwrap && owed.blank_rows == 0 && after_range_start && start_x == 0;
    if (owed.blank_rows > 0) {
      if (vt && !current.isDefault()) {
        if (auto s = out.append(kSgrReset); !s) return fail(s.error());
        current = CurrentStyle{};
      }
      for (std::uint64_t i = 0; i < owed.blank_rows; ++i) {
        if (auto s = out.append(vt ? "\r\n" : "\n"); !s) return fail(s.error());
      }
    }
    const bool joins_next = options.unwrap && row->wrap;
    owed.blank_rows = joins_next ? 0 : 1;
    // A receiving terminal on its bottom row scrolls when it wraps into this
    // row and paints the new row with the background of the pen in force:
    // the cells after the last one written are erased again below.
    bool first_write = true;
    bool wrapped_under_background = false;
    std::uint16_t written_end = start_col;
    auto noteWrite = [&](std::uint16_t end) {
      if (first_write) wrapped_under_background = current.style.bg_color.tag != StyleColor::Tag::none;
      first_write = false;
      written_end = end;
    };

    // A spacer head whose wide character is gone stands for a blank in the
    // last column: joined rows must keep it, or the continuation's text
    // moves one column left on a terminal that receives it.
    const bool stale_spacer_head = options.unwrap && row->wrap && y + 1u < rows &&
                                   cells[cols - 1].wide == Wide::spacer_head &&
                                   page->getCells(page->getRow(y + 1u))[0].wide != Wide::wide;
    for (std::uint16_t x = start_col; x < end_col; ++x) {
      const Cell& cell = cells[x];
      if (cell.isSpacer()) {
        if (stale_spacer_head && x == cols - 1) ++owed.blank_cells;
        continue;
      }
      const bool background = isBackgroundCell(cell);
      if (!vt) {
        const std::uint32_t cp = background ? 0 : cell.codepoint();
        if (cp == 0 || (options.trim && cp == ' ')) {
          ++owed.blank_cells;
          continue;
        }
        if (auto s = out.spaces(owed.blank_cells); !s) return fail(s.error());
        owed.blank_cells = 0;
        if (auto s = writeText(&cell); !s) return fail(s.error());
        continue;
      }

      if (!background && cell.codepoint() == 0 && cell.style_id == 0 && cell.wide == Wide::narrow) {
        ++owed.blank_cells;
        continue;
      }
      if (owed.blank_cells > 0) {
        // Spaces must not pick up a background, inverse or a drawn line
        // that belongs to the cells before them.
        if (paintsBlankCells(current.style) && !current.isDefault()) {
          if (auto s = switchStyle(Style{}, StyleId{0}); !s) return fail(s.error());
        }
        // Spaces that only fill the row above do not reach this row.
        if (x > start_col) noteWrite(x);
        if (auto s = out.spaces(owed.blank_cells); !s) return fail(s.error());
        owed.blank_cells = 0;
      }
      Style style;
      std::optional<StyleId> id;
      if (background) {
        style = backgroundStyle(cell);
      } else {
        id = static_cast<StyleId>(cell.style_id);
        if (*id != 0) style = page->getStyle(*id);
      }
      bool differs;
      if (id && current.id) {
        differs = *id != *current.id;
      } else {
        differs = !style.eql(current.style);
      }
      if (differs) {
        if (auto s = switchStyle(style, id); !s) return fail(s.error());
      }
      noteWrite(static_cast<std::uint16_t>(x + (cell.wide == Wide::wide ? 2 : 1)));
      if (background || cell.codepoint() == 0) {
        if (auto s = out.spaces(1); !s) return fail(s.error());
      } else if (auto s = writeText(&cell); !s) {
        return fail(s.error());
      }
    }
    if (reached_by_wrap && wrapped_under_background && written_end < cols) {
      if (auto s = switchStyle(Style{}, StyleId{0}); !s) return fail(s.error());
      if (auto s = out.append("\x1b[K"); !s) return fail(s.error());
    }
    // Spaces owed at the end of a row are handed on only when the row joins
    // the next one; otherwise they are never written.
    if (!joins_next) owed.blank_cells = 0;
  }

  if (vt && !current.style.isDefault()) {
    if (auto s = out.append(kSgrReset); !s) return fail(s.error());
  }
  if (auto s = out.flush(); !s) return fail(s.error());
  return owed;
}

Status PageListFormatter::format(Writer& writer) const {
  if (list->first == nullptr) return {};
  const Pin start = start_pin.value_or(Pin{list->first, 0, 0, false});
  const Pin end = end_pin.value_or(Pin{list->last, static_cast<std::uint16_t>(list->last->page.size.rows - 1),
                                       static_cast<std::uint16_t>(list->last->page.size.cols - 1), false});
  PageIterator it = PageIterator::downTo(start, end);
  std::optional<TrailingState> trailing;
  while (auto chunk = it.next()) {
    PageFormatter page_formatter;
    page_formatter.page = &chunk->node->page;
    page_formatter.options = options;
    page_formatter.trailing = trailing;
    page_formatter.start_x = chunk->node == start.node ? start.x : 0;
    page_formatter.start_y = chunk->start;
    if (chunk->node == end.node) page_formatter.end_x = end.x;
    page_formatter.end_y = static_cast<std::uint16_t>(chunk->end - 1);
    auto owed = page_formatter.format(writer);
    if (!owed) return fail(owed.error());
    trailing = *owed;
  }
  return {};
}

}  // namespace vostra
