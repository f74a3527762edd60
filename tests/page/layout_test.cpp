/*
 * Checks the byte layout a Page computes for a Capacity, and how capacities are adjusted to other
 * widths within the same block. Page::layout gives offsets and sizes for rows, cells and each
 * store; Capacity::adjust re-solves the row count for a column count, and forRows measures what a
 * range of rows actually uses. Bit-level tests fix the positions of the packed Row and Cell
 * fields.
 */
#include <gtest/gtest.h>

#include "core/page/page.h"
#include "page_fixture.h"

namespace vostra {
namespace {

using testing::OwnedPage;

TEST(PageLayout, StandardCapacityFillsExactlyOneBlock) {
  PageLayout l = Page::layout(Capacity::standard());
  // The standard capacity is 215 columns by 215 rows: 215 rows of 8 bytes give rows_size 1720, and
  // 215 * 215 cells of 8 bytes give 369800.
  EXPECT_EQ(l.total_size, 409600u);
  EXPECT_EQ(l.rows_size, 1720u);
  EXPECT_EQ(l.cells_start, 1792u);
  EXPECT_EQ(l.cells_size, 369800u);
  EXPECT_EQ(l.styles_size, 4000u);
  EXPECT_EQ(l.grapheme_alloc_size, 8256u);
  EXPECT_EQ(l.grapheme_map_size, 10760u);
  EXPECT_EQ(l.string_alloc_size, 2056u);
  EXPECT_EQ(l.hyperlink_set_size, 152u);
  EXPECT_EQ(l.hyperlink_map_size, 900u);
  EXPECT_EQ(l.storesSize(), 26124u);
  // storesSize is the sum of the six store sizes, and end = 1792 + 369800 + 26124 = 397716, inside
  // the 409600-byte block.
  EXPECT_EQ(l.end, 397716u);
}

TEST(PageLayout, EmptyStoresTakeTheirMinimumRegions) {
  Capacity c{10, 10, 0, 40, 0, 64};
  PageLayout l = Page::layout(c);
  // Zero styles and zero grapheme bytes give empty regions, but the two maps still keep 4 and 8
  // bytes.
  EXPECT_EQ(l.styles_size, 0u);
  EXPECT_EQ(l.hyperlink_set_size, 0u);
  EXPECT_EQ(l.hyperlink_map_size, 4u);
  EXPECT_EQ(l.grapheme_alloc_size, 0u);
  EXPECT_EQ(l.grapheme_map_size, 8u);
  // A page of such a capacity works: no styles, no hyperlinks.
  OwnedPage p(c);
  // Each empty store reports its own out-of-memory error on first use.
  EXPECT_EQ(p->styles.add(p->memory, testing::boldRed()).error(), Error::OutOfMemory);
  EXPECT_EQ(p->insertHyperlink(Hyperlink{HyperlinkKind::implicit_id, 1, {}, "x"}).error(),
            Error::HyperlinkSetOutOfMemory);
  *p.cell(0, 0) = Cell::init('a');
  EXPECT_EQ(p->appendGrapheme(p.row(0), p.cell(0, 0), 0x301).error(), Error::OutOfMemory);
  p.expectValid();
}

TEST(CapacityAdjust, RowsForEachWidthInTheSameBytes) {
  struct Case {
    std::uint16_t cols;
    std::uint16_t rows;
  };
  // Rows shrink as columns grow so that the layout stays at 409600 bytes; at 47918 columns only
  // one row fits.
  for (Case c : {Case{80, 591}, Case{120, 396}, Case{132, 360}, Case{200, 238}, Case{215, 221}, Case{1, 23966},
                 Case{47918, 1}}) {
    auto adjusted = Capacity::standard().adjust(c.cols);
    ASSERT_TRUE(adjusted.has_value()) << c.cols;
    EXPECT_EQ(adjusted->rows, c.rows) << c.cols;
    EXPECT_EQ(Page::layout(*adjusted).total_size, 409600u) << c.cols;
  }
  // At 47919 columns not even one row fits.
  EXPECT_EQ(Capacity::standard().adjust(47919).error(), Error::OutOfMemory);
  // Adjusting to no width leaves the capacity unchanged.
  EXPECT_EQ(Capacity::standard().adjust(std::nullopt).value(), Capacity::standard());
}

TEST(CapacityAdjust, StandardForAWidthFallsBackToTheStandardRows) {
  EXPECT_EQ(Capacity::standardFor(80), Capacity::standard().adjust(80).value());
  // Wider than one row of a standard page: the standard capacity at that
  // width, which lays out beyond a standard block.
  Capacity wide = Capacity::standardFor(47919);
  EXPECT_EQ(wide.cols, 47919);
  EXPECT_EQ(wide.rows, 215);
  EXPECT_EQ(wide.styles, Capacity::standard().styles);
  EXPECT_GT(Page::layout(wide).total_size, 409600u);
  // adjustOr uses the given rows when adjust fails.
  Capacity fallback = Capacity::standard().adjustOr(47919, 3);
  EXPECT_EQ(fallback.cols, 47919);
  EXPECT_EQ(fallback.rows, 3);
}

TEST(CapacityAdjust, RowCountNeverPassesSixteenBits) {
  // A capacity laid out for a very wide page, narrowed to one column.
  Capacity wide = Capacity::standard();
  wide.cols = 40000;
  wide.rows = 20;
  auto narrow = wide.adjust(1);
  ASSERT_TRUE(narrow.has_value());
  // Narrowing asks for more rows than 16 bits hold, so rows stop at 65535 and the layout does not
  // grow.
  EXPECT_EQ(narrow->rows, 65535);
  EXPECT_LE(Page::layout(*narrow).total_size, Page::layout(wide).total_size);
}

TEST(RowAndCell, FieldsSitAtTheirBits) {
  Row r;
  r.cells = 0x12345678;
  r.wrap = 1;
  r.semantic_prompt = RowSemanticPrompt::prompt_continuation;
  r.kitty_virtual_placeholder = 1;
  // In a Row, the cell offset takes bits 0..31, wrap is bit 32, the semantic prompt starts at bit
  // 37 and the placeholder is bit 39.
  EXPECT_EQ(r.raw(), 0x12345678ull | (1ull << 32) | (2ull << 37) | (1ull << 39));

  Cell c = Cell::init(0x1F600);
  c.style_id = 0xABCD;
  c.wide = Wide::spacer_head;
  c.hyperlink = 1;
  c.semantic_content = SemanticContent::prompt;
  // In a Cell, the content tag takes the two lowest bits, the codepoint starts at bit 2, the style
  // id at 26, wide at 42, the hyperlink flag at 45 and semantic content at 46.
  EXPECT_EQ(c.raw(), (0x1F600ull << 2) | (0xABCDull << 26) | (3ull << 42) | (1ull << 45) | (2ull << 46));
  // An RGB background uses tag 3, with r in the low byte of the 24-bit value.
  EXPECT_EQ(Cell::bgRgb({1, 2, 3}).raw(), 3ull | (0x030201ull << 2));
  EXPECT_EQ(Cell{}.raw(), 0u);
}

TEST(PageInit, RowsPointAtTheirCellsAndStoresStartEmpty) {
  OwnedPage p(Capacity::standard().adjust(80).value());
  EXPECT_EQ(p->size.cols, 80);
  EXPECT_EQ(p->size.rows, 591);
  // cells is a byte offset: row 2 starts 2 rows of 80 eight-byte cells past the cell array.
  EXPECT_EQ(p.row(2)->cells, p->cells + 2 * 80 * 8);
  EXPECT_EQ(p->styles.layout.cap, 104u);
  EXPECT_EQ(p->hyperlink_set.layout.cap, 3u);
  EXPECT_EQ(p->grapheme_map.capacity, 512u);
  EXPECT_EQ(p->hyperlink_map.capacity, 128u);
  EXPECT_EQ(p->grapheme_alloc.words, 8u);
  EXPECT_EQ(p->string_alloc.words, 1u);
  p.expectValid();
}

TEST(CapacityForRows, CountsWhatTheRowsUse) {
  OwnedPage p;
  p.write(0, "plain");
  Capacity plain = Capacity::forRows(p.page, 0, 3);
  // Plain text needs no store space, and the width stays at the page's 215 columns.
  EXPECT_EQ(plain, (Capacity{215, 3, 0, 0, 0, 0}));

  for (std::uint8_t i = 0; i < 103; ++i) p.style(1, i, 1, testing::paletteFg(i));
  p.style(2, 0, 50, testing::paletteFg(0));  // the same style in many cells counts once
  p.grapheme(3, 0, 'e', 5);                  // 5 code points: 20 bytes -> 32
  p.link(3, 1, Hyperlink{HyperlinkKind::explicit_id, 0, "id", std::string(40, 'u')});
  p.link(3, 2, Hyperlink{HyperlinkKind::explicit_id, 0, "id", std::string(40, 'u')});
  Capacity c = Capacity::forRows(p.page, 0, 4);
  EXPECT_EQ(c.styles, 128);  // ceil(104 / 0.8125)
  EXPECT_EQ(c.grapheme_bytes, 32u);
  EXPECT_EQ(c.string_bytes, 64u + 32u);
  EXPECT_EQ(c.hyperlink_bytes, 48 * 3);  // ceil(2 / 0.8125) = 3 entries
  p.expectValid();
}

}  // namespace
}  // namespace vostra
