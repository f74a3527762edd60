// Erasing and character editing: ED, EL, ECH, DCH and ICH, with character
// protection and the wide characters a boundary would cut in half.
#include <algorithm>

#include "core/screen/screen_log.h"
#include "core/screen/terminal.h"

namespace vostra {

namespace {

// Swaps two cells of one row, moving their cluster and hyperlink entries
// with them so that each entry stays attached to exactly one cell.
void swapCells(Page& page, Cell* a, Cell* b) {
  // Keys are cell offsets within page memory, so swapping cell contents means re-keying any
  // grapheme or hyperlink entry. A cell swapped with itself needs nothing.
  if (a == b) return;
  const std::uint32_t key_a = page.offsetOf(a);
  const std::uint32_t key_b = page.offsetOf(b);
  auto swapEntries = [&](auto& map) {
    auto slot_a = map.getEntry(page.memory, key_a);
    auto slot_b = map.getEntry(page.memory, key_b);
    // When both cells have entries, exchanging the values keeps both keys. When only one has an
    // entry, it moves to the other cell's key.
    if (slot_a && slot_b) {
      auto* values = map.valuesAt(page.memory);
      std::swap(values[*slot_a], values[*slot_b]);
    } else if (slot_a) {
      const auto value = map.valuesAt(page.memory)[*slot_a];
      map.remove(page.memory, *slot_a);
      map.put(page.memory, key_b, value);
    } else if (slot_b) {
      const auto value = map.valuesAt(page.memory)[*slot_b];
      map.remove(page.memory, *slot_b);
      map.put(page.memory, key_a, value);
    }
  };
  // A map is searched only when a cell's flag says it has an entry; std::swap then carries the
  // flags along with the contents.
  if (a->hasGrapheme() || b->hasGrapheme()) swapEntries(page.grapheme_map);
  if (a->hyperlink || b->hyperlink) swapEntries(page.hyperlink_map);
  std::swap(*a, *b);
}

}  // namespace

void Screen::clearCellsProtected(Page& page, Row* row, std::size_t x, std::size_t n, bool keep_protected) {
  if (!keep_protected) {
    page.clearCells(row, x, n, blankCell());
    return;
  }
  const Cell* cells = page.getCells(row);
  // Clears each run of unprotected cells between protected ones. Example: six cells from x with
  // only x+2 protected clear [x, x+2) and [x+3, x+6).
  std::size_t end = x + n;
  std::size_t start = x;
  while (start < end) {
    while (start < end && cells[start].protected_) ++start;
    std::size_t run_end = start;
    while (run_end < end && !cells[run_end].protected_) ++run_end;
    if (run_end > start) page.clearCells(row, start, run_end - start, blankCell());
    start = run_end;
  }
}

void Screen::clearRows(Point top_left, std::optional<Point> bottom_right, bool protected_) {
  const std::optional<Pin> start = pages.pointToPin(top_left);
  if (!start) return;
  // Without a bottom-right point, the clear runs to the bottom of the area named by top_left's
  // tag. A point that does not resolve clears nothing.
  std::optional<Pin> end = bottom_right ? pages.pointToPin(*bottom_right) : pages.getBottomRight(top_left.tag);
  if (!end) return;
  PageIterator it = PageIterator::downTo(*start, *end);
  while (auto chunk = it.next()) {
    Page& page = chunk->node->page;
    for (std::uint16_t y = chunk->start; y < chunk->end; ++y) {
      Row* row = page.getRow(y);
      if (protected_) {
        clearCellsProtected(page, row, 0, page.size.cols, true);
      } else {
        page.clearCells(row, 0, page.size.cols, blankCell());
        // Only the unprotected clear also resets the row flags, wrap state included.
        row->clearFlags();
      }
    }
  }
}

void Screen::cursorResetWrap() {
  cursor.pending_wrap = false;
  Row* row = cursor.page_row;
  if (!row->wrap) return;
  row->wrap = 0;
  const Page& page = cursorPage();
  // Unwrapping this row also removes the continuation mark from the next row. That is row 0 of the
  // next page when this is the page's last row.
  if (cursor.pin->y + 1u < page.size.rows) {
    page.getRow(cursor.pin->y + 1u)->wrap_continuation = 0;
  } else if (PageNode* next = cursorNode()->next) {
    next->page.getRow(0)->wrap_continuation = 0;
  }
  Cell* last = page.getCells(row) + (page.size.cols - 1);
  // A spacer_head in the last cell only holds the place of a wide character moved to the next row,
  // so it is cleared once the row no longer wraps.
  if (last->wide == Wide::spacer_head) cursorPage().clearCells(row, page.size.cols - 1u, 1, blankCell());
}

void Screen::clearWideBoundary(std::uint16_t column) {
  Page& page = cursorPage();
  Row* row = cursor.page_row;
  Cell* cells = page.getCells(row);
  const std::uint16_t cols = page.size.cols;
  // A boundary past the last column can only split a wide character that wrapped, whose
  // spacer_head sits in the last cell of a wrapped row.
  if (column >= cols) {
    if (row->wrap && cells[cols - 1].wide == Wide::spacer_head) page.clearCells(row, cols - 1u, 1, blankCell());
    return;
  }
  if (column <= 1) {
    // The row above may lie in the history or on the previous page.
    if (row->wrap_continuation && cells[0].wide == Wide::wide) {
      const Pin::Moved above = cursor.pin->up(1);
      if (above.ok()) {
        Page& above_page = above.pin.node->page;
        Row* above_row = above.pin.row();
        Cell* last = above_page.getCells(above_row) + (above_page.size.cols - 1);
        if (last->wide == Wide::spacer_head) above_page.clearCells(above_row, above_page.size.cols - 1u, 1, blankCell());
      }
    }
    if (column == 0) return;
  }
  // A wide character just left of the boundary is cleared with its tail. Example: column 5 with a
  // wide cell at 4 clears cells 4 and 5.
  if (cells[column - 1].wide == Wide::wide) page.clearCells(row, column - 1u, 2, blankCell());
}

void Terminal::eraseDisplay(EraseDisplayMode mode_, bool protected_) {
  Screen& screen = *active;
  Cursor& cursor = screen.cursor;
  // Under ISO protection every erase keeps protected cells; otherwise only a protected_ request
  // does.
  const bool keep = protected_ || screen.protected_mode == ProtectedMode::iso;
  switch (mode_) {
    case EraseDisplayMode::below:
      eraseLine(EraseLineMode::right, protected_);
      if (cursor.y + 1u < rows) {
        screen.clearRows(Point{PointTag::active, 0, cursor.y + 1u}, std::nullopt, keep);
      }
      return;
    case EraseDisplayMode::above:
      eraseLine(EraseLineMode::left, protected_);
      if (cursor.y > 0) {
        screen.clearRows(Point{PointTag::active, 0, 0}, Point{PointTag::active, 0, cursor.y - 1u}, keep);
      }
      return;
    case EraseDisplayMode::complete: {
      if (active_key == ScreenKey::primary) {
        const std::optional<Pin> bottom = screen.pages.getBottomRight(PointTag::active);
        // When the last active row carries a semantic prompt, the contents scroll into history
        // before the clear, and the cursor goes back to its old screen position.
        if (bottom && bottom->row()->semantic_prompt != RowSemanticPrompt::none) {
          const std::uint16_t x = cursor.x;
          const std::uint16_t y = cursor.y;
          if (screen.pages.scrollClear()) {
            // The cursor's row went into history with the content; the
            // cursor itself stays where it was on the screen.
            screen.cursorReload();
            screen.cursorAbsolute(x, y);
          }
        }
      }
      screen.clearRows(Point{PointTag::active, 0, 0}, std::nullopt, keep);
      cursor.pending_wrap = false;
      screen.images.deleteVisiblePlacements(*this);
      return;
    }
    case EraseDisplayMode::scrollback:
      screen.pages.eraseHistory();
      // The cursor's cached state is reloaded after history changes.
      screen.cursorReload();
      return;
    case EraseDisplayMode::scroll_complete:
    default: {
      const std::uint16_t x = cursor.x;
      const std::uint16_t y = cursor.y;
      if (auto s = screen.pages.scrollClear(); !s) {
        logWithError(LogLevel::warning, "terminal", "scroll clear failed, doing a normal clear err=", s.error());
        // If scrolling fails, the display is cleared in place instead.
        eraseDisplay(EraseDisplayMode::complete, protected_);
        return;
      }
      screen.cursorReload();
      screen.cursorAbsolute(x, y);
      cursor.pending_wrap = false;
      screen.images.deleteVisiblePlacements(*this);
      return;
    }
  }
}

void Terminal::eraseLine(EraseLineMode mode_, bool protected_) {
  Screen& screen = *active;
  Cursor& cursor = screen.cursor;
  std::size_t start = 0;
  std::size_t end = cols;
  switch (mode_) {
    case EraseLineMode::right:
      start = cursor.x;
      // When the cursor is on a wide character's tail, the erase starts one cell left so the head
      // goes too.
      if (cursor.x > 0 && cursor.page_cell->wide == Wide::spacer_tail) --start;
      screen.cursorResetWrap();
      break;
    case EraseLineMode::left:
      end = cursor.x + 1u;
      // Erasing left includes the cursor cell and, when it is wide, its tail; the min below keeps
      // end within cols.
      if (cursor.page_cell->wide == Wide::wide) ++end;
      break;
    case EraseLineMode::complete:
    default:
      screen.cursorResetWrap();
      break;
  }
  end = std::min<std::size_t>(end, cols);
  cursor.pending_wrap = false;
  const bool keep = protected_ || screen.protected_mode == ProtectedMode::iso;
  screen.clearCellsProtected(screen.cursorPage(), cursor.page_row, start, end - start, keep);
}

void Terminal::eraseChars(std::uint64_t count) {
  Screen& screen = *active;
  Cursor& cursor = screen.cursor;
  const std::uint64_t n = std::max<std::uint64_t>(count, 1);
  // d is the count (at least 1), capped at the cells from the cursor to the edge, plus one when
  // the last erased cell is wide so its tail goes too. Example: x=10, count 3, cols 80 and a wide
  // cell at 12 give d = 4.
  const std::uint64_t room = cols - cursor.x;
  std::uint64_t d = room;
  if (n < room) {
    d = n;
    if (screen.cursorPage().getCells(cursor.page_row)[cursor.x + n - 1].wide == Wide::wide) ++d;
  }
  screen.clearWideBoundary(cursor.x);
  screen.clearWideBoundary(static_cast<std::uint16_t>(cursor.x + d));
  screen.cursorResetWrap();
  // Protected cells are kept only under ISO protection mode.
  screen.clearCellsProtected(screen.cursorPage(), cursor.page_row, cursor.x, d,
                             screen.protected_mode == ProtectedMode::iso);
}

void Terminal::deleteChars(std::uint64_t count) {
  Screen& screen = *active;
  Cursor& cursor = screen.cursor;
  const ScrollingRegion& region = scrolling_region;
  if (count == 0) return;
  // Nothing is deleted when the cursor is outside the left and right margins.
  if (cursor.x < region.left || cursor.x > region.right) return;
  screen.clearWideBoundary(cursor.x);
  const std::uint64_t room = region.right - cursor.x + 1u;
  const std::uint64_t m = std::min(count, room);
  // Wide characters are unsplit at the three places the shift cuts: the cursor, cursor+m, and just
  // past the right margin.
  screen.clearWideBoundary(static_cast<std::uint16_t>(cursor.x + m));
  screen.clearWideBoundary(static_cast<std::uint16_t>(region.right + 1u));
  Page& page = screen.cursorPage();
  Cell* cells = page.getCells(cursor.page_row);
  if (m < room) {
    // Cells shift left by swapping, so cluster and hyperlink entries move with them. Example: x=2,
    // right 9, count 3 give room 8 and m 3; cells 5..9 move to 2..6, and 7..9 are blanked.
    for (std::uint64_t p = cursor.x; p + m <= region.right; ++p) swapCells(page, &cells[p], &cells[p + m]);
    page.clearCells(cursor.page_row, region.right + 1u - m, m, screen.blankCell());
  } else {
    page.clearCells(cursor.page_row, cursor.x, m, screen.blankCell());
  }
  screen.cursorResetWrap();
}

void Terminal::insertBlanks(std::uint64_t count) {
  Screen& screen = *active;
  Cursor& cursor = screen.cursor;
  const ScrollingRegion& region = scrolling_region;
  cursor.pending_wrap = false;
  if (cursor.x < region.left || cursor.x > region.right) return;
  Page& page = screen.cursorPage();
  Row* row = cursor.page_row;
  Cell* cells = page.getCells(row);
  const Cell blank = screen.blankCell();
  // When the cursor is on a wide tail, the whole wide character is cleared.
  if (cells[cursor.x].wide == Wide::spacer_tail && cursor.x > 0) page.clearCells(row, cursor.x - 1u, 2, blank);
  // A wide character at the right margin is cleared with its tail, or alone when the margin is the
  // last column.
  if (cells[region.right].wide == Wide::wide) {
    page.clearCells(row, region.right, region.right + 1u < cols ? 2 : 1, blank);
  }
  const std::uint64_t room = region.right - cursor.x + 1u;
  const std::uint64_t m = std::min(count, room);
  if (m < room) {
    const std::uint64_t edge = region.right - m;
    // edge is the last cell that still fits after the shift. A wide character there would lose its
    // tail past the margin, so it is cleared.
    if (cells[edge].wide == Wide::wide) page.clearCells(row, edge, 2, blank);
    // The loop runs from right to left so no cell is overwritten before it moves. Example: x=2,
    // right 9, count 3 give edge 6; cells 2..6 move to 5..9, and 2..4 are blanked.
    for (std::uint64_t p = edge + 1; p-- > cursor.x;) swapCells(page, &cells[p], &cells[p + m]);
  }
  // A count of 0 makes m 0, so each swap above is of a cell with itself and this clears nothing.
  page.clearCells(row, cursor.x, m, blank);
}

}  // namespace vostra
