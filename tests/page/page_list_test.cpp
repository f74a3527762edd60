/*
 * Checks the page list's layout and row movement. It covers how screens are laid out on pages of
 * 591 rows, and how pins and points convert and move across page boundaries. It also covers how
 * the page iterator splits ranges into per-page chunks, and how reset, the page pool and the
 * tracked-pin set handle memory. ListFixture builds each list with the C allocator and frees it on
 * destruction, and expectValid runs the list's verify with its reason attached. FailingAllocator
 * supplies the allocation failures.
 */
#include <gtest/gtest.h>

#include "core/page/page_list.h"

namespace vostra {
namespace {

struct ListFixture {
  PageList list;
  ListFixture(std::uint16_t cols, std::uint16_t rows, std::optional<std::uint64_t> max_bytes = std::nullopt) {
    list = PageList::init(cAllocator(), cols, rows, max_bytes, std::nullopt).value();
  }
  ~ListFixture() { list.deinit(); }
  void expectValid() {
    std::string why;
    EXPECT_TRUE(list.verify(&why)) << why;
  }
};

TEST(PageListInit, EightyByTwentyFourIsOneStandardPage) {
  ListFixture f(80, 24);
  PageList& l = f.list;
  ASSERT_EQ(l.first, l.last);
  EXPECT_EQ(l.first->page.capacity.rows, 591);
  EXPECT_EQ(l.first->page.size.rows, 24);
  EXPECT_EQ(l.total_rows, 24u);
  EXPECT_EQ(l.page_bytes_in_use, 409600u);
  EXPECT_EQ(l.page_pool.free_len, 3u);
  EXPECT_EQ(l.countTrackedPins(), 1u);
  // 819,200 is twice the 409,600 bytes of the one page in use.
  EXPECT_EQ(l.limits.min_max_bytes, 819200u);
  EXPECT_EQ(l.limits.rows_per_standard_page, 591u);
  f.expectValid();
}

TEST(PageListInit, TallScreensSpanPages) {
  ListFixture f(80, 1000);
  PageList& l = f.list;
  ASSERT_NE(l.first, l.last);
  EXPECT_EQ(l.first->page.size.rows, 591);
  EXPECT_EQ(l.last->page.size.rows, 409);
  // 1,000 rows split as 591 + 409; the minimum limit is three times 409,600 bytes.
  EXPECT_EQ(l.limits.min_max_bytes, 1228800u);
  f.expectValid();
}

TEST(PageListInit, EveryFailingAllocationGivesOutOfMemoryAndLeaksNothing) {
  // Screen allocations and page allocations fail in turn; the sanitizer
  // reports anything that was not given back.
  for (std::size_t n = 0; n < 12; ++n) {
    // For n from 0 to 11, the nth allocation fails. When n exceeds the allocations init makes,
    // init succeeds and the list is torn down instead.
    FailingAllocator screen{cAllocator(), n};
    auto r = PageList::init(screen.allocator(), 80, 1000, std::nullopt, std::nullopt);
    if (r) {
      r->deinit();
    } else {
      EXPECT_EQ(r.error(), Error::OutOfMemory);
    }
    // The same sweep, with the page allocator failing and the screen allocator working.
    FailingAllocator pages{taggedPageAllocator(), n};
    auto p = PageList::init(cAllocator(), 80, 1000, std::nullopt, std::nullopt, pages.allocator());
    if (p) {
      p->deinit();
    } else {
      EXPECT_EQ(p.error(), Error::OutOfMemory);
    }
  }
}

TEST(PagePool, FifthBlockGrowsTheFreeArray) {
  ListFixture f(80, 24);
  auto& pool = f.list.page_pool;
  std::vector<void*> taken;
  // Init took one of the four blocks; the fifth block is the first new one.
  for (int i = 0; i < 3; ++i) taken.push_back(*pool.create());
  EXPECT_EQ(pool.free_cap, 4u);
  taken.push_back(*pool.create());
  // On that create the free array grows from 4 to 23 slots.
  EXPECT_EQ(pool.free_cap, 23u);
  EXPECT_EQ(pool.created, 5u);
  for (void* t : taken) pool.push(t);
}

TEST(PageListReset, FreshPagesAtTheSameSizeAndPoolsTrimmedToThem) {
  ListFixture f(80, 24);
  PageList& l = f.list;
  for (int i = 0; i < 1500; ++i) ASSERT_TRUE(l.grow().has_value());
  ASSERT_EQ(l.total_rows, 1524u);
  Pin* kept = *l.trackPin(Pin{l.last, 3, 7});
  Pin* other = *l.trackPin(Pin{l.first, 5, 2});
  const std::uint64_t serial_before = l.serial_counter;

  // Only the passed pin and the viewport pin stay live. The other pin is also moved to the
  // top-left but marked garbage.
  ASSERT_TRUE(l.reset(kept).has_value());
  ASSERT_EQ(l.first, l.last);
  EXPECT_EQ(l.total_rows, 24u);
  EXPECT_EQ(l.first->page.size.rows, 24);
  EXPECT_EQ(l.page_bytes_in_use, 409600u);
  // One page is needed: the pools keep no more than that.
  EXPECT_EQ(l.page_pool.created, 1u);
  EXPECT_EQ(l.node_pool.created, 1u);
  // The fresh page takes the serial the counter held before reset.
  EXPECT_EQ(l.first->serial, serial_before);
  for (Pin* p : {kept, other, l.viewport_pin}) {
    EXPECT_EQ(p->node, l.first);
    EXPECT_EQ(p->y, 0);
    EXPECT_EQ(p->x, 0);
  }
  EXPECT_FALSE(kept->garbage);
  EXPECT_FALSE(l.viewport_pin->garbage);
  EXPECT_TRUE(other->garbage);
  f.expectValid();
}

TEST(PointToPin, ActiveAreaBoundsAndColumns) {
  ListFixture f(80, 24);
  PageList& l = f.list;
  EXPECT_FALSE(l.pointToPin({PointTag::active, 80, 0}).has_value());
  EXPECT_FALSE(l.pointToPin({PointTag::active, 0, 24}).has_value());
  auto last = l.pointToPin({PointTag::active, 79, 23});
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->node, l.last);
  EXPECT_EQ(last->y, 23);
  EXPECT_FALSE(l.getBottomRight(PointTag::history).has_value());
  EXPECT_EQ(l.pinToPoint(PointTag::active, *last)->y, 23u);
}

TEST(PointToPin, CrossesPagesAndHistory) {
  ListFixture f(80, 1000);
  PageList& l = f.list;
  // Screen row 600 lies past the first page's 591 rows, so it maps to row 600 - 591 = 9 of the
  // last page.
  auto p = l.pointToPin({PointTag::screen, 3, 600});
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->node, l.last);
  EXPECT_EQ(p->y, 9);
  EXPECT_EQ(l.pinToPoint(PointTag::screen, *p)->y, 600u);
}

TEST(PinMoves, OverflowReportsTheRowsLeft) {
  ListFixture f(80, 1000);
  PageList& l = f.list;
  // Pin fields are node, y, x, so this is row 0, column 5.
  Pin top{l.first, 0, 5};
  auto down = top.down(995);
  EXPECT_TRUE(down.ok());
  EXPECT_EQ(down.pin.node, l.last);
  EXPECT_EQ(down.pin.y, 995 - 591);
  // From row 0 the pin can move down 999 rows, to row 408 of the last page; asking for 1,003
  // leaves 4, which is reported as overflow.
  auto past = top.down(1003);
  EXPECT_EQ(past.overflow, 4u);
  EXPECT_EQ(past.pin.y, 408);
  auto up = top.up(1);
  EXPECT_EQ(up.overflow, 1u);
  EXPECT_EQ(up.pin.y, 0);
  EXPECT_EQ(down.pin.up(995).pin.samePosition(top), true);
  Pin second{l.last, 0, 0};
  // The cell above row 0 of a page is the last cell of the previous page's last row.
  EXPECT_EQ(second.lastCellAbove(), l.first->page.getCell(79, 590));
}

TEST(PageIterator, WalksChunksDownAndUp) {
  ListFixture f(80, 1000);
  PageList& l = f.list;
  // Chunk ends are exclusive: the first chunk covers rows 5 to 590, the second rows 0 to 3 of the
  // last page.
  auto it = PageIterator::downTo(Pin{l.first, 5, 0}, Pin{l.last, 3, 0});
  auto a = it.next();
  auto b = it.next();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->node, l.first);
  EXPECT_EQ(a->start, 5);
  EXPECT_EQ(a->end, 591);
  EXPECT_EQ(b->node, l.last);
  EXPECT_EQ(b->start, 0);
  EXPECT_EQ(b->end, 4);
  EXPECT_FALSE(it.next().has_value());

  auto up = PageIterator::upTo(Pin{l.last, 3, 0}, Pin{l.first, 5, 0});
  auto c = up.next();
  auto d = up.next();
  ASSERT_TRUE(c && d);
  EXPECT_EQ(c->start, 0);
  EXPECT_EQ(c->end, 4);
  EXPECT_EQ(d->start, 5);
  EXPECT_EQ(d->end, 591);
  EXPECT_FALSE(up.next().has_value());

  // A count limit of three rows starting at row 590 gives one row on the first page and two on the
  // next.
  PageIterator counted;
  counted.current = Pin{l.first, 590, 0};
  counted.limit_kind = PageIterator::LimitKind::count;
  counted.limit_count = 3;
  auto e = counted.next();
  auto g = counted.next();
  EXPECT_EQ(e->end - e->start, 1);
  EXPECT_EQ(g->node, l.last);
  EXPECT_EQ(g->end - g->start, 2);
  EXPECT_FALSE(counted.next().has_value());
}

TEST(TrackedPins, UntrackingAStrangerChangesNothingAndPinsAreReused) {
  ListFixture f(80, 24);
  PageList& l = f.list;
  Pin stranger;
  l.untrackPin(&stranger);
  EXPECT_EQ(l.countTrackedPins(), 1u);
  std::vector<Pin*> pins;
  // The one pin tracked since init is counted too, giving 41.
  for (int i = 0; i < 40; ++i) pins.push_back(*l.trackPin(Pin{l.first, static_cast<std::uint16_t>(i % 24), 0}));
  EXPECT_EQ(l.countTrackedPins(), 41u);
  Pin* reused = pins.back();
  for (Pin* p : pins) l.untrackPin(p);
  EXPECT_EQ(l.countTrackedPins(), 1u);
  // The next pin handed out is the last one untracked.
  EXPECT_EQ(*l.trackPin(Pin{l.first, 1, 1}), reused);
  f.expectValid();
}

TEST(TrackedPins, FailingToGrowTheSetGivesThePinBack) {
  FailingAllocator screen{cAllocator()};
  PageList l = PageList::init(screen.allocator(), 80, 24, std::nullopt, std::nullopt).value();
  ASSERT_TRUE(l.trackPin(Pin{l.first, 0, 0}).has_value());  // the set held 2
  // Making the next allocation fail stops the set from growing. The count staying at 2 shows the
  // new pin was not left tracked.
  screen.fail_at = screen.allocations;
  EXPECT_EQ(l.trackPin(Pin{l.first, 0, 0}).error(), Error::OutOfMemory);
  EXPECT_EQ(l.countTrackedPins(), 2u);
  l.deinit();
}

}  // namespace
}  // namespace vostra
