// Moving rows: line feeds, reverse index, SU and SD, IL and DL, and the
// screen's scroll step under them. Everything stays inside the scrolling
// region; full-width moves swap or rotate 64-bit row words, moves between
// left and right margins move cells.
#include <algorithm>

#include "core/screen/screen_log.h"
#include "core/screen/terminal.h"

namespace vostra {

namespace {

// Fills the cursor's row with background-only cells of the cursor's
// background, when its style has one.
void fillCursorRowBackground(Screen& screen) {
  const Cursor& cursor = screen.cursor;
  // A pen with style_id 0 and style_pending unset has no style to paint. Neither does a pen
  // without a background colour, so only a coloured background is spread across the row.
  if ((cursor.style_id == 0 && !cursor.style_pending) || cursor.style.bg_color.tag == StyleColor::Tag::none) return;
  Page& page = screen.cursorPage();
  page.clearCells(screen.cursor.page_row, 0, page.size.cols, screen.blankCell());
}

// Puts placement pins back at their screen positions after rows moved.
void releasePlacements(std::optional<PlacementPinList>& list) {
  // An empty optional means no placements were adjusted, so there is nothing to put back.
  if (list) ImageStorage::releasePlacementPins(*list);
}

}  // namespace

// Gives the cursor a blank row below it by growing the page list by one row. If the cursor is
// above the screen's last row, the new row is moved under it. If it is on the last row and history
// is kept, the cursor follows onto the grown row. Without history, rows are cleared or erased
// instead. A grow error returns before the background fill.
Status Screen::cursorDownScroll() {
  if (cursor.y + 1u < pages.rows) {
    auto grown = pages.grow();
    if (!grown) return fail(grown.error());
    PageNode* node = cursorNode();
    if (*grown == nullptr && node == pages.last) {
      // The new blank row is this page's last: rotate it under the cursor.
      pages.renumber(node);
      // Rotates the rows from y + 1 to the page end down by one, so the appended row lands at y +
      // 1. For example, cursor at row 10 of a 24-row page: rows 11 to 22 become 12 to 23.
      node->page.rotateRowsDown(cursor.pin->y + 1u, node->page.size.rows);
      Pin below = *cursor.pin;
      below.y = static_cast<std::uint16_t>(below.y + 1);
      cursorMovePin(below);
      Row* row = cursor.page_row;
      node->page.clearCells(row, 0, node->page.size.cols, blankCell());
      row->clearFlags();
      cursorRefreshCache();
    } else {
      // Otherwise the cursor just steps down one row, told whether grow allocated a new page.
      cursorMoveDown(*grown != nullptr);
    }
  } else if (!no_scrollback) {
    auto grown = pages.grow();
    if (!grown) return fail(grown.error());
    PageNode* last = pages.last;
    // The grown row is the last row of the last page, and the cursor takes it at its current
    // column.
    cursorMovePin(Pin{last, static_cast<std::uint16_t>(last->page.size.rows - 1), cursor.x, false});
  } else if (pages.rows == 1) {
    // A one-row screen without history only has its single row cleared in place, with no blank
    // cell passed, unlike the other paths.
    Page& page = cursorPage();
    page.clearCells(cursor.page_row, 0, page.size.cols);
    cursor.page_row->clearFlags();
  } else {
    // The erase is bounded by pages.rows - 1 and fills with empty cells. Rows move under the
    // cursor, so its cache must be refreshed.
    pages.eraseRowBounded(*cursor.pin, pages.rows - 1u, Cell::empty());
    cursorRefreshCache();
  }
  // Every successful path ends by painting the pen's background across the cursor's new row.
  fillCursorRowBackground(*this);
  return {};
}

// Adjusts image placements for a one-row scroll before the rows move and releases them afterwards,
// even when the scroll fails.
Status Terminal::scrollWithPlacements() {
  auto placements = ImageStorage::adjustPlacementsForScroll(*this, -1, false);
  auto s = active->cursorDownScroll();
  releasePlacements(placements);
  return s;
}

// The same bracket for a region that cannot feed history. Here the erase is bounded by
// region.bottom - region.top and fills with the pen's blank cell.
void Terminal::eraseRowWithPlacements() {
  Screen& screen = *active;
  auto placements = ImageStorage::adjustPlacementsForScroll(*this, -1, true);
  screen.pages.eraseRowBounded(*screen.cursor.pin, scrolling_region.bottom - scrolling_region.top,
                               screen.blankCell());
  screen.cursorRefreshCache();
  releasePlacements(placements);
}

// IND. The cases are tried in order. Outside the region vertically, the cursor moves down but
// stops at the screen's last row. Above the bottom margin, it moves down. On the bottom margin but
// outside the left and right margins, nothing moves. With partial margins, scrollUp moves cells. A
// full-width region starting at row 0, with history or only one row tall, scrolls through
// cursorDownScroll. Otherwise the region's rows are erased and shifted.
Status Terminal::index() {
  Screen& screen = *active;
  Cursor& cursor = screen.cursor;
  const ScrollingRegion& region = scrolling_region;
  cursor.pending_wrap = false;
  Status result;
  if (cursor.y < region.top || cursor.y > region.bottom) {
    if (cursor.y + 1u < rows) screen.cursorDown(1);
  } else if (cursor.y < region.bottom) {
    screen.cursorDown(1);
  } else if (cursor.x < region.left || cursor.x > region.right) {
    // Outside the left and right margins nothing moves.
  } else if (region.left != 0 || region.right != cols - 1) {
    result = scrollUp(1);
  } else if (region.top == 0 && (!screen.no_scrollback || region.bottom == 0)) {
    result = screen.images.hasPlacements() ? scrollWithPlacements() : screen.cursorDownScroll();
  } else if (screen.images.hasPlacements()) {
    eraseRowWithPlacements();
  } else {
    screen.pages.eraseRowBounded(*cursor.pin, region.bottom - region.top, screen.blankCell());
    screen.cursorRefreshCache();
  }

  // The cursor's row is now a new line. If semantic content is not output, a pending clear_eol
  // returns it to output; otherwise the row is marked as a prompt continuation.
  if (cursor.semantic_content != SemanticContent::output) {
    if (cursor.semantic_content_clear_eol) {
      cursor.semantic_content = SemanticContent::output;
      cursor.semantic_content_clear_eol = false;
    } else {
      cursor.page_row->semantic_prompt = RowSemanticPrompt::prompt_continuation;
    }
  }
  return result;
}

// Appends a row at the end of the page list and puts the cursor on it at column 0, ignoring any
// scrolling region. pending_wrap is cleared only after grow succeeds, so a failure leaves the
// cursor untouched.
Status Terminal::appendRow() {
  Screen& screen = *active;
  Cursor& cursor = screen.cursor;
  PageList& pages = screen.pages;
  auto grown = pages.grow();
  if (!grown) return fail(grown.error());
  cursor.pending_wrap = false;
  PageNode* last = pages.last;
  const auto y = static_cast<std::uint16_t>(last->page.size.rows - 1);
  if (*grown == nullptr && cursor.pin->node == last) {
    // The new row is the next one of the cursor's page.
    cursor.pin->y = y;
    cursor.pin->x = 0;
    cursor.x = 0;
    cursor.page_row = last->page.getRow(y);
    cursor.page_cell = last->page.getCells(cursor.page_row);
  } else {
    cursor.x = 0;
    screen.cursorMovePin(Pin{last, y, 0, false});
  }
  fillCursorRowBackground(screen);
  cursor.blank_to_end = true;
  return {};
}

// CR LF. When the screen does not feed history, this is CR followed by IND. Otherwise a row is
// appended. appendRow already sets column 0 on success, so carriageReturn only runs after a
// failure.
Status Terminal::carriageReturnLineFeed() {
  if (!feedsHistory()) {
    carriageReturn();
    return index();
  }
  const Status s = appendRow();
  if (!s) carriageReturn();
  return s;
}

// RI. Only a cursor on the top margin and between the left and right margins scrolls the region
// down one row; anywhere else the cursor just moves up.
void Terminal::reverseIndex() {
  const Cursor& cursor = active->cursor;
  if (cursor.y == scrolling_region.top && cursor.x >= scrolling_region.left && cursor.x <= scrolling_region.right) {
    scrollDown(1);
  } else {
    cursorUp(1);
  }
}

// SU. Scrolls the region up by count rows, then puts the cursor and its pending wrap back exactly
// where they were.
Status Terminal::scrollUp(std::uint64_t count) {
  Screen& screen = *active;
  Cursor& cursor = screen.cursor;
  const ScrollingRegion region = scrolling_region;
  const std::uint16_t x = cursor.x;
  const std::uint16_t y = cursor.y;
  const bool pending_wrap = cursor.pending_wrap;
  // Rows can go to history only when the region starts at row 0 and spans every column, and
  // history is kept or the region reaches the screen's last row.
  const bool history = region.top == 0 && region.left == 0 && region.right == cols - 1 &&
                       (!screen.no_scrollback || region.bottom == rows - 1);
  std::optional<PlacementPinList> placements;
  if (screen.images.hasPlacements()) {
    // Placements move by at most the region's height: count 100 in a region from row 2 to 11 gives
    // a delta of -10.
    const auto delta = static_cast<std::int64_t>(std::min<std::uint64_t>(count, region.bottom - region.top + 1u));
    placements = ImageStorage::adjustPlacementsForScroll(*this, -delta, !history);
  }
  if (history) {
    screen.cursorAbsolute(0, region.bottom);
    // Each call from the bottom margin scrolls one row, and the count is capped at bottom + 1:
    // count 100 with bottom 23 makes 24 calls.
    const std::uint64_t times = std::min<std::uint64_t>(count, region.bottom + 1u);
    for (std::uint64_t i = 0; i < times; ++i) {
      // On failure, placements, cursor and pending wrap are restored just as on success before the
      // error is returned.
      if (auto s = screen.cursorDownScroll(); !s) {
        releasePlacements(placements);
        screen.cursorAbsolute(x, y);
        cursor.pending_wrap = pending_wrap;
        return s;
      }
    }
  } else {
    // Without history, SU is DL run from the region's top-left corner.
    screen.cursorAbsolute(region.left, region.top);
    deleteLines(count);
  }
  releasePlacements(placements);
  screen.cursorAbsolute(x, y);
  cursor.pending_wrap = pending_wrap;
  return {};
}

// SD. Runs IL at the region's top-left corner, moves placements down by at most the region's
// height, then restores the cursor and its pending wrap.
void Terminal::scrollDown(std::uint64_t count) {
  Screen& screen = *active;
  Cursor& cursor = screen.cursor;
  const std::uint16_t x = cursor.x;
  const std::uint16_t y = cursor.y;
  const bool pending_wrap = cursor.pending_wrap;
  std::optional<PlacementPinList> placements;
  if (screen.images.hasPlacements()) {
    const auto delta = static_cast<std::int64_t>(
        std::min<std::uint64_t>(count, scrolling_region.bottom - scrolling_region.top + 1u));
    placements = ImageStorage::adjustPlacementsForScroll(*this, delta, true);
  }
  screen.cursorAbsolute(scrolling_region.left, scrolling_region.top);
  insertLines(count);
  releasePlacements(placements);
  screen.cursorAbsolute(x, y);
  cursor.pending_wrap = pending_wrap;
}

// Keeps any wide character from straddling the left or right margin, since a move between margins
// would carry only one of its halves.
void Terminal::splitWideAtMargins(Page& page, Row* row) {
  Cell* cells = page.getCells(row);
  const std::uint16_t last = static_cast<std::uint16_t>(page.size.cols - 1);
  const std::uint16_t left = scrolling_region.left;
  const std::uint16_t right = scrolling_region.right;
  // With the right margin on the screen's last column, or a left margin of 0 or 1, a spacer_head
  // in the page's last column becomes narrow.
  if (right == cols - 1 || left <= 1) {
    if (cells[last].wide == Wide::spacer_head) cells[last].wide = Wide::narrow;
  }
  // A wide character cut by a margin keeps its style but loses its text.
  auto cut = [&](Cell& head) {
    if (head.hasGrapheme()) {
      page.clearGrapheme(&head);
      bool any = false;
      // The row's grapheme field is reset only once no cell in the row still has a grapheme.
      for (std::uint16_t x = 0; x <= last && !any; ++x) any = cells[x].hasGrapheme();
      if (!any) row->grapheme = 0;
    }
    head.content_tag = ContentTag::codepoint;
    head.setCodepoint(0);
    head.wide = Wide::narrow;
  };
  // A spacer_tail on the left margin has its head at left - 1, outside. For example, left 5 with a
  // wide character in cells 4 and 5 cuts cell 4 and makes cell 5 narrow.
  if (left > 0 && left <= last && cells[left].wide == Wide::spacer_tail) {
    cut(cells[left - 1]);
    cells[left].wide = Wide::narrow;
  }
  // A wide head on the right margin has its tail at right + 1, outside, so the head is cut and the
  // tail made narrow.
  if (right < last && cells[right].wide == Wide::wide) {
    cut(cells[right]);
    cells[right + 1].wide = Wide::narrow;
  }
}

// Moves the cells of row S into row D between the margins (IL and DL).
static void moveRowBetweenMargins(Terminal& t, Pin& d, const Pin& s, bool full) {
  Screen& screen = *t.active;
  const ScrollingRegion& region = t.scrolling_region;
  Page& dst_page = d.node->page;
  Row* dst_row = d.row();
  Page& src_page = s.node->page;
  Row* src_row = s.row();
  // Both rows are split first, so the moved span starts and ends on whole cells.
  t.splitWideAtMargins(dst_page, dst_row);
  t.splitWideAtMargins(src_page, src_row);
  // Margins 2 to 9 give a width of 8 cells.
  const std::size_t width = region.right - region.left + 1u;
  // A full-width move clears the wrap flags of both rows. It then swaps the two Row records within
  // one page, or clones the whole source row across pages.
  if (full) {
    dst_row->wrap = 0;
    dst_row->wrap_continuation = 0;
    src_row->wrap = 0;
    src_row->wrap_continuation = 0;
    if (d.node == s.node) {
      std::swap(*dst_row, *src_row);
    } else {
      screen.cloneRowWithCapacity(d.node, d.y, src_page, src_row, 0, dst_page.size.cols);
    }
  } else if (d.node == s.node) {
    dst_page.moveCells(src_row, region.left, dst_row, region.left, width);
  } else {
    screen.cloneRowWithCapacity(d.node, d.y, src_page, src_row, region.left, region.left + width);
  }
}

static void clearRowBetweenMargins(Terminal& t, const Pin& d, bool full) {
  Screen& screen = *t.active;
  const ScrollingRegion& region = t.scrolling_region;
  Page& page = d.node->page;
  Row* row = d.row();
  t.splitWideAtMargins(page, row);
  page.clearCells(row, region.left, region.right - region.left + 1u, screen.blankCell());
  // Row flags are reset only when the cleared span was the full row width.
  if (full) row->clearFlags();
}

// The rows from the cursor down to the region's bottom that inserting or
// deleting lines works on; none when the cursor is outside the region.
static std::uint64_t rowsFromCursorInRegion(const Cursor& cursor, const ScrollingRegion& region) {
  // Example: region rows 5 to 20 with the cursor at row 15 gives 6 rows; a cursor outside the left
  // or right margin gives none.
  if (cursor.y < region.top || cursor.y > region.bottom || cursor.x < region.left || cursor.x > region.right) {
    return 0;
  }
  return region.bottom - cursor.y + 1u;
}

// IL. Pushes the rows from the cursor to the bottom margin down by count, dropping rows pushed
// past the margin and blanking the freed rows at the cursor. The walk runs bottom-up, so each
// source row is read before it is overwritten.
void Terminal::insertLines(std::uint64_t count) {
  Screen& screen = *active;
  Cursor& cursor = screen.cursor;
  const ScrollingRegion& region = scrolling_region;
  const std::uint64_t height = rowsFromCursorInRegion(cursor, region);
  if (count == 0 || height == 0) return;
  const bool full = region.left == 0 && region.right >= cols - 1;
  const std::uint64_t n = std::min(count, height);

  // The destination starts on the bottom margin and is tracked by the page list, so it moves with
  // the page edits below; a tracking failure panics.
  auto tracked = screen.pages.trackPin(cursor.pin->down(region.bottom - cursor.y).pin);
  if (!tracked) {
    logWithError(LogLevel::error, "terminal", "insertLines trackPin error err=", tracked.error());
    screenPanic("insertLines trackPin OOM");
  }
  Pin* d = *tracked;
  // For full-width moves, each page from the cursor's through the destination's is renumbered
  // first, stopping at the end of the list.
  if (full) {
    for (PageNode* node = cursor.pin->node;; node = node->next) {
      screen.pages.renumber(node);
      if (node == d->node || node->next == nullptr) break;
    }
  }
  // i counts down from height. With height 6 and n 2, offsets 5 to 2 receive rows 3 to 0, and
  // offsets 1 and 0 are blanked.
  for (std::uint64_t i = height; i >= 1; --i) {
    if (i > n) {
      const Pin s = d->up(n).pin;
      moveRowBetweenMargins(*this, *d, s, full);
    } else {
      clearRowBetweenMargins(*this, *d, full);
    }
    // The pin is not stepped after the last visit, so it never leaves the cursor's row.
    if (i > 1) *d = d->up(1).pin;
  }
  screen.pages.untrackPin(d);
  // Both IL and DL end with the cursor at the left margin of its row and no pending wrap.
  screen.cursorAbsolute(region.left, cursor.y);
  cursor.pending_wrap = false;
}

// DL. Pulls the rows below the cursor up by count within the region and blanks the rows freed at
// the bottom margin. The walk runs top-down, so each source row is read before it is overwritten.
void Terminal::deleteLines(std::uint64_t count) {
  Screen& screen = *active;
  Cursor& cursor = screen.cursor;
  const ScrollingRegion& region = scrolling_region;
  const std::uint64_t height = rowsFromCursorInRegion(cursor, region);
  if (count == 0 || height == 0) return;
  const bool full = region.left == 0 && region.right >= cols - 1;
  const std::uint64_t n = std::min(count, height);

  auto tracked = screen.pages.trackPin(*cursor.pin);
  if (!tracked) {
    logWithError(LogLevel::error, "terminal", "deleteLines trackPin error err=", tracked.error());
    screenPanic("deleteLines trackPin OOM");
  }
  Pin* d = *tracked;
  if (full) {
    // Renumbering stops early if the bottom margin cannot be reached from the cursor's pin.
    const Pin::Moved bottom = cursor.pin->down(region.bottom - cursor.y);
    for (PageNode* node = cursor.pin->node;; node = node->next) {
      screen.pages.renumber(node);
      if (!bottom.ok() || node == bottom.pin.node || node->next == nullptr) break;
    }
  }
  const std::uint64_t visits = std::max<std::uint64_t>(height, 1);
  for (std::uint64_t i = 0; i < visits; ++i) {
    // With height 6 and n 2, offsets 0 to 3 receive rows 2 to 5, and offsets 4 and 5 are blanked.
    if (i < height - n) {
      const Pin s = d->down(n).pin;
      moveRowBetweenMargins(*this, *d, s, full);
    } else {
      clearRowBetweenMargins(*this, *d, full);
    }
    if (i + 1 < visits) *d = d->down(1).pin;
  }
  screen.pages.untrackPin(d);
  screen.cursorAbsolute(region.left, cursor.y);
  cursor.pending_wrap = false;
}

}  // namespace vostra
