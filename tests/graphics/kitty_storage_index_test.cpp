// The caps and choices the storage's indexes serve, each through real
// sequences: the cap on pinned placements, the lowest free id for numbered
// images, and a region scroll from the top of the screen, which looks at
// every pinned placement on the screen and must leave those outside the
// region where they are.
#include <gtest/gtest.h>

#include "tests/support/graphics_terminal.h"

namespace vostra::testing {
namespace {

const std::string kPixel = "f=24,s=1,v=1;AAAA";

TEST(PinnedPlacementCap, PastItAPinnedPlacementAnswersOutOfMemory) {
  GraphicsTerminal t;
  t.send(apc("Ga=t,q=2,i=1," + kPixel) + "\x1b[5;5H");
  std::string fill = apc("Ga=p,q=2,i=1,p=7,c=1,r=1,C=1");
  for (std::size_t i = 1; i < ImageStorage::kMaxPinnedPlacements; ++i) fill += apc("Ga=p,q=2,i=1,c=1,r=1,C=1");
  t.send(fill);
  ASSERT_EQ(t.storage().pinned.size(), ImageStorage::kMaxPinnedPlacements);
  EXPECT_EQ(t.send(apc("Ga=p,i=1,c=1,r=1,C=1")), apc("Gi=1;ENOMEM: out of memory"));
  // The refused placement's pin was given back: the cursor's, the
  // viewport's and one per placement stay.
  EXPECT_EQ(t.terminal.active->pages.countTrackedPins(), ImageStorage::kMaxPinnedPlacements + 2);
  // Replacing a pinned placement, and placements without a pin, still work.
  EXPECT_EQ(t.send(apc("Ga=p,i=1,p=7,c=1,r=1,C=1")), apc("Gi=1,p=7;OK"));
  EXPECT_EQ(t.send(apc("Ga=p,i=1,p=8,U=1")), apc("Gi=1,p=8;OK"));
  EXPECT_EQ(t.send(apc("Ga=p,i=1,p=9,P=1,Q=7")), apc("Gi=1,p=9;OK"));
  // Nor may a placement without a pin become one.
  EXPECT_EQ(t.send(apc("Ga=p,i=1,p=8,c=1,r=1,C=1")), apc("Gi=1,p=8;ENOMEM: out of memory"));
  EXPECT_EQ(t.storage().placements.at(PlacementKey::explicitId(8, 1)).location, PlacementLocation::virtual_);
  // One gone makes room for one.
  t.send(apc("Ga=d,d=i,i=1,p=7"));
  EXPECT_EQ(t.send(apc("Ga=p,i=1,p=8,c=1,r=1,C=1")), apc("Gi=1,p=8;OK"));
  EXPECT_EQ(t.storage().pinned.size(), ImageStorage::kMaxPinnedPlacements);
  EXPECT_EQ(storageProblem(t.terminal, *t.terminal.active), "");
}

TEST(NumberedImages, TakeTheLowestFreeIdWhateverWasFreedOrTakenBefore) {
  struct Case {
    const char* name;
    std::string setup;
    std::uint32_t id;  // of the next image with a number and no id
  };
  auto numbered = [](int n) {
    std::string bytes;
    for (int i = 0; i < n; ++i) bytes += apc("Ga=t,q=2,I=4," + kPixel);
    return bytes;
  };
  auto withId = [](std::uint32_t id) { return apc("Ga=t,q=2,i=" + std::to_string(id) + "," + kPixel); };
  auto remove = [](std::uint32_t id) { return apc("Ga=d,d=I,i=" + std::to_string(id)); };
  const Case cases[] = {
      {"empty", "", 1},
      {"after three", numbered(3), 4},
      {"a hole", numbered(3) + remove(2), 2},
      {"the lower of two holes", numbered(5) + remove(4) + remove(2), 2},
      {"a hole filled by an id", numbered(3) + remove(2) + withId(2), 4},
      {"ids above taken", withId(2) + withId(3) + numbered(1), 4},
      {"an id far above", withId(9) + numbered(2), 3},
      {"all freed", numbered(4) + apc("Ga=d,d=A") + remove(1) + remove(2) + remove(3) + remove(4), 1},
      {"after a full reset", numbered(3) + "\x1b" "c", 1},
  };
  for (const Case& c : cases) {
    GraphicsTerminal t;
    t.send(c.setup);
    EXPECT_EQ(t.send(apc("Ga=t,I=4," + kPixel)), apc("Gi=" + std::to_string(c.id) + ",I=4;OK")) << c.name;
    EXPECT_EQ(storageProblem(t.terminal, *t.terminal.active), "") << c.name;
  }
}

TEST(FreeIds, KeepNoTraceOfImagesThatAreGone) {
  // A player sends every frame as a new image under an id that counts up
  // and deletes the one before: what records the ids in use must stay in
  // proportion to the images stored now, whichever of them are kept.
  GraphicsTerminal t;
  t.send(apc("Ga=t,q=2,i=1," + kPixel));
  for (std::uint32_t id = 2; id <= 1'000; ++id) {
    t.send(apc("Ga=t,q=2,i=" + std::to_string(id) + "," + kPixel));
    // Keep id 1 and every hundredth image, so that gaps lie between them.
    if ((id - 1) % 100 != 0) t.send(apc("Ga=d,d=I,i=" + std::to_string(id)));
    ASSERT_LE(t.storage().stored_id_runs.size(), t.storage().images.size()) << id;
  }
  EXPECT_EQ(t.storage().images.size(), 10u);
  EXPECT_EQ(t.send(apc("Ga=t,I=4," + kPixel)), apc("Gi=2,I=4;OK"));
  EXPECT_EQ(storageProblem(t.terminal, *t.terminal.active), "");
}

TEST(PlacementsUnderScrolling, ARegionFromTheTopMovesOnlyWhatItScrolls) {
  // With history, a line fed at the bottom of a region that starts at the
  // top sends the region's top row into the history: what lies in the
  // region moves up, what lies below it stays, what left the region goes,
  // and a placement already in the history is left alone.
  GraphicsTerminal t;
  std::string setup = apc("Ga=t,q=2,i=1," + kPixel);
  auto place = [](int p, int row) {
    return "\x1b[" + std::to_string(row) + ";3H" + apc("Ga=p,q=2,i=1,c=1,r=1,C=1,p=" + std::to_string(p));
  };
  setup += place(1, 2) + "\x1b[24;1H\n\n\n\n";  // 1 lies in the history
  setup += place(2, 1) + place(3, 10) + place(4, 20) + place(5, 22) + place(6, 24);
  t.send(setup);
  ASSERT_FALSE(t.placementRow(1, 1));
  t.send("\x1b[1;20r\x1b[20;1H\n\x1b[r");
  EXPECT_FALSE(t.placement(1, 2));
  EXPECT_EQ(t.placementRow(1, 3), 8u);
  EXPECT_EQ(t.placementRow(1, 4), 18u);
  EXPECT_EQ(t.placementRow(1, 5), 21u);
  EXPECT_EQ(t.placementRow(1, 6), 23u);
  ASSERT_NE(t.placement(1, 1), nullptr);
  EXPECT_FALSE(t.placementRow(1, 1));
  for (int p : {3, 4, 5, 6}) EXPECT_EQ(t.placement(1, p)->pin->x, 2u) << p;
  EXPECT_EQ(storageProblem(t.terminal, *t.terminal.active), "");
  EXPECT_TRUE(t.terminal.verify());
}

}  // namespace
}  // namespace vostra::testing
