/*
 * Tests how a PageList grows, recycles, trims, erases and re-lays its pages. ListFixture builds a
 * list of a given width and height with optional byte and history limits. The tests drive the list
 * through grow, eraseHistory, scrollClear, eraseRowBounded, adjustCapacity, split and
 * cloneRowWithCapacity, then check row totals, page counts, bytes in use and where tracked pins
 * end up. Pins returned by trackPin are updated by the list as pages are recycled, rebuilt or
 * split, and they are marked garbage when their row is dropped. Most tests close with verify so
 * the list's invariants are checked after each operation.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/page/page_list.h"

namespace vostra {
namespace {

// Holds a PageList for one test; init failure aborts through value(), and the destructor
// deinitialises the list.
struct ListFixture {
  PageList list;
  ListFixture(std::uint16_t cols, std::uint16_t rows, std::optional<std::uint64_t> max_bytes = std::nullopt,
              std::optional<std::uint64_t> max_history = std::nullopt) {
    list = PageList::init(cAllocator(), cols, rows, max_bytes, max_history).value();
  }
  ~ListFixture() { list.deinit(); }
  void expectValid() {
    std::string why;
    EXPECT_TRUE(list.verify(&why)) << why;
  }
  // Grows one row at a time until the total reaches the target; a failed ASSERT here returns only
  // from growTo, so the calling test keeps running.
  void growTo(std::uint64_t total) {
    while (list.total_rows < total) ASSERT_TRUE(list.grow().has_value());
  }
  // Counts pages by walking the next links from first.
  std::size_t pages() const {
    std::size_t n = 0;
    for (PageNode* p = list.first; p != nullptr; p = p->next) ++n;
    return n;
  }
  // Writes a character into column 0 of an active row.
  void mark(std::uint32_t active_y, std::uint32_t c) {
    // The pin is dereferenced unchecked, so active_y must lie within the active area.
    Pin p = *list.pointToPin({PointTag::active, 0, active_y});
    *p.cell() = Cell::init(c);
  }
  std::uint32_t at(PointTag tag, std::uint32_t y, std::uint16_t x = 0) {
    return list.pointToPin({tag, x, y})->cell()->codepoint();
  }
};

// Routes log output into lines for the test's lifetime; the destructor replaces the sink so that
// the lambda holding this is not left installed after the object is gone.
struct LogCapture {
  std::vector<std::string> lines;
  LogCapture() {
    setLogSink([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~LogCapture() { setLogSink(nullptr); }
};

TEST(Grow, SessionByteLimitRecyclesTheOldestPage) {
  // 1048576 bytes admit two 409600-byte standard pages (819200) but not a third (1228800), so
  // recycling starts once both pages are full.
  ListFixture f(80, 24, 1048576);
  PageList& l = f.list;
  // 591 rows is exactly one 80-column page.
  f.growTo(591);
  EXPECT_EQ(f.pages(), 1u);
  // Row 10, column 5 of the page that is about to be recycled.
  Pin* old_row = *l.trackPin(Pin{l.first, 10, 5});
  ASSERT_NE(*l.grow(), nullptr);  // row 592 starts page two
  EXPECT_EQ(f.pages(), 2u);
  // 1182 rows fill both pages.
  f.growTo(1182);
  PageNode* oldest = l.first;
  auto recycled = l.grow();
  ASSERT_TRUE(recycled.has_value());
  EXPECT_EQ(*recycled, oldest);
  EXPECT_EQ(l.last, oldest);
  // The remaining page's 591 rows plus the first row of the reused page give 592; with 24 active
  // rows, that leaves 568 rows of history.
  EXPECT_EQ(l.total_rows, 592u);
  EXPECT_EQ(l.historyRows(), 568u);
  EXPECT_EQ(l.page_bytes_in_use, 819200u);
  // The pin's row was dropped, so the pin is parked at the list's top-left and flagged garbage;
  // the viewport pin was not on the dropped rows.
  EXPECT_EQ(old_row->node, l.first);
  EXPECT_EQ(old_row->y, 0);
  EXPECT_EQ(old_row->x, 0);
  EXPECT_TRUE(old_row->garbage);
  EXPECT_FALSE(l.viewport_pin->garbage);
  f.expectValid();
}

TEST(Grow, RecyclingKeepsTheStoresOfAGrownPage) {
  ListFixture f(80, 24, 1048576);
  PageList& l = f.list;
  f.growTo(591);
  // Dense output grew the first page's grapheme store; it then scrolls out.
  PageNode* grown = *l.adjustCapacity(l.first, CapacityAdjustment::grow(CapacityAdjustment::Dimension::grapheme_bytes));
  const Capacity dense = grown->page.capacity;
  ASSERT_TRUE(grown->non_standard);
  Pin* old_row = *l.trackPin(Pin{l.first, 10, 5});
  f.growTo(1182);
  const std::uint64_t bytes = l.page_bytes_in_use;
  auto recycled = l.grow();
  ASSERT_TRUE(recycled.has_value());
  // The oldest page is reused with its grown capacity kept, and bytes in use do not change because
  // no block was freed or allocated.
  EXPECT_EQ(*recycled, grown);
  EXPECT_EQ(l.last, grown);
  EXPECT_EQ(grown->page.capacity, dense);
  EXPECT_EQ(grown->page.size.rows, 1);
  EXPECT_EQ(l.page_bytes_in_use, bytes);
  EXPECT_TRUE(old_row->garbage);
  f.expectValid();
  // The reused block takes rows up to its capacity before a page is added.
  f.growTo(l.total_rows + 590);
  // The reused page started with one row, and 590 more fill it to capacity without a new page
  // appearing.
  EXPECT_EQ(l.last, grown);
  EXPECT_EQ(grown->page.size.rows, grown->page.capacity.rows);
  f.expectValid();
}

TEST(Grow, ANewPageTakesTheGrownStoresOnlyUnderAByteLimit) {
  for (const bool limited : {true, false}) {
    // 4 << 20 bytes leaves room for grow to add a page, so this case differs from the unlimited
    // one only in having a limit.
    ListFixture f(80, 24, limited ? std::optional<std::uint64_t>{4 << 20} : std::nullopt);
    PageList& l = f.list;
    f.growTo(591);
    auto grown = l.adjustCapacity(l.last, CapacityAdjustment::grow(CapacityAdjustment::Dimension::styles));
    ASSERT_TRUE(grown.has_value());
    const Capacity dense = (*grown)->page.capacity;
    auto added = l.grow();
    ASSERT_TRUE(added.has_value());
    ASSERT_NE(*added, nullptr);
    // Under a limit, the new page takes the grown style capacity of the last page; without one, it
    // gets the standard capacity.
    EXPECT_EQ((*added)->page.capacity.styles, limited ? dense.styles : Capacity::standard().styles) << limited;
    EXPECT_EQ((*added)->non_standard, limited);
    f.expectValid();
  }
}

TEST(Grow, AGrownPageOfAnotherWidthIsGivenBack) {
  ListFixture f(80, 24, 1048576);
  PageList& l = f.list;
  f.growTo(591);
  ASSERT_TRUE(l.adjustCapacity(l.first, CapacityAdjustment::grow(CapacityAdjustment::Dimension::styles)).has_value());
  f.growTo(1182);
  // A page laid out for other columns cannot stand in for a new one.
  l.cols = 81;
  auto added = l.grow();
  ASSERT_TRUE(added.has_value());
  // The returned page is fresh: it has 81 columns and standard capacity, not the grown stores of
  // the recycled candidate.
  EXPECT_EQ((*added)->page.capacity.cols, 81);
  EXPECT_FALSE((*added)->non_standard);
}

TEST(Grow, WithoutLimitsNothingIsDropped) {
  ListFixture f(80, 24);
  f.growTo(10000);
  // 10000 / 591 is about 16.9, so 17 pages, with no limit to drop any of them.
  EXPECT_EQ(f.pages(), 17u);
  EXPECT_EQ(f.list.total_rows, 10000u);
  f.expectValid();
}

TEST(Grow, FailingPageMemoryAddsNoRow) {
  // Wraps the page allocator so that a chosen allocation can be made to fail.
  FailingAllocator pages{taggedPageAllocator()};
  PageList l = PageList::init(cAllocator(), 80, 24, std::nullopt, std::nullopt, pages.allocator()).value();
  while (l.total_rows < 591 * 4) ASSERT_TRUE(l.grow().has_value());  // uses the pooled blocks
  // Sets the failure point at the current allocation count, so the page allocation needed for row
  // 2365 (591 * 4 + 1) fails.
  pages.fail_at = pages.allocations;
  EXPECT_EQ(l.grow().error(), Error::OutOfMemory);
  // The failed grow leaves the row count, and therefore the list, unchanged.
  EXPECT_EQ(l.total_rows, 591u * 4);
  std::string why;
  EXPECT_TRUE(l.verify(&why)) << why;
  l.deinit();
}

TEST(TrimHistory, DropsWholePagesBeyondTheRowLimit) {
  ListFixture f(80, 24, std::nullopt, 100);  // limit becomes one page's rows, 591
  // The pin sits on the first page, which is among those dropped.
  Pin* pin = *f.list.trackPin(Pin{f.list.first, 3, 3});
  for (int i = 0; i < 591 * 3; ++i) ASSERT_TRUE(f.list.grow().has_value());
  // History may exceed the limit only by less than a page.
  EXPECT_LE(f.list.historyRows(), 591u + 591u);
  EXPECT_TRUE(pin->garbage);
  f.expectValid();
}

TEST(EraseHistory, KeepsOnlyTheActiveRows) {
  ListFixture f(80, 24);
  f.growTo(1000);  // history ends inside the second page
  for (std::uint32_t y = 0; y < 24; ++y) f.mark(y, 'a' + y);
  // Screen row 700 lies in history, because 1000 rows minus 24 active leaves 976 history rows.
  Pin* in_history = *f.list.trackPin(*f.list.pointToPin({PointTag::screen, 4, 700}));
  Pin* in_active = *f.list.trackPin(*f.list.pointToPin({PointTag::active, 4, 3}));
  // Only the 24 active rows remain, and they fit in one page.
  f.list.eraseHistory();
  EXPECT_EQ(f.list.total_rows, 24u);
  EXPECT_EQ(f.pages(), 1u);
  EXPECT_EQ(f.list.first->page.size.rows, 24);
  EXPECT_EQ(f.at(PointTag::screen, 0), static_cast<std::uint32_t>('a'));
  // The history pin's row is gone, yet the pin is moved to the top-left without being marked
  // garbage.
  EXPECT_EQ(in_history->y, 0);
  EXPECT_EQ(in_history->x, 0);
  EXPECT_FALSE(in_history->garbage);
  // Active pins keep their row, which is now counted from the start of the list.
  EXPECT_EQ(in_active->y, 3);
  f.expectValid();
  f.list.eraseHistory();  // no history: nothing changes
  EXPECT_EQ(f.list.total_rows, 24u);
}

TEST(ScrollClear, PushesContentIntoHistory) {
  struct Case {
    std::vector<std::uint32_t> marked;
    std::uint64_t added;
  };
  // In each case the added rows equal the last marked row plus one: an empty screen adds nothing,
  // and a mark on row 23 pushes all 24 rows.
  for (const Case& c : {Case{{}, 0}, Case{{0}, 1}, Case{{23}, 24}, Case{{3, 5}, 6}}) {
    ListFixture f(80, 24);
    for (auto y : c.marked) f.mark(y, 'x');
    ASSERT_TRUE(f.list.scrollClear().has_value());
    EXPECT_EQ(f.list.total_rows, 24u + c.added);
    f.expectValid();
  }
}

TEST(EraseRowBounded, RotatesWithinAPage) {
  ListFixture f(80, 24);
  for (std::uint32_t y = 0; y < 24; ++y) f.mark(y, 'a' + y);
  Pin* cursor = *f.list.trackPin(*f.list.pointToPin({PointTag::active, 7, 10}));
  Pin* below = *f.list.trackPin(*f.list.pointToPin({PointTag::active, 2, 8}));
  f.list.eraseRowBounded(*cursor, 3);  // erase row 7, rows 8..10 move up
  EXPECT_EQ(f.at(PointTag::active, 7), static_cast<std::uint32_t>('a' + 8));
  EXPECT_EQ(f.at(PointTag::active, 9), static_cast<std::uint32_t>('a' + 10));
  // After the shift, the last row of the bounded region is left blank, while row 11, outside the
  // region, keeps its letter.
  EXPECT_EQ(f.at(PointTag::active, 10), 0u);
  EXPECT_EQ(f.at(PointTag::active, 11), static_cast<std::uint32_t>('a' + 11));
  EXPECT_EQ(cursor->y, 10);
  // The pin on row 8 followed its row up to row 7.
  EXPECT_EQ(below->y, 7);
  // n = 0 clears the cursor's row in place.
  f.list.eraseRowBounded(*cursor, 0, blankCellFor(StyleColor::fromPalette(2)));
  // The blank cell's palette background lands in the cursor's cell.
  EXPECT_EQ(cursor->cell()->content_tag, ContentTag::bg_color_palette);
  f.expectValid();
}

TEST(EraseRowBounded, AcrossAPageBoundaryCopiesStoresIntoThePreviousPage) {
  ListFixture f(80, 600);  // 591 + 9 rows
  PageList& l = f.list;
  // With 600 rows the list holds two pages, and second is the 9-row one.
  PageNode* second = l.last;
  Page& p2 = second->page;
  *p2.getCell(0, 0) = Cell::init('q');
  // An italic style and a combining grapheme are built on the second page's first cell directly
  // through the Page API, so both live only in that page's stores.
  Style s;
  s.flags = Style::kItalic;
  StyleId id = *p2.styles.add(p2.memory, s);
  p2.getCell(0, 0)->style_id = id;
  p2.getRow(0)->styled = 1;
  ASSERT_TRUE(p2.appendGrapheme(p2.getRow(0), p2.getCell(0, 0), 0x301).has_value());
  Pin* cursor = *l.trackPin(Pin{second, 5, 0});
  // The region: active rows 585..596 (last row of page one is 590).
  l.eraseRowBounded(*cursor, 11);
  Page& p1 = l.first->page;
  // Row 0 of page two moved up into page one's last row (590); its style and grapheme had to be
  // re-created in page one's stores for these lookups to succeed.
  Cell* moved = p1.getCell(0, 590);
  EXPECT_EQ(moved->codepoint(), static_cast<std::uint32_t>('q'));
  EXPECT_EQ(p1.getStyle(static_cast<StyleId>(moved->style_id)).flags, Style::kItalic);
  EXPECT_EQ(p1.lookupGrapheme(moved).size(), 1u);
  // The cursor stays on its node and row, whose cell is now blank.
  EXPECT_EQ(cursor->node, second);
  EXPECT_EQ(cursor->y, 5);
  EXPECT_TRUE(cursor->cell()->isZero());
  f.expectValid();
}

TEST(AdjustCapacity, GrowingStylesLogsTheNewCapacity) {
  ListFixture f(80, 24);
  LogCapture log;
  Pin* pin = *f.list.trackPin(Pin{f.list.first, 7, 9});
  PageNode* old = f.list.first;
  auto grown = f.list.adjustCapacity(old, CapacityAdjustment::grow(CapacityAdjustment::Dimension::styles));
  ASSERT_TRUE(grown.has_value());
  // Exactly one log line is written for the change, showing the 80-column rows and the grown style
  // count.
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0],
            "info(page_list): adjusting page capacity=.{ .cols = 80, .rows = 591, .styles = 256, "
            ".hyperlink_bytes = 192, .grapheme_bytes = 8192, .string_bytes = 2048 }\n");
  // The tracked pin moves to the new node at the same coordinates.
  EXPECT_EQ(pin->node, *grown);
  EXPECT_EQ(pin->y, 7);
  EXPECT_EQ(pin->x, 9);
  // 256 styles no longer fit a pool block at this width.
  EXPECT_TRUE((*grown)->non_standard);
  // Bytes in use now exceed one 409600-byte block.
  EXPECT_EQ(f.list.page_bytes_in_use, 425984u);
  f.expectValid();
}

TEST(AdjustCapacity, DimensionsGrowToTheirLimits) {
  ListFixture f(80, 24);
  using D = CapacityAdjustment::Dimension;
  PageNode* node = f.list.first;
  node = *f.list.adjustCapacity(node, CapacityAdjustment::grow(D::hyperlink_bytes));
  // Growing doubles the 192 hyperlink bytes of the 80-column page.
  EXPECT_EQ(node->page.capacity.hyperlink_bytes, 384);
  // Fresh dimensions start from their floors.
  Page& page = node->page;
  // Zero styles grows to a floor of 16 instead of staying at zero.
  page.capacity.styles = 0;
  EXPECT_EQ(f.list.adjustCapacity(node, CapacityAdjustment::grow(D::styles)).value()->page.capacity.styles, 16);
  node = f.list.first;
  node->page.capacity.styles = 40000;
  node->page.styles.layout.cap = 0;  // nothing copied needs a set for this check
  node = *f.list.adjustCapacity(node, CapacityAdjustment::grow(D::styles));
  // Growing from 40000 is clamped to the 16-bit maximum of 65535.
  EXPECT_EQ(node->page.capacity.styles, 65535);
  EXPECT_TRUE(node->non_standard);  // too big for a pool block
  auto refused = f.list.adjustCapacity(node, CapacityAdjustment::grow(D::styles));
  // At the maximum the adjustment is refused and the list keeps the same node.
  EXPECT_EQ(refused.error(), Error::OutOfSpace);
  EXPECT_EQ(f.list.first, node);
  f.expectValid();
}

TEST(AdjustCapacity, EstimateFromAPartlyFilledPage) {
  ListFixture f(80, 197);  // a third of 591 rows
  Page& page = f.list.first->page;
  for (std::uint8_t i = 0; i < 80; ++i) {
    Style s;
    s.fg_color = StyleColor::fromPalette(i);
    page.getCell(i, 0)->style_id = *page.styles.add(page.memory, s);
  }
  page.getRow(0)->styled = 1;
  PageNode* grown = *f.list.adjustCapacity(f.list.first, CapacityAdjustment::grow(CapacityAdjustment::Dimension::styles));
  EXPECT_EQ(grown->page.capacity.styles, 300);
  f.expectValid();
}

TEST(AdjustCapacity, RebuildDropsDeadItemsAndKeepsCells) {
  ListFixture f(80, 24);
  Page& page = f.list.first->page;
  // Of the 50 styles, every fifth is kept on a cell in row 1 and the rest are released, leaving 10
  // living entries and 40 dead ones.
  for (std::uint8_t i = 0; i < 50; ++i) {
    Style s;
    s.fg_color = StyleColor::fromPalette(i);
    StyleId id = *page.styles.add(page.memory, s);
    if (i % 5 == 0) {
      page.getCell(i, 1)->style_id = id;
    } else {
      page.styles.release(page.memory, id);
    }
  }
  page.getRow(1)->styled = 1;
  PageNode* rebuilt = *f.list.adjustCapacity(f.list.first, CapacityAdjustment::rehash());
  Page& fresh = rebuilt->page;
  EXPECT_EQ(fresh.capacity, page.capacity);
  EXPECT_EQ(fresh.styles.living, 10u);
  // Rehashing re-adds only the living styles, so ids are handed out again as 1..10 and next_id is
  // 11.
  EXPECT_EQ(fresh.styles.next_id, 11);
  for (std::uint8_t i = 0; i < 50; i += 5) {
    // Each cell's renumbered id still resolves to its original palette colour.
    EXPECT_EQ(fresh.getStyle(static_cast<StyleId>(fresh.getCell(i, 1)->style_id)).fg_color.palette, i);
  }
  f.expectValid();
}

TEST(Split, CursorRowDecidesWhereThePageBreaks) {
  ListFixture f(80, 591);
  PageList& l = f.list;
  Page& page = l.first->page;
  // Styled rows below the cursor make the lower half the bigger one.
  Style s;
  s.flags = Style::kBold;
  StyleId id = *page.styles.add(page.memory, s);
  // Ten bold cells at rows 300..309 lie far below the cursor row, 100.
  for (std::size_t y = 300; y < 310; ++y) {
    page.getCell(0, y)->style_id = id;
    page.getRow(y)->styled = 1;
    page.styles.use(page.memory, id);
  }
  // Releases the reference taken by add, leaving exactly one per cell.
  page.styles.release(page.memory, id);
  Pin* above = *l.trackPin(Pin{l.first, 100, 4});
  Pin* below = *l.trackPin(Pin{l.first, 400, 4});
  ASSERT_TRUE(l.split(Pin{l.first, 100, 0}).has_value());
  ASSERT_NE(l.first, l.last);
  // The break comes right after the cursor row: rows 0..100 stay (101 rows), and the other 490 of
  // the 591 rows move to the new page.
  EXPECT_EQ(l.first->page.size.rows, 101);
  EXPECT_EQ(l.last->page.size.rows, 490);
  EXPECT_EQ(above->node, l.first);
  EXPECT_EQ(below->node, l.last);
  // Row 400 becomes 400 - 101 = 299 in the new page.
  EXPECT_EQ(below->y, 400 - 101);
  f.expectValid();
}

TEST(Split, OneRowCannotBeSplit) {
  ListFixture f(80, 1);
  // A single-row page has nowhere to break.
  EXPECT_EQ(f.list.split(Pin{f.list.first, 0, 0}).error(), Error::OutOfSpace);
}

TEST(CloneRowWithCapacity, GrowsTheDestinationUntilTheRowFits) {
  ListFixture src(80, 24), dst(80, 24);
  Page& from = src.list.first->page;
  for (std::uint8_t i = 0; i < 80; ++i) {
    Style s;
    s.fg_color = StyleColor::fromRgb({i, 1, 2});
    from.getCell(i, 0)->style_id = *from.styles.add(from.memory, s);
    from.getCell(i, 0)->setCodepoint('a');
  }
  from.getRow(0)->styled = 1;
  // Fill the destination's set with other styles first.
  Page& to = dst.list.first->page;
  // 80 palette styles in dst plus 80 RGB styles from src cannot fit without growing the
  // destination's style set.
  for (std::uint8_t i = 0; i < 80; ++i) {
    Style s;
    s.fg_color = StyleColor::fromPalette(i);
    to.getCell(i, 1)->style_id = *to.styles.add(to.memory, s);
  }
  to.getRow(1)->styled = 1;
  // The checks use the returned node, since the clone may have replaced the page while growing it.
  PageNode* node = dst.list.cloneRowWithCapacity(dst.list.first, 0, from, from.getRow(0));
  EXPECT_GT(node->page.capacity.styles, 128);
  // Column 79's style carries the red value 79 it was given in src.
  EXPECT_EQ(node->page.getStyle(static_cast<StyleId>(node->page.getCell(79, 0)->style_id)).fg_color.rgb.r, 79);
  dst.expectValid();
  src.expectValid();
}

}  // namespace
}  // namespace vostra
