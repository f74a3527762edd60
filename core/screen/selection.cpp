/*
 * Puts a selection's two pins in order. Each pin becomes an absolute row, the rows of every
 * earlier page plus its own y, together with its column. A linear selection runs from the earlier
 * pin to the later one. For a rectangle, the top-left and bottom-right corners can mix the pins: a
 * mirrored order takes one pin's row and the other pin's column. release gives tracked pins back
 * to the page list and nulls them.
 */
#include "core/screen/selection.h"

#include <algorithm>

#include "core/screen/screen.h"

namespace vostra {

namespace {

struct Position {
  std::uint64_t row;
  std::uint16_t col;
};

// A pin's absolute row counts every row of the pages before its own.
Position positionOf(const Screen& screen, const Pin& pin) {
  std::uint64_t row = pin.y;
  for (const PageNode* node = screen.pages.first; node != nullptr && node != pin.node; node = node->next) {
    row += node->page.size.rows;
  }
  return Position{row, pin.x};
}

Pin withColumn(Pin row_pin, std::uint16_t col) {
  // Clamped so that a column taken from the other pin still fits inside this pin's page width.
  row_pin.x = std::min<std::uint16_t>(col, row_pin.node->page.size.cols - 1);
  return row_pin;
}

}  // namespace

SelectionOrder Selection::order(const Screen& screen) const {
  const Position s = positionOf(screen, start());
  const Position e = positionOf(screen, end());
  if (!rectangle) {
    // Linear selections compare by row, then by column, so two equal pins count as forward.
    if (s.row < e.row || (s.row == e.row && e.col >= s.col)) return SelectionOrder::forward;
    return SelectionOrder::reverse;
  }
  // Rectangles compare rows and columns separately. Start at row 5 col 10 and end at row 8 col 3
  // is mirrored_forward, so topLeft takes start's row with end's column 3.
  if ((e.row < s.row && e.col <= s.col) || (e.row <= s.row && e.col < s.col)) return SelectionOrder::reverse;
  if (e.row < s.row && e.col > s.col) return SelectionOrder::mirrored_reverse;
  if (e.row > s.row && e.col < s.col) return SelectionOrder::mirrored_forward;
  return SelectionOrder::forward;
}

Pin Selection::topLeft(const Screen& screen) const {
  switch (order(screen)) {
    case SelectionOrder::forward:
      return start();
    case SelectionOrder::reverse:
      return end();
    case SelectionOrder::mirrored_forward:
      return withColumn(start(), end().x);
    case SelectionOrder::mirrored_reverse:
      return withColumn(end(), start().x);
  }
  return start();
}

Pin Selection::bottomRight(const Screen& screen) const {
  switch (order(screen)) {
    case SelectionOrder::forward:
      return end();
    case SelectionOrder::reverse:
      return start();
    case SelectionOrder::mirrored_forward:
      return withColumn(end(), start().x);
    case SelectionOrder::mirrored_reverse:
      return withColumn(start(), end().x);
  }
  return end();
}

void Selection::release(PageList& pages) {
  if (tracked_start != nullptr) pages.untrackPin(tracked_start);
  if (tracked_end != nullptr) pages.untrackPin(tracked_end);
  tracked_start = nullptr;
  tracked_end = nullptr;
}

}  // namespace vostra
