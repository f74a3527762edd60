// Replay rendering and capture-pane over a session whose scrollback is full
// (1 MiB of page memory), at 80x24 and 200x50.
#include <benchmark/benchmark.h>

#include <limits>
#include <memory>
#include <string>

#include "keeper/capture_pane.h"
#include "keeper/session_emulator.h"

namespace vostra {
namespace {

// Coloured lines of varying length, enough to fill the scrollback several
// times over.
std::unique_ptr<SessionEmulator> fullSession(std::uint16_t cols, std::uint16_t rows) {
  std::unique_ptr<SessionEmulator> emulator = makeSessionEmulator(cols, rows);
  std::string chunk;
  for (int line = 0; line < 20'000; ++line) {
    chunk += "\x1b[3" + std::to_string(line % 8) + "m" + std::to_string(line) + "\x1b[0m ";
    chunk.append(static_cast<std::size_t>(line % cols), static_cast<char>('a' + line % 26));
    chunk += "\r\n";
    // Lines are gathered until the chunk passes 3000 bytes, then fed in slices of at most 4096
    // bytes.
    if (chunk.size() > 3'000) {
      for (std::size_t i = 0; i < chunk.size(); i += 4096) {
        const std::size_t n = std::min<std::size_t>(4096, chunk.size() - i);
        emulator->feed({reinterpret_cast<const std::uint8_t*>(chunk.data() + i), n});
      }
      chunk.clear();
    }
  }
  return emulator;
}

// Builds the full session outside the timed loop; scrollback chooses between rendering with
// history or the screen alone.
void replay(benchmark::State& state, bool scrollback) {
  const auto cols = static_cast<std::uint16_t>(state.range(0));
  const auto rows = static_cast<std::uint16_t>(state.range(1));
  std::unique_ptr<SessionEmulator> emulator = fullSession(cols, rows);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::optional<ReplayRendering> rendering = emulator->renderReplay(scrollback);
    // A missing rendering counts as zero bytes; the counters below keep the size from the last
    // iteration only.
    bytes = rendering ? rendering->bytes.size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["replay_bytes"] = static_cast<double>(bytes);
  // history_rows shows how many rows the full scrollback holds at this screen size.
  state.counters["history_rows"] = static_cast<double>(emulator->terminal()->active->pages.historyRows());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_ReplayScrollback(benchmark::State& state) { replay(state, true); }
void BM_ReplayScreen(benchmark::State& state) { replay(state, false); }

void BM_CapturePaneWholeHistory(benchmark::State& state) {
  const auto cols = static_cast<std::uint16_t>(state.range(0));
  const auto rows = static_cast<std::uint16_t>(state.range(1));
  std::unique_ptr<SessionEmulator> emulator = fullSession(cols, rows);
  CapturePaneOptions options;
  // The third argument picks plain text (0) or VT output (1) for the capture.
  options.vt = state.range(2) != 0;
  // The lowest possible start, so no history row lies before it.
  options.start = std::numeric_limits<std::int64_t>::min();
  std::size_t bytes = 0;
  for (auto _ : state) {
    ByteBuffer out;
    // A failed capture reports an error for the run; out is fresh each iteration, so bytes reflect
    // one capture.
    if (!captureTerminalRows(*emulator->terminal(), options, out)) state.SkipWithError("out of memory");
    bytes = out.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["capture_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Arguments are columns and rows.
BENCHMARK(BM_ReplayScrollback)->Args({80, 24})->Args({200, 50})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayScreen)->Args({80, 24})->Args({200, 50})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CapturePaneWholeHistory)
    ->Args({80, 24, 0})
    ->Args({80, 24, 1})
    ->Args({200, 50, 0})
    ->Args({200, 50, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vostra
