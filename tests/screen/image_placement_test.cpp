// Kitty placements pinned inside a scrolling region follow the region's
// rows; a scroll of the whole screen carries them with their rows.
#include <gtest/gtest.h>

#include "terminal_fixture.h"

namespace vostra {
namespace {

using testing::TerminalFixture;

Pin* place(TerminalFixture& f, std::uint16_t x, std::uint32_t y, std::uint32_t rows) {
  Screen& screen = f.screen();
  Pin* pin = *screen.pages.trackPin(*screen.pages.pointToPin(Point{PointTag::active, x, y}));
  screen.images.placements.push_back(ImageStorage::Placement{1, static_cast<std::uint32_t>(screen.images.placements.size()),
                                                             pin, 2, rows});
  return pin;
}

std::optional<std::uint32_t> rowOf(TerminalFixture& f, std::uint32_t placement_id) {
  for (const auto& p : f.screen().images.placements) {
    if (p.placement_id == placement_id) return f.screen().pages.pinToPoint(PointTag::active, *p.pin)->y;
  }
  return std::nullopt;
}

TEST(ImagePlacements, ScrollInsideARegion) {
  TerminalFixture f(20, 12);
  f.screen().images.images.push_back(ImageStorage::Image{1, {}});
  place(f, 0, 4, 1);   // 0: inside, moves up
  place(f, 0, 2, 1);   // 1: top row of the region, scrolls out
  place(f, 0, 10, 1);  // 2: below the region, stays
  place(f, 0, 3, 3);   // 3: rows 3-5, wholly inside, moves to 2-4
  f.t.setTopAndBottomMargin(3, 8);  // rows 2..7
  ASSERT_TRUE(f.t.scrollUp(1));
  EXPECT_EQ(rowOf(f, 0), 3u);
  EXPECT_EQ(rowOf(f, 1), std::nullopt);
  EXPECT_EQ(rowOf(f, 2), 10u);
  EXPECT_EQ(rowOf(f, 3), 2u);
  f.t.scrollDown(6);
  EXPECT_EQ(rowOf(f, 0), std::nullopt);  // pushed out at the bottom
  EXPECT_EQ(rowOf(f, 2), 10u);
  f.expectValid();
  f.t.eraseDisplay(EraseDisplayMode::complete, false);
  EXPECT_TRUE(f.screen().images.placements.empty());
  EXPECT_TRUE(f.screen().images.images.empty());
  f.expectValid();
}

TEST(ImagePlacements, FullScreenScrollCarriesThemWithTheirRows) {
  TerminalFixture f(20, 5);
  Pin* pin = place(f, 3, 2, 1);
  f.t.setCursorPos(5, 1);
  ASSERT_TRUE(f.t.index());
  EXPECT_EQ(f.screen().pages.pinToPoint(PointTag::active, *pin)->y, 1u);
  f.expectValid();
}

}  // namespace
}  // namespace vostra
