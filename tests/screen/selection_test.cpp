/*
 * Checks how Selection orders its start and end pins and which corners it reports, using pins made
 * from active-area points through the page list.
 */
#include "core/screen/selection.h"

#include <gtest/gtest.h>

#include "terminal_fixture.h"

namespace vostra {
namespace {

using testing::TerminalFixture;

TEST(Selection, OrderAndCorners) {
  struct Case {
    bool rectangle;
    std::uint16_t sx, sy, ex, ey;  // active-area columns and rows
    SelectionOrder order;
    std::uint16_t tlx, tly, brx, bry;
  };
  // Linear selections order by row, then column, and report the earlier pin as top left even when
  // it has the larger column. Rectangles take the smaller and larger column and row, and pins that
  // differ in both directions give a mirrored order.
  const Case cases[] = {
      {false, 10, 5, 4, 5, SelectionOrder::reverse, 4, 5, 10, 5},
      {false, 10, 5, 10, 5, SelectionOrder::forward, 10, 5, 10, 5},
      {false, 10, 5, 0, 6, SelectionOrder::forward, 10, 5, 0, 6},
      {true, 10, 5, 20, 2, SelectionOrder::mirrored_reverse, 10, 2, 20, 5},
      {true, 20, 2, 10, 5, SelectionOrder::mirrored_forward, 10, 2, 20, 5},
      {true, 10, 5, 4, 5, SelectionOrder::reverse, 4, 5, 10, 5},
      {true, 10, 2, 10, 5, SelectionOrder::forward, 10, 2, 10, 5},
  };
  TerminalFixture f(80, 24);
  auto pin = [&](std::uint16_t x, std::uint16_t y) {
    return *f.screen().pages.pointToPin(Point{PointTag::active, x, y});
  };
  for (const Case& c : cases) {
    Selection s;
    s.start_pin = pin(c.sx, c.sy);
    s.end_pin = pin(c.ex, c.ey);
    s.rectangle = c.rectangle;
    EXPECT_EQ(s.order(f.screen()), c.order) << c.sx << "," << c.sy << " " << c.ex << "," << c.ey;
    EXPECT_TRUE(s.topLeft(f.screen()).samePosition(pin(c.tlx, c.tly)));
    EXPECT_TRUE(s.bottomRight(f.screen()).samePosition(pin(c.brx, c.bry)));
  }
}

TEST(Selection, PinsOnDifferentPagesOrderByAbsoluteRow) {
  // Row 5 of the second page comes after row 500 of the first.
  TerminalFixture f(80, 700);
  // At 80 columns the 700 rows span two pages, so row 596 has a smaller in-page y than row 500 and
  // the order must compare absolute rows.
  const PageList& pages = f.screen().pages;
  Selection s;
  s.start_pin = *pages.pointToPin(Point{PointTag::active, 0, 596});
  s.end_pin = *pages.pointToPin(Point{PointTag::active, 0, 500});
  ASSERT_NE(s.start_pin.node, s.end_pin.node);
  ASSERT_LT(s.start_pin.y, s.end_pin.y);
  EXPECT_EQ(s.order(f.screen()), SelectionOrder::reverse);
}

}  // namespace
}  // namespace vostra
