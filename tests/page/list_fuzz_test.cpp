// Random page-list edits (growth, history, row erasure, capacity changes,
// splits and resizes with and without reflow) with content that uses every
// store; the list must stay consistent after every step.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/page/page_list.h"

namespace vostra {
namespace {

// Holds one randomized page list and the tracked pins its steps create. All randomness comes from
// the single seeded engine, so a seed replays the same sequence of edits.
struct ListFuzz {
  std::mt19937 rng;
  PageList list;
  std::vector<Pin*> pins;
  Pin* cursor = nullptr;

  // Even seeds cap the list at 1,048,576 bytes, and seeds divisible by three pass 50 as the last
  // option. The screen size is drawn from the engine: 10 to 99 columns and 3 to 32 rows. The
  // cursor is a tracked pin, so edits that move rows must carry it along.
  explicit ListFuzz(unsigned seed) : rng(seed) {
    std::optional<std::uint64_t> limit;
    if (seed % 2 == 0) limit = 1048576;
    list = PageList::init(cAllocator(), static_cast<std::uint16_t>(10 + below(90)),
                          static_cast<std::uint16_t>(3 + below(30)), limit,
                          seed % 3 == 0 ? std::optional<std::uint64_t>(50) : std::nullopt)
               .value();
    cursor = *list.trackPin(*list.pointToPin({PointTag::active, 0, 0}));
  }
  ~ListFuzz() { list.deinit(); }

  // Returns 0 for n == 0 instead of taking a remainder by zero.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : rng() % n; }

  Pin randomPin() {
    // The row is drawn over every row, history included, so writes and pins also land in
    // scrollback pages.
    std::uint64_t y = below(list.total_rows);
    return *list.pointToPin({PointTag::screen, static_cast<std::uint16_t>(below(list.cols)), static_cast<std::uint32_t>(y)});
  }

  void write(Pin p) {
    Page& page = p.node->page;
    Row* row = p.row();
    // n runs from 1 to the cells left in the row; for a pin at x = 7 on a 10-column page, that is
    // 1 to 3.
    std::size_t n = 1 + below(page.size.cols - p.x);
    // Overwrite whole wide characters, as the screen's writers do.
    const Cell* old = page.getCells(row);
    // Starting on the tail of a wide character moves the range one cell left to take its head, and
    // ending on a head extends it to take its tail. This way clearCells is not handed half of a
    // wide pair.
    if (old[p.x].wide == Wide::spacer_tail) {
      --p.x;
      ++n;
    }
    if (old[p.x + n - 1].wide == Wide::wide) ++n;
    page.clearCells(row, p.x, n);
    Cell* cells = page.getCells(row) + p.x;
    for (std::size_t i = 0; i < n; ++i) {
      Cell& c = cells[i];
      c = Cell::init('a' + static_cast<std::uint32_t>(below(26)));
      // A wide head is placed only when another cell is left in the range, and the extra increment
      // skips over its tail.
      if (i + 1 < n && below(8) == 0) {
        c.wide = Wide::wide;
        cells[i + 1] = Cell::init(0);
        cells[i + 1].wide = Wide::spacer_tail;
        ++i;
        continue;
      }
      // Style, grapheme and link insertions may fail for lack of room; the cell is then written
      // without them.
      if (below(4) == 0) {
        Style s;
        s.fg_color = StyleColor::fromPalette(static_cast<std::uint8_t>(below(200)));
        if (auto id = page.styles.add(page.memory, s)) {
          c.style_id = *id;
          row->styled = 1;
        }
      }
      if (below(10) == 0) (void)page.appendGrapheme(row, &c, 0x301);
      if (below(12) == 0) {
        std::string uri = "https://example.com/" + std::to_string(below(6));
        if (auto id = page.insertHyperlink(Hyperlink{HyperlinkKind::implicit_id, 1, {}, uri})) {
          (void)page.setHyperlink(row, &c, *id);
          // Drops the reference the insertion itself holds, leaving only the cell's.
          page.hyperlink_set.release(page.memory, *id);
        }
      }
    }
    // When the run reaches the last column, half the time the row is marked as wrapped and the row
    // below, if there is one, as its continuation. This gives reflow joined lines to handle.
    if (p.x + n == page.size.cols && below(2) == 0) {
      row->wrap = 1;
      auto next = p.down(1);
      if (next.ok()) next.pin.row()->wrap_continuation = 1;
    }
  }

  // Describes the current step for the failure message.
  std::string last_step;

  void step() {
    // There are twelve kinds; writes and resizes take two slots each, so each comes up twice as
    // often as any other single kind.
    std::size_t kind = below(12);
    last_step = "kind " + std::to_string(kind) + " cols " + std::to_string(list.cols) + " rows " +
                std::to_string(list.rows);
    switch (kind) {
      case 0:
      case 1:
        write(randomPin());
        break;
      case 2:
        for (std::size_t i = below(300); i > 0; --i) ASSERT_TRUE(list.grow().has_value());
        break;
      case 3: {
        auto moved = cursor->up(0);
        // n stays below both the screen height and 40, and the erase runs only when the cursor's
        // active row is at least n.
        std::size_t n = below(std::min<std::size_t>(list.rows, 40));
        auto active = list.pinToPoint(PointTag::active, *cursor);
        if (active && active->y >= n) {
          list.eraseRowBounded(*cursor, n, below(2) ? Cell::empty() : Cell::bgPalette(3));
        }
        (void)moved;
        break;
      }
      case 4: {
        // Keeps at most eight extra tracked pins, then releases them newest first.
        if (pins.size() < 8) {
          pins.push_back(*list.trackPin(randomPin()));
        } else {
          list.untrackPin(pins.back());
          pins.pop_back();
        }
        break;
      }
      case 5: {
        Pin p = randomPin();
        using D = CapacityAdjustment::Dimension;
        // One time in five this rehashes; otherwise it grows one of the four capacity dimensions.
        auto a = below(5) == 0 ? CapacityAdjustment::rehash()
                               : CapacityAdjustment::grow(static_cast<D>(below(4)));
        (void)list.adjustCapacity(p.node, a);
        break;
      }
      case 6:
        (void)list.split(randomPin());
        break;
      case 7:
      case 8: {
        ResizeOptions o;
        o.cols = static_cast<std::uint16_t>(1 + below(150));
        o.rows = static_cast<std::uint16_t>(1 + below(40));
        o.reflow = below(3) != 0;
        o.grow_from_history = below(2) == 0;
        auto at = list.pinToPoint(PointTag::active, *cursor);
        // The cursor is handed to resize only while it maps into the active area.
        if (at) o.cursor = ResizeOptions::Cursor{cursor, at->x, static_cast<std::uint16_t>(at->y)};
        last_step += " resize to " + std::to_string(*o.cols) + "x" + std::to_string(*o.rows) +
                     (o.reflow ? " reflow" : "") + (o.grow_from_history ? " history" : "");
        ASSERT_TRUE(list.resize(o).has_value());
        break;
      }
      case 9:
        if (below(4) == 0) list.eraseHistory();
        break;
      case 10:
        if (below(4) == 0) {
          ASSERT_TRUE(list.scrollClear().has_value());
        }
        break;
      case 11:
        *cursor = *list.pointToPin({PointTag::active, static_cast<std::uint16_t>(below(list.cols)),
                                    static_cast<std::uint32_t>(below(list.rows))});
        break;
    }
  }
};

// Runs ten seeds of 120 steps each, with log output discarded.
TEST(PageListFuzz, EveryEditKeepsTheListConsistent) {
  setLogSink([](std::string_view) {});
  for (unsigned seed = 1; seed <= 10; ++seed) {
    ListFuzz f(seed);
    for (int i = 0; i < 120; ++i) {
      f.step();
      // An ASSERT inside step returns only from step, so a fatal failure there is caught here, and
      // it ends this seed's steps.
      if (::testing::Test::HasFatalFailure()) break;
      std::string why;
      ASSERT_TRUE(f.list.verify(&why)) << "seed " << seed << " step " << i << " (" << f.last_step << "): " << why;
    }
  }
  setLogSink(nullptr);
}

}  // namespace
}  // namespace vostra
