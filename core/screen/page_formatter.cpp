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

// The last row and column a formatter writes; none when its range is
// empty.
struct RowRange {
  std::uint16_t last_col = 0;
  std::uint16_t last_row = 0;
};

std::optional<RowRange> rowRange(const PageFormatter& f) {
  const std::uint16_t cols = f.page->size.cols;
  const std::uint16_t rows = f.page->size.rows;
  if (f.start_x >= cols || f.start_y >= rows) return std::nullopt;
  const std::uint16_t e = f.end_y.value_or(static_cast<std::uint16_t>(rows - 1));
  if (f.start_y > e) return std::nullopt;
  RowRange range;
  range.last_col = f.end_x ? std::min<std::uint16_t>(*f.end_x, cols - 1) : static_cast<std::uint16_t>(cols - 1);
  range.last_row = std::min<std::uint16_t>(e, rows - 1);
  // An end on a spacer head stands for the wide character on the next row.
  if (f.options.unwrap && f.page->getCell(range.last_col, range.last_row)->wide == Wide::spacer_head &&
      e < rows - 1) {
    range.last_row = static_cast<std::uint16_t>(range.last_row + 1);
    range.last_col = 0;
  }
  if (f.start_y == range.last_row && f.start_x > range.last_col) return std::nullopt;
  return range;
}

// A receiving terminal on its bottom row scrolls when it wraps into a row
// and paints the new row with the background of the pen in force: after a
// row reached that way, the cells past the last one written are erased
// again.
class EraseAfterWrap {
 public:
  EraseAfterWrap(bool reached_by_wrap, std::uint16_t start_col)
      : reached_by_wrap_(reached_by_wrap), written_end_(start_col) {}

  // The row is written up to `end` under `pen`; the pen of its first write
  // is the one the wrap into the row painted with.
  void note(const Style& pen, std::uint16_t end) {
    if (first_write_) under_background_ = pen.bg_color.tag != StyleColor::Tag::none;
    first_write_ = false;
    written_end_ = end;
  }
  bool needed(std::uint16_t cols) const { return reached_by_wrap_ && under_background_ && written_end_ < cols; }

 private:
  bool reached_by_wrap_;
  bool first_write_ = true;
  bool under_background_ = false;
  std::uint16_t written_end_;
};

// One PageFormatter::format: the rows of one page into the run buffer, with
// the line breaks and spaces owed carried from row to row.
class PagePass {
 public:
  PagePass(const PageFormatter& formatter, Writer& writer)
      : f_(formatter),
        page_(*formatter.page),
        cols_(page_.size.cols),
        rows_(page_.size.rows),
        vt_(formatter.options.emit == FormatEmit::vt),
        out_(writer) {
    if (f_.trailing && f_.start_x == 0 && f_.start_y == 0) owed_ = *f_.trailing;
  }

  TrailingState owed() const { return owed_; }

  Status write(const RowRange& range) {
    for (std::uint16_t y = f_.start_y; y <= range.last_row; ++y) {
      const std::optional<std::uint16_t> start_col = firstColumn(y);
      if (!start_col) continue;
      const std::uint16_t end_col = y == range.last_row ? static_cast<std::uint16_t>(range.last_col + 1) : cols_;
      if (auto s = writeRow(y, *start_col, end_col); !s) return s;
    }
    if (vt_ && !current_.style.isDefault()) {
      if (auto s = out_.append(kSgrReset); !s) return s;
    }
    return out_.flush();
  }

 private:
  // Where row y starts: a range that starts on a spacer tail takes in its
  // wide character, one that starts on a spacer head skips the row.
  std::optional<std::uint16_t> firstColumn(std::uint16_t y) const {
    if (y != f_.start_y || f_.start_x == 0) return 0;
    const Wide wide = page_.getCell(f_.start_x, y)->wide;
    if (wide == Wide::spacer_head) return std::nullopt;
    return wide == Wide::spacer_tail ? static_cast<std::uint16_t>(f_.start_x - 1) : f_.start_x;
  }

  bool hasContent(const Cell* cells, std::uint16_t start_col, std::uint16_t end_col) const {
    for (std::uint16_t x = start_col; x < end_col; ++x) {
      if (vt_ ? showsInVt(cells[x]) : isContentCell(cells[x])) return true;
    }
    return false;
  }

  // Whether the row below starts with a wide character.
  bool nextRowStartsWide(std::uint16_t y) const {
    return y + 1u < rows_ && page_.getCells(page_.getRow(y + 1u))[0].wide == Wide::wide;
  }

  Status writeRow(std::uint16_t y, std::uint16_t start_col, std::uint16_t end_col) {
    const Row* row = page_.getRow(y);
    const Cell* cells = page_.getCells(row);
    // Whether a line break or wrap of this range leads into the row.
    const bool after_range_start = y > f_.start_y || (f_.trailing && f_.start_x == 0 && f_.start_y == 0);
    if (!hasContent(cells, start_col, end_col)) {
      oweBlankRow(y, row, cells, start_col, after_range_start);
      return {};
    }
    // Only rows written whole from their first column: a range that starts
    // inside a row writes again over rows the receiving terminal holds.
    EraseAfterWrap erase(vt_ && f_.options.unwrap && owed_.blank_rows == 0 && after_range_start && f_.start_x == 0,
                         start_col);
    if (auto s = writeOwedBreaks(); !s) return s;
    const bool joins_next = f_.options.unwrap && row->wrap;
    owed_.blank_rows = joins_next ? 0 : 1;

    // A spacer head whose wide character is gone stands for a blank in the
    // last column: joined rows must keep it, or the continuation's text
    // moves one column left on a terminal that receives it.
    const bool stale_spacer_head = f_.options.unwrap && row->wrap && y + 1u < rows_ &&
                                   cells[cols_ - 1].wide == Wide::spacer_head && !nextRowStartsWide(y);
    for (std::uint16_t x = start_col; x < end_col; ++x) {
      const Cell& cell = cells[x];
      if (cell.isSpacer()) {
        if (stale_spacer_head && x == cols_ - 1) ++owed_.blank_cells;
        continue;
      }
      const Status s = vt_ ? writeVtCell(cell, x, start_col, erase) : writePlainCell(cell);
      if (!s) return s;
    }
    if (erase.needed(cols_)) {
      if (auto s = switchStyle(Style{}, StyleId{0}); !s) return s;
      if (auto s = out_.append("\x1b[K"); !s) return s;
    }
    // Spaces owed at the end of a row are handed on only when the row joins
    // the next one; otherwise they are never written.
    if (!joins_next) owed_.blank_cells = 0;
    return {};
  }

  // A blank row writes nothing and owes a line break.
  void oweBlankRow(std::uint16_t y, const Row* row, const Cell* cells, std::uint16_t start_col,
                   bool after_range_start) {
    if (!f_.options.unwrap) {
      ++owed_.blank_rows;
      return;
    }
    // Joined rows: a blank row is reached by a line break of its own (a
    // wrapped row before it hands nothing on), a blank row that wraps hands
    // its width on as spaces, and a row after such a row steps over it by a
    // line break instead, so that what follows lands where it is.
    if (owed_.blank_rows == 0 && after_range_start) {
      owed_.blank_rows = 1;
    } else if (owed_.blank_cells > 0) {
      ++owed_.blank_rows;
    }
    owed_.blank_cells = 0;
    if (!row->wrap) {
      ++owed_.blank_rows;
      return;
    }
    // A spacer head before the wide character that starts the next row is
    // made again by the receiving terminal when that character does not fit.
    const bool spacer_head_made_again = cells[cols_ - 1].wide == Wide::spacer_head && nextRowStartsWide(y);
    owed_.blank_cells = static_cast<std::uint64_t>(cols_ - start_col - (spacer_head_made_again ? 1 : 0));
  }

  Status writeOwedBreaks() {
    if (owed_.blank_rows == 0) return {};
    if (vt_ && !current_.isDefault()) {
      if (auto s = out_.append(kSgrReset); !s) return s;
      current_ = CurrentStyle{};
    }
    for (std::uint64_t i = 0; i < owed_.blank_rows; ++i) {
      if (auto s = out_.append(vt_ ? "\r\n" : "\n"); !s) return s;
    }
    return {};
  }

  Status writeText(const Cell& cell) {
    if (auto s = out_.codepoint(cell.codepoint()); !s) return s;
    if (!cell.hasGrapheme()) return {};
    for (std::uint32_t cp : page_.lookupGrapheme(&cell)) {
      if (auto s = out_.codepoint(cp); !s) return s;
    }
    return {};
  }

  Status writePlainCell(const Cell& cell) {
    const std::uint32_t cp = isBackgroundCell(cell) ? 0 : cell.codepoint();
    if (cp == 0 || (f_.options.trim && cp == ' ')) {
      ++owed_.blank_cells;
      return {};
    }
    if (auto s = out_.spaces(owed_.blank_cells); !s) return s;
    owed_.blank_cells = 0;
    return writeText(cell);
  }

  Status writeVtCell(const Cell& cell, std::uint16_t x, std::uint16_t start_col, EraseAfterWrap& erase) {
    const bool background = isBackgroundCell(cell);
    if (!background && cell.codepoint() == 0 && cell.style_id == 0 && cell.wide == Wide::narrow) {
      ++owed_.blank_cells;
      return {};
    }
    if (owed_.blank_cells > 0) {
      if (auto s = writeOwedSpaces(x, start_col, erase); !s) return s;
    }
    if (auto s = takeStyleOf(cell, background); !s) return s;
    erase.note(current_.style, static_cast<std::uint16_t>(x + (cell.wide == Wide::wide ? 2 : 1)));
    if (background || cell.codepoint() == 0) return out_.spaces(1);
    return writeText(cell);
  }

  Status writeOwedSpaces(std::uint16_t x, std::uint16_t start_col, EraseAfterWrap& erase) {
    // Spaces must not pick up a background, inverse or a drawn line that
    // belongs to the cells before them.
    if (paintsBlankCells(current_.style) && !current_.isDefault()) {
      if (auto s = switchStyle(Style{}, StyleId{0}); !s) return s;
    }
    // Spaces that only fill the row above do not reach this row.
    if (x > start_col) erase.note(current_.style, x);
    if (auto s = out_.spaces(owed_.blank_cells); !s) return s;
    owed_.blank_cells = 0;
    return {};
  }

  // The cell's style becomes the current one, with an SGR sequence when it
  // differs.
  Status takeStyleOf(const Cell& cell, bool background) {
    Style style;
    std::optional<StyleId> id;
    if (background) {
      style = backgroundStyle(cell);
    } else {
      id = static_cast<StyleId>(cell.style_id);
      if (*id != 0) style = page_.getStyle(*id);
    }
    const bool differs = id && current_.id ? *id != *current_.id : !style.eql(current_.style);
    if (!differs) return {};
    return switchStyle(style, id);
  }

  Status switchStyle(const Style& style, std::optional<StyleId> id) {
    const bool default_style = id ? *id == 0 : style.isDefault();
    if (default_style) {
      if (auto s = out_.append(kSgrReset); !s) return s;
    } else {
      char buffer[kMaxStyleSgr];
      const std::size_t n = buildStyleSgr(style, buffer);
      if (auto s = out_.append(std::string_view(buffer, n)); !s) return s;
    }
    current_.style = style;
    current_.id = id;
    return {};
  }

  const PageFormatter& f_;
  const Page& page_;
  const std::uint16_t cols_;
  const std::uint16_t rows_;
  const bool vt_;
  RunBuffer out_;
  CurrentStyle current_;
  TrailingState owed_;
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
  PagePass pass(*this, writer);
  const std::optional<RowRange> range = rowRange(*this);
  if (!range) return pass.owed();
  if (auto s = pass.write(*range); !s) return fail(s.error());
  return pass.owed();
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
