// Fuzz target: arbitrary bytes through the Stream into an 80x24 Terminal,
// once in two bulk slices cut where the first byte says and once byte by
// byte. The Terminal must stay valid, and both feeds must leave the same
// cells, cursor, modes and replies.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/base/log.h"
#include "core/stream/stream.h"

namespace {

using namespace vostra;

struct Fed {
  Terminal terminal;
  Stream stream;
  std::string replies;

  Fed() {
    TerminalOptions options;
    options.max_scrollback_bytes = 256 * 1024;
    auto made = Terminal::init(options);
    if (!made) std::abort();
    terminal = std::move(*made);
    StreamConfig config;
    config.host = this;
    config.allow_decrqcra = true;
    config.callbacks.write_pty = [](StreamHandler* h, const std::uint8_t* bytes, std::size_t n) {
      static_cast<Fed*>(h->host)->replies.append(reinterpret_cast<const char*>(bytes), n);
    };
    config.callbacks.device_attributes = [](StreamHandler*) { return DeviceAttributes{}; };
    config.callbacks.size = [](StreamHandler*) -> std::optional<TerminalSize> { return TerminalSize{9, 18, 24, 80}; };
    stream.init(&terminal, config);
  }
  ~Fed() {
    stream.deinit();
    terminal.deinit();
  }

  std::string snapshot() const {
    std::string out = replies;
    const Screen& s = *terminal.active;
    char head[128];
    std::snprintf(head, sizeof head, "|%u,%u,%d,%llu,%d|", s.cursor.x, s.cursor.y, s.cursor.pending_wrap,
                  static_cast<unsigned long long>(terminal.modes.values), terminal.active == terminal.alternate);
    out += head;
    for (std::uint32_t y = 0; y < terminal.rows; ++y) {
      for (std::uint16_t x = 0; x < terminal.cols; ++x) {
        auto pin = s.pages.pointToPin(Point{PointTag::active, x, y});
        if (!pin) continue;
        const Cell* cell = pin->cell();
        const std::uint32_t words[2] = {cell->codepoint(), static_cast<std::uint32_t>(cell->wide)};
        out.append(reinterpret_cast<const char*>(words), sizeof words);
      }
    }
    return out;
  }
};

void check(const Fed& fed, const char* what) {
  std::string problem;
  if (!fed.terminal.verify(&problem)) {
    std::fprintf(stderr, "terminal invalid after %s feed: %s\n", what, problem.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    setLogSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  Fed bulk;
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  bulk.stream.nextSlice(data, cut);
  bulk.stream.nextSlice(data + cut, size - cut);
  check(bulk, "bulk");
  Fed bytewise;
  for (std::size_t i = 0; i < size; ++i) bytewise.stream.next(data[i]);
  check(bytewise, "per-byte");
  if (bulk.snapshot() != bytewise.snapshot()) {
    std::fprintf(stderr, "bulk and per-byte feeds differ\n");
    std::abort();
  }
  return 0;
}
