// Fuzz target: arbitrary bytes through the Stream into an 80x24 Terminal,
// once in two bulk slices cut where the first byte says, once byte by byte
// and once through the session's live feed in reads cut where the second
// byte says. The Terminal must stay valid, and every feed must leave the
// same state, replies and log lines.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/stream/live_feed.h"
#include "core/stream/stream.h"
#include "tests/support/fed_terminal.h"
#include "tests/support/fuzz/feeds_agree.h"
#include "tests/support/fuzz/seeded_driver.h"
#include "tests/support/state_dump.h"

const vostra::testing::SeededFuzzMix vostra::testing::kSeededFuzzMix{800, 0x737472, 8, 12, {}};

namespace {

using namespace vostra;

TerminalOptions options() {
  TerminalOptions options;
  options.max_scrollback_bytes = 256 * 1024;
  return options;
}

struct Fed : testing::LogCapture, testing::FedTerminal {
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
    std::string out = replies + "\n" + testing::terminalState(terminal) + testing::streamState(stream);
    for (const std::string& line : log) out += line + "\n";
    return out;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  testing::silenceLogOnce();
  Fed bulk;
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  bulk.routed([&] {
    bulk.stream.nextSlice(data, cut);
    bulk.stream.nextSlice(data + cut, size - cut);
  });
  testing::abortUnlessValid(bulk.terminal, "bulk");
  Fed bytewise;
  bytewise.routed([&] {
    for (std::size_t i = 0; i < size; ++i) bytewise.stream.next(data[i]);
  });
  testing::abortUnlessValid(bytewise.terminal, "per-byte");
  testing::abortUnlessSame(bulk.snapshot(), bytewise.snapshot());
  Fed live;
  SessionLiveFeed feed;
  feed.stream = &live.stream;
  const std::size_t read = size < 2 ? 1 : 1 + data[1] % 64;
  live.routed([&] {
    for (std::size_t at = 0; at < size; at += read) feedSessionTerminal(feed, data + at, std::min(read, size - at));
  });
  feed.replayCapture.freeStorage();
  testing::abortUnlessValid(live.terminal, "live");
  testing::abortUnlessSame(bulk.snapshot(), live.snapshot(), "live");
  return 0;
}
