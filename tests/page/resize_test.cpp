/*
 * Exercises PageList::resize on small screens built by the Screen helper, covering resizing
 * without reflow (cutting, widening in place or by rebuilding pages, adding or dropping rows) and
 * reflow (wrapping, joining, moving pins, the cursor, wide characters, styles, graphemes and
 * hyperlinks). Screen owns one list and frees it on destruction, and its helpers address rows
 * through pointToPin. Failure cases instead build their own list on a FailingAllocator whose
 * fail_at is set k allocations ahead, so each loop pass makes a later page allocation fail. After
 * every resize the list's own verify must pass, and pins, total_rows and cell contents must match
 * the expected result whether the resize succeeded or returned an error.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/page/page_list.h"

namespace vostra {
namespace {

// Gives an empty string when verify succeeds and its reason otherwise, so EXPECT_EQ against ""
// prints the reason on failure.
std::string verifyList(const PageList& l) {
  std::string why;
  return l.verify(&why) ? std::string() : why;
}

struct Screen {
  PageList list;
  Screen(std::uint16_t cols, std::uint16_t rows, std::optional<std::uint64_t> max_bytes = std::nullopt) {
    list = PageList::init(cAllocator(), cols, rows, max_bytes, std::nullopt).value();
  }
  ~Screen() { list.deinit(); }

  // The point is built as {tag, x, y}, so x comes before y here although the helper takes y first.
  Pin at(PointTag tag, std::uint32_t y, std::uint16_t x = 0) { return list.pointToPin({tag, x, y}).value(); }
  // Writes text at the start of an active row.
  void line(std::uint32_t y, std::string_view text, bool wrap = false) {
    Pin p = at(PointTag::active, y);
    Cell* cells = p.node->page.getCells(p.row());
    for (std::size_t i = 0; i < text.size(); ++i) cells[i] = Cell::init(static_cast<unsigned char>(text[i]));
    p.row()->wrap = wrap;
    // A wrapped row marks the row below as its continuation, matching what reflow reads when it
    // joins lines.
    if (wrap) at(PointTag::active, y + 1).row()->wrap_continuation = 1;
  }
  std::string text(PointTag tag, std::uint32_t y) {
    Pin p = at(tag, y);
    const Cell* cells = p.node->page.getCells(p.row());
    std::string s;
    for (std::size_t x = 0; x < p.node->page.size.cols; ++x) {
      std::uint32_t c = cells[x].codepoint();
      // Cells with codepoint 0 print as spaces and trailing spaces are trimmed below, so a blank
      // row reads as "".
      s.push_back(c == 0 ? ' ' : static_cast<char>(c));
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  Row* row(PointTag tag, std::uint32_t y) { return at(tag, y).row(); }
  Status resize(std::uint16_t cols, std::uint16_t rows, bool reflow, Pin* cursor = nullptr, std::uint16_t cx = 0,
                std::uint16_t cy = 0, bool grow_from_history = false) {
    ResizeOptions o;
    o.cols = cols;
    o.rows = rows;
    o.reflow = reflow;
    o.grow_from_history = grow_from_history;
    // The cursor is passed only when a tracked pin is given; cx and cy are its active-area
    // position.
    if (cursor != nullptr) o.cursor = ResizeOptions::Cursor{cursor, cx, cy};
    return list.resize(o);
  }
  void expectValid() {
    std::string why;
    EXPECT_TRUE(list.verify(&why)) << why;
  }
};

TEST(Resize, ZeroColumnsOrRowsIsInvalid) {
  Screen s(80, 24);
  // Either zero dimension is rejected, with or without reflow, and the list keeps its old width.
  EXPECT_EQ(s.resize(0, 24, true).error(), Error::InvalidValue);
  EXPECT_EQ(s.resize(80, 0, false).error(), Error::InvalidValue);
  EXPECT_EQ(s.list.cols, 80);
}

TEST(Resize, LimitsFollowTheSize) {
  Screen s(80, 24);
  // The limits are recomputed from the new size, both when growing to 600 rows and when going back
  // to 24.
  ASSERT_TRUE(s.resize(80, 600, false).has_value());
  EXPECT_EQ(s.list.limits.min_max_bytes, 1228800u);
  EXPECT_EQ(s.list.limits.rows_per_standard_page, 591u);
  ASSERT_TRUE(s.resize(80, 24, true).has_value());
  EXPECT_EQ(s.list.limits.min_max_bytes, 819200u);
  s.expectValid();
}

TEST(ResizeWithoutReflow, NarrowerCutsRowsAndWideCharacters) {
  Screen s(80, 24);
  s.line(0, std::string(80, 'x'), true);
  Pin p = s.at(PointTag::active, 1, 39);
  *p.cell() = Cell::init(0x4E00);
  p.cell()->wide = Wide::wide;
  Pin tail = s.at(PointTag::active, 1, 40);
  *tail.cell() = Cell::init(0);
  tail.cell()->wide = Wide::spacer_tail;
  // A tracked pin at column 60 lies past the new width and is clamped to the last column, 39.
  Pin* far = *s.list.trackPin(s.at(PointTag::active, 2, 60));
  ASSERT_TRUE(s.resize(40, 24, false).has_value());
  EXPECT_TRUE(s.at(PointTag::active, 1, 39).cell()->isZero());
  EXPECT_EQ(far->x, 39);
  EXPECT_TRUE(s.row(PointTag::active, 0)->wrap);  // kept though its text was cut
  EXPECT_EQ(s.text(PointTag::active, 0), std::string(40, 'x'));
  s.expectValid();
}

TEST(ResizeWithoutReflow, WiderInPlaceWhenTheCapacityAllows) {
  // The pages are first made with room for 120 columns; after shrinking to 80, widening back fits
  // that capacity and the same first node stays.
  Screen s(120, 24);
  ASSERT_TRUE(s.resize(80, 24, false).has_value());
  s.line(3, "abc", true);
  PageNode* node = s.list.first;
  ASSERT_TRUE(s.resize(120, 24, false).has_value());
  EXPECT_EQ(s.list.first, node);
  EXPECT_TRUE(s.row(PointTag::active, 3)->wrap);
  s.expectValid();
}

TEST(ResizeWithoutReflow, WiderRebuildsNarrowPagesAndKeepsPinsOnTheirText) {
  Screen s(80, 24);
  // With 591 rows per standard page, 24 + 700 rows need two pages.
  for (int i = 0; i < 700; ++i) ASSERT_TRUE(s.list.grow().has_value());  // two pages
  s.line(5, "hello");
  Pin* pin = *s.list.trackPin(s.at(PointTag::active, 5, 4));
  Pin head = s.at(PointTag::active, 6, 79);
  // A spacer head at column 79 only makes sense at the old right edge; the rebuilt 100-column row
  // turns it into a narrow cell and drops the wrap.
  head.cell()->wide = Wide::spacer_head;
  head.row()->wrap = 1;
  std::uint64_t total = s.list.total_rows;
  ASSERT_TRUE(s.resize(100, 24, false).has_value());
  EXPECT_EQ(s.list.total_rows, total);
  // The pin was on the 'o' of "hello" at x 4 and still points at it after its page is rebuilt.
  EXPECT_EQ(pin->cell()->codepoint(), static_cast<std::uint32_t>('o'));
  EXPECT_EQ(s.text(PointTag::active, 5), "hello");
  Pin after = s.at(PointTag::active, 6, 79);
  EXPECT_EQ(after.cell()->wide, Wide::narrow);
  EXPECT_FALSE(after.row()->wrap);  // a rebuilt row loses its wrap
  for (PageNode* n = s.list.first; n != nullptr; n = n->next) EXPECT_EQ(n->page.size.cols, 100);
  s.expectValid();
}

TEST(ResizeWithoutReflow, WiderFailureLeavesTheListConsistent) {
  // Page memory runs out at the first, second, ... new page of the walk.
  for (std::size_t k = 0; k < 4; ++k) {
    FailingAllocator pages{taggedPageAllocator()};
    PageList l = PageList::init(cAllocator(), 80, 24, std::nullopt, std::nullopt, pages.allocator()).value();
    // 24 + 591 * 4 rows span several pages, so the widening walk needs several new pages and k
    // picks which one fails.
    for (int i = 0; i < 591 * 4; ++i) ASSERT_TRUE(l.grow().has_value());  // every pooled block in use
    *l.first->page.getCell(0, 0) = Cell::init('A');
    Pin* pin = *l.trackPin(Pin{l.last, 3, 70});
    Pin* early = *l.trackPin(Pin{l.first, 500, 7});
    std::uint64_t total = l.total_rows;
    // k = 0 fails the first page allocation of the resize, k = 1 the second, and so on.
    pages.fail_at = pages.allocations + k;
    ResizeOptions o;
    o.cols = 100;
    auto r = l.resize(o);
    std::string why;
    // On both success and failure the list stays valid, keeps its row count and text, and the pins
    // keep their columns.
    EXPECT_TRUE(l.verify(&why)) << k << ": " << why;
    EXPECT_EQ(l.total_rows, total) << k;
    EXPECT_EQ(l.first->page.getCell(0, 0)->codepoint(), static_cast<std::uint32_t>('A')) << k;
    EXPECT_EQ(pin->x, 70) << k;
    EXPECT_EQ(early->x, 7) << k;
    if (!r) {
      EXPECT_EQ(r.error(), Error::OutOfMemory);
      EXPECT_EQ(l.cols, 80);
    }
    l.deinit();
  }
}

TEST(ResizeWithoutReflow, WiderKeepsEveryPinOnItsRowWhetherItSucceedsOrFails) {
  // Each row carries its number; pins sit on rows that move into the
  // previous page, into new pages, or stay, and page memory runs out at a
  // later point of the walk each time.
  for (std::size_t k = 0; k < 8; ++k) {
    FailingAllocator pages{taggedPageAllocator()};
    PageList l = PageList::init(cAllocator(), 80, 24, std::nullopt, std::nullopt, pages.allocator()).value();
    for (int i = 0; i < 591 * 4; ++i) ASSERT_TRUE(l.grow().has_value());
    std::vector<std::pair<Pin*, std::uint32_t>> pins;
    std::uint32_t number = 0;
    for (PageNode* node = l.first; node != nullptr; node = node->next) {
      for (std::uint16_t y = 0; y < node->page.size.rows; ++y, ++number) {
        *node->page.getCell(1, y) = Cell::init(0x1000 + number);
        // Every 97th row gets a pin on column 1, whose cell carries that row's unique codepoint,
        // so the checks below prove each pin still lies on its own row.
        if (number % 97 == 0) pins.emplace_back(*l.trackPin(Pin{node, y, 1}), 0x1000 + number);
      }
    }
    pages.fail_at = pages.allocations + k;
    ResizeOptions o;
    o.cols = 200;
    auto r = l.resize(o);
    EXPECT_EQ(verifyList(l), "") << k;
    // A successful resize switches to 200 columns; a failed one leaves the old 80.
    EXPECT_EQ(l.cols, r ? 200 : 80) << k;
    for (const auto& [pin, expected] : pins) {
      EXPECT_EQ(pin->x, 1) << k;
      EXPECT_EQ(pin->cell()->codepoint(), expected) << k;
    }
    l.deinit();
  }
}

TEST(ResizeWithoutReflow, TallerTakesRowsFromHistoryOrAddsBlankRows) {
  {
    Screen s(80, 24);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(s.list.grow().has_value());
    Pin* cursor = *s.list.trackPin(s.at(PointTag::active, 23));
    // The cursor is on the bottom row, so the ten extra rows come from history: total stays 124
    // and history falls from 100 to 124 - 34 = 90.
    ASSERT_TRUE(s.resize(80, 34, false, cursor, 0, 23, true).has_value());
    EXPECT_EQ(s.list.total_rows, 124u);
    EXPECT_EQ(s.list.historyRows(), 90u);
    s.expectValid();
  }
  {
    Screen s(80, 24);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(s.list.grow().has_value());
    Pin* cursor = *s.list.trackPin(s.at(PointTag::active, 10));
    // With the cursor at row 10, the ten extra rows are added as blank rows below instead, giving
    // 124 + 10 = 134.
    ASSERT_TRUE(s.resize(80, 34, false, cursor, 0, 10, true).has_value());
    EXPECT_EQ(s.list.total_rows, 134u);
    s.expectValid();
  }
  {
    Screen s(80, 24);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(s.list.grow().has_value());  // 30 rows in all
    Pin* cursor = *s.list.trackPin(s.at(PointTag::active, 23));
    // Only 6 history rows exist for 16 wanted, so 6 come from history and 4 are added: 30 + 10 =
    // 40 rows.
    ASSERT_TRUE(s.resize(80, 40, false, cursor, 0, 23, true).has_value());
    EXPECT_EQ(s.list.total_rows, 40u);
    s.expectValid();
  }
}

TEST(ResizeWithoutReflow, TallerFailureKeepsTheOldHeight) {
  // Page memory runs out after the pooled blocks: the rows added go again.
  for (std::size_t k = 0; k < 3; ++k) {
    FailingAllocator pages{taggedPageAllocator()};
    PageList l = PageList::init(cAllocator(), 80, 24, std::nullopt, std::nullopt, pages.allocator()).value();
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(l.grow().has_value());
    *l.last->page.getCell(0, l.last->page.size.rows - 1) = Cell::init('Z');
    Pin* cursor = *l.trackPin(l.pointToPin({PointTag::active, 0, 10}).value());
    pages.fail_at = pages.allocations + k;
    ResizeOptions o;
    // Growing to 6000 rows needs new pages, so the allocator failure at pass k is always reached.
    o.rows = 6000;
    o.cursor = ResizeOptions::Cursor{cursor, 0, 10};
    auto r = l.resize(o);
    ASSERT_FALSE(r) << k;
    EXPECT_EQ(r.error(), Error::OutOfMemory);
    EXPECT_EQ(verifyList(l), "") << k;
    EXPECT_EQ(l.rows, 24) << k;
    // A failed grow removes the rows it added: the height stays 24 and the total 24 + 100 = 124,
    // with the cursor back at active row 10.
    EXPECT_EQ(l.total_rows, 124u) << k;
    EXPECT_EQ(l.pinToPoint(PointTag::active, *cursor)->y, 10u) << k;
    EXPECT_EQ(l.pointToPin({PointTag::active, 0, 23})->cell()->codepoint(), static_cast<std::uint32_t>('Z')) << k;
    l.deinit();
  }
}

TEST(Reflow, ListThatCannotFillTheScreenAgainShrinksIt) {
  // A tall screen of blank rows reflowed so wide that filling it again needs
  // new pages, and none can be had: the screen takes the rows there are.
  for (std::size_t k = 0; k < 4; ++k) {
    FailingAllocator pages{taggedPageAllocator()};
    // One screen of 1000 blank rows apart from a single 'A'; nothing is in history.
    PageList l = PageList::init(cAllocator(), 80, 1000, std::nullopt, std::nullopt, pages.allocator()).value();
    *l.first->page.getCell(0, 0) = Cell::init('A');
    pages.fail_at = pages.allocations + k;
    ResizeOptions o;
    o.cols = 600;
    o.rows = 1000;
    o.reflow = true;
    auto r = l.resize(o);
    EXPECT_EQ(verifyList(l), "") << k;
    if (!r) {
      EXPECT_EQ(r.error(), Error::OutOfMemory) << k;
      // On failure the height may drop below 1000 but every row of the list is on screen.
      EXPECT_LE(l.rows, 1000) << k;
      EXPECT_EQ(l.total_rows, l.rows) << k;
    }
    l.deinit();
  }
}

TEST(Reflow, AScreenThatCannotBeFilledAgainIsReported) {
  // Growing from history places nothing afterwards: only filling the
  // screen grows, and its failure is the result.
  FailingAllocator pages{taggedPageAllocator()};
  PageList l = PageList::init(cAllocator(), 80, 1000, std::nullopt, std::nullopt, pages.allocator()).value();
  *l.first->page.getCell(0, 0) = Cell::init('A');
  pages.fail_at = pages.allocations;
  ResizeOptions o;
  o.reflow = true;
  o.grow_from_history = true;
  // resizeCols is called directly with reflow and grow_from_history set; the only allocation that
  // can fail is the one that refills the screen.
  auto r = l.resizeCols(600, o);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), Error::OutOfMemory);
  EXPECT_LT(l.rows, 1000);
  EXPECT_EQ(l.total_rows, l.rows);
  EXPECT_EQ(verifyList(l), "");
  l.deinit();
}

TEST(ResizeWithoutReflow, ShorterDropsBlankBottomRowsUntilTextOrAPin) {
  {
    Screen s(80, 24);
    s.line(20, "text");
    Pin bg = s.at(PointTag::active, 22, 3);
    *bg.cell() = Cell::bgPalette(3);  // colour only: still blank
    ASSERT_TRUE(s.resize(80, 19, false).has_value());
    // Rows 21 to 23 are dropped (row 22 holds only a background colour), text on row 20 stops the
    // trimming, and the 2 rows still above 19 go to history, putting the text at active row 18.
    EXPECT_EQ(s.list.total_rows, 21u);
    EXPECT_EQ(s.text(PointTag::active, 18), "text");
    s.expectValid();
  }
  {
    Screen s(80, 24);
    Pin* cursor = *s.list.trackPin(s.at(PointTag::active, 23));
    // A cursor on the bottom row blocks any trimming, so all five extra rows move into history.
    ASSERT_TRUE(s.resize(80, 19, false, cursor, 0, 23).has_value());
    EXPECT_EQ(s.list.total_rows, 24u);
    EXPECT_EQ(s.list.historyRows(), 5u);
    s.expectValid();
  }
  {
    Screen s(80, 592);  // the last page holds one row
    ASSERT_NE(s.list.first, s.list.last);
    // Dropping the two blank bottom rows empties the one-row last page, which is then removed from
    // the list.
    ASSERT_TRUE(s.resize(80, 590, false).has_value());
    EXPECT_EQ(s.list.first, s.list.last);
    s.expectValid();
  }
}

TEST(Reflow, NarrowerWrapsLongLinesAndWiderJoinsThem) {
  Screen s(80, 24);
  s.line(0, std::string(70, 'a'));
  s.line(1, std::string(30, 'b'));
  s.line(3, "after an empty row");
  // At 40 columns the 70 'a' wrap into 40 + 30; the 'b' line fits, and the empty row and the text
  // below move down one row.
  ASSERT_TRUE(s.resize(40, 24, true).has_value());
  EXPECT_EQ(s.text(PointTag::active, 0), std::string(40, 'a'));
  EXPECT_TRUE(s.row(PointTag::active, 0)->wrap);
  EXPECT_EQ(s.text(PointTag::active, 1), std::string(30, 'a'));
  EXPECT_TRUE(s.row(PointTag::active, 1)->wrap_continuation);
  EXPECT_FALSE(s.row(PointTag::active, 1)->wrap);
  EXPECT_EQ(s.text(PointTag::active, 2), std::string(30, 'b'));
  EXPECT_EQ(s.text(PointTag::active, 3), "");
  EXPECT_EQ(s.text(PointTag::active, 4), "after an empty row");
  s.expectValid();
  // Widening back to 80 joins the wrapped pair into the original 70-cell line.
  ASSERT_TRUE(s.resize(80, 24, true).has_value());
  EXPECT_EQ(s.text(PointTag::active, 0), std::string(70, 'a'));
  EXPECT_FALSE(s.row(PointTag::active, 0)->wrap);
  EXPECT_EQ(s.text(PointTag::active, 1), std::string(30, 'b'));
  EXPECT_EQ(s.text(PointTag::active, 3), "after an empty row");
  s.expectValid();
}

TEST(Reflow, PinsAndTheCursorTravelWithTheirCells) {
  Screen s(80, 24);
  s.line(0, "0123456789");
  s.line(1, "0123456789");
  Pin* pin = *s.list.trackPin(s.at(PointTag::active, 0, 60));
  Pin* cursor = *s.list.trackPin(s.at(PointTag::active, 1, 60));
  // Both rows hold 10 characters; the pin and the cursor sit at column 60 in blank space.
  ASSERT_TRUE(s.resize(40, 24, true, cursor, 60, 1).has_value());
  // The plain pin is pulled into the row that holds its text.
  EXPECT_EQ(pin->x, 39);
  EXPECT_EQ(s.list.pinToPoint(PointTag::active, *pin)->y, 0u);
  // The cursor keeps its cell: the row is copied up to it.
  auto cursor_at = s.list.pinToPoint(PointTag::active, *cursor);
  // Row 1 is copied up to the cursor cell, so it needs two 40-column rows and the cursor lands at
  // x 60 - 40 = 20 of the second, active row 2.
  EXPECT_EQ(cursor_at->y, 2u);
  EXPECT_EQ(cursor_at->x, 20);
  s.expectValid();
}

TEST(Reflow, WideCharacterAtTheEdgeMovesWithItsPin) {
  Screen s(80, 24);
  s.line(0, std::string(39, 'x'), false);
  Pin p = s.at(PointTag::active, 0, 39);
  *p.cell() = Cell::init(0x4E00);
  p.cell()->wide = Wide::wide;
  Pin t = s.at(PointTag::active, 0, 40);
  t.cell()->wide = Wide::spacer_tail;
  Pin* on_wide = *s.list.trackPin(p);
  // At 40 columns the wide character at column 39 has no room for its tail, so the edge cell
  // becomes a spacer head, the row wraps and the character starts the next row.
  ASSERT_TRUE(s.resize(40, 24, true).has_value());
  EXPECT_EQ(s.at(PointTag::active, 0, 39).cell()->wide, Wide::spacer_head);
  EXPECT_TRUE(s.row(PointTag::active, 0)->wrap);
  Pin moved = s.at(PointTag::active, 1, 0);
  EXPECT_EQ(moved.cell()->codepoint(), 0x4E00u);
  EXPECT_EQ(moved.cell()->wide, Wide::wide);
  EXPECT_TRUE(on_wide->samePosition(moved));
  s.expectValid();
}

TEST(Reflow, OneColumnDropsWideCharacters) {
  Screen s(10, 5);
  s.line(0, "a");
  Pin p = s.at(PointTag::active, 0, 1);
  *p.cell() = Cell::init(0x4E00);
  p.cell()->wide = Wide::wide;
  s.at(PointTag::active, 0, 2).cell()->wide = Wide::spacer_tail;
  *s.at(PointTag::active, 0, 3).cell() = Cell::init('b');
  // At one column a wide character cannot fit; the test expects "a", then a blank cell in its
  // place, then "b", one per screen row.
  ASSERT_TRUE(s.resize(1, 5, true).has_value());
  EXPECT_EQ(s.text(PointTag::screen, 0), "a");
  EXPECT_TRUE(s.at(PointTag::screen, 1).cell()->isZero());
  EXPECT_EQ(s.text(PointTag::screen, 2), "b");
  s.expectValid();
}

TEST(Reflow, StylesGraphemesAndHyperlinksAreRecreated) {
  Screen s(80, 24);
  Page& page = s.list.first->page;
  Style st;
  // The style's flags are the underline field masked from 1 shifted into place, giving a style
  // distinct from the default.
  st.flags = Style::kUnderlineMask & (1u << Style::kUnderlineShift);
  StyleId id = *page.styles.add(page.memory, st);
  Pin row = s.at(PointTag::active, 0);
  Cell* cells = page.getCells(row.row());
  for (int x = 0; x < 80; ++x) {
    cells[x] = Cell::init('s');
    cells[x].style_id = id;
  }
  // add gave one reference; 79 more make 80, one for each cell of row 0.
  page.styles.use(page.memory, id, 79);
  row.row()->styled = 1;
  row.row()->wrap = 1;
  Cell* next = page.getCells(s.at(PointTag::active, 1).row());
  s.at(PointTag::active, 1).row()->wrap_continuation = 1;
  for (int x = 0; x < 80; ++x) {
    next[x] = Cell::init('s');
    next[x].style_id = id;
  }
  // 80 more references for row 1, so the style is held 160 times.
  page.styles.use(page.memory, id, 80);
  s.at(PointTag::active, 1).row()->styled = 1;
  cells = page.getCells(s.at(PointTag::active, 2).row());
  cells[0] = Cell::init('e');
  ASSERT_TRUE(page.appendGrapheme(s.at(PointTag::active, 2).row(), &cells[0], 0x301).has_value());
  cells[1] = Cell::init('l');
  HyperlinkId link = *page.insertHyperlink(Hyperlink{HyperlinkKind::explicit_id, 0, "k", "https://example"});
  ASSERT_TRUE(page.setHyperlink(s.at(PointTag::active, 2).row(), &cells[1], link).has_value());
  // The reference returned by insertHyperlink is released; the test then expects the link to still
  // resolve after reflow through the cell that uses it.
  page.hyperlink_set.release(page.memory, link);

  // Rows 0 and 1 form one 160-cell line, which at 30 columns fills 6 rows, so the grapheme and
  // hyperlink row moves to active row 6.
  ASSERT_TRUE(s.resize(30, 24, true).has_value());
  s.expectValid();
  Page& fresh = s.list.first->page;
  StyleId new_id = static_cast<StyleId>(fresh.getCell(0, 0)->style_id);
  ASSERT_NE(new_id, 0);
  // Each styled cell is recreated with one reference in the new page: 80 + 80 = 160.
  EXPECT_EQ(fresh.styles.refCount(fresh.memory, new_id), 160u);
  Pin grapheme = s.at(PointTag::active, 6, 0);
  EXPECT_EQ(fresh.lookupGrapheme(grapheme.cell()).size(), 1u);
  auto linked = fresh.lookupHyperlink(s.at(PointTag::active, 6, 1).cell());
  ASSERT_TRUE(linked.has_value());
  EXPECT_EQ(fresh.getHyperlink(*linked).uriIn(fresh.memory), "https://example");
}

TEST(Reflow, FullDestinationStyleSetsGrow) {
  Screen s(200, 10);
  Page& page = s.list.first->page;
  // 103 distinct styles on one page are all a standard set holds; reflowed
  // into one narrower page they still fit after the set grows.
  Page* pg = &page;
  for (int y = 0; y < 10; ++y) {
    Row* r = pg->getRow(y);
    Cell* cells = pg->getCells(r);
    for (int x = 0; x < 11; ++x) {
      int n = y * 11 + x;
      // Rows 0 to 8 give 99 styles and row 9 the last 4, numbered 0 to 102.
      if (n >= 103) break;
      Style st;
      st.fg_color = StyleColor::fromRgb(RGB{static_cast<std::uint8_t>(n), 0, 0});
      cells[x] = Cell::init('a');
      cells[x].style_id = *pg->styles.add(pg->memory, st);
      r->styled = 1;
    }
  }
  // Another list's page as the source of a conflicting id layout: reflow to
  // 5 columns keeps every style.
  ASSERT_TRUE(s.resize(5, 10, true).has_value());
  s.expectValid();
  std::size_t styled = 0;
  for (PageNode* n = s.list.first; n != nullptr; n = n->next) {
    for (std::size_t y = 0; y < n->page.size.rows; ++y) {
      for (std::size_t x = 0; x < n->page.size.cols; ++x) styled += n->page.getCell(x, y)->style_id != 0;
    }
  }
  // Each of the 103 styled cells survives reflow into 5-column rows with a style id.
  EXPECT_EQ(styled, 103u);
}

TEST(Reflow, RoundTripKeepsTheTextOfEveryLine) {
  // Random lines with soft wraps, through several widths and back.
  std::mt19937 rng(11);
  Screen s(80, 40);
  // 40 + 300 rows, each filled with a random line of 0 to 80 letters and no wrap flag.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(s.list.grow().has_value());
  std::vector<std::string> lines;
  std::uint32_t total = static_cast<std::uint32_t>(s.list.total_rows);
  for (std::uint32_t y = 0; y < total; ++y) {
    std::size_t len = rng() % 81;
    std::string text;
    for (std::size_t i = 0; i < len; ++i) text.push_back(static_cast<char>('a' + rng() % 26));
    Pin p = s.at(PointTag::screen, y);
    Cell* cells = p.node->page.getCells(p.row());
    for (std::size_t i = 0; i < len; ++i) cells[i] = Cell::init(static_cast<unsigned char>(text[i]));
    lines.push_back(text);
  }
  // Rebuilds the logical lines: rows are joined until one without wrap, then a newline; trailing
  // newlines from blank rows are stripped.
  auto joined = [&]() {
    std::string all;
    for (std::uint32_t y = 0; y < s.list.total_rows; ++y) {
      Pin p = s.at(PointTag::screen, y);
      std::string t = s.text(PointTag::screen, y);
      all += t;
      if (!p.row()->wrap) all += "\n";
    }
    while (!all.empty() && all.back() == '\n') all.pop_back();
    return all;
  };
  std::string before = joined();
  // Several narrowing and widening steps, ending at the starting width, must leave the joined text
  // unchanged.
  for (std::uint16_t cols : {33, 120, 7, 80}) {
    ASSERT_TRUE(s.resize(cols, 40, true).has_value()) << cols;
    s.expectValid();
  }
  EXPECT_EQ(joined(), before);
}

TEST(Reflow, KeepsTheTopRowOrTheCursorDistance) {
  {
    Screen s(80, 24);
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(s.list.grow().has_value());
    s.line(0, "top");
    // Without a cursor, reflow keeps the top active row at the top.
    ASSERT_TRUE(s.resize(40, 24, true).has_value());
    EXPECT_EQ(s.text(PointTag::active, 0), "top");
    s.expectValid();
  }
  {
    Screen s(80, 24);
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(s.list.grow().has_value());
    s.line(5, "cursor line");
    Pin* cursor = *s.list.trackPin(s.at(PointTag::active, 5, 3));
    // With a cursor and growth from history, the cursor stays at active row 5 after the narrower
    // reflow.
    ASSERT_TRUE(s.resize(40, 24, true, cursor, 3, 5, true).has_value());
    EXPECT_EQ(s.list.pinToPoint(PointTag::active, *cursor)->y, 5u);
    s.expectValid();
  }
}

}  // namespace
}  // namespace vostra
