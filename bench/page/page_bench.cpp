// Hot paths of page storage: clearing and copying rows, the style set, a
// line feed at the scrollback limit, and reflow of a full history.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "core/page/page_list.h"

namespace vostra {
namespace {

// Lays the page out inside one block it allocates with 16 KiB alignment and zeroes before
// Page::init; the destructor frees that block, so the Page must not outlive its BenchPage.
struct BenchPage {
  Page page;
  void* memory;
  explicit BenchPage(const Capacity& cap) {
    std::size_t len = Page::layout(cap).total_size;
    memory = std::aligned_alloc(16384, len);
    std::memset(memory, 0, len);
    page = Page::init(memory, cap);
  }
  ~BenchPage() { std::free(memory); }
};

// Every page here has 80 columns, which is why the loops below clear and clone exactly 80 cells.
Capacity cap80() { return Capacity::standard().adjust(80).value(); }

// Benchmarks cast state.range to this type, so the order is fixed: 0 plain, 1 styled, 2 grapheme,
// 3 hyperlink.
enum class RowKind { plain, styled, grapheme, hyperlink };

void fillRow(Page& page, std::size_t y, RowKind kind) {
  Row* row = page.getRow(y);
  Cell* cells = page.getCells(row);
  for (std::size_t x = 0; x < page.size.cols; ++x) cells[x] = Cell::init('a' + x % 26);
  switch (kind) {
    case RowKind::plain: break;
    case RowKind::styled: {
      for (std::size_t x = 0; x < page.size.cols; ++x) {
        Style s;
        // x / 8 gives eight neighbouring cells one palette colour, so an 80-column row holds ten
        // distinct styles, each added once per cell.
        s.fg_color = StyleColor::fromPalette(static_cast<std::uint8_t>(x / 8));
        cells[x].style_id = *page.styles.add(page.memory, s);
      }
      row->styled = 1;
      break;
    }
    case RowKind::grapheme:
      // Every fourth cell gets U+0301 appended, 20 cells on an 80-column row; a failed append is
      // ignored.
      for (std::size_t x = 0; x < page.size.cols; x += 4) (void)page.appendGrapheme(row, &cells[x], 0x301);
      break;
    case RowKind::hyperlink: {
      HyperlinkId id = *page.insertHyperlink(Hyperlink{HyperlinkKind::implicit_id, 1, {}, "https://example.com"});
      for (std::size_t x = 0; x < 16; ++x) (void)page.setHyperlink(row, &cells[x], id);
      page.hyperlink_set.release(page.memory, id);
      break;
    }
  }
}

void BM_ClearCells(benchmark::State& state) {
  BenchPage p(cap80());
  auto kind = static_cast<RowKind>(state.range(0));
  for (auto _ : state) {
    // The refill is untimed and needed each iteration because the clear empties the row; only
    // plain and styled, args 0 and 1, are registered.
    state.PauseTiming();
    fillRow(p.page, 0, kind);
    state.ResumeTiming();
    p.page.clearCells(p.page.getRow(0), 0, 80);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ClearCells)->Arg(0)->Arg(1);

void BM_ClearCellsPlainRow(benchmark::State& state) {
  BenchPage p(cap80());
  // Filled once, so from the second iteration on the clear works on an already empty row.
  fillRow(p.page, 0, RowKind::plain);
  for (auto _ : state) {
    p.page.clearCells(p.page.getRow(0), 0, 80);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 80);
}
BENCHMARK(BM_ClearCellsPlainRow);

void BM_CloneRowFrom(benchmark::State& state) {
  auto kind = static_cast<RowKind>(state.range(0));
  BenchPage src(cap80());
  BenchPage dst(cap80());
  fillRow(src.page, 0, kind);
  for (auto _ : state) {
    auto r = dst.page.cloneRowFrom(src.page, dst.page.getRow(0), src.page.getRow(0), 0, 80);
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(kind == RowKind::plain      ? "plain"
                 : kind == RowKind::styled   ? "styled"
                 : kind == RowKind::grapheme ? "grapheme"
                                             : "hyperlink");
}
BENCHMARK(BM_CloneRowFrom)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

void BM_StyleAddRelease(benchmark::State& state) {
  BenchPage p(cap80());
  // Fifty palette styles make the set non-empty; the bold RGB style added below differs from all
  // of them.
  for (int i = 0; i < 50; ++i) (void)p.page.styles.add(p.page.memory, Style{StyleColor::fromPalette(static_cast<std::uint8_t>(i)), {}, {}, 0});
  Style s;
  s.flags = Style::kBold;
  s.fg_color = StyleColor::fromRgb({10, 20, 30});
  for (auto _ : state) {
    auto id = p.page.styles.add(p.page.memory, s);
    p.page.styles.release(p.page.memory, *id);
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_StyleAddRelease);

void BM_StyleLookup(benchmark::State& state) {
  BenchPage p(cap80());
  // Palette 77 is among the 100 preloaded styles, so each lookup searches for an entry that is
  // present.
  for (int i = 0; i < 100; ++i) (void)p.page.styles.add(p.page.memory, Style{StyleColor::fromPalette(static_cast<std::uint8_t>(i)), {}, {}, 0});
  Style s{StyleColor::fromPalette(77), {}, {}, 0};
  for (auto _ : state) benchmark::DoNotOptimize(p.page.styles.lookup(p.page.memory, s));
}
BENCHMARK(BM_StyleLookup);

// A line feed at the bottom of a full scrollback: recycles pages in place.
void BM_GrowAtByteLimit(benchmark::State& state) {
  auto cols = static_cast<std::uint16_t>(state.range(0));
  PageList list = PageList::init(cAllocator(), cols, 24, 1048576, std::nullopt).value();
  // Only the grows after these 5000 untimed ones are measured.
  for (int i = 0; i < 5000; ++i) (void)list.grow();
  for (auto _ : state) benchmark::DoNotOptimize(list.grow());
  state.counters["page_bytes"] = static_cast<double>(list.page_bytes_in_use);
  list.deinit();
}
BENCHMARK(BM_GrowAtByteLimit)->Arg(80)->Arg(200);

void fillList(PageList& list, RowKind kind, bool wide) {
  for (PageNode* n = list.first; n != nullptr; n = n->next) {
    Page& page = n->page;
    Style s;
    s.flags = Style::kBold;
    StyleId id = kind == RowKind::styled ? *page.styles.add(page.memory, s) : 0;
    for (std::size_t y = 0; y < page.size.rows; ++y) {
      Row* row = page.getRow(y);
      Cell* cells = page.getCells(row);
      // Row lengths step by 37 modulo the width: at 80 columns rows 1, 2 and 3 get 37, 74 and 31,
      // and the loop fills cells up to len - 2.
      std::size_t len = (y * 37) % page.size.cols;
      for (std::size_t x = 0; x + 1 < len; ++x) {
        // Wide text pairs a U+4E00 cell with its spacer tail; the extra ++x steps over the tail.
        if (wide && x % 2 == 0) {
          cells[x] = Cell::init(0x4E00);
          cells[x].wide = Wide::wide;
          cells[x + 1] = Cell::init(0);
          cells[x + 1].wide = Wide::spacer_tail;
          ++x;
        } else {
          cells[x] = Cell::init('a');
        }
      }
      if (id != 0) {
        for (std::size_t x = 0; x < len; ++x) cells[x].style_id = id;
        page.styles.use(page.memory, id, static_cast<std::uint32_t>(len));
        row->styled = 1;
      }
      // Every third row wraps, only for narrow text, and each row's continuation flag copies the
      // row above, so row 0 wraps and row 1 continues it.
      row->wrap = y % 3 == 0 && !wide;
      if (y > 0) row->wrap_continuation = page.getRow(y - 1)->wrap;
    }
    if (id != 0) page.styles.release(page.memory, id);
  }
}

// Reflow 80 <-> 120 over a full 1 MiB history (arg 1) or 100,000 rows
// without a limit (arg 0), for plain, styled and wide text.
void BM_Reflow(benchmark::State& state) {
  // Arguments are (limit, kind, wide): the product covers plain and styled text with and without
  // the limit, and the two Args add wide plain text for both.
  bool limited = state.range(0) == 1;
  auto kind = static_cast<RowKind>(state.range(1));
  bool wide = state.range(2) == 1;
  PageList list =
      PageList::init(cAllocator(), 80, 24, limited ? std::optional<std::uint64_t>(1048576) : std::nullopt, std::nullopt)
          .value();
  for (int i = 0; i < 100000; ++i) (void)list.grow();
  fillList(list, kind, wide);
  // Starts at 80 columns, so the first timed resize goes to 120 and the next back to 80.
  bool narrow = true;
  for (auto _ : state) {
    ResizeOptions o;
    o.cols = narrow ? 120 : 80;
    o.rows = 24;
    o.reflow = true;
    auto r = list.resize(o);
    benchmark::DoNotOptimize(r);
    narrow = !narrow;
  }
  state.counters["rows"] = static_cast<double>(list.total_rows);
  list.deinit();
}
BENCHMARK(BM_Reflow)
    ->ArgsProduct({{0, 1}, {0, 1}, {0}})
    ->Args({0, 0, 1})
    ->Args({1, 0, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vostra
