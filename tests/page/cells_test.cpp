/*
 * Tests the cell-level operations of a single page through the OwnedPage fixture: clearing, moving
 * and cloning ranges of cells, and the page's own verification. Each test builds row content with
 * the fixture's write, style, grapheme and link helpers, runs one page operation, and then checks
 * two things. It checks the row's summary flags (styled, grapheme, hyperlink,
 * kitty_virtual_placeholder, wrap) against the cells, and the reference counts held by the style
 * and hyperlink stores. Most tests end with expectValid, which checks that the page's cross-store
 * bookkeeping stays consistent, including after an out-of-memory failure.
 */
#include <gtest/gtest.h>

#include "core/page/page.h"
#include "page_fixture.h"

namespace vostra {
namespace {

using testing::boldRed;
using testing::OwnedPage;
using testing::paletteFg;

// Standard capacity re-laid for 80 columns, which gives 591 rows in the same block; value() relies
// on the adjustment succeeding, which the layout tests show for any width up to 47918.
Capacity cap80() { return Capacity::standard().adjust(80).value(); }

TEST(ClearCells, WholeRowClearsEveryFlagPartialKeepsStyled) {
  OwnedPage p(cap80());
  p.write(0, "hello");
  p.style(0, 0, 3, boldRed());
  p.grapheme(0, 3, 'e', 2);
  p.link(0, 4, Hyperlink{HyperlinkKind::implicit_id, 1, {}, "u"});
  *p.cell(5, 0) = Cell::init(kKittyPlaceholder);
  p.row(0)->kitty_virtual_placeholder = 1;
  p.expectValid();

  // Part of the row: graphemes and hyperlinks gone from the row, but the
  // cleared cells still held their ids when the flag was re-derived.
  p->clearCells(p.row(0), 2, 3);
  // Columns 2..4 are cleared. styled stays because columns 0 and 1 keep boldRed. The grapheme at
  // column 3 and the link at column 4 were the row's only ones, so those flags drop. The
  // placeholder at column 5 is outside the range.
  EXPECT_TRUE(p.row(0)->styled);
  EXPECT_FALSE(p.row(0)->grapheme);
  EXPECT_FALSE(p.row(0)->hyperlink);
  EXPECT_TRUE(p.row(0)->kitty_virtual_placeholder);
  p.expectValid();

  p->clearCells(p.row(0), 0, 80);
  // The bits above the low 32 of raw() hold the row flags (see RowAndCell), so masking out the low
  // half checks that clearing all 80 columns reset every flag.
  EXPECT_EQ(p.row(0)->raw() & ~0xffffffffull, 0u);
  // With the whole row cleared, no style stays referenced and no grapheme entry is left in the
  // map.
  EXPECT_EQ(p->styles.living, 0u);
  EXPECT_EQ(p->grapheme_map.count(p->memory), 0u);
  p.expectValid();
}

TEST(ClearCells, ReleasesARunOfOneStyleInOneStep) {
  OwnedPage p(cap80());
  StyleId id = p.style(0, 0, 3, boldRed());
  p.style(0, 3, 1, paletteFg(4));
  // One reference per cell, because the style covers columns 0..2.
  EXPECT_EQ(p->styles.refCount(p->memory, id), 3u);
  p->clearCells(p.row(0), 0, 3);
  EXPECT_EQ(p->styles.refCount(p->memory, id), 0u);
  // Only the palette style at column 3 stays living once the three boldRed references are dropped
  // in a single clear.
  EXPECT_EQ(p->styles.living, 1u);
  p.expectValid();
}

TEST(ClearCells, BlankCellCarriesTheBackground) {
  OwnedPage p(cap80());
  p.write(0, "abc");
  // blankCellFor puts the background in the cell's content tag, so a palette or RGB background
  // needs no style entry; a none colour yields the all-zero cell.
  p->clearCells(p.row(0), 0, 1, blankCellFor(StyleColor::fromPalette(4)));
  p->clearCells(p.row(0), 1, 1, blankCellFor(StyleColor::fromRgb({1, 2, 3})));
  p->clearCells(p.row(0), 2, 1, blankCellFor(StyleColor::none()));
  EXPECT_EQ(p.cell(0, 0)->content_tag, ContentTag::bg_color_palette);
  EXPECT_EQ(p.cell(0, 0)->colorPalette(), 4);
  EXPECT_EQ(p.cell(1, 0)->content_tag, ContentTag::bg_color_rgb);
  EXPECT_EQ(p.cell(1, 0)->colorRgb(), (RGB{1, 2, 3}));
  EXPECT_TRUE(p.cell(2, 0)->isZero());
}

TEST(MoveCells, RekeysGraphemesAndHyperlinksWithoutCopyingThem) {
  OwnedPage p(cap80());
  p.grapheme(0, 0, 'e', 3);
  p.link(0, 1, Hyperlink{HyperlinkKind::explicit_id, 0, "x", "http://x"});
  p.style(0, 2, 1, boldRed());
  // Records where the grapheme's code points are stored, so the move can be shown to re-key the
  // map entry rather than allocate a new copy.
  std::uint32_t at = p->grapheme_map.get(p->memory, p->offsetOf(p.cell(0, 0)))->offset;
  p->moveCells(p.row(0), 0, p.row(1), 0, 80);
  // The source row loses every flag, as with a full clear.
  EXPECT_EQ(p.row(0)->raw() & ~0xffffffffull, 0u);
  EXPECT_TRUE(p.cell(0, 0)->isZero());
  EXPECT_EQ(p->lookupGrapheme(p.cell(0, 1)).size(), 3u);
  // The same offset after the move means the data stayed in place and only the map key changed
  // from the old cell to the new one.
  EXPECT_EQ(p->grapheme_map.get(p->memory, p->offsetOf(p.cell(0, 1)))->offset, at);
  EXPECT_TRUE(p->lookupHyperlink(p.cell(1, 1)).has_value());
  EXPECT_TRUE(p.row(1)->styled && p.row(1)->grapheme && p.row(1)->hyperlink);
  p.expectValid();
}

TEST(MoveCells, PlainRowsStillCarryThePlaceholderFlag) {
  OwnedPage p(cap80());
  *p.cell(3, 0) = Cell::init(kKittyPlaceholder);
  p.row(0)->kitty_virtual_placeholder = 1;
  // One placeholder cell moves from column 3 of row 0 to column 10 of row 1; the destination flag
  // must be set even though no style, grapheme or link is involved.
  p->moveCells(p.row(0), 3, p.row(1), 10, 1);
  EXPECT_TRUE(p.row(1)->kitty_virtual_placeholder);
  p.expectValid();
}

TEST(CloneRowFrom, WithinOnePageRaisesReferenceCounts) {
  OwnedPage p(cap80());
  StyleId id = p.style(0, 0, 2, boldRed());
  HyperlinkId link = p.link(0, 2, Hyperlink{HyperlinkKind::implicit_id, 3, {}, "u"});
  // A same-page clone, since p.page is both source and destination, so ids are reused and their
  // counts raised.
  ASSERT_TRUE(p->cloneRowFrom(p.page, p.row(1), p.row(0), 0, 80).has_value());
  // Two boldRed cells in row 0 plus their two clones in row 1 give 4; the single linked cell and
  // its clone give 2.
  EXPECT_EQ(p->styles.refCount(p->memory, id), 4u);
  EXPECT_EQ(p->hyperlink_set.refCount(p->memory, link), 2u);
  EXPECT_EQ(p.cell(0, 1)->style_id, id);
  p.expectValid();
}

TEST(CloneRowFrom, IntoAnotherPageKeepsIdsAndCopiesEverything) {
  OwnedPage src(cap80()), dst(cap80());
  src.write(0, "abcdef");
  src.style(0, 0, 1, paletteFg(1));
  StyleId id2 = src.style(0, 1, 2, paletteFg(2));
  src.grapheme(0, 3, 'e', 70);  // only 64 stay in a cell anyway
  src.link(0, 4, Hyperlink{HyperlinkKind::explicit_id, 0, "id", "http://example"});
  src.row(0)->wrap = 1;
  // Cloning between pages copies the style, grapheme and hyperlink data into dst's stores while
  // keeping the style ids used in src, as the next checks show.
  ASSERT_TRUE(dst->cloneRowFrom(src.page, dst.row(5), src.row(0), 0, 80).has_value());
  EXPECT_EQ(dst.cell(1, 5)->style_id, id2);
  EXPECT_EQ(dst->getStyle(id2).fg_color.palette, 2);
  EXPECT_EQ(dst->lookupGrapheme(dst.cell(3, 5)).size(), 64u);
  auto link = dst->lookupHyperlink(dst.cell(4, 5));
  ASSERT_TRUE(link.has_value());
  // The URI is read out of dst's memory, so the string must have been copied into dst.
  EXPECT_EQ(dst->getHyperlink(*link).uriIn(dst->memory), "http://example");
  EXPECT_TRUE(dst.row(5)->wrap);  // whole row: all flags from the source
  dst.expectValid();
  // Cloning again over the same row releases what was there first.
  ASSERT_TRUE(dst->cloneRowFrom(src.page, dst.row(5), src.row(0), 0, 80).has_value());
  // The two cells of id2 were released before being referenced again, so the count stays at 2
  // instead of reaching 4.
  EXPECT_EQ(dst->styles.refCount(dst->memory, id2), 2u);
  dst.expectValid();
}

TEST(CloneRowFrom, IntoAWiderPageFixesTheSpacerHeadAndKeepsWrapFlags) {
  // The destination is 100 columns wide while the source row has only 80, so the clone spans more
  // columns than the source provides.
  OwnedPage src(cap80()), dst(Capacity::standard().adjust(100).value());
  src.write(0, "x");
  src.cell(79, 0)->wide = Wide::spacer_head;
  src.row(0)->wrap = 1;
  dst.row(0)->wrap_continuation = 1;
  ASSERT_TRUE(dst->cloneRowFrom(src.page, dst.row(0), src.row(0), 0, 100).has_value());
  // The spacer head at column 79 ended an 80-column row but sits mid-row in 100 columns, so it
  // becomes a narrow cell.
  EXPECT_EQ(dst.cell(79, 0)->wide, Wide::narrow);
  // The source's wrap is not carried over, while the destination's own wrap_continuation survives.
  EXPECT_FALSE(dst.row(0)->wrap);
  EXPECT_TRUE(dst.row(0)->wrap_continuation);
}

TEST(CloneRowFrom, FullStoresNameThemselvesAndLeaveThePageValid) {
  struct Case {
    const char* name;
    Capacity dst;
    Error expected;
  };
  Capacity base = cap80();
  Capacity no_links = base;
  no_links.hyperlink_bytes = 0;
  Capacity no_graphemes = base;
  no_graphemes.grapheme_bytes = 0;
  Capacity one_style = base;
  one_style.styles = 2;  // table of 2, one id
  Capacity no_strings = base;
  no_strings.string_bytes = 0;
  // Each capacity empties or shrinks exactly one store, so cloning the same source row (two
  // styles, one grapheme, one link) fails at that store and the error names it.
  for (const Case& c : {Case{"hyperlink map", no_links, Error::HyperlinkMapOutOfMemory},
                        Case{"grapheme alloc", no_graphemes, Error::GraphemeAllocOutOfMemory},
                        Case{"style set", one_style, Error::StyleSetOutOfMemory},
                        Case{"strings", no_strings, Error::StringAllocOutOfMemory}}) {
    OwnedPage src(base), dst(c.dst);
    src.write(0, "abcd");
    src.style(0, 0, 1, paletteFg(1));
    src.style(0, 1, 1, paletteFg(2));
    src.grapheme(0, 2, 'e', 1);
    src.link(0, 3, Hyperlink{HyperlinkKind::implicit_id, 1, {}, "u"});
    auto r = dst->cloneRowFrom(src.page, dst.row(0), src.row(0), 0, 80);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.expected) << c.name;
    // The failure must leave no dangling references or mismatched row flags in dst.
    dst.expectValid();
    // A retry after the failure first undoes the partial copy.
    auto again = dst->cloneRowFrom(src.page, dst.row(0), src.row(0), 0, 80);
    // The same error again, with the page still valid afterwards: the retry released the first
    // attempt's leftovers before reaching the same limit.
    EXPECT_EQ(again.error(), c.expected) << c.name;
    dst.expectValid();
  }
}

TEST(CloneRowTextFrom, AFullPageKeepsTheTextAndReleasesWhatTheFailedCopyLeft) {
  Capacity no_links = cap80();
  no_links.hyperlink_bytes = 0;
  OwnedPage src(cap80()), dst(no_links);
  src.write(0, "abcd");
  StyleId id = src.style(0, 0, 2, paletteFg(1));
  src.grapheme(0, 2, 'e', 1);
  src.link(0, 3, Hyperlink{HyperlinkKind::implicit_id, 1, {}, "u"});
  *src.cell(4, 0) = Cell::init(kKittyPlaceholder);
  src.row(0)->kitty_virtual_placeholder = 1;
  src.row(0)->wrap_continuation = 1;
  src.row(0)->semantic_prompt = RowSemanticPrompt::prompt;
  // This fails at the hyperlink map after the styles have already been copied into dst.
  ASSERT_EQ(dst->cloneRowFrom(src.page, dst.row(0), src.row(0), 0, 80).error(), Error::HyperlinkMapOutOfMemory);
  // The two cells using id in src left two references in dst from the failed copy.
  ASSERT_EQ(dst->styles.refCount(dst->memory, id), 2u);

  dst->cloneRowTextFrom(src.page, dst.row(0), src.row(0), 0, 80);
  for (std::size_t x = 0; x < 4; ++x) {
    const Cell& c = *dst.cell(x, 0);
    // Column 2 expects 'e' because the grapheme helper replaced the 'c' there; its extra code
    // points are not carried by a text copy.
    EXPECT_EQ(c.codepoint(), static_cast<std::uint32_t>("abed"[x])) << x;
    EXPECT_EQ(c.style_id, 0u) << x;
    EXPECT_EQ(c.hyperlink, 0u) << x;
    EXPECT_FALSE(c.hasGrapheme()) << x;
  }
  // The failed copy's style references went back.
  EXPECT_EQ(dst->styles.refCount(dst->memory, id), 0u);
  // A whole row: the source's line flags, no store flags.
  const Row& row = *dst.row(0);
  EXPECT_TRUE(row.wrap_continuation);
  EXPECT_EQ(row.semantic_prompt, RowSemanticPrompt::prompt);
  EXPECT_TRUE(row.kitty_virtual_placeholder);
  EXPECT_FALSE(row.styled || row.grapheme || row.hyperlink);
  dst.expectValid();
}

TEST(CloneRowTextFrom, IntoAWiderRowFollowsThePartialCopyRule) {
  // The same 80-to-100 column case as the full clone above, but copying only text.
  OwnedPage src(cap80()), dst(Capacity::standard().adjust(100).value());
  src.write(0, "x");
  src.style(0, 0, 1, paletteFg(1));
  src.cell(79, 0)->wide = Wide::spacer_head;
  src.row(0)->wrap = 1;
  src.row(0)->semantic_prompt = RowSemanticPrompt::prompt_continuation;
  // The content at columns 90 and 95 lies beyond the source's 80 columns, so it must survive the
  // clone.
  dst.write(0, "zzzzz", 90);
  dst.style(0, 95, 1, paletteFg(2));
  dst->cloneRowTextFrom(src.page, dst.row(0), src.row(0), 0, 100);
  EXPECT_EQ(dst.cell(0, 0)->codepoint(), static_cast<std::uint32_t>('x'));
  // A text-only copy drops the source's style.
  EXPECT_EQ(dst.cell(0, 0)->style_id, 0u);
  EXPECT_EQ(dst.cell(79, 0)->wide, Wide::narrow);
  EXPECT_EQ(dst.cell(90, 0)->codepoint(), static_cast<std::uint32_t>('z'));
  const Row& row = *dst.row(0);
  // As in the full clone into a wider row, wrap is not taken from the source, but the semantic
  // prompt is.
  EXPECT_FALSE(row.wrap);
  EXPECT_EQ(row.semantic_prompt, RowSemanticPrompt::prompt_continuation);
  // The styled cell beyond the copied columns keeps its flag.
  EXPECT_TRUE(row.styled);
  dst.expectValid();
}

// Page verification finds a wide character that is not whole.
TEST(PageVerify, WideCharactersMustBeWhole) {
  // Single-letter aliases let each case's cells read as a pattern.
  constexpr Wide N = Wide::narrow, W = Wide::wide, T = Wide::spacer_tail, H = Wide::spacer_head;
  struct Case {
    Wide cells[4];
    bool wrap;
    const char* problem;  // empty: the row is sound
  } cases[] = {
      {{W, T, W, T}, false, ""},
      {{N, W, T, H}, true, ""},
      {{W, N, N, N}, false, "row 0 wide cell 0 without its spacer tail"},
      {{N, N, N, W}, true, "row 0 wide cell 3 without its spacer tail"},
      {{T, N, N, N}, false, "row 0 spacer tail 0 not after a wide cell"},
      {{N, W, T, T}, false, "row 0 spacer tail 3 not after a wide cell"},
      {{N, N, N, H}, false, "row 0 spacer head 3 not at the end of a wrapped row"},
      {{N, H, N, N}, true, "row 0 spacer head 1 not at the end of a wrapped row"},
  };
  // Sound patterns are a wide cell followed by its tail, and a spacer head only in the last column
  // of a wrapped row. A wide cell in the last column fails even when the row wraps, because no
  // tail fits after it.
  for (const Case& c : cases) {
    OwnedPage p(Capacity::standard().adjust(4).value());
    // Wide cells get a non-zero codepoint, narrow ones 'a' and spacers zero; the width tag is then
    // set separately so that broken patterns can be built.
    for (std::size_t x = 0; x < 4; ++x) {
      *p.cell(x, 0) = Cell::init(c.cells[x] == W ? 0x4E00 : c.cells[x] == N ? 'a' : 0);
      p.cell(x, 0)->wide = c.cells[x];
    }
    // wrap on row 0 is paired with wrap_continuation on row 1, so only the cells, not a mismatched
    // wrap pair, decide the verdict.
    p.row(0)->wrap = c.wrap;
    p.row(1)->wrap_continuation = c.wrap;
    std::string why;
    // verify returns true exactly when the case expects no problem, and it fills why with the
    // message; for a sound row why stays empty.
    EXPECT_EQ(p->verify(&why), *c.problem == '\0') << why;
    EXPECT_EQ(why, c.problem);
  }
}

}  // namespace
}  // namespace vostra
