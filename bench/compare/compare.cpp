// Emulator core against libvterm. Every workload goes in 4,096-byte reads
// through our Stream into a Terminal, by the session's live feed that vostra
// runs (graded) and by the bulk feed (beside it), and through libvterm's
// state and screen layers, whose host copies each pushed-out line into a
// ring of the same scrollback budget.
//
// Timing: the process CPU clock. Each round makes a fresh engine per kind,
// the kinds alternating their order, and feeds the workload into it again and
// again until the round has taken at least --min-round-ms; the table shows
// the median MB/s (10^6 bytes per second) of --rounds rounds and the spread
// (slowest to fastest round, relative to the median). The workload is cut to
// what the slowest engine reads in about a third of a second, so that the
// slow rows finish.
//
// Checking: after the first pass of every round, with the clock stopped,
// each engine's state is taken (the visible screen cell by cell with colours
// and attributes, the cursor, the title and the newest scrollback lines) and
// compared: the two feeds must agree exactly, and a difference to libvterm
// is named in the table, with the reason where it is a known one.
//
//   bench_compare [--size MIB] [--rounds N] [--min-round-ms MS] [--seed S]
//                 [--workloads a,b] [--geometries 80x24,200x50]
//                 [--scrollback 1,16] [--engines live,bulk,vterm]
//   bench_compare --render FILE [--geometries COLSxROWS] [--engine vterm|ours]
//     prints the visible text after FILE, one trimmed row per line.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "bench/compare/engines.h"
#include "bench/workload/workload.h"
#include "core/base/log.h"

namespace vostra::bench {
namespace {

constexpr std::size_t kRead = 4096;
constexpr std::uint64_t kMiB = 1048576;
// The workload is cut to what the slowest engine reads in this time.
constexpr double kSlowestPassSeconds = 0.3;
constexpr std::size_t kSmallestWorkload = 65536;
constexpr double kCalibrationSeconds = 0.05;

constexpr const char* kEngineNames[kEngineCount] = {"live feed", "bulk feed", "libvterm"};

double cpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void feedReads(Engine& engine, std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  for (std::size_t at = 0; at < bytes.size(); at += kRead) engine.feed(data + at, std::min(kRead, bytes.size() - at));
}

struct Target {
  double ratio = 0;      // live feed / libvterm, 0 for none
  double live_mbs = 0;   // live feed MB/s, 0 for none
};

Target targetFor(WorkloadKind kind) {
  switch (kind) {
    case WorkloadKind::ascii_logs: return {25, 500};
    case WorkloadKind::sgr_dense: return {2, 0};
    case WorkloadKind::truecolor: return {2, 0};
    case WorkloadKind::mixed_utf8: return {5, 0};
    case WorkloadKind::scroll_flood: return {50, 0};
    default: return {};
  }
}

// Workloads libvterm skips as unknown: no ratio.
const char* noRatioReason(WorkloadKind kind) {
  return kind == WorkloadKind::hyperlinks ? "libvterm ignores OSC 8" : nullptr;
}

// Differences to libvterm that are not faults of either engine, by workload
// and by the kind of the first difference.
const char* knownDifference(WorkloadKind kind, std::string_view difference) {
  if (kind == WorkloadKind::mixed_utf8 && difference == "text") {
    return "libvterm 0.1.4 has no grapheme clusters: ZWJ sequences, flags and emoji widths";
  }
  if ((kind == WorkloadKind::long_osc || kind == WorkloadKind::hyperlinks) && difference == "title") {
    return "libvterm 0.1.4 loses an OSC string split across two reads, or reads its rest as a new one";
  }
  return nullptr;
}

struct Geometry {
  std::uint16_t cols;
  std::uint16_t rows;
};

struct Options {
  std::size_t size_mib = 8;
  int rounds = 9;
  double min_round_seconds = 0.1;
  std::uint64_t seed = 1;
  std::vector<std::string> workloads;
  std::vector<Geometry> geometries = {{80, 24}, {200, 50}, {300, 100}, {1000, 300}};
  std::vector<std::uint64_t> scrollback_mib = {1};
  std::string render_file;
  std::string render_engine = "vterm";
  bool run[kEngineCount] = {true, true, true};
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// (fastest - slowest) / median, in percent.
double spreadPercent(const std::vector<double>& values) {
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  return 100.0 * (*high - *low) / median(values);
}

struct RoundResult {
  double mbs = 0;
  double seconds = 0;
};

// One round of one engine: passes over `bytes` until the round has taken
// `min_seconds` of CPU time, the state taken after the first pass.
RoundResult timeRound(EngineKind kind, const EngineSetup& setup, std::string_view bytes, double min_seconds,
                      Snapshot* first_pass) {
  std::unique_ptr<Engine> engine = makeEngine(kind, setup);
  double spent = 0;
  std::size_t fed = 0;
  do {
    const double start = cpuSeconds();
    feedReads(*engine, bytes);
    spent += cpuSeconds() - start;
    if (fed == 0 && first_pass != nullptr) *first_pass = engine->snapshot();
    fed += bytes.size();
  } while (spent < min_seconds);
  return {static_cast<double>(fed) / spent / 1e6, spent};
}

// What each engine reads per second on the workload's start; at most
// kCalibrationSeconds each.
double slowestRate(const Options& options, const EngineSetup& setup, std::string_view bytes) {
  double slowest = 0;
  for (int k = 0; k < kEngineCount; ++k) {
    if (!options.run[k]) continue;
    std::unique_ptr<Engine> engine = makeEngine(static_cast<EngineKind>(k), setup);
    const double start = cpuSeconds();
    std::size_t fed = 0;
    while (fed < bytes.size() && cpuSeconds() - start < kCalibrationSeconds) {
      const std::size_t n = std::min(kRead * 16, bytes.size() - fed);
      feedReads(*engine, bytes.substr(fed, n));
      fed += n;
    }
    const double rate = static_cast<double>(fed) / std::max(cpuSeconds() - start, 1e-6);
    if (slowest == 0 || rate < slowest) slowest = rate;
  }
  return slowest;
}

std::string sameScreenCell(WorkloadKind kind, const SnapshotDifference& live_bulk,
                           const SnapshotDifference& vterm, bool checked_vterm) {
  std::string text;
  if (!live_bulk.none()) text = "**live and bulk feed differ** (" + live_bulk.kind + ")";
  if (!checked_vterm) return text.empty() ? "n/a" : text;
  if (!vterm.none()) {
    if (!text.empty()) text += "; ";
    const char* known = knownDifference(kind, vterm.kind);
    text += known != nullptr ? vterm.kind + " differs: " + known : "**" + vterm.kind + " differs**";
  }
  return text.empty() ? "yes" : text;
}

void printTarget(std::string& cell, WorkloadKind kind, double ratio, double live) {
  const Target target = targetFor(kind);
  if (target.ratio == 0) return;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%gx", target.ratio);
  cell = buffer;
  if (target.live_mbs > 0) {
    std::snprintf(buffer, sizeof buffer, ", >%g MB/s", target.live_mbs);
    cell += buffer;
  }
  const bool met = ratio >= target.ratio && live > target.live_mbs;
  cell += met ? " met" : " **missed**";
}

void compareRow(const Options& options, WorkloadKind kind, std::string_view name, Geometry g,
                std::uint64_t scrollback_mib) {
  const EngineSetup setup{g.cols, g.rows, scrollback_mib * kMiB};
  const std::string full = generateWorkload(kind, options.size_mib * kMiB, options.seed);
  const double slowest = slowestRate(options, setup, full);
  const auto size = static_cast<std::size_t>(std::clamp(slowest * kSlowestPassSeconds,
                                                        static_cast<double>(kSmallestWorkload),
                                                        static_cast<double>(full.size())));
  const std::string bytes = generateWorkload(kind, size, options.seed);

  std::vector<double> rates[kEngineCount];
  double shortest_round = 0;
  SnapshotDifference live_bulk;
  SnapshotDifference vterm;
  for (int round = 0; round < options.rounds; ++round) {
    Snapshot snapshots[kEngineCount];
    for (int i = 0; i < kEngineCount; ++i) {
      // Alternate the order so that no engine always runs first or last.
      const int k = round % 2 == 0 ? i : kEngineCount - 1 - i;
      if (!options.run[k]) continue;
      const RoundResult r =
          timeRound(static_cast<EngineKind>(k), setup, bytes, options.min_round_seconds, &snapshots[k]);
      rates[k].push_back(r.mbs);
      if (shortest_round == 0 || r.seconds < shortest_round) shortest_round = r.seconds;
    }
    const int ours = options.run[0] ? 0 : 1;
    if (options.run[0] && options.run[1] && live_bulk.none()) {
      live_bulk = firstDifference(snapshots[0], snapshots[1], "live", "bulk");
      if (!live_bulk.none()) std::fprintf(stderr, "%s %ux%u: %s\n", name.data(), g.cols, g.rows,
                                          live_bulk.detail.c_str());
    }
    if ((options.run[0] || options.run[1]) && options.run[2] && vterm.none()) {
      vterm = firstDifference(snapshots[ours], snapshots[2], "ours", "libvterm");
      if (!vterm.none()) std::fprintf(stderr, "%s %ux%u: %s\n", name.data(), g.cols, g.rows, vterm.detail.c_str());
    }
  }

  auto rateCell = [&](int k) -> std::string {
    if (rates[k].empty()) return "";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", median(rates[k]));
    return buffer;
  };
  auto spreadCell = [&](int k) -> std::string {
    if (rates[k].empty()) return "";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.0f%%", spreadPercent(rates[k]));
    return buffer;
  };
  std::string ratio;
  std::string target;
  if (!rates[0].empty() && !rates[2].empty()) {
    const double live = median(rates[0]);
    const double r = live / median(rates[2]);
    if (const char* reason = noRatioReason(kind)) {
      ratio = std::string("n/a: ") + reason;
    } else {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%.1fx", r);
      ratio = buffer;
      printTarget(target, kind, r, live);
    }
  }
  std::printf("| %s | %ux%u | %llu MiB | %s | %s | %s | %s | %s | %s | %s | %s | %.0f |\n", name.data(), g.cols,
              g.rows, static_cast<unsigned long long>(scrollback_mib), rateCell(0).c_str(), spreadCell(0).c_str(),
              rateCell(1).c_str(), rateCell(2).c_str(), spreadCell(2).c_str(), ratio.c_str(), target.c_str(),
              sameScreenCell(kind, live_bulk, vterm, options.run[2] && (options.run[0] || options.run[1])).c_str(),
              shortest_round * 1000);
  std::fflush(stdout);
}

int compare(const Options& options) {
  std::printf("Emulator core: %d rounds of at least %.0f ms of process CPU time per engine, 4,096-byte reads, "
              "median MB/s (10^6 bytes/s); spread: fastest minus slowest round over the median. Ratio: live feed "
              "over libvterm. Same screen: every cell's text, colours and attributes (not faint, conceal or "
              "overline, which libvterm 0.1.4 does not keep; empty cells by background), the cursor, the title "
              "and the newest scrollback lines, after the first pass of every round.\n\n",
              options.rounds, options.min_round_seconds * 1000);
  std::printf("| workload | size | scrollback | live feed | spread | bulk feed | libvterm | spread | ratio | target "
              "| same screen | shortest round ms |\n");
  std::printf("|---|---|---|---:|---:|---:|---:|---:|---:|---|---|---:|\n");
  for (std::uint64_t scrollback : options.scrollback_mib) {
    for (const std::string& name : options.workloads) {
      for (Geometry g : options.geometries) compareRow(options, *workloadByName(name), name, g, scrollback);
    }
  }
  return 0;
}

std::vector<std::string> splitCommas(std::string_view text) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    const std::size_t end = text.find(',');
    parts.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return parts;
}

bool parseGeometry(const std::string& text, Geometry& g) {
  unsigned cols = 0, rows = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%ux%u%c", &cols, &rows, &tail) != 2) return false;
  if (cols < 2 || rows < 2 || cols > 1000 || rows > 1000) return false;
  g = {static_cast<std::uint16_t>(cols), static_cast<std::uint16_t>(rows)};
  return true;
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: bench_compare [--size MIB] [--rounds N] [--min-round-ms MS] [--seed S] [--workloads a,b] "
               "[--geometries 80x24,200x50] [--scrollback 1,16] [--engines live,bulk,vterm]\n"
               "       bench_compare --render FILE [--geometries COLSxROWS] [--engine vterm|ours]\n");
  std::exit(2);
}

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) usage();
    const std::string value = argv[++i];
    if (arg == "--size") {
      options.size_mib = std::strtoul(value.c_str(), nullptr, 10);
      if (options.size_mib == 0 || options.size_mib > 4096) usage();
    } else if (arg == "--rounds") {
      options.rounds = std::atoi(value.c_str());
      if (options.rounds < 1 || options.rounds > 1000) usage();
    } else if (arg == "--min-round-ms") {
      options.min_round_seconds = std::atof(value.c_str()) / 1000;
      if (options.min_round_seconds < 0 || options.min_round_seconds > 60) usage();
    } else if (arg == "--seed") {
      options.seed = std::strtoull(value.c_str(), nullptr, 0);
    } else if (arg == "--workloads") {
      options.workloads = splitCommas(value);
      for (const std::string& name : options.workloads) {
        if (!workloadByName(name)) {
          std::fprintf(stderr, "bench_compare: unknown workload '%s'\n", name.c_str());
          std::exit(2);
        }
      }
    } else if (arg == "--geometries") {
      options.geometries.clear();
      for (const std::string& part : splitCommas(value)) {
        Geometry g{};
        if (!parseGeometry(part, g)) usage();
        options.geometries.push_back(g);
      }
      if (options.geometries.empty()) usage();
    } else if (arg == "--scrollback") {
      options.scrollback_mib.clear();
      for (const std::string& part : splitCommas(value)) {
        const std::uint64_t mib = std::strtoull(part.c_str(), nullptr, 10);
        if (mib == 0 || mib > 65536) usage();
        options.scrollback_mib.push_back(mib);
      }
      if (options.scrollback_mib.empty()) usage();
    } else if (arg == "--render") {
      options.render_file = value;
    } else if (arg == "--engines") {
      for (bool& r : options.run) r = false;
      for (const std::string& part : splitCommas(value)) {
        // "ours" is the bulk feed, as before the live feed was graded.
        if (part == "live") {
          options.run[0] = true;
        } else if (part == "bulk" || part == "ours") {
          options.run[1] = true;
        } else if (part == "vterm") {
          options.run[2] = true;
        } else {
          usage();
        }
      }
    } else if (arg == "--engine") {
      if (value != "vterm" && value != "ours") usage();
      options.render_engine = value;
    } else {
      usage();
    }
  }
  if (options.workloads.empty()) {
    for (const WorkloadInfo& info : workloads()) options.workloads.emplace_back(info.name);
  }
  return options;
}

int render(const Options& options) {
  std::ifstream in(options.render_file, std::ios::binary);
  if (!in) {
    std::perror(options.render_file.c_str());
    return 1;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Geometry g = options.geometries[0];
  std::unique_ptr<Engine> engine =
      makeEngine(options.render_engine == "vterm" ? EngineKind::vterm : EngineKind::ours_bulk, {g.cols, g.rows, kMiB});
  feedReads(*engine, bytes);
  std::vector<std::string> lines;
  for (const auto& row : engine->snapshot().rows) {
    std::string line;
    for (const SnapshotCell& cell : row) line += cell.text.empty() ? std::string(" ") : cell.text;
    trimTrailingBlanks(line);
    lines.push_back(std::move(line));
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return 0;
}

}  // namespace
}  // namespace vostra::bench

int main(int argc, char** argv) {
  // The session daemon writes its log lines to /dev/null; so do we, after
  // they are formatted.
  vostra::setLogSink([](std::string_view) {});
  const vostra::bench::Options options = vostra::bench::parseOptions(argc, argv);
  if (!options.render_file.empty()) return vostra::bench::render(options);
  return vostra::bench::compare(options);
}
