// Placements under scrolling, erasing and the delete selectors, through
// real sequences. Placements are given c and r, so their size in cells does
// not depend on a pixel size.
#include <gtest/gtest.h>

#include <set>

#include "tests/support/graphics_terminal.h"
#include "tests/support/bytes.h"

namespace vostra::testing {
namespace {

// A is a short alias for apc, so each command below is written as its body alone, starting with G.
std::string A(std::string_view body) { return apc(body); }

// An rgb image of 1 x height pixels.
std::string image(std::uint32_t id, std::uint32_t height = 1, std::string_view extra = "") {
  // q=2 keeps every transmission silent, and f=24 with s=1 takes three bytes per pixel row, so a
  // height of 3 sends 9 zero bytes before base64; extra is appended after the id and must start
  // with a comma.
  return A("Ga=t,q=2,f=24,s=1,v=" + std::to_string(height) + ",i=" + std::to_string(id) + std::string(extra) + ";" +
           base64(std::string(std::size_t{height} * 3, '\0')));
}

// A placement of image i with id p at (row, col), 1-based, that keeps the
// cursor where it was.
std::string place(std::uint32_t i, std::uint32_t p, int row, int col, std::string_view size = "c=1,r=1",
                  std::string_view extra = "") {
  // The cursor move comes first so the placement lands at (row, col), and C=1 keeps the cursor
  // there afterwards; c and r fix the size in cells, and extra is appended directly, so it needs
  // its own leading comma.
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H" +
         A("Ga=p,q=2,C=1,i=" + std::to_string(i) + ",p=" + std::to_string(p) + "," + std::string(size) +
           std::string(extra));
}

// An image with number I and no id: the lowest free id is chosen.
std::string numbered(std::uint32_t number) {
  // The payload AAAA is one rgb pixel; sending the same number twice, as numbered(7) does below,
  // stores two images that share it.
  return A("Ga=t,q=2,f=24,s=1,v=1,I=" + std::to_string(number) + ";AAAA");
}

// Names read image_id:clientId, for example "3:2" for placement p=2 of image 3; a set drops order,
// so the tests check only which placements remain.
std::set<std::string> placementNames(GraphicsTerminal& t) {
  std::set<std::string> names;
  for (const auto& [key, placement] : t.storage().placements) {
    names.insert(std::to_string(key.image_id) + ":" + std::to_string(key.clientId()));
  }
  return names;
}

std::set<std::uint32_t> imageIds(GraphicsTerminal& t) {
  std::set<std::uint32_t> ids;
  for (const auto& [id, image] : t.storage().images) ids.insert(id);
  return ids;
}

TEST(PlacementsUnderScrolling, AFullScreenScrollCarriesAPinIntoTheHistory) {
  GraphicsTerminal t;
  // The cursor sits on the last row, so each of the 30 line feeds scrolls the whole screen by one
  // line and carries row 3 into the history.
  t.send(image(1) + place(1, 1, 3, 4) + "\x1b[24;1H" + std::string(30, '\n'));
  const Placement* kept = t.placement(1, 1);
  ASSERT_NE(kept, nullptr);
  EXPECT_FALSE(t.placementRow(1, 1));
  // In screen coordinates the pin still reads y 2, x 3, the 0-based form of row 3, column 4, even
  // though placementRow no longer gives it a row.
  auto point = t.terminal.active->pages.pinToPoint(PointTag::screen, *kept->pin);
  ASSERT_TRUE(point);
  EXPECT_EQ(point->y, 2u);
  EXPECT_EQ(point->x, 3u);
  EXPECT_EQ(kept->rows, 1u);
}

TEST(PlacementsUnderScrolling, APlacementWhoseRowIsDroppedGoesAtTheNextDisplay) {
  // The smallest history: the placement's page is recycled or dropped as
  // the output scrolls past it.
  GraphicsTerminal t(graphicsOptions(80, 24, {}, 1));
  t.send(image(1) + place(1, 1, 1, 1) + "\x1b[24;1H");
  for (int i = 0; i < 2000; ++i) t.send("line\r\n");
  // The placement survives the scrolling itself even after its row is gone; it is removed only by
  // the next display, as the following lines check.
  ASSERT_NE(t.placement(1, 1), nullptr);
  t.send(place(1, 2, 1, 1));
  EXPECT_EQ(t.placement(1, 1), nullptr);
  EXPECT_NE(t.placement(1, 2), nullptr);
  EXPECT_EQ(storageProblem(t.terminal, *t.terminal.active), "");
}

TEST(PlacementsUnderScrolling, ARegionScrollCropsMovesAndDeletes) {
  struct Case {
    const char* name;
    std::string setup;   // after the region (rows 3 to 10, 1-based) is set
    std::string scroll;
    std::optional<std::uint32_t> row;  // of placement 1:1, none: deleted
    // The crop after the scroll, in the image's pixels (one pixel per row here): source_y and
    // source_height stay 0 where nothing was cut, and rows is the height in cells.
    std::uint32_t source_y, source_height, rows;
  };
  const std::string region = "\x1b[3;10r";
  // Rows in the table are 0-based. For "top row cut", a 3-row placement at the region's top loses
  // one row to SU: source_y 1, source_height 2, rows 2. For "bottom half pushed out", rows 5 to 8
  // move down 4 to rows 9 to 12, and only rows 9 and 10 stay inside the region.
  const Case cases[] = {
      {"top row cut", image(1, 3) + place(1, 1, 3, 1, "c=2,r=3"), "\x1b[S", 2, 1, 2, 2},
      {"moved out at the top", image(1) + place(1, 1, 3, 1), "\x1b[S", std::nullopt, 0, 0, 0},
      {"moved up inside", image(1) + place(1, 1, 6, 1), "\x1b[2S", 3, 0, 0, 1},
      {"above the region, reaching in", image(1, 4) + place(1, 1, 1, 1, "c=1,r=4"), "\x1b[S", 0, 0, 0, 4},
      {"below the region", image(1) + place(1, 1, 12, 1), "\x1b[S", 11, 0, 0, 1},
      {"bottom half pushed out", image(1, 4) + place(1, 1, 5, 1, "c=1,r=4"), "\x1b[4T", 8, 0, 2, 2},
      {"pushed out at the bottom", image(1) + place(1, 1, 10, 1), "\x1b[T", std::nullopt, 0, 0, 0},
      {"line feed at the region's bottom", image(1) + place(1, 1, 5, 1), "\x1b[10;1H\n", 3, 0, 0, 1},
      {"reverse index at the region's top", image(1) + place(1, 1, 5, 1), "\x1b[3;1H\x1bM", 5, 0, 0, 1},
  };
  for (const Case& c : cases) {
    // Each case runs twice, once as a whole string and once one byte at a time, so the result
    // cannot depend on how the stream is split.
    for (bool bytewise : {false, true}) {
      GraphicsTerminal t;
      t.send(region + c.setup + c.scroll, bytewise);
      EXPECT_EQ(t.placementRow(1, 1), c.row) << c.name;
      // The crop fields are checked only for a placement that survives the scroll.
      if (const Placement* p = t.placement(1, 1); p != nullptr && c.row) {
        EXPECT_EQ(p->source_y, c.source_y) << c.name;
        EXPECT_EQ(p->source_height, c.source_height) << c.name;
        EXPECT_EQ(p->rows, c.rows) << c.name;
      }
      EXPECT_EQ(storageProblem(t.terminal, *t.terminal.active), "") << c.name;
      EXPECT_TRUE(t.terminal.verify()) << c.name;
    }
  }
}

TEST(PlacementsUnderScrolling, ErasingTheDisplayTakesWhatReachesTheScreen) {
  GraphicsTerminal t;
  t.send(image(1) + image(2, 5) + image(3) + image(4));
  // 2:1 starts in the history and reaches the screen; 1:1 lies wholly in
  // the history; 4:1 is virtual; image 3 was never shown.
  t.send(place(1, 1, 1, 1) + place(2, 1, 2, 1, "c=1,r=5") + A("Ga=p,q=2,U=1,i=4,p=1") + "\x1b[24;1H\n\n\n");
  ASSERT_FALSE(t.placementRow(2, 1));
  t.send("\x1b[2J");
  EXPECT_EQ(placementNames(t), (std::set<std::string>{"1:1", "4:1"}));
  // Images 2 and 3 go because no placement of theirs remains, including image 3, which was never
  // placed.
  EXPECT_EQ(imageIds(t), (std::set<std::uint32_t>{1, 4}));
  EXPECT_EQ(storageProblem(t.terminal, *t.terminal.active), "");
}

TEST(PlacementsUnderScrolling, FullResetAndTheAlternateScreenKeepTheirOwnStorage) {
  GraphicsTerminal t;
  // The starting count lets the last check show that a full reset gives back every pin its
  // placements held.
  const std::size_t pins = t.terminal.active->pages.countTrackedPins();
  // Entering the alternate screen with 1049h switches to a separate storage, so image 1 is not
  // seen there and image 2 is not seen after 1049l.
  t.send(image(1) + place(1, 1, 1, 1) + "\x1b[?1049h" + image(2) + place(2, 1, 1, 1));
  EXPECT_EQ(imageIds(t), (std::set<std::uint32_t>{2}));
  EXPECT_EQ(t.storage().limit, kGraphicsLimit);
  t.send("\x1b[?1049l");
  EXPECT_EQ(imageIds(t), (std::set<std::uint32_t>{1}));
  // ESC c empties the storage, marks it dirty and resets the generation, but keeps the limit.
  t.send("\x1b" "c");
  EXPECT_TRUE(t.storage().images.empty());
  EXPECT_TRUE(t.storage().placements.empty());
  EXPECT_TRUE(t.storage().dirty);
  EXPECT_EQ(t.storage().generation, 0u);
  EXPECT_EQ(t.storage().limit, kGraphicsLimit);
  EXPECT_EQ(t.terminal.active->pages.countTrackedPins(), pins);
}

TEST(KittyDelete, Selectors) {
  // Images 1 to 4; placements named image:p.
  const std::string base = image(1) + image(2) + image(3) + numbered(7) + numbered(7) +
                           place(1, 1, 1, 1, "c=2,r=2") +         // cells (1..2, 1..2)
                           place(1, 2, 11, 5, "c=1,r=3") +        // rows 11..13, column 5
                           place(2, 1, 1, 2, "c=1,r=1", ",z=-1") +  // cell (2, 1)
                           A("Ga=p,q=2,U=1,i=2,p=2") +            // virtual
                           place(3, 1, 4, 10, "c=1,r=1") + A("Ga=p,q=2,i=3,p=2,P=1,Q=1") +  // relative to 1:1
                           place(4, 1, 20, 20) + place(5, 1, 21, 21);
  const std::set<std::string> all = {"1:1", "1:2", "2:1", "2:2", "3:1", "3:2", "4:1", "5:1"};
  auto without = [&](std::set<std::string> gone) {
    std::set<std::string> left;
    for (const auto& name : all) {
      if (!gone.contains(name)) left.insert(name);
    }
    return left;
  };
  const std::set<std::uint32_t> every = {1, 2, 3, 4, 5};
  struct Case {
    std::string command;
    std::set<std::string> placements;
    std::set<std::uint32_t> images;
    std::string log;
  };
  // Lowercase selectors keep images and uppercase ones also drop images left without placements:
  // d=A keeps only image 2 because its virtual 2:2 survives d=a. Likewise d=r,x=4,y=3 is an empty
  // range and takes nothing.
  const Case cases[] = {
      {"d=a", {"2:2"}, every, ""},
      {"d=A", {"2:2"}, {2}, ""},
      {"d=i,i=1,p=9", all, every, ""},
      {"d=I,i=1,p=9", all, every, ""},
      {"d=i,i=1", without({"1:1", "1:2", "3:2"}), every, ""},
      {"d=I,i=1", without({"1:1", "1:2", "3:2"}), {2, 3, 4, 5}, ""},
      {"d=I,i=2", without({"2:1", "2:2"}), {1, 3, 4, 5}, ""},
      {"d=N,I=7", without({"5:1"}), {1, 2, 3, 4}, ""},
      {"d=N", all, every, ""},
      {"d=p,x=0,y=3", all, every, "warning(kitty_gfx): delete intersect cell coords must be at least 1"},
      {"d=p,x=2,y=1", without({"1:1", "2:1", "3:2"}), every, ""},
      {"d=Q,x=2,y=1,z=-1", without({"2:1"}), every, ""},
      {"d=r,x=3,y=3", without({"3:1", "3:2"}), every, ""},
      {"d=R,x=3,y=3", without({"3:1", "3:2"}), {1, 2, 4, 5}, ""},
      {"d=r,x=4,y=3", all, every, ""},
      {"d=r", all, every, ""},
      {"d=x,x=5", without({"1:2"}), every, ""},
      {"d=x", all, every, "warning(kitty_gfx): delete column must be greater than zero"},
      {"d=y,y=11", without({"1:2"}), every, ""},
      {"d=y,y=13", without({"1:2"}), every, ""},
      {"d=y,y=14", all, every, ""},
      {"d=y", all, every, "warning(kitty_gfx): delete row must be greater than zero"},
      {"d=z,z=0", {"2:1", "2:2"}, every, ""},
      {"d=Z,z=-1", without({"2:1"}), every, ""},
      {"d=c", without({"5:1"}), every, ""},  // the cursor stands on 5:1
      {"d=F,i=3", without({"3:1", "3:2"}), {1, 2, 4, 5}, ""},
      {"d=f,i=3", all, every, ""},
      {"d=f", all, every, "warning(kitty_gfx): delete animation frames requires image id or number"},
      {"d=f,i=9", all, every, "warning(kitty_gfx): delete animation frames for unknown image id=9 number=0"},
  };
  for (const Case& c : cases) {
    for (bool bytewise : {false, true}) {
      GraphicsTerminal t;
      t.send(base + "\x1b[21;21H");
      ASSERT_EQ(placementNames(t), all);
      t.log.clear();
      // No delete here writes a reply; only the first log line is compared, and malformed
      // selectors only log.
      EXPECT_EQ(t.send(A("Ga=d," + c.command), bytewise), "") << c.command;
      EXPECT_EQ(placementNames(t), c.placements) << c.command;
      EXPECT_EQ(imageIds(t), c.images) << c.command;
      EXPECT_EQ(t.log.empty() ? "" : t.log.front(), c.log) << c.command;
      EXPECT_EQ(storageProblem(t.terminal, *t.terminal.active), "") << c.command;
    }
  }
}

TEST(KittyDelete, ColumnAndRowReachTheHistory) {
  GraphicsTerminal t(graphicsOptions(10, 5));
  // The placement covers rows 1 to 3 and columns 3 to 4; two line feeds from row 5 leave only its
  // last row on screen, as row 1, which is what d=y,y=1 hits.
  t.send(image(1) + place(1, 1, 1, 3, "c=2,r=3") + "\x1b[5;1H\n\n");
  ASSERT_FALSE(t.placementRow(1, 1));
  t.send(A("Ga=d,d=y,y=1"));
  EXPECT_EQ(placementNames(t).size(), 0u);
  // Six line feeds push all three rows into the history, yet d=x,x=4 still takes the placement.
  t.send(place(1, 1, 1, 3, "c=2,r=3") + "\x1b[5;1H\n\n\n\n\n\n");
  t.send(A("Ga=d,d=x,x=4"));
  EXPECT_EQ(placementNames(t).size(), 0u);
}

}  // namespace
}  // namespace vostra::testing
