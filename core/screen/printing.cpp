// Printing one code point: charset translation, width, grapheme clusters,
// soft wraps, insert mode, and what happens to the cells it overwrites.
#include <algorithm>

#include "core/screen/screen_log.h"
#include "core/screen/terminal.h"
#include "core/screen/unicode/codepoint_props.h"
#include "core/screen/unicode/grapheme_break.h"

namespace vostra {

namespace {

constexpr std::string_view kScope = "terminal";
constexpr std::uint32_t kVs15 = 0xFE0E;
constexpr std::uint32_t kVs16 = 0xFE0F;

// Scans every column of the row, so the row's grapheme flag is cleared only once no cell in it
// holds a cluster.
bool rowHasGrapheme(const Page& page, const Row* row) {
  const Cell* cells = page.getCells(row);
  for (std::uint16_t x = 0; x < page.size.cols; ++x) {
    if (cells[x].hasGrapheme()) return true;
  }
  return false;
}

// Like rowHasGrapheme, for the row's hyperlink flag.
bool rowHasHyperlink(const Page& page, const Row* row) {
  const Cell* cells = page.getCells(row);
  for (std::uint16_t x = 0; x < page.size.cols; ++x) {
    if (cells[x].hyperlink) return true;
  }
  return false;
}

// The final code point of the cell's cluster, or its base code point when the cluster has no
// extras; variation selectors are judged against it.
std::uint32_t lastCodepointOf(const Page& page, const Cell* cell) {
  if (cell->hasGrapheme()) {
    auto extra = page.lookupGrapheme(cell);
    if (!extra.empty()) return extra.back();
  }
  return cell->codepoint();
}

}  // namespace

// Right of the right margin printing runs to the screen edge, otherwise to the margin. With
// right=79 and cols=100, x=50 gives 80 and x=90 gives 100.
std::uint16_t Terminal::printLimit() const {
  const std::uint16_t x = active->cursor.x;
  return x <= scrolling_region.right ? static_cast<std::uint16_t>(scrolling_region.right + 1) : cols;
}

// Overwrites the cell under the cursor without moving the cursor, and undoes what the old cell
// held: its wide partner, its cluster, its style reference and its hyperlink.
void Terminal::printCell(std::uint32_t cp, Wide wide) {
  Screen& screen = *active;
  Cursor& cursor = screen.cursor;
  cursor.blank_to_end = false;
  Page& page = screen.cursorPage();
  Row* row = cursor.page_row;
  Cell* cell = cursor.page_cell;
  const Cell blank = screen.blankCell();

  // Overwriting one half of a wide pair blanks the other half, so no tail is left without its wide
  // cell or the reverse.
  if (cell->wide != wide) {
    bool fix_spacer_head = false;
    if (cell->wide == Wide::spacer_tail && cursor.x > 0) {
      page.clearCells(row, cursor.x - 1u, 1, blank);
      fix_spacer_head = true;
    } else if (cell->wide == Wide::wide && cursor.x + 1u < cols) {
      page.clearCells(row, cursor.x + 1u, 1, blank);
      fix_spacer_head = true;
    }
    // A wide character that wrapped from the row above left a spacer head
    // there; it has nothing to stand for any more.
    if (fix_spacer_head && cursor.y > 0 && cursor.x <= 1) {
      Cell* above = cursor.pin->lastCellAbove();
      if (above->wide == Wide::spacer_head) above->wide = Wide::narrow;
    }
  }
  if (cell->hasGrapheme()) {
    page.clearGrapheme(cell);
    if (!rowHasGrapheme(page, row)) row->grapheme = 0;
  }
  const StyleId old_style = static_cast<StyleId>(cell->style_id);
  // When the style is unchanged the existing reference is kept rather than released and taken
  // again.
  if (old_style != cursor.style_id && old_style != 0) page.styles.release(page.memory, old_style);
  const bool had_hyperlink = cell->hyperlink != 0;

  Cell written = Cell::init(cp);
  written.style_id = cursor.style_id;
  written.wide = wide;
  written.protected_ = cursor.protected_ ? 1 : 0;
  written.semantic_content = cursor.semantic_content;
  *cell = written;

  // The new reference is taken only after the old one went, matching the release condition above.
  if (old_style != cursor.style_id && cursor.style_id != 0) {
    page.styles.use(page.memory, cursor.style_id);
    row->styled = 1;
  }
  if (cp == kKittyPlaceholder) row->kitty_virtual_placeholder = 1;

  // A cursor hyperlink replaces the cell's; without one, a link the old cell had is dropped.
  if (cursor.hyperlink_id != 0) {
    if (auto s = screen.cursorSetHyperlink(); !s) {
      logWithError(LogLevel::warning, kScope, "error reallocating for more hyperlink space, ignoring hyperlink err=",
                   s.error());
    }
  } else if (had_hyperlink) {
    page.clearHyperlink(cell);
    cell->hyperlink = 0;
    if (!rowHasHyperlink(page, row)) row->hyperlink = 0;
  }
}

namespace {

// Moves a cursor that waits to wrap to the start of the next row, by way of
// index or, on the bottom row of a full-screen region with history, by
// adding the row at once. On failure nothing moved and the cursor still
// waits, so that the next character wraps instead of overwriting the last.
Status wrapToNextRow(Terminal& t, bool append_row) {
  Screen& screen = *t.active;
  Cursor& cursor = screen.cursor;
  // Only a wrap at the last screen column is a soft wrap; a wrap at a narrower right margin leaves
  // the row's flag alone.
  const bool wrapped = cursor.x == t.cols - 1;
  const bool had_wrap = cursor.page_row->wrap;
  // The flag is set before moving so the row left behind is the one marked; on failure its old
  // value is put back.
  if (wrapped) cursor.page_row->wrap = 1;
  const SemanticContent content = cursor.semantic_content;
  const bool clear_eol = cursor.semantic_content_clear_eol;
  if (auto s = append_row ? t.appendRow() : t.index(); !s) {
    cursor.page_row->wrap = had_wrap;
    cursor.pending_wrap = true;
    return s;
  }
  // Index keeps the column, so the cursor is sent to the left margin and the semantic content
  // carried over by hand; a prompt row that wraps continues as prompt continuation.
  if (!append_row) {
    screen.cursorHorizontalAbsolute(t.scrolling_region.left);
    cursor.semantic_content = content;
    cursor.semantic_content_clear_eol = clear_eol;
    if (content == SemanticContent::prompt) cursor.page_row->semantic_prompt = RowSemanticPrompt::prompt_continuation;
  }
  if (wrapped) cursor.page_row->wrap_continuation = 1;
  return {};
}

}  // namespace

// Rows go straight into history when feedsHistory holds; otherwise the wrap scrolls by index.
Status Terminal::printWrap() { return wrapToNextRow(*this, feedsHistory()); }

Status Terminal::wrapByIndex() { return wrapToNextRow(*this, false); }

namespace {

// The cell a zero-width or joining code point attaches to, `d` cells left of
// the cursor (one further past a spacer tail); none at the row's start.
struct Previous {
  Cell* cell = nullptr;
  std::uint16_t d = 0;
};

}  // namespace

// Resolves charset and width, tests whether cp joins the previous cluster, settles a pending wrap,
// then writes one narrow cell or a wide cell plus spacer tail and advances.
Status Terminal::print(std::uint32_t cp) {
  if (status_display == StatusDisplay::status_line) return {};
  Screen& screen = *active;
  screen.settleCursorStyle();
  Cursor& cursor = screen.cursor;
  cursor.blank_to_end = false;
  CharsetState& charsets = screen.charset;
  // A single shift applies to this one character and is cleared before anything can return.
  const std::uint8_t slot = charsets.single_shift_active ? charsets.single_shift : charsets.gl;
  charsets.single_shift_active = false;
  charsets.single_shift = 0;
  const Charset charset = charsets.slot(slot);
  const bool autowrap = mode(Mode::autowrap);
  const bool clustering = mode(Mode::grapheme_clustering);

  std::uint16_t limit = printLimit();
  unsigned width = 1;
  // Code points up to 0xFF always print as width 1 and never join a cluster.
  if (cp > 0xFF) {
    const CodepointProps props = codepointProps(cp);
    if (clustering && cursor.x > 0) {
      // Cluster test: does cp join the character before the cursor?
      std::uint16_t d = 1;
      // With autowrap and a pending wrap the cursor still sits on the last printed cell, so d=0.
      // Without autowrap the cursor stays in the last column, and a cell there with text is the
      // previous character.
      if (autowrap) {
        d = cursor.pending_wrap ? 0 : 1;
      } else if (cursor.x == limit - 1) {
        d = cursor.page_cell->hasText() ? 0 : 1;
      }
      Page& page = screen.cursorPage();
      Cell* cells = page.getCells(cursor.page_row);
      Cell* prev = &cells[cursor.x - d];
      // Past a spacer tail the character to join is the wide cell one further left.
      if (prev->wide == Wide::spacer_tail && cursor.x >= d + 1u) {
        ++d;
        prev = &cells[cursor.x - d];
      }
      if (prev->hasText()) {
        GraphemeBreakState state = GraphemeBreakState::none;
        std::uint32_t last = prev->codepoint();
        bool boundary = false;
        // The break state is replayed across the cluster's existing code points so the test of cp
        // sees the whole cluster.
        if (prev->hasGrapheme()) {
          for (std::uint32_t extra : page.lookupGrapheme(prev)) {
            graphemeBreak(last, extra, state);
            last = extra;
          }
        }
        boundary = graphemeBreak(last, cp, state);
        if (!boundary) return printJoin(cp, prev, d);
      }
    }
    width = props.width();
    if (width == 0) {
      // With clustering on, a zero-width code point that did not join the previous cluster is
      // dropped.
      if (clustering) return {};
      return printZeroWidth(cp);
    }
  }

  last_printed = cp;
  if (cursor.pending_wrap && autowrap) {
    if (auto s = printWrap(); !s) return s;
    // The wrap moved the cursor to a new row, so the limit is computed again.
    limit = printLimit();
  }
  // Insert mode shifts cells right only while the new character still fits before the edge.
  if (mode(Mode::insert) && cursor.x + width < cols) insertBlanks(width);

  const std::uint16_t last_column = static_cast<std::uint16_t>(limit - 1);
  // At the last column the cursor waits to wrap instead of moving.
  auto advance = [&] {
    if (cursor.x == last_column) {
      cursor.pending_wrap = true;
    } else {
      cursorMoveRightInRow(1);
    }
  };

  if (width == 1) {
    printCell(charsetTranslate(charset, cp), Wide::narrow);
    advance();
    return {};
  }

  // A region one column wide cannot hold a wide character, so a blank narrow cell is written in
  // its place.
  if (static_cast<std::uint16_t>(limit - scrolling_region.left) <= 1) {
    printCell(0, Wide::narrow);
    advance();
    return {};
  }
  // A wide character never starts in the last column: without autowrap it is dropped; at the
  // screen edge a spacer head marks the row as carrying on, inside a margin a blank is left.
  if (cursor.x == last_column) {
    if (!autowrap) return {};
    if (limit == cols) {
      cursor.page_row->wrap = 1;
      printCell(0, Wide::spacer_head);
    } else {
      printCell(0, Wide::narrow);
    }
    if (auto s = printWrap(); !s) return s;
    limit = printLimit();
  }
  // With cols=80 and x=78, the wide cell goes to 78, its tail to 79, and the cursor waits to wrap.
  printCell(cp, Wide::wide);
  cursorMoveRightInRow(1);
  printCell(0, Wide::spacer_tail);
  if (cursor.x == limit - 1) {
    cursor.pending_wrap = true;
  } else {
    cursorMoveRightInRow(1);
  }
  return {};
}

// Attaches a zero-width code point to the character left of the cursor when clustering is off.
Status Terminal::printZeroWidth(std::uint32_t cp) {
  Screen& screen = *active;
  Cursor& cursor = screen.cursor;
  Page& page = screen.cursorPage();
  Cell* cells = page.getCells(cursor.page_row);
  // With a pending wrap the character just printed is under the cursor.
  std::uint16_t at = cursor.x;
  if (!cursor.pending_wrap) {
    if (cursor.x == 0) {
      VOSTRA_LOG_WARNING(kScope, "zero-width character with no prior character, ignoring");
      return {};
    }
    at = static_cast<std::uint16_t>(cursor.x - 1);
  }
  if (cells[at].wide == Wide::spacer_tail && at > 0) --at;
  Cell* cell = &cells[at];
  if (!cell->hasText()) {
    VOSTRA_LOG_WARNING(kScope, "zero-width character with no prior character, ignoring");
    return {};
  }
  // Variation selectors are kept only after an extended pictographic base; otherwise they are
  // dropped.
  if ((cp == kVs15 || cp == kVs16) &&
      codepointProps(cell->codepoint()).break_class() != GraphemeBreakClass::extended_pictographic) {
    return {};
  }
  return screen.appendGrapheme(cell, cp);
}

// A joining code point extends prev's cluster; VS16 widens a narrow emoji base, VS15 narrows a
// wide one.
Status Terminal::printJoin(std::uint32_t cp, Cell* prev, std::uint16_t d) {
  Screen& screen = *active;
  Cursor& cursor = screen.cursor;
  const CodepointProps props = codepointProps(cp);
  if (cp == kVs15 || cp == kVs16) {
    const std::uint32_t last = lastCodepointOf(screen.cursorPage(), prev);
    if (!codepointProps(last).emoji_vs_base()) return {};
    if (cp == kVs16) {
      if (prev->wide == Wide::narrow) return printWiden(cp, d);
      return screen.appendGrapheme(prev, cp);
    }
    // Narrowing frees the old tail as a narrow cell and puts the cursor just after the base,
    // clamped to the last column. Base at 10 with d=2: cursor goes from 12 to 11.
    if (prev->wide == Wide::wide) {
      prev->wide = Wide::narrow;
      const std::uint16_t column = static_cast<std::uint16_t>(cursor.x - d);
      if (column + 1u < cols) (prev + 1)->wide = Wide::narrow;
      cursor.pending_wrap = false;
      const std::uint16_t last_column = static_cast<std::uint16_t>(printLimit() - 1);
      screen.cursorHorizontalAbsolute(std::min<std::uint16_t>(static_cast<std::uint16_t>(column + 1), last_column));
      Page& page = screen.cursorPage();
      return screen.appendGrapheme(page.getCells(cursor.page_row) + column, cp);
    }
    return screen.appendGrapheme(prev, cp);
  }
  // A narrow base joined by a code point that is not zero-width in a cluster widens to two cells.
  if (props.zero_width_in_cluster() || prev->wide != Wide::narrow) return screen.appendGrapheme(prev, cp);
  return printWiden(cp, d);
}

// Moves the cursor back d cells to the base and turns it into a wide cell. In the last column the
// base moves to the next row first, leaving a spacer head at the screen edge.
Status Terminal::printWiden(std::uint32_t cp, std::uint16_t d) {
  Screen& screen = *active;
  Cursor& cursor = screen.cursor;
  const bool autowrap = mode(Mode::autowrap);
  std::uint16_t limit = printLimit();
  screen.cursorHorizontalAbsolute(static_cast<std::uint16_t>(cursor.x - d));

  if (cursor.x == limit - 1) {
    if (!autowrap) return {};
    const bool edge = limit == cols;
    if (edge) cursor.page_row->wrap = 1;
    Cell* old_cell = cursor.page_cell;
    const std::uint32_t first = old_cell->codepoint();
    if (old_cell->hasGrapheme()) {
      // The wrap may scroll and the new cell may rebuild a page: follow the
      // old cell with a tracked pin.
      auto tracked = screen.pages.trackPin(*cursor.pin);
      if (!tracked) return fail(tracked.error());
      Pin* old_pin = *tracked;
      old_cell->setCodepoint(0);
      old_cell->wide = edge ? Wide::spacer_head : Wide::narrow;
      if (auto s = printWrap(); !s) {
        screen.pages.untrackPin(old_pin);
        return s;
      }
      printCell(first, Wide::wide);
      Page& old_page = old_pin->node->page;
      Cell* old_again = old_pin->cell();
      Status moved;
      if (!old_pin->garbage && old_again->hasGrapheme()) {
        // On the same page the map entry is moved to the new cell; across pages the code points
        // are appended one by one and the old cluster cleared.
        if (old_pin->node == screen.cursorNode()) {
          // One page: the cluster's entry moves to the new cell.
          const std::uint32_t old_offset = old_page.offsetOf(old_again);
          if (auto slot = old_page.grapheme_map.getEntry(old_page.memory, old_offset)) {
            const PageSlice value = old_page.grapheme_map.valuesAt(old_page.memory)[*slot];
            old_page.grapheme_map.remove(old_page.memory, *slot);
            old_page.grapheme_map.put(old_page.memory, old_page.offsetOf(cursor.page_cell), value);
            cursor.page_cell->content_tag = ContentTag::codepoint_grapheme;
            cursor.page_row->grapheme = 1;
          }
          old_again->content_tag = ContentTag::codepoint;
        } else {
          const auto extra = old_page.lookupGrapheme(old_again);
          const std::vector<std::uint32_t> copy(extra.begin(), extra.end());
          for (std::uint32_t e : copy) {
            if (moved = screen.appendGrapheme(cursor.page_cell, e); !moved) break;
          }
          old_pin->node->page.clearGrapheme(old_pin->cell());
        }
        Page& page = old_pin->node->page;
        if (!rowHasGrapheme(page, old_pin->row())) old_pin->row()->grapheme = 0;
      }
      screen.pages.untrackPin(old_pin);
      // A failed append is reported only after the pin has been released.
      if (!moved) return moved;
    } else {
      printCell(0, edge ? Wide::spacer_head : Wide::narrow);
      if (auto s = printWrap(); !s) return s;
      printCell(first, Wide::wide);
    }
    limit = printLimit();
  } else {
    cursor.page_cell->wide = Wide::wide;
  }

  cursorMoveRightInRow(1);
  printCell(0, Wide::spacer_tail);
  // Taken after the tail is written, since that write may change where the row's cells are.
  Cell* wide_cell = screen.cursorPage().getCells(cursor.page_row) + (cursor.x - 1);
  if (cursor.x == limit - 1) {
    cursor.pending_wrap = true;
  } else {
    cursorMoveRightInRow(1);
  }
  // cp joins the cluster of the widened cell.
  return screen.appendGrapheme(wide_cell, cp);
}

}  // namespace vostra
