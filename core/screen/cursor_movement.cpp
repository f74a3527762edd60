// Cursor movement without writing cells: relative and absolute moves, tab
// stops, margins, the saved cursor and the cursor style.
#include <algorithm>

#include "core/screen/screen_log.h"
#include "core/screen/terminal.h"

namespace vostra {

void Terminal::cursorSetColumnInRow(std::uint16_t x) { active->cursorHorizontalAbsolute(x); }

void Terminal::cursorMoveRightInRow(std::uint16_t n) {
  cursorSetColumnInRow(static_cast<std::uint16_t>(active->cursor.x + n));
}

// Stops at the top margin when the cursor is at or below it, and otherwise at row 0; a count of 0
// moves one row. For example, top 5, y 7 and count 10 give a distance of 2.
void Terminal::cursorUp(std::uint64_t count) {
  Screen& screen = *active;
  Cursor& cursor = screen.cursor;
  cursor.pending_wrap = false;
  const std::uint16_t limit = cursor.y >= scrolling_region.top ? scrolling_region.top : 0;
  const std::uint64_t n = std::max<std::uint64_t>(count, 1);
  const auto distance = static_cast<std::uint16_t>(std::min<std::uint64_t>(n, cursor.y - limit));
  if (distance == 0) return;
  cursor.y = static_cast<std::uint16_t>(cursor.y - distance);
  screen.cursorMovePin(cursor.pin->up(distance).pin);
}

void Terminal::cursorDown(std::uint16_t count) {
  Screen& screen = *active;
  Cursor& cursor = screen.cursor;
  cursor.pending_wrap = false;
  // Below the bottom margin, the limit becomes the last screen row. For example, bottom 20, y 18
  // and count 0 move one row.
  const std::uint16_t limit = cursor.y <= scrolling_region.bottom ? static_cast<std::uint16_t>(scrolling_region.bottom - cursor.y)
                                                                  : static_cast<std::uint16_t>(rows - 1 - cursor.y);
  const std::uint16_t n = count >= 2 ? count : 1;
  const std::uint16_t distance = std::min(n, limit);
  if (distance > 0) screen.cursorDown(distance);
}

void Terminal::cursorRight(std::uint16_t count) {
  Cursor& cursor = active->cursor;
  cursor.pending_wrap = false;
  // Columns follow the same rule: the right margin bounds the move unless the cursor is already
  // past it, in which case the last column does.
  const std::uint16_t limit = cursor.x <= scrolling_region.right ? static_cast<std::uint16_t>(scrolling_region.right - cursor.x)
                                                                 : static_cast<std::uint16_t>(cols - 1 - cursor.x);
  const std::uint16_t n = count >= 2 ? count : 1;
  cursorMoveRightInRow(std::min(n, limit));
}

// Without reverse wrap, the cursor stops at column 0. With it, a move past the left bound
// continues on the previous row from the right margin. Plain reverse wrap continues only onto rows
// marked as wrapped and never above the top margin; extended wrap goes from the top margin round
// to the bottom margin.
void Terminal::cursorLeft(std::uint64_t count) {
  Screen& screen = *active;
  Cursor& cursor = screen.cursor;
  std::uint64_t n = std::max<std::uint64_t>(count, 1);
  const bool extended = mode(Mode::reverse_autowrap_extended);
  const bool reverse = mode(Mode::autowrap) && (mode(Mode::reverse_autowrap) || extended);
  if (!reverse) {
    const auto moved = static_cast<std::uint16_t>(std::min<std::uint64_t>(n, cursor.x));
    cursorSetColumnInRow(static_cast<std::uint16_t>(cursor.x - moved));
    cursor.pending_wrap = false;
    return;
  }

  const ScrollingRegion& region = scrolling_region;
  // A pending wrap absorbs one step and leaves the cursor where it is.
  if (cursor.pending_wrap) {
    cursor.pending_wrap = false;
    --n;
    if (n == 0) return;
  }
  const std::uint16_t lb = cursor.x >= region.left ? region.left : 0;
  // Plain reverse wrap at the left bound, on or above the top margin, snaps the cursor to the
  // margin corner.
  if (!extended && cursor.x == lb && cursor.y <= region.top) {
    screen.cursorAbsolute(lb, region.top);
    cursor.pending_wrap = false;
    return;
  }
  std::uint64_t room = cursor.x - lb;
  std::uint64_t moved = std::min<std::uint64_t>(n, room);
  cursorSetColumnInRow(static_cast<std::uint16_t>(cursor.x - moved));
  if (n <= room) {
    cursor.pending_wrap = false;
    return;
  }
  for (;;) {
    if (!extended) {
      if (cursor.y == region.top || cursor.y == 0) break;
      const Pin above = cursor.pin->up(1).pin;
      if (!above.row()->wrap) break;
      screen.cursorAbsolute(region.right, static_cast<std::uint16_t>(cursor.y - 1));
    } else if (cursor.y == region.top) {
      screen.cursorAbsolute(region.right, region.bottom);
    } else if (cursor.y != 0) {
      screen.cursorAbsolute(region.right, static_cast<std::uint16_t>(cursor.y - 1));
    } else {
      break;
    }
    // The wrap itself takes one step.
    n = n > moved + 1 ? n - moved - 1 : 0;
    room = cursor.x - lb;
    moved = std::min<std::uint64_t>(n, room);
    cursorSetColumnInRow(static_cast<std::uint16_t>(cursor.x - moved));
    if (n <= room) break;
  }
  cursor.pending_wrap = false;
}

// Takes a 1-based row and column, treating 0 as 1; in origin mode they are offset by the region
// and clamped to it. For example, origin mode with top 4, bottom 20 and row 3 gives min(4 + 3, 21)
// - 1 = 6, the region's third row.
void Terminal::setCursorPos(std::uint64_t row, std::uint64_t col) {
  Screen& screen = *active;
  Cursor& cursor = screen.cursor;
  const bool origin = mode(Mode::origin);
  const std::uint64_t base_x = origin ? scrolling_region.left : 0;
  const std::uint64_t base_y = origin ? scrolling_region.top : 0;
  const std::uint64_t bound_x = origin ? scrolling_region.right + 1u : cols;
  const std::uint64_t bound_y = origin ? scrolling_region.bottom + 1u : rows;
  cursor.pending_wrap = false;
  auto clamp = [](std::uint64_t base, std::uint64_t value, std::uint64_t bound) {
    const std::uint64_t v = std::min(base + std::max<std::uint64_t>(value, 1), bound);
    return static_cast<std::uint16_t>(v == 0 ? 0 : v - 1);
  };
  const std::uint16_t x = clamp(base_x, col, bound_x);
  const std::uint16_t y = clamp(base_y, row, bound_y);
  // Staying on the same row changes only the column and skips the pin walk.
  if (y == cursor.y) {
    cursorSetColumnInRow(x);
  } else {
    screen.cursorAbsolute(x, y);
  }
}

void Terminal::carriageReturn() {
  Cursor& cursor = active->cursor;
  cursor.pending_wrap = false;
  std::uint16_t x = scrolling_region.left;
  // Outside origin mode, a cursor that is already left of the margin goes to column 0 instead.
  if (!mode(Mode::origin) && cursor.x < scrolling_region.left) x = 0;
  cursorSetColumnInRow(x);
}

void Terminal::horizontalTab(std::uint16_t count) {
  Cursor& cursor = active->cursor;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint16_t start = cursor.x;
    std::uint16_t x = cursor.x;
    // Tabs never pass the right margin, and a tab that cannot move ends the remaining count.
    while (x < scrolling_region.right) {
      ++x;
      if (tabstops.get(x)) break;
    }
    if (x == start) break;
    cursorSetColumnInRow(x);
  }
}

void Terminal::horizontalTabBack(std::uint16_t count) {
  Cursor& cursor = active->cursor;
  // Back tabs stop at column 0, or at the left margin in origin mode.
  const std::uint16_t limit = mode(Mode::origin) ? scrolling_region.left : 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint16_t start = cursor.x;
    std::uint16_t x = cursor.x;
    while (x > limit) {
      --x;
      if (tabstops.get(x)) break;
    }
    if (x == start) break;
    cursorSetColumnInRow(x);
  }
}

void Terminal::tabSet() { tabstops.set(active->cursor.x); }

void Terminal::clearTabstopAtCursor() { tabstops.unset(active->cursor.x); }

void Terminal::resetTabstops() { tabstops.reset(); }

// Top values 0 and 1 both mean the first row, and a bottom of 0 means the last row. A region of
// fewer than two rows is ignored; otherwise the cursor goes home.
void Terminal::setTopAndBottomMargin(std::uint16_t top, std::uint16_t bottom) {
  const std::uint16_t t = top >= 2 ? top : 1;
  const std::uint16_t b = bottom == 0 ? rows : std::min(bottom, rows);
  if (b <= t) return;
  scrolling_region.top = static_cast<std::uint16_t>(t - 1);
  scrolling_region.bottom = static_cast<std::uint16_t>(b - 1);
  setCursorPos(1, 1);
}

void Terminal::setLeftAndRightMargin(std::uint64_t left, std::uint64_t right) {
  // Ignored unless left-right margin mode is set; otherwise it follows the same rules as the top
  // and bottom margins.
  if (!mode(Mode::left_right_margins)) return;
  const std::uint64_t l = std::max<std::uint64_t>(left, 1);
  const std::uint64_t r = right == 0 ? cols : std::min<std::uint64_t>(right, cols);
  if (l >= r) return;
  scrolling_region.left = static_cast<std::uint16_t>(l - 1);
  scrolling_region.right = static_cast<std::uint16_t>(r - 1);
  setCursorPos(1, 1);
}

// The same sequence either sets margins or saves the cursor, depending on left-right margin mode.
void Terminal::leftRightMarginOrSaveCursor() {
  if (mode(Mode::left_right_margins)) {
    setLeftAndRightMargin(0, 0);
  } else {
    saveCursor();
  }
}

void Terminal::saveCursor() {
  Screen& screen = *active;
  const Cursor& cursor = screen.cursor;
  screen.saved_cursor = SavedCursor{cursor.style,        cursor.x,           cursor.y, cursor.protected_,
                                    cursor.pending_wrap, mode(Mode::origin), screen.charset};
}

void Terminal::restoreCursor() {
  Screen& screen = *active;
  Cursor& cursor = screen.cursor;
  // With nothing saved, the defaults are restored.
  const SavedCursor saved = screen.saved_cursor.value_or(SavedCursor{});
  cursor.style = saved.style;
  if (auto s = screen.updateCursorStyle(); !s) {
    logWithError(LogLevel::warning, "terminal", "restoreCursor error updating style err=", s.error());
    cursor.style = Style{};
    (void)screen.updateCursorStyle();
  }
  screen.charset = saved.charset;
  modes.set(Mode::origin, saved.origin);
  cursor.pending_wrap = saved.pending_wrap;
  cursor.protected_ = saved.protected_;
  // Clamped to the current size, because the saved position may lie outside it.
  screen.cursorAbsolute(std::min<std::uint16_t>(saved.x, cols - 1), std::min<std::uint16_t>(saved.y, rows - 1));
}

// A value of 0 restores the configured defaults, blinking when no blink default is set. Odd values
// from 1 to 5 blink and even values are steady; anything above 6 changes nothing.
void Terminal::setCursorStyle(std::uint8_t style) {
  Cursor& cursor = active->cursor;
  switch (style) {
    case 0:
      modes.set(Mode::cursor_blink, default_cursor_blink.value_or(true));
      cursor.shape = default_cursor_shape;
      break;
    case 1:
    case 2:
      modes.set(Mode::cursor_blink, style == 1);
      cursor.shape = CursorShape::block;
      break;
    case 3:
    case 4:
      modes.set(Mode::cursor_blink, style == 3);
      cursor.shape = CursorShape::underline;
      break;
    case 5:
    case 6:
      modes.set(Mode::cursor_blink, style == 5);
      cursor.shape = CursorShape::bar;
      break;
    default:
      break;
  }
}

}  // namespace vostra
