// The whole feed in MB/s: seeded workloads fed in 4,096-byte chunks (as the
// daemon reads them) into terminals of 80x24 and 200x50 with 1 MiB of
// scrollback, in steady state; and the per-byte step on CSI-heavy input.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/workload/workload.h"
#include "core/stream/live_feed.h"
#include "core/stream/stream.h"

namespace vostra {
namespace {

// 4 MiB per workload, so each timed pass is many reads.
constexpr std::size_t kWorkloadBytes = 4 << 20;
constexpr std::size_t kReadSize = 4096;
constexpr std::uint64_t kScrollbackBytes = 1 << 20;

// Owns a terminal and the stream that parses into it; the stream holds the terminal's address, so
// the terminal is set up first and torn down last.
struct Session {
  Terminal terminal;
  Stream stream;

  Session(std::uint16_t cols, std::uint16_t rows) {
    // Page-capacity notices would swamp the report.
    setLogSink([](std::string_view) {});
    TerminalOptions options;
    options.cols = cols;
    options.rows = rows;
    options.max_scrollback_bytes = kScrollbackBytes;
    // The terminal is moved into place before stream.init takes its address, so the stream never
    // points at a temporary.
    terminal = std::move(*Terminal::init(options));
    stream.init(&terminal);
  }
  ~Session() {
    stream.deinit();
    terminal.deinit();
  }
};

const std::string& workload(bench::WorkloadKind kind) {
  // One slot per workload, indexed by the enum value; each workload is generated once with seed 1
  // and reused by every benchmark and screen size.
  static std::vector<std::string> cache(bench::workloads().size());
  std::string& bytes = cache[static_cast<std::size_t>(kind)];
  // A generated workload is never empty, so an empty slot means not yet filled.
  if (bytes.empty()) bytes = bench::generateWorkload(kind, kWorkloadBytes, 1);
  return bytes;
}

void feedInReads(benchmark::State& state, bench::WorkloadKind kind, bool live) {
  const std::string& bytes = workload(kind);
  Session session(static_cast<std::uint16_t>(state.range(0)), static_cast<std::uint16_t>(state.range(1)));
  SessionLiveFeed feed;
  feed.stream = &session.stream;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // One pass first, so that scrollback is full and pages are pooled.
  for (std::size_t at = 0; at < bytes.size(); at += kReadSize) {
    session.stream.nextSlice(data + at, std::min(kReadSize, bytes.size() - at));
  }
  // Only these passes are timed; the live path goes through the session feed, the other calls
  // nextSlice directly, so the two benchmarks differ by that layer.
  for (auto _ : state) {
    for (std::size_t at = 0; at < bytes.size(); at += kReadSize) {
      // The last read is shorter when the workload is not a multiple of 4096 bytes.
      const std::size_t n = std::min(kReadSize, bytes.size() - at);
      if (live) {
        feedSessionTerminal(feed, data + at, n);
      } else {
        session.stream.nextSlice(data + at, n);
      }
    }
  }
  feed.replayCapture.freeStorage();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_NextSlice(benchmark::State& state) {
  feedInReads(state, static_cast<bench::WorkloadKind>(state.range(2)), false);
}

void BM_LiveFeed(benchmark::State& state) {
  feedInReads(state, static_cast<bench::WorkloadKind>(state.range(2)), true);
}

void workloadArgs(benchmark::internal::Benchmark* b) {
  for (const auto& info : bench::workloads()) {
    for (auto [cols, rows] : {std::pair{80, 24}, std::pair{200, 50}}) {
      // Two screen sizes for each workload; the three values reach the benchmark as range(0),
      // range(1) and range(2).
      b->Args({cols, rows, static_cast<int>(info.kind)});
    }
  }
  b->ArgNames({"cols", "rows", "workload"});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_NextSlice)->Apply(workloadArgs);
BENCHMARK(BM_LiveFeed)->Apply(workloadArgs);

// Per-byte Stream.next on cursor motion and SGR-dense cells.
void BM_NextPerByteCsi(benchmark::State& state) {
  std::string bytes;
  for (int i = 0; bytes.size() < (1 << 20); ++i) {
    // Cursor positions stay inside 80x24: i = 30 moves to row 7, column 31.
    bytes += "\x1b[" + std::to_string(1 + i % 24) + ";" + std::to_string(1 + i % 80) + "H";
    bytes += "\x1b[1;38;5;" + std::to_string(i % 256) + ";48;2;" + std::to_string(i % 200) + ";10;20mx";
  }
  Session session(80, 24);
  for (auto _ : state) {
    // One byte per call, so the per-byte entry point's overhead dominates.
    for (const char c : bytes) session.stream.next(static_cast<std::uint8_t>(c));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_NextPerByteCsi)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vostra
