#include <gtest/gtest.h>

#include <string>

#include "core/base/log.h"
#include "core/page/page_list.h"

namespace vostra {
namespace {

std::string verifyList(const PageList& l) {
  std::string why;
  return l.verify(&why) ? std::string() : why;
}

void styleRun(Page& page, std::size_t y, std::size_t from, std::size_t n, const Style& s) {
  Row* row = page.getRow(y);
  Cell* cells = page.getCells(row);
  StyleId id = *page.styles.add(page.memory, s);
  for (std::size_t x = from; x < from + n; ++x) {
    cells[x] = Cell::init('s');
    cells[x].style_id = id;
  }
  page.styles.use(page.memory, id, static_cast<std::uint32_t>(n - 1));
  row->styled = 1;
}

TEST(ReflowRow, OneStyleRunKeepsOneReferencePerCell) {
  PageList l = PageList::init(cAllocator(), 200, 5, std::nullopt, std::nullopt).value();
  Style s;
  s.flags = Style::kItalic;
  styleRun(l.first->page, 0, 0, 200, s);
  l.first->page.getRow(0)->wrap = 1;
  l.first->page.getRow(1)->wrap_continuation = 1;
  ResizeOptions o;
  o.cols = 80;
  o.reflow = true;
  ASSERT_TRUE(l.resize(o).has_value());
  Page& page = l.first->page;
  StyleId id = static_cast<StyleId>(page.getCell(0, 0)->style_id);
  EXPECT_EQ(page.styles.refCount(page.memory, id), 200u);
  EXPECT_EQ(page.styles.living, 1u);
  EXPECT_TRUE(page.getRow(0)->wrap && page.getRow(1)->wrap);
  EXPECT_FALSE(page.getRow(2)->wrap);
  EXPECT_EQ(verifyList(l), "");
  l.deinit();
}

TEST(ReflowRow, StylesFromTwoPagesJoinedIntoOneRowGrowTheDestinationSet) {
  PageList l = PageList::init(cAllocator(), 80, 24, std::nullopt, std::nullopt).value();
  for (int i = 0; i < 568; ++i) ASSERT_TRUE(l.grow().has_value());  // 592 rows: two pages
  ASSERT_NE(l.first, l.last);
  Page& a = l.first->page;
  Page& b = l.last->page;
  for (std::size_t x = 0; x < 80; ++x) {
    Style s;
    s.fg_color = StyleColor::fromRgb({static_cast<std::uint8_t>(x), 1, 1});
    styleRun(a, 590, x, 1, s);
    Style t;
    t.fg_color = StyleColor::fromRgb({static_cast<std::uint8_t>(x), 2, 2});
    styleRun(b, 0, x, 1, t);
  }
  a.getRow(590)->wrap = 1;
  b.getRow(0)->wrap_continuation = 1;
  setLogSink([](std::string_view) {});
  ResizeOptions o;
  o.cols = 200;
  o.reflow = true;
  ASSERT_TRUE(l.resize(o).has_value());
  setLogSink(nullptr);
  EXPECT_EQ(verifyList(l), "");
  Pin row = l.pointToPin({PointTag::screen, 0, 590}).value();
  Page& page = row.node->page;
  EXPECT_GE(page.capacity.styles, 256);
  EXPECT_EQ(page.styles.living, 160u);
  EXPECT_EQ(page.getStyle(static_cast<StyleId>(page.getCell(159, row.y)->style_id)).fg_color.rgb,
            (RGB{79, 2, 2}));
  l.deinit();
}

TEST(Reflow, EmptyPromptRowSurvivesAtTheEnd) {
  PageList l = PageList::init(cAllocator(), 80, 4, std::nullopt, std::nullopt).value();
  *l.first->page.getCell(0, 0) = Cell::init('$');
  l.first->page.getRow(2)->semantic_prompt = RowSemanticPrompt::prompt;
  ResizeOptions o;
  o.cols = 40;
  o.reflow = true;
  ASSERT_TRUE(l.resize(o).has_value());
  EXPECT_EQ(l.first->page.getRow(2)->semantic_prompt, RowSemanticPrompt::prompt);
  EXPECT_EQ(verifyList(l), "");
  l.deinit();
}

TEST(Reflow, RunningOutOfPageMemoryLeavesAConsistentList) {
  std::size_t failures = 0;
  for (std::size_t k = 0; k < 6; ++k) {
    FailingAllocator pages{taggedPageAllocator()};
    PageList l = PageList::init(cAllocator(), 80, 24, std::nullopt, std::nullopt, pages.allocator()).value();
    for (int i = 0; i < 591 * 3; ++i) ASSERT_TRUE(l.grow().has_value());
    for (PageNode* n = l.first; n != nullptr; n = n->next) {
      // Full rows: at 7 columns each becomes 12 rows, more than the pages read so far free.
      for (std::size_t y = 0; y < n->page.size.rows; ++y) {
        for (std::size_t x = 0; x < 80; ++x) *n->page.getCell(x, y) = Cell::init('a' + y % 26);
      }
    }
    Pin* cursor = *l.trackPin(l.pointToPin({PointTag::active, 5, 10}).value());
    pages.fail_at = pages.allocations + k;
    ResizeOptions o;
    o.cols = 7;
    o.rows = 24;
    o.reflow = true;
    o.cursor = ResizeOptions::Cursor{cursor, 5, 10};
    auto r = l.resize(o);
    EXPECT_EQ(verifyList(l), "") << k;
    if (!r) {
      EXPECT_EQ(r.error(), Error::OutOfMemory) << k;
      ++failures;
    }
    EXPECT_GE(l.total_rows, 24u);
    l.deinit();
  }
  EXPECT_GE(failures, 2u);
}

}  // namespace
}  // namespace vostra
