// Random cell operations on two small pages; the stores must agree with the
// cells after every step, whatever refused for lack of room.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "page_fixture.h"

namespace vostra {
namespace {

using testing::OwnedPage;

// Drives random cell edits on two pages from one seeded engine. below needs n > 0, which each call
// here keeps, since column and row counts are positive and cols - x + 1 is at least 1.
struct Fuzz {
  std::mt19937 rng;
  explicit Fuzz(unsigned seed) : rng(seed) {}
  std::size_t below(std::size_t n) { return rng() % n; }

  void writeCell(OwnedPage& p, std::size_t x, std::size_t y) {
    // Clearing first releases the old cell's style, grapheme and link before the new content is
    // written.
    p->clearCells(p.row(y), x, 1);
    *p.cell(x, y) = Cell::init(below(3) == 0 ? kKittyPlaceholder : 'a' + static_cast<std::uint32_t>(below(26)));
    // Keeps the row-level flag in step with any placeholder cell written into the row.
    if (p.cell(x, y)->isKittyPlaceholder()) p.row(y)->kitty_virtual_placeholder = 1;
    if (below(2) == 0) {
      // Palette colours are drawn from 24 values, so equal styles recur and share references.
      auto id = p->styles.add(p->memory, testing::paletteFg(static_cast<std::uint8_t>(below(24))));
      if (id) {
        p.cell(x, y)->style_id = *id;
        p.row(y)->styled = 1;
      }
    }
    if (below(3) == 0) {
      // Appends up to seven combining marks and stops at the first one the page refuses.
      for (std::size_t i = below(8); i > 0; --i) {
        if (!p->appendGrapheme(p.row(y), p.cell(x, y), 0x300 + static_cast<std::uint32_t>(i))) break;
      }
    }
    if (below(3) == 0) {
      static const char* kUris[] = {"a", "http://example.com/a/long/path/beyond/32/bytes", "c", "d", "e"};
      std::size_t n = below(5);
      // Odd indexes give implicit-id links and even ones explicit; the second URI is much longer
      // than the others.
      Hyperlink link{n % 2 ? HyperlinkKind::implicit_id : HyperlinkKind::explicit_id, static_cast<std::uint32_t>(n),
                     "id", kUris[n]};
      auto id = p->insertHyperlink(link);
      if (id) {
        (void)p->setHyperlink(p.row(y), p.cell(x, y), *id);
        // Releases the insertion's own reference so only the cell holds the link.
        p->hyperlink_set.release(p->memory, *id);
      }
    }
  }

  void step(OwnedPage& a, OwnedPage& b) {
    const std::size_t cols = a->size.cols;
    const std::size_t rows = a->size.rows;
    switch (below(6)) {
      case 0:
      case 1: writeCell(a, below(cols), below(rows)); break;
      case 2: {
        std::size_t x = below(cols);
        a->clearCells(a.row(below(rows)), x, below(cols - x + 1));
        break;
      }
      case 3: {
        std::size_t from = below(rows), to = below(rows);
        if (from == to) break;
        std::size_t x = below(cols), n = below(cols - x + 1);
        a->moveCells(a.row(from), x, a.row(to), below(cols - n + 1), n);
        break;
      }
      case 4: {
        std::size_t x0 = below(cols);
        (void)b->cloneRowFrom(a.page, b.row(below(rows)), a.row(below(rows)), x0, x0 + below(cols));
        break;
      }
      case 5: {
        std::size_t from = below(rows), to = below(rows);
        // Copies a whole row over another in the same page, replacing whatever the destination row
        // held.
        if (from != to) (void)a->cloneRowFrom(a.page, a.row(to), a.row(from), 0, cols);
        break;
      }
    }
  }
};

TEST(PageFuzz, StoresAgreeWithCellsAfterEveryOperation) {
  // Twenty seeds of 400 steps on pages this small often run out of room, so the paths that refuse
  // for lack of space are exercised.
  Capacity small{12, 6, 16, 96, 256, 128};
  for (unsigned seed = 1; seed <= 20; ++seed) {
    OwnedPage a(small), b(small);
    Fuzz f(seed);
    for (int i = 0; i < 400; ++i) {
      f.step(a, b);
      std::string why;
      ASSERT_TRUE(a->verify(&why)) << "seed " << seed << " step " << i << ": " << why;
      ASSERT_TRUE(b->verify(&why)) << "seed " << seed << " step " << i << ": " << why;
    }
  }
}

}  // namespace
}  // namespace vostra
