// Speed of the main roads of the screen state: line feeds with a full
// history, printing decoded text, scrolling inside margins, and formatting a
// full history.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/screen/page_formatter.h"
#include "core/screen/terminal.h"

namespace vostra {
namespace {

// 1 MiB of scrollback, the limit each BenchTerminal gets unless a caller passes another.
constexpr std::uint64_t kSessionScrollback = 1048576;

struct BenchTerminal {
  Terminal t;
  BenchTerminal(std::uint16_t cols, std::uint16_t rows, std::optional<std::uint64_t> scrollback = kSessionScrollback) {
    TerminalOptions options;
    options.cols = cols;
    options.rows = rows;
    options.max_scrollback_bytes = scrollback;
    t = *Terminal::init(options);
  }
  ~BenchTerminal() { t.deinit(); }

  // Fills the history up to the byte limit so that every further line
  // recycles a page.
  void fillHistory() {
    // Three standard pages' worth of line feeds; callers put the cursor on the last row first so
    // each index scrolls a line into history.
    const std::uint64_t rows = 3 * t.active->pages.limits.rows_per_standard_page;
    for (std::uint64_t i = 0; i < rows; ++i) (void)t.index();
  }
};

// Takes pattern entries cyclically while each still fits in cells columns at width columns apiece;
// callers pass the width minus one, so at 80 columns with width 2 the line holds 39 code points
// over 78 columns.
std::vector<std::uint32_t> repeatToLine(const std::vector<std::uint32_t>& pattern, std::size_t cells, int width) {
  std::vector<std::uint32_t> line;
  std::size_t used = 0;
  for (std::size_t i = 0; used + width <= cells; ++i) {
    line.push_back(pattern[i % pattern.size()]);
    used += width;
  }
  return line;
}

void BM_LineFeed(benchmark::State& state) {
  BenchTerminal b(static_cast<std::uint16_t>(state.range(0)), static_cast<std::uint16_t>(state.range(1)));
  // Rows are 1-based, so this is the bottom row, where each index scrolls.
  b.t.setCursorPos(b.t.rows, 1);
  b.fillHistory();
  for (auto _ : state) benchmark::DoNotOptimize(b.t.index());
  state.SetItemsProcessed(state.iterations());
  state.counters["page_bytes"] = static_cast<double>(b.t.active->pages.page_bytes_in_use);
}
BENCHMARK(BM_LineFeed)->Args({80, 24})->Args({200, 50});

// One line of text, CR and LF per iteration, as a shell writes output.
void printLines(benchmark::State& state, const std::vector<std::uint32_t>& line, bool bulk,
                const Style* alternate_style = nullptr) {
  BenchTerminal b(static_cast<std::uint16_t>(state.range(0)), static_cast<std::uint16_t>(state.range(1)));
  b.t.setCursorPos(b.t.rows, 1);
  b.fillHistory();
  std::size_t bytes = 0;
  // UTF-8 length of the line; the + 2 below counts the CR and LF.
  for (std::uint32_t cp : line) bytes += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  std::int64_t n = 0;
  for (auto _ : state) {
    if (alternate_style != nullptr) {
      // Even iterations print in the default style and odd ones in the alternate, so the cursor
      // style changes before every line.
      b.t.active->cursor.style = (n & 1) ? *alternate_style : Style{};
      (void)b.t.active->updateCursorStyle();
    }
    // bulk hands the whole line to printSlice; otherwise each code point goes through print.
    if (bulk) {
      (void)b.t.printSlice(line.data(), line.size());
    } else {
      for (std::uint32_t cp : line) (void)b.t.print(cp);
    }
    b.t.carriageReturn();
    (void)b.t.index();
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes + 2));
}

const std::vector<std::uint32_t> kAscii = [] {
  std::vector<std::uint32_t> v;
  const std::string text = "The quick brown fox jumps over the lazy dog; 0123456789 and more words here.....";
  // The text is 80 characters; substr keeps 79, one column short of an 80-column line.
  for (char c : text.substr(0, 79)) v.push_back(static_cast<unsigned char>(c));
  return v;
}();

void BM_PrintSliceAscii(benchmark::State& state) { printLines(state, kAscii, true); }
void BM_PrintPerCodePointAscii(benchmark::State& state) { printLines(state, kAscii, false); }
void BM_PrintSliceCjk(benchmark::State& state) {
  printLines(state, repeatToLine({0x4E00, 0x4E8C, 0x4E09, 0x56DB, 0x3042}, state.range(0) - 1, 2), true);
}
void BM_PrintSliceEmoji(benchmark::State& state) {
  printLines(state, repeatToLine({0x1F600, 0x1F680, 0x1F389}, state.range(0) - 1, 2), true);
}
void BM_PrintSliceCombining(benchmark::State& state) {
  // Clusters fill pages and grow them; their info lines are not the point.
  setLogSink([](std::string_view) {});
  // Two of every five code points are combining marks, so the line covers fewer columns than the
  // 79 code points it holds.
  printLines(state, repeatToLine({'e', 0x0301, 'a', 0x0308, 'o'}, state.range(0) - 1, 1), true);
  setLogSink(nullptr);
}
void BM_PrintSliceSgrChanges(benchmark::State& state) {
  // Built once on first use: bold with palette colour 2, swapped in on odd lines.
  static const Style bold = [] {
    Style s;
    s.set(Style::kBold, true);
    s.fg_color = StyleColor::fromPalette(2);
    return s;
  }();
  printLines(state, kAscii, true, &bold);
}
BENCHMARK(BM_PrintSliceAscii)->Args({80, 24})->Args({200, 50});
BENCHMARK(BM_PrintPerCodePointAscii)->Args({80, 24})->Args({200, 50});
BENCHMARK(BM_PrintSliceCjk)->Args({80, 24});
BENCHMARK(BM_PrintSliceEmoji)->Args({80, 24});
BENCHMARK(BM_PrintSliceCombining)->Args({80, 24});
BENCHMARK(BM_PrintSliceSgrChanges)->Args({80, 24});

void BM_LineFeedInsideMargins(benchmark::State& state) {
  BenchTerminal b(80, 24);
  // Margins 3 to 20 with the cursor on row 20, the bottom margin, so every index scrolls only
  // inside the region.
  b.t.setTopAndBottomMargin(3, 20);
  b.t.setCursorPos(20, 1);
  for (auto _ : state) benchmark::DoNotOptimize(b.t.index());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LineFeedInsideMargins);

void BM_InsertDeleteLines(benchmark::State& state) {
  BenchTerminal b(80, 24);
  // Every row gets the 79-character text so the inserted and deleted lines move real content.
  for (int r = 0; r < 24; ++r) {
    b.t.setCursorPos(r + 1, 1);
    (void)b.t.printSlice(kAscii.data(), kAscii.size());
  }
  b.t.setCursorPos(5, 1);
  for (auto _ : state) {
    // Three lines are inserted at row 5 and then deleted, so after the first iteration every
    // iteration starts from the same layout.
    b.t.insertLines(3);
    b.t.deleteLines(3);
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_InsertDeleteLines);

// Counts the bytes it is given and discards them, so formatting is timed without any output cost.
class NullWriter final : public Writer {
 public:
  Status write(std::string_view bytes) override {
    total += bytes.size();
    return {};
  }
  std::size_t total = 0;
};

void BM_FormatFullHistoryVt(benchmark::State& state) {
  BenchTerminal b(80, 24);
  Style styles[3];
  styles[1].set(Style::kBold, true);
  styles[2].fg_color = StyleColor::fromRgb(RGB{10, 200, 30});
  b.t.setCursorPos(24, 1);
  // 1300 lines cycle default, bold and an RGB foreground, so each line starts with a style change.
  for (int i = 0; i < 1300; ++i) {
    b.t.active->cursor.style = styles[i % 3];
    (void)b.t.active->updateCursorStyle();
    (void)b.t.printSlice(kAscii.data(), kAscii.size());
    b.t.carriageReturn();
    (void)b.t.index();
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    NullWriter writer;
    PageListFormatter f;
    f.list = &b.t.active->pages;
    f.options = FormatOptions{FormatEmit::vt, true, true};
    (void)f.format(writer);
    // bytes holds the output size of the last format, the same each iteration since the history
    // does not change.
    bytes = writer.total;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.counters["rows"] = static_cast<double>(b.t.active->pages.total_rows);
}
BENCHMARK(BM_FormatFullHistoryVt);

}  // namespace
}  // namespace vostra

namespace vostra {
namespace {

// Rewrapping a full 1 MiB history between 80 and 120 columns, for plain,
// styled and wide text.
void resizeBackAndForth(benchmark::State& state, const std::vector<std::uint32_t>& line, bool styled) {
  // History at 80 columns: 1300 lines, alternating bold and default when styled.
  BenchTerminal b(80, 24);
  b.t.setCursorPos(24, 1);
  Style bold;
  bold.set(Style::kBold, true);
  for (int i = 0; i < 1300; ++i) {
    if (styled) {
      b.t.active->cursor.style = (i & 1) ? bold : Style{};
      (void)b.t.active->updateCursorStyle();
    }
    (void)b.t.printSlice(line.data(), line.size());
    b.t.carriageReturn();
    (void)b.t.index();
  }
  // Flips before each resize, so odd iterations widen to 120 columns and even ones narrow back to
  // 80.
  bool wide = false;
  for (auto _ : state) {
    wide = !wide;
    (void)b.t.resize(cAllocator(), ResizeRequest{std::nullopt, static_cast<std::uint16_t>(wide ? 120 : 80), 24});
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["rows"] = static_cast<double>(b.t.active->pages.total_rows);
}

void BM_ReflowPlain(benchmark::State& state) { resizeBackAndForth(state, kAscii, false); }
void BM_ReflowStyled(benchmark::State& state) { resizeBackAndForth(state, kAscii, true); }
void BM_ReflowWide(benchmark::State& state) {
  // Fifty wide code points fill 100 columns: at 80 columns each line wraps after 40 of them, and
  // at 120 it fits on one row.
  resizeBackAndForth(state, repeatToLine({0x4E00, 0x4E8C, 0x3042}, 100, 2), false);
}
BENCHMARK(BM_ReflowPlain);
BENCHMARK(BM_ReflowStyled);
BENCHMARK(BM_ReflowWide);

}  // namespace
}  // namespace vostra
