// Fuzz target: arbitrary bytes through the Stream into an 80x24 Terminal,
// once in two bulk slices cut where the first byte says and once byte by
// byte. The Terminal must stay valid, and both feeds must leave the same
// cells, cursor, modes and replies.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/stream/stream.h"
#include "tests/support/fed_terminal.h"
#include "tests/support/fuzz/feeds_agree.h"
#include "tests/support/fuzz/seeded_driver.h"

const vostra::testing::SeededFuzzMix vostra::testing::kSeededFuzzMix{800, 0x737472, 8, 12, {}};

namespace {

using namespace vostra;

TerminalOptions options() {
  TerminalOptions options;
  options.max_scrollback_bytes = 256 * 1024;
  return options;
}

struct Fed : testing::FedTerminal {
  std::string replies;

  Fed() : FedTerminal(options(), config(this)) {
    if (!ready()) std::abort();
  }

  static StreamConfig config(Fed* fed) {
    StreamConfig config;
    config.host = fed;
    config.allow_decrqcra = true;
    config.callbacks.write_pty = [](StreamHandler* h, const std::uint8_t* bytes, std::size_t n) {
      static_cast<Fed*>(h->host)->replies.append(reinterpret_cast<const char*>(bytes), n);
    };
    config.callbacks.device_attributes = [](StreamHandler*) { return DeviceAttributes{}; };
    config.callbacks.size = [](StreamHandler*) -> std::optional<TerminalSize> { return TerminalSize{9, 18, 24, 80}; };
    return config;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  testing::silenceLogOnce();
  Fed bulk;
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  bulk.stream.nextSlice(data, cut);
  bulk.stream.nextSlice(data + cut, size - cut);
  testing::abortUnlessValid(bulk.terminal, "bulk");
  Fed bytewise;
  for (std::size_t i = 0; i < size; ++i) bytewise.stream.next(data[i]);
  testing::abortUnlessValid(bytewise.terminal, "per-byte");
  testing::abortUnlessSame(bulk.snapshot(), bytewise.snapshot());
  return 0;
}
