/*
 * Exercises resizes that reflow the page list. It checks how style references are counted when
 * rows are split or joined, and that prompt marks, graphemes and hyperlinks travel with their
 * rows. It also checks how the list stays verifiable when page allocation fails midway or a row no
 * longer fits its page's stores. Each test fills pages directly through their cells and stores,
 * then resizes with ResizeOptions. verifyList returns the verify reason, or an empty string when
 * the list is consistent.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/page/page_list.h"

namespace vostra {
namespace {

std::string verifyList(const PageList& l) {
  std::string why;
  return l.verify(&why) ? std::string() : why;
}

// Writes n cells sharing one style: add gives the first reference, and use adds n - 1 more, so
// each cell owns one.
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
  // A 200-cell line wraps into an empty continuation row. At 80 columns it becomes rows of 80, 80
  // and 40 cells, so rows 0 and 1 wrap and row 2 ends the line.
  l.first->page.getRow(0)->wrap = 1;
  l.first->page.getRow(1)->wrap_continuation = 1;
  ResizeOptions o;
  o.cols = 80;
  o.reflow = true;
  ASSERT_TRUE(l.resize(o).has_value());
  Page& page = l.first->page;
  StyleId id = static_cast<StyleId>(page.getCell(0, 0)->style_id);
  // Splitting the run keeps exactly one reference per cell on the single shared style.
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
  // Each cell of the first page's last row and of the second page's first row gets its own colour,
  // 160 distinct styles in all.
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
  // At 200 columns the two 80-cell rows join into one 160-cell row, and the destination page's
  // style set must grow to hold all 160.
  o.cols = 200;
  o.reflow = true;
  ASSERT_TRUE(l.resize(o).has_value());
  setLogSink(nullptr);
  EXPECT_EQ(verifyList(l), "");
  Pin row = l.pointToPin({PointTag::screen, 0, 590}).value();
  Page& page = row.node->page;
  EXPECT_GE(page.capacity.styles, 256);
  EXPECT_EQ(page.styles.living, 160u);
  // Cell 159 comes from column 79 of the second page's row.
  EXPECT_EQ(page.getStyle(static_cast<StyleId>(page.getCell(159, row.y)->style_id)).fg_color.rgb,
            (RGB{79, 2, 2}));
  l.deinit();
}

TEST(Reflow, EmptyPromptRowSurvivesAtTheEnd) {
  PageList l = PageList::init(cAllocator(), 80, 4, std::nullopt, std::nullopt).value();
  *l.first->page.getCell(0, 0) = Cell::init('$');
  // Row 2 holds no text but is marked as a prompt, and the test expects the mark to stay on row 2
  // after reflow.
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
    // Adds 1,773 rows to the 24, giving 1,797 rows, more than three pages of 591.
    for (int i = 0; i < 591 * 3; ++i) ASSERT_TRUE(l.grow().has_value());
    for (PageNode* n = l.first; n != nullptr; n = n->next) {
      // Full rows: at 7 columns each becomes 12 rows, more than the pages read so far free.
      for (std::size_t y = 0; y < n->page.size.rows; ++y) {
        for (std::size_t x = 0; x < 80; ++x) *n->page.getCell(x, y) = Cell::init('a' + y % 26);
      }
    }
    Pin* cursor = *l.trackPin(l.pointToPin({PointTag::active, 5, 10}).value());
    // k from 0 to 5 lets that many page allocations succeed during the resize before one fails.
    pages.fail_at = pages.allocations + k;
    ResizeOptions o;
    o.cols = 7;
    o.rows = 24;
    o.reflow = true;
    o.cursor = ResizeOptions::Cursor{cursor, 5, 10};
    auto r = l.resize(o);
    // Whether or not the resize succeeded, the list must verify and keep at least a full screen of
    // rows.
    EXPECT_EQ(verifyList(l), "") << k;
    if (!r) {
      EXPECT_EQ(r.error(), Error::OutOfMemory) << k;
      ++failures;
    }
    EXPECT_GE(l.total_rows, 24u);
    l.deinit();
  }
  // At least two of the six fail points must be reached and reported as OutOfMemory.
  EXPECT_GE(failures, 2u);
}

}  // namespace
}  // namespace vostra

namespace vostra {
namespace {

// One logical line (rows joined by wrap) as text with each cell's style,
// extra code points and link spelled out.
std::vector<std::string> logicalLines(const PageList& l) {
  std::vector<std::string> lines;
  std::string current;
  for (PageNode* n = l.first; n != nullptr; n = n->next) {
    const Page& page = n->page;
    for (std::size_t y = 0; y < page.size.rows; ++y) {
      const Row* row = page.getRow(y);
      const Cell* cells = page.getCells(row);
      std::string text;
      for (std::size_t x = 0; x < page.size.cols; ++x) {
        const Cell& c = cells[x];
        // Empty cells read as spaces, so gaps inside a line keep their positions.
        if (!c.hasText()) {
          text += ' ';
          continue;
        }
        text += static_cast<char>(c.codepoint());
        // Each cell's palette index, extra code points and link URI are spelled out, so any of
        // them lost or misplaced changes the string.
        if (c.style_id != 0) text += "{s" + std::to_string(page.getStyle(static_cast<StyleId>(c.style_id)).fg_color.palette) + "}";
        for (std::uint32_t cp : page.lookupGrapheme(&c)) text += "{g" + std::to_string(cp) + "}";
        if (auto id = page.lookupHyperlink(&c)) text += "{l" + std::string(page.getHyperlink(*id).uriIn(page.memory)) + "}";
      }
      while (!text.empty() && text.back() == ' ') text.pop_back();
      // Trailing blanks are trimmed per row so the text does not depend on the column count.
      current += text;
      // A row without wrap ends the logical line.
      if (!row->wrap) {
        lines.push_back(current);
        current.clear();
      }
    }
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

TEST(Reflow, RoundTripKeepsStylesGraphemesAndLinks) {
  std::mt19937 rng(5);
  PageList l = PageList::init(cAllocator(), 60, 20, std::nullopt, std::nullopt).value();
  // Grows the list to 220 rows in all.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(l.grow().has_value());
  for (PageNode* n = l.first; n != nullptr; n = n->next) {
    Page& page = n->page;
    for (std::size_t y = 0; y < page.size.rows; ++y) {
      Row* row = page.getRow(y);
      Cell* cells = page.getCells(row);
      // Row lengths run from 0 to 60. Only full rows may wrap, and the next row is marked as
      // continuation only when it is on the same page.
      std::size_t len = rng() % 61;
      for (std::size_t x = 0; x < len; ++x) {
        cells[x] = Cell::init('a' + rng() % 26);
        if (rng() % 3 == 0) {
          Style s;
          s.fg_color = StyleColor::fromPalette(static_cast<std::uint8_t>(rng() % 40));
          if (auto id = page.styles.add(page.memory, s)) {
            cells[x].style_id = *id;
            row->styled = 1;
          }
        }
        if (rng() % 15 == 0) (void)page.appendGrapheme(row, &cells[x], 0x300 + rng() % 50);
        if (rng() % 20 == 0) {
          std::string uri = "u" + std::to_string(rng() % 2);
          if (auto id = page.insertHyperlink(Hyperlink{HyperlinkKind::explicit_id, 0, "x", uri})) {
            (void)page.setHyperlink(row, &cells[x], *id);
            page.hyperlink_set.release(page.memory, *id);
          }
        }
      }
      if (len == 60 && rng() % 2 == 0) {
        row->wrap = 1;
        if (y + 1 < page.size.rows) page.getRow(y + 1)->wrap_continuation = 1;
      }
    }
  }
  ASSERT_EQ(verifyList(l), "");
  std::vector<std::string> before = logicalLines(l);
  setLogSink([](std::string_view) {});
  // Resizes narrow, wide, very narrow and back to the original width; the logical lines must match
  // the originals after each resize.
  for (std::uint16_t cols : {17, 130, 3, 60}) {
    ResizeOptions o;
    o.cols = cols;
    o.reflow = true;
    ASSERT_TRUE(l.resize(o).has_value()) << cols;
    ASSERT_EQ(verifyList(l), "") << cols;
    EXPECT_EQ(logicalLines(l), before) << cols;
  }
  setLogSink(nullptr);
  l.deinit();
}

}  // namespace
}  // namespace vostra

namespace vostra {
namespace {

TEST(ReflowRow, ARowThatOutgrowsAFullPageMovesToANewPage) {
  PageList l = PageList::init(cAllocator(), 80, 592, std::nullopt, std::nullopt).value();
  setLogSink([](std::string_view) {});
  // The first page's hyperlink stores at their largest: a map of 32,768
  // slots that takes 26,214 entries.
  using D = CapacityAdjustment::Dimension;
  // Each grow raises hyperlink_bytes until it reaches 65,535; one more grow is refused with
  // OutOfSpace.
  while (l.first->page.capacity.hyperlink_bytes < 65535) {
    ASSERT_TRUE(l.adjustCapacity(l.first, CapacityAdjustment::grow(D::hyperlink_bytes)).has_value());
  }
  ASSERT_EQ(l.adjustCapacity(l.first, CapacityAdjustment::grow(D::hyperlink_bytes)).error(), Error::OutOfSpace);
  Hyperlink link{HyperlinkKind::explicit_id, 0, "id", "https://example.com"};
  auto fill = [&](Page& page, std::size_t y, std::size_t n) {
    HyperlinkId id = *page.insertHyperlink(link);
    for (std::size_t x = 0; x < n; ++x) {
      *page.getCell(x, y) = Cell::init('l');
      ASSERT_TRUE(page.setHyperlink(page.getRow(y), page.getCell(x, y), id).has_value());
    }
    // Releasing the insertion's reference leaves exactly one reference per cell.
    page.hyperlink_set.release(page.memory, id);
  };
  // 196 × 45 + 395 × 44 = 26,200 link entries, 14 short of the 26,214 the map takes.
  for (std::size_t y = 0; y < 591; ++y) fill(l.first->page, y, y < 196 ? 45 : 44);  // 26,200 entries
  // The lone row on the second page carries 79 links, and 26,200 + 79 = 26,279 would exceed the
  // first page's map.
  fill(l.last->page, 0, 79);
  Pin* on_last = *l.trackPin(Pin{l.last, 0, 70});
  ASSERT_EQ(verifyList(l), "");

  ResizeOptions o;
  // At 79 columns each row's cells still fit in one row, so only the page each row lands on can
  // change.
  o.cols = 79;
  o.reflow = true;
  ASSERT_TRUE(l.resize(o).has_value());
  setLogSink(nullptr);
  ASSERT_EQ(verifyList(l), "");
  // The last row could not take all its links in the full page: it moved
  // to a page of its own with every link.
  Pin moved = l.pointToPin({PointTag::screen, 0, 591}).value();
  EXPECT_EQ(moved.y, 0);
  EXPECT_NE(moved.node, l.first);
  EXPECT_EQ(moved.node->page.hyperlink_map.count(moved.node->page.memory), 79u);
  // The tracked pin follows the row to its new page and keeps column 70.
  EXPECT_EQ(on_last->node, moved.node);
  EXPECT_EQ(on_last->y, 0);
  EXPECT_EQ(on_last->x, 70);
  l.deinit();
}

}  // namespace
}  // namespace vostra
