// Printing decoded runs of text. The effect is exactly that of printing
// one code point at a time; runs of narrow and of wide code points are
// written straight into the cursor row's cells while the overwritten cells
// need no bookkeeping, and everything else goes through Terminal::print.
#include <algorithm>
#include <cassert>

#include "core/screen/terminal.h"
#include "core/screen/unicode/codepoint_props.h"
#include "core/screen/unicode/grapheme_break.h"

namespace vostra {

namespace {

bool isLatin1Printable(std::uint32_t cp) { return cp >= 16 && cp <= 255; }

// The end of the run of Latin-1 printable code points from `from`, eight at
// a time (a loop the compiler turns into vector compares).
std::size_t latin1RunEnd(const std::uint32_t* cps, std::size_t from, std::size_t n) {
  std::size_t i = from;
  for (; i + 8 <= n; i += 8) {
    bool outside = false;
    for (std::size_t k = 0; k < 8; ++k) outside |= cps[i + k] - 16u > 239u;
    if (outside) break;
  }
  while (i < n && isLatin1Printable(cps[i])) ++i;
  return i;
}

// Raw cell words: the code point field and the fields a run compares.
constexpr unsigned kCodepointShift = 2;
constexpr std::uint64_t kStyleMask = 0xFFFFull << 26;
constexpr std::uint64_t kWideMask = 0x3ull << 42;
constexpr std::uint64_t kHyperlinkBit = 1ull << 45;
// Content tag grapheme, wide kinds and the hyperlink bit: a cell with none
// of them is plain for certain.
constexpr std::uint64_t kBookkeepingMask = 0x1ull | kWideMask | kHyperlinkBit;

// A cell that can be overwritten without bookkeeping, apart from moving a
// style reference: narrow, no hyperlink, no cluster.
bool isPlainNarrow(const Cell& cell) {
  return cell.wide == Wide::narrow && !cell.hyperlink && cell.content_tag != ContentTag::codepoint_grapheme;
}

// Overwrites one plain narrow cell with `written`, moving the style
// reference when the cell had another style.
void overwrite(Page& page, Cell& cell, Cell written) {
  const StyleId old_style = static_cast<StyleId>(cell.style_id);
  const StyleId new_style = static_cast<StyleId>(written.style_id);
  if (old_style != new_style) {
    if (old_style != 0) page.styles.release(page.memory, old_style);
    if (new_style != 0) page.styles.use(page.memory, new_style);
  }
  cell = written;
}

// Whether k cells can take narrow cells of the template's style with plain
// stores: none holds a cluster, a hyperlink or half of a wide character, and
// on a row with styled cells each has the template's style already (a row
// without them has only style 0). One pass of loads and ORs, no branches.
bool storesSuffice(const Row& row, const Cell* cells, std::size_t k, std::uint64_t tmpl_style) {
  const CellWord* words = cellWords(cells);
  std::uint64_t bad = 0;
  if (!row.styled && !row.grapheme && !row.hyperlink) {
    // The row's flags say no cell holds a reference: only half of a wide
    // character needs more than a store.
    for (std::size_t i = 0; i < k; ++i) bad |= words[i];
    return (bad & kWideMask) == 0;
  }
  if (row.styled) {
    for (std::size_t i = 0; i < k; ++i) {
      const std::uint64_t v = words[i];
      bad |= (v & (kWideMask | kHyperlinkBit)) | (v & ~(v >> 1) & 1) | ((v & kStyleMask) ^ tmpl_style);
    }
  } else {
    for (std::size_t i = 0; i < k; ++i) {
      const std::uint64_t v = words[i];
      bad |= (v & (kWideMask | kHyperlinkBit)) | (v & ~(v >> 1) & 1);
    }
  }
  return bad == 0;
}

// Whether k cells are blank: narrow, style 0, no hyperlink, no cluster (a
// background colour is fine).
[[maybe_unused]] bool blankCells(const Cell* cells, std::size_t k) {
  return std::all_of(cells, cells + k, [](const Cell& cell) { return isPlainNarrow(cell) && cell.style_id == 0; });
}

// Template OR code point into k cells: vector stores.
template <class Char>
void storeCells(Cell* cells, const Char* __restrict text, std::size_t k, std::uint64_t tmpl_raw) {
  CellWord* __restrict words = cellWords(cells);
  for (std::size_t i = 0; i < k; ++i) words[i] = tmpl_raw | (std::uint64_t{text[i]} << kCodepointShift);
}

// Writes text[0, k) as narrow cells from `cells` on, translated through
// `charset` when it translates; stops at the first cell that needs more than
// moving a style reference and returns how many were written.
template <class Char>
std::size_t writeNarrow(Page& page, const Row& row, Cell* cells, const Char* text, std::size_t k,
                        std::uint64_t tmpl_raw, StyleId style_id, Charset charset, bool translate, bool blank) {
  const std::uint64_t tmpl_style = tmpl_raw & kStyleMask;
  if (blank) {
    assert(blankCells(cells, k));
    if (style_id != 0) page.styles.use(page.memory, style_id, static_cast<std::uint32_t>(k));
    storeCells(cells, text, k, tmpl_raw);
    return k;
  }
  if (!translate && storesSuffice(row, cells, k, tmpl_style)) {
    // Cells of a row without styled cells all had style 0.
    if (!row.styled && style_id != 0) page.styles.use(page.memory, style_id, static_cast<std::uint32_t>(k));
    storeCells(cells, text, k, tmpl_raw);
    return k;
  }
  std::size_t m = 0;
  for (; m < k; ++m) {
    Cell& cell = cells[m];
    const std::uint64_t old = cell.raw();
    if ((old & kBookkeepingMask) != 0 && !isPlainNarrow(cell)) break;
    std::uint32_t cp = text[m];
    if (translate) cp = charsetTranslate(charset, cp);
    const Cell written = Cell::fromRaw(tmpl_raw | (std::uint64_t{cp} << kCodepointShift));
    if ((old & kStyleMask) == tmpl_style) {
      cell = written;
    } else {
      overwrite(page, cell, written);
    }
  }
  return m;
}

// After `width` columns of a run went in at the cursor: marks the row styled
// and steps past them, or stops on the last column with a wrap pending when
// the run reached `limit`.
inline void stepPastRun(Screen& screen, std::size_t width, std::uint16_t limit) {
  Cursor& cursor = screen.cursor;
  if (cursor.style_id != 0) cursor.page_row->styled = 1;
  if (cursor.x + width < limit) {
    screen.cursorHorizontalAbsolute(static_cast<std::uint16_t>(cursor.x + width));
  } else {
    screen.cursorHorizontalAbsolute(static_cast<std::uint16_t>(cursor.x + width - 1));
    cursor.pending_wrap = true;
  }
}

// The narrow cell a run writes, without its code point.
std::uint64_t narrowTemplate(const Cursor& cursor) {
  Cell tmpl = Cell::empty();
  tmpl.style_id = cursor.style_id;
  tmpl.protected_ = cursor.protected_ ? 1 : 0;
  tmpl.semantic_content = cursor.semantic_content;
  return tmpl.raw();
}

// Code points per call when text in bytes goes the code point way.
constexpr std::size_t kWidenChunk = 256;

}  // namespace

bool Terminal::printsInBulk() const {
  const Screen& screen = *active;
  return status_display == StatusDisplay::main && mode(Mode::autowrap) && !mode(Mode::insert) &&
         !screen.charset.single_shift_active && screen.cursor.hyperlink_id == 0;
}

Terminal::RunResult Terminal::printRun(const std::uint32_t* cps, std::size_t n, bool grapheme_mode,
                                       bool width_check) {
  RunResult result;
  if (n == 0) return result;
  // 1. How far the run goes.
  std::size_t len = latin1RunEnd(cps, 1, n);
  while (len < n) {
    const std::uint32_t next = cps[len];
    if (isLatin1Printable(next)) {
      ++len;
      continue;
    }
    if (!width_check || next < 0x100 || next == kKittyPlaceholder || codepointProps(next).width() != 1) break;
    if (grapheme_mode) {
      GraphemeBreakState state = GraphemeBreakState::none;
      if (!graphemeBreak(cps[len - 1], next, state)) break;
    }
    ++len;
  }

  const Charset charset = active->charset.slot(active->charset.gl);
  return writeNarrowRun(cps, len, charset == Charset::british || charset == Charset::dec_special);
}

template <typename Char>
Terminal::RunResult Terminal::writeNarrowRun(const Char* text, std::size_t n, bool translate) {
  RunResult result;
  Screen& screen = *active;
  Cursor& cursor = screen.cursor;
  const Charset charset = screen.charset.slot(screen.charset.gl);
  std::size_t& c = result.printed;
  while (c < n) {
    if (cursor.pending_wrap) {
      if (auto s = printWrap(); !s) {
        result.status = s;
        return result;
      }
    }
    const std::uint16_t limit = printLimit();
    const std::size_t k = std::min<std::size_t>(limit - cursor.x, n - c);
    const bool blank = cursor.blank_to_end && !translate;
    const std::size_t m = writeNarrow(screen.cursorPage(), *cursor.page_row, cursor.page_cell, text + c, k,
                                      narrowTemplate(cursor), cursor.style_id, charset, translate, blank);
    if (m > 0) {
      c += m;
      last_printed = text[c - 1];
      stepPastRun(screen, m, limit);
      // The cells past the run are as blank as before.
      cursor.blank_to_end = blank && !cursor.pending_wrap;
    }
    if (m < k) break;
  }
  return result;
}

Status Terminal::printAscii(const std::uint8_t* bytes, std::size_t n) {
  Screen& screen = *active;
  screen.settleCursorStyle();
  const Charset charset = screen.charset.slot(screen.charset.gl);
  if (!printsInBulk() || charset == Charset::british || charset == Charset::dec_special) {
    std::uint32_t cps[kWidenChunk];
    while (n > 0) {
      const std::size_t chunk = std::min(n, kWidenChunk);
      std::copy_n(bytes, chunk, cps);
      if (auto s = printSlice(cps, chunk); !s) return s;
      bytes += chunk;
      n -= chunk;
    }
    return {};
  }
  std::size_t c = 0;
  while (c < n) {
    const RunResult run = writeNarrowRun(bytes + c, n - c, false);
    if (!run.status) return run.status;
    c += run.printed;
    if (c < n) {
      // A wide character, a cluster or a hyperlink under the cursor.
      if (auto s = print(bytes[c]); !s) return s;
      ++c;
    }
  }
  return {};
}

Terminal::RunResult Terminal::printWideRun(const std::uint32_t* cps, std::size_t n, bool grapheme_mode) {
  RunResult result;
  if (n == 0) return result;
  std::size_t len = 1;
  while (len < n) {
    const std::uint32_t next = cps[len];
    if (next < 0x100 || next == kKittyPlaceholder || codepointProps(next).width() != 2) break;
    if (grapheme_mode) {
      GraphemeBreakState state = GraphemeBreakState::none;
      if (!graphemeBreak(cps[len - 1], next, state)) break;
    }
    ++len;
  }

  Screen& screen = *active;
  Cursor& cursor = screen.cursor;
  std::size_t& c = result.printed;
  while (c < len) {
    if (cursor.pending_wrap) {
      if (auto s = printWrap(); !s) {
        result.status = s;
        return result;
      }
    }
    const std::uint16_t limit = printLimit();
    if (limit - scrolling_region.left < 2) break;
    const Cell tmpl = Cell::fromRaw(narrowTemplate(cursor));
    auto matchesTemplate = [&](const Cell& cell) {
      return cell.content_tag == ContentTag::codepoint && cell.style_id == tmpl.style_id &&
             cell.wide == Wide::narrow && !cell.hyperlink;
    };

    if (limit - cursor.x == 1) {
      // One column left: a spacer head (or a blank at a margin), then wrap.
      Cell& cell = *cursor.page_cell;
      if (!matchesTemplate(cell)) break;
      cursor.blank_to_end = false;
      if (cursor.style_id != 0) cursor.page_row->styled = 1;
      Cell written = tmpl;
      if (limit == cols) {
        written.wide = Wide::spacer_head;
        cursor.page_row->wrap = 1;
      }
      cell = written;
      last_printed = cps[c];
      if (auto s = printWrap(); !s) {
        result.status = s;
        return result;
      }
      continue;
    }

    const std::size_t pairs = std::min<std::size_t>((limit - cursor.x) / 2, len - c);
    Page& page = screen.cursorPage();
    Cell* cells = cursor.page_cell;
    std::size_t written_pairs = 0;
    for (; written_pairs < pairs; ++written_pairs) {
      Cell& head = cells[2 * written_pairs];
      Cell& tail = cells[2 * written_pairs + 1];
      if (!isPlainNarrow(head) || !isPlainNarrow(tail)) break;
      Cell head_cell = tmpl;
      head_cell.setCodepoint(cps[c + written_pairs]);
      head_cell.wide = Wide::wide;
      Cell tail_cell = tmpl;
      tail_cell.wide = Wide::spacer_tail;
      overwrite(page, head, head_cell);
      overwrite(page, tail, tail_cell);
    }
    const std::size_t m = 2 * written_pairs;
    if (m > 0) {
      const bool blank = cursor.blank_to_end;
      c += written_pairs;
      last_printed = cps[c - 1];
      stepPastRun(screen, m, limit);
      cursor.blank_to_end = blank && !cursor.pending_wrap;
    }
    if (written_pairs < pairs) break;
  }
  return result;
}

Status Terminal::printSlice(const std::uint32_t* cps, std::size_t n) {
  Screen& screen = *active;
  screen.settleCursorStyle();
  Cursor& cursor = screen.cursor;
  if (!printsInBulk()) {
    for (std::size_t i = 0; i < n; ++i) {
      if (auto s = print(cps[i]); !s) return s;
    }
    return {};
  }
  const bool clustering = mode(Mode::grapheme_clustering);
  const Charset gl = screen.charset.slot(screen.charset.gl);
  const bool narrow_only =
      gl == Charset::british || gl == Charset::dec_special || (clustering && scrolling_region.left != 0);

  std::size_t i = 0;
  while (i < n) {
    const std::uint32_t cp = cps[i];
    RunResult run;
    bool single = false;
    if (narrow_only) {
      if (isLatin1Printable(cp)) {
        run = printRun(cps + i, n - i, false, false);
      } else {
        single = true;
      }
    } else if (cp < 16 || cp == kKittyPlaceholder) {
      single = true;
    } else if (cp <= 0xFF) {
      run = printRun(cps + i, n - i, clustering, true);
    } else {
      if (clustering) {
        if (cursor.pending_wrap) {
          single = true;
        } else if (cursor.x > 0) {
          const Page& page = screen.cursorPage();
          const Cell* cells = page.getCells(cursor.page_row);
          const Cell* prev = &cells[cursor.x - 1];
          if (prev->wide == Wide::spacer_tail && cursor.x > 1) prev = &cells[cursor.x - 2];
          if (prev->hasText()) {
            GraphemeBreakState state = GraphemeBreakState::none;
            if (prev->hasGrapheme() || !graphemeBreak(prev->codepoint(), cp, state)) single = true;
          }
        }
      }
      if (!single) {
        switch (codepointProps(cp).width()) {
          case 1:
            run = printRun(cps + i, n - i, clustering, true);
            break;
          case 2:
            run = printWideRun(cps + i, n - i, clustering);
            break;
          default:
            single = true;
            break;
        }
      }
    }
    if (!run.status) return run.status;
    if (!single && run.printed > 0) {
      i += run.printed;
      continue;
    }
    if (auto s = print(cp); !s) return s;
    ++i;
  }
  return {};
}

}  // namespace vostra
