// The tracked-pin set against a model: random tracks and untracks (of
// tracked pins, of pins given back and of strangers) while the set and its
// index grow, and page-list edits that must still move every tracked pin.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/page/page_list.h"

namespace vostra {
namespace {

struct TrackedList {
  PageList list;
  explicit TrackedList(Allocator allocator = cAllocator()) {
    list = PageList::init(allocator, 80, 24, std::nullopt, std::nullopt).value();
  }
  ~TrackedList() { list.deinit(); }
  void expectValid() {
    std::string why;
    ASSERT_TRUE(list.verify(&why)) << why;
  }
  // A pin on an active row whose first cell holds `mark`.
  Pin* markedPin(std::uint32_t row, std::uint32_t mark) {
    Pin at = *list.pointToPin({PointTag::active, 0, row});
    *at.cell() = Cell::init(mark);
    return *list.trackPin(at);
  }
};

TEST(TrackedPinSet, AgreesWithAModelWhileItGrowsAndShrinks) {
  TrackedList t;
  std::mt19937 rng(7);
  std::vector<Pin*> tracked;
  std::vector<Pin*> given_back;
  for (int step = 0; step < 20'000; ++step) {
    const unsigned what = rng() % 10;
    // Mostly tracking at first, mostly untracking later, so the set grows
    // past a few thousand and empties again.
    if (what < (step < 10'000 ? 7u : 3u) || tracked.empty()) {
      const auto y = static_cast<std::uint16_t>(rng() % 24);
      tracked.push_back(*t.list.trackPin(Pin{t.list.first, y, static_cast<std::uint16_t>(rng() % 80)}));
      std::erase(given_back, tracked.back());
    } else if (what < 9) {
      const std::size_t i = rng() % tracked.size();
      t.list.untrackPin(tracked[i]);
      given_back.push_back(tracked[i]);
      tracked[i] = tracked.back();
      tracked.pop_back();
    } else if (!given_back.empty()) {
      // A pin given back before is no longer tracked: nothing happens.
      t.list.untrackPin(given_back[rng() % given_back.size()]);
    }
    Pin stranger;
    t.list.untrackPin(&stranger);
    ASSERT_EQ(t.list.countTrackedPins(), tracked.size() + 1) << "step " << step;
    if (step % 997 == 0) {
      for (Pin* p : tracked) ASSERT_TRUE(t.list.isTracked(p)) << "step " << step;
      for (Pin* p : given_back) ASSERT_FALSE(t.list.isTracked(p)) << "step " << step;
      ASSERT_FALSE(t.list.isTracked(&stranger));
      t.expectValid();
    }
  }
  t.expectValid();
}

TEST(TrackedPinSet, EditsMoveEveryPinLeftAfterUntracking) {
  TrackedList t;
  std::vector<Pin*> kept;
  std::vector<std::uint32_t> marks;
  for (std::uint32_t i = 0; i < 3'000; ++i) {
    const std::uint32_t row = 2 + i % 22;
    Pin* pin = t.markedPin(row, 'A' + row);
    if (i % 3 == 0) {
      t.list.untrackPin(pin);
    } else {
      kept.push_back(pin);
      marks.push_back('A' + row);
    }
  }
  auto expectMarks = [&](const char* after) {
    for (std::size_t i = 0; i < kept.size(); ++i) {
      ASSERT_EQ(kept[i]->cell()->codepoint(), marks[i]) << "pin " << i << " after " << after;
    }
  };
  // Row 1 goes, rows 2 to 23 move up one: each pin goes with its row.
  Pin cursor = *t.list.pointToPin({PointTag::active, 0, 23});
  t.list.eraseRowBounded(cursor, 22);
  expectMarks("erasing a row");
  // The page is laid out anew: each pin names the new node.
  ASSERT_TRUE(t.list.adjustCapacity(t.list.first, CapacityAdjustment::grow(CapacityAdjustment::Dimension::styles)));
  expectMarks("a capacity change");
  t.expectValid();
}

TEST(TrackedPinSet, FailingToGrowTheIndexGivesThePinBack) {
  FailingAllocator screen{cAllocator()};
  TrackedList t(screen.allocator());
  ASSERT_TRUE(t.list.trackPin(Pin{t.list.first, 0, 0}).has_value());  // the set holds 2
  // The new array is had, the new index is not.
  screen.fail_at = screen.allocations + 1;
  screen.fail_once = true;
  EXPECT_EQ(t.list.trackPin(Pin{t.list.first, 1, 0}).error(), Error::OutOfMemory);
  EXPECT_EQ(t.list.countTrackedPins(), 2u);
  t.expectValid();
  Pin* later = *t.list.trackPin(Pin{t.list.first, 2, 0});
  EXPECT_TRUE(t.list.isTracked(later));
  t.expectValid();
}

}  // namespace
}  // namespace vostra
