// Emulator core against libvterm: every workload goes in 4,096-byte chunks
// through our Stream into a Terminal (bulk feed, and the session's live feed)
// and through libvterm's state and screen layers of the same size, whose
// scrollback callback copies each pushed line into a ring of the same byte
// budget as our history. The engines alternate within each round; the table
// shows the median MB/s (10^6 bytes per second) and the ratio, and whether
// both end with the same visible text.
//
//   bench_compare [--size MIB] [--rounds N] [--seed S] [--workloads a,b]
//                 [--geometries 80x24,200x50] [--engines ours,live,vterm]
//   bench_compare --render FILE [--geometries COLSxROWS] [--engine vterm|ours]
//     prints the visible text after FILE, one trimmed row per line.
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/workload/workload.h"
#include "core/base/log.h"
#include "core/screen/page_formatter.h"
#include "core/screen/terminal.h"
#include "core/stream/live_feed.h"
#include "core/stream/stream.h"

namespace vostra::bench {
namespace {

constexpr std::size_t kChunk = 4096;
constexpr std::uint64_t kScrollbackBytes = 1048576;

struct Geometry {
  std::uint16_t cols;
  std::uint16_t rows;
};

// Trailing blanks of each row and blank rows at the bottom removed, so both
// engines' renderings compare on content alone.
std::vector<std::string> normalise(std::vector<std::string> lines, std::size_t rows) {
  for (std::string& line : lines) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
  }
  if (lines.size() > rows) lines.resize(rows);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
  char buffer[4];
  out.append(buffer, encodeUtf8(cp, buffer));
}

class Engine {
 public:
  virtual ~Engine() = default;
  virtual void feed(const std::uint8_t* bytes, std::size_t length) = 0;
  virtual std::vector<std::string> visibleText() = 0;
};

class OurEngine final : public Engine {
 public:
  OurEngine(Geometry g, bool live) : live_(live) {
    TerminalOptions options;
    options.cols = g.cols;
    options.rows = g.rows;
    options.max_scrollback_bytes = kScrollbackBytes;
    Result<Terminal> made = Terminal::init(options);
    if (!made) {
      std::fprintf(stderr, "bench_compare: cannot make a Terminal: %s\n", errorText(made.error()).data());
      std::exit(1);
    }
    terminal_ = std::move(*made);
    stream_.init(&terminal_);
    feed_.stream = &stream_;
  }
  ~OurEngine() override {
    feed_.replayCapture.freeStorage();
    stream_.deinit();
    terminal_.deinit();
  }

  void feed(const std::uint8_t* bytes, std::size_t length) override {
    if (live_) {
      feedSessionTerminal(feed_, bytes, length);
    } else {
      stream_.nextSlice(bytes, length);
    }
  }

  std::vector<std::string> visibleText() override {
    const PageList& pages = terminal_.active->pages;
    PageListFormatter formatter;
    formatter.list = &pages;
    formatter.start_pin = pages.getTopLeft(PointTag::active);
    formatter.end_pin = pages.getBottomRight(PointTag::active);
    StringWriter writer;
    if (!formatter.format(writer)) return {"(formatter failed)"};
    std::vector<std::string> lines;
    std::string_view rest = writer.out;
    while (!rest.empty()) {
      std::size_t end = rest.find('\n');
      lines.emplace_back(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    return normalise(std::move(lines), terminal_.rows);
  }

 private:
  bool live_;
  Terminal terminal_;
  Stream stream_;
  SessionLiveFeed feed_;
};

// Where libvterm's pushed-out lines go: copied into a ring of our history's
// byte budget, as a host that keeps scrollback would.
struct ScrollbackRing {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kScrollbackBytes);
  std::size_t position = 0;

  void push(const void* data, std::size_t length) {
    const auto* from = static_cast<const std::uint8_t*>(data);
    while (length > 0) {
      std::size_t n = std::min(length, bytes.size() - position);
      std::memcpy(bytes.data() + position, from, n);
      position = (position + n) % bytes.size();
      from += n;
      length -= n;
    }
  }
};

class VtermEngine final : public Engine {
 public:
  explicit VtermEngine(Geometry g) : geometry_(g) {
    vt_ = vterm_new(g.rows, g.cols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    callbacks_.sb_pushline = [](int cols, const VTermScreenCell* cells, void* user) {
      static_cast<ScrollbackRing*>(user)->push(cells, static_cast<std::size_t>(cols) * sizeof(VTermScreenCell));
      return 1;
    };
    vterm_screen_set_callbacks(screen_, &callbacks_, &ring_);
    vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_SCROLL);
    vterm_screen_reset(screen_, 1);
  }
  ~VtermEngine() override { vterm_free(vt_); }

  void feed(const std::uint8_t* bytes, std::size_t length) override {
    vterm_input_write(vt_, reinterpret_cast<const char*>(bytes), length);
    // Replies would pile up in libvterm's output buffer; a host reads them.
    char discard[4096];
    while (vterm_output_read(vt_, discard, sizeof discard) > 0) {
    }
  }

  std::vector<std::string> visibleText() override {
    vterm_screen_flush_damage(screen_);
    std::vector<std::string> lines;
    for (int row = 0; row < geometry_.rows; ++row) {
      std::string line;
      for (int col = 0; col < geometry_.cols;) {
        VTermScreenCell cell;
        vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
        if (cell.chars[0] == 0) {
          line += ' ';
        } else {
          for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) appendUtf8(line, cell.chars[i]);
        }
        col += cell.width > 0 ? cell.width : 1;
      }
      lines.push_back(std::move(line));
    }
    return normalise(std::move(lines), geometry_.rows);
  }

 private:
  Geometry geometry_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  ScrollbackRing ring_;
};

enum class EngineKind { ours_bulk, ours_live, vterm };

std::unique_ptr<Engine> makeEngine(EngineKind kind, Geometry g) {
  switch (kind) {
    case EngineKind::ours_bulk: return std::make_unique<OurEngine>(g, false);
    case EngineKind::ours_live: return std::make_unique<OurEngine>(g, true);
    case EngineKind::vterm: return std::make_unique<VtermEngine>(g);
  }
  return nullptr;
}

void feedChunks(Engine& engine, std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  for (std::size_t offset = 0; offset < bytes.size(); offset += kChunk) {
    engine.feed(data + offset, std::min(kChunk, bytes.size() - offset));
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The first row where two renderings differ, or -1.
int firstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::string_view x = i < a.size() ? std::string_view(a[i]) : std::string_view();
    std::string_view y = i < b.size() ? std::string_view(b[i]) : std::string_view();
    if (x != y) return static_cast<int>(i);
  }
  return -1;
}

std::string_view targetFor(WorkloadKind kind) {
  switch (kind) {
    case WorkloadKind::ascii_logs: return "20x, >500 MB/s";
    case WorkloadKind::scroll_flood: return "50x";
    case WorkloadKind::sgr_dense: return "2x";
    case WorkloadKind::mixed_utf8: return "5x";
    default: return "";
  }
}

double targetRatio(WorkloadKind kind) {
  switch (kind) {
    case WorkloadKind::ascii_logs: return 20;
    case WorkloadKind::scroll_flood: return 50;
    case WorkloadKind::sgr_dense: return 2;
    case WorkloadKind::mixed_utf8: return 5;
    default: return 0;
  }
}

struct Options {
  std::size_t size_mib = 8;
  int rounds = 5;
  std::uint64_t seed = 1;
  std::vector<std::string> workloads;
  std::vector<Geometry> geometries = {{80, 24}, {200, 50}};
  std::string render_file;
  std::string render_engine = "vterm";
  // Which of ours (bulk), live and vterm run; fewer for profiling.
  bool run[3] = {true, true, true};
};

std::vector<std::string> splitCommas(std::string_view text) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    std::size_t end = text.find(',');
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
               "usage: bench_compare [--size MIB] [--rounds N] [--seed S] [--workloads a,b] "
               "[--geometries 80x24,200x50] [--engines ours,live,vterm]\n"
               "       bench_compare --render FILE [--geometries COLSxROWS] [--engine vterm|ours]\n");
  std::exit(2);
}

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) usage();
    std::string value = argv[++i];
    if (arg == "--size") {
      options.size_mib = std::strtoul(value.c_str(), nullptr, 10);
      if (options.size_mib == 0 || options.size_mib > 4096) usage();
    } else if (arg == "--rounds") {
      options.rounds = std::atoi(value.c_str());
      if (options.rounds < 1 || options.rounds > 1000) usage();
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
    } else if (arg == "--render") {
      options.render_file = value;
    } else if (arg == "--engines") {
      for (bool& r : options.run) r = false;
      for (const std::string& part : splitCommas(value)) {
        if (part == "ours") {
          options.run[0] = true;
        } else if (part == "live") {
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
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::unique_ptr<Engine> engine =
      makeEngine(options.render_engine == "vterm" ? EngineKind::vterm : EngineKind::ours_bulk, options.geometries[0]);
  feedChunks(*engine, bytes);
  for (const std::string& line : engine->visibleText()) std::printf("%s\n", line.c_str());
  return 0;
}

int compare(const Options& options) {
  constexpr EngineKind kKinds[] = {EngineKind::ours_bulk, EngineKind::ours_live, EngineKind::vterm};
  std::printf("Emulator core, %zu MiB per workload, %d rounds, 4,096-byte chunks, 1 MiB scrollback, "
              "median MB/s (10^6 bytes/s).\n\n",
              options.size_mib, options.rounds);
  std::printf("| workload | size | ours: Stream | ours: live feed | libvterm | ratio | target | same text |\n");
  std::printf("|---|---|---:|---:|---:|---:|---|---|\n");
  for (const std::string& name : options.workloads) {
    WorkloadKind kind = *workloadByName(name);
    std::string bytes = generateWorkload(kind, options.size_mib * 1048576, options.seed);
    for (Geometry g : options.geometries) {
      std::vector<double> rates[3];
      std::vector<std::string> text[3];
      for (int round = 0; round < options.rounds; ++round) {
        for (int k = 0; k < 3; ++k) {
          // Alternate the order so that no engine always runs on a cold or a
          // warm cache.
          int index = round % 2 == 0 ? k : 2 - k;
          if (!options.run[index]) continue;
          std::unique_ptr<Engine> engine = makeEngine(kKinds[index], g);
          auto start = std::chrono::steady_clock::now();
          feedChunks(*engine, bytes);
          std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
          rates[index].push_back(static_cast<double>(bytes.size()) / elapsed.count() / 1e6);
          if (round == 0) text[index] = engine->visibleText();
        }
      }
      if (!options.run[0] || !options.run[1] || !options.run[2]) {
        // A partial run (profiling) has nothing to compare.
        std::printf("| %s | %ux%u | %.1f | %.1f | %.1f | | | |\n", name.c_str(), g.cols, g.rows,
                    rates[0].empty() ? 0.0 : median(rates[0]), rates[1].empty() ? 0.0 : median(rates[1]),
                    rates[2].empty() ? 0.0 : median(rates[2]));
        continue;
      }
      double ours = median(rates[0]);
      double live = median(rates[1]);
      double vterm = median(rates[2]);
      double ratio = ours / vterm;
      std::string same = "yes";
      int live_row = firstDifference(text[0], text[1]);
      int vterm_row = firstDifference(text[0], text[2]);
      if (vterm_row >= 0) {
        same = "**differs** (row " + std::to_string(vterm_row + 1) + ")";
        std::fprintf(stderr, "%s %ux%u row %d\n  ours:     \"%s\"\n  libvterm: \"%s\"\n", name.c_str(), g.cols, g.rows,
                     vterm_row + 1, vterm_row < static_cast<int>(text[0].size()) ? text[0][vterm_row].c_str() : "",
                     vterm_row < static_cast<int>(text[2].size()) ? text[2][vterm_row].c_str() : "");
      }
      if (live_row >= 0) same += ", **live feed differs** (row " + std::to_string(live_row + 1) + ")";
      double goal = targetRatio(kind);
      std::string target(targetFor(kind));
      if (goal > 0) {
        bool met = ratio >= goal && (kind != WorkloadKind::ascii_logs || ours > 500);
        target += met ? " met" : " **missed**";
      }
      std::printf("| %s | %ux%u | %.1f | %.1f | %.1f | %.1fx | %s | %s |\n", name.c_str(), g.cols, g.rows, ours, live,
                  vterm, ratio, target.c_str(), same.c_str());
      std::fflush(stdout);
    }
  }
  return 0;
}

}  // namespace
}  // namespace vostra::bench

int main(int argc, char** argv) {
  // The session daemon writes its log lines to /dev/null; so do we, after
  // they are formatted.
  vostra::setLogSink([](std::string_view) {});
  vostra::bench::Options options = vostra::bench::parseOptions(argc, argv);
  if (!options.render_file.empty()) return vostra::bench::render(options);
  return vostra::bench::compare(options);
}
