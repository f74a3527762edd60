// Fuzz target: arbitrary bytes through a real Stream into a real Terminal
// with every OSC-related host callback installed, fed once in bulk and once
// byte by byte. Both Terminals must pass their checks and agree on
// everything the OSC commands change, and on every reply and event.
//
// Under clang with libFuzzer this is a libFuzzer binary (seed it with
// tests/osc/fuzz/seeds); elsewhere osc_fuzz_driver.cpp runs it over the seeds
// and bounded random mixes of them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/base/log.h"
#include "core/osc/osc_handler.h"
#include "core/screen/terminal.h"
#include "core/stream/stream.h"

namespace {

using namespace vostra;

struct Run {
  Terminal terminal;
  Stream stream;
  std::string trace;  // replies and events in order

  Run() {
    TerminalOptions options;
    options.cols = 20;
    options.rows = 5;
    options.max_scrollback_bytes = 0;
    auto made = Terminal::init(options);
    if (!made) std::abort();
    terminal = std::move(*made);
    StreamConfig config;
    config.host = this;
    config.callbacks.write_pty = [](StreamHandler* h, const std::uint8_t* bytes, std::size_t length) {
      of(h).trace += "w:" + std::string(reinterpret_cast<const char*>(bytes), length) + "\n";
    };
    config.callbacks.title_changed = [](StreamHandler* h) { of(h).trace += "title\n"; };
    config.callbacks.pwd_changed = [](StreamHandler* h) { of(h).trace += "pwd\n"; };
    config.callbacks.semantic_prompt = [](StreamHandler* h, const SemanticPromptEvent* e) {
      of(h).trace += "prompt " + std::to_string(static_cast<int>(e->kind)) + " " + std::to_string(e->prompt_kind) +
                     " [" + std::string(e->command_line) + "] " +
                     (e->exit_code ? std::to_string(*e->exit_code) : std::string("-")) + " " + std::string(e->err) +
                     "\n";
    };
    stream.init(&terminal, config);
  }
  ~Run() {
    stream.deinit();
    terminal.deinit();
  }
  static Run& of(StreamHandler* h) { return *static_cast<Run*>(h->host); }

  std::string summary() const {
    const TerminalColors& c = terminal.colors;
    std::string out = trace + terminal.title + "|" + terminal.pwd + "|" + std::to_string(terminal.mouse_shape) + "|" +
                      std::to_string(terminal.flags.prompt_redraw) + "|";
    for (const RGB& rgb : c.palette) out += std::to_string(rgb.packed()) + ",";
    for (const DynamicColor* d : {&c.foreground, &c.background, &c.cursor_color}) {
      out += d->override_ ? std::to_string(d->override_->packed()) : std::string("-");
      out += "|";
    }
    const Cursor& cursor = terminal.active->cursor;
    out += std::to_string(cursor.x) + "," + std::to_string(cursor.y) + "," +
           std::to_string(static_cast<int>(cursor.semantic_content)) + "," +
           std::to_string(cursor.hyperlink_id != 0);
    return out;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    setLogSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  Run bulk;
  Run bytewise;
  bulk.stream.nextSlice(data, size);
  for (std::size_t i = 0; i < size; ++i) bytewise.stream.next(data[i]);
  std::string problem;
  if (!bulk.terminal.verify(&problem) || !bytewise.terminal.verify(&problem)) {
    std::fprintf(stderr, "terminal check failed: %s\n", problem.c_str());
    std::abort();
  }
  if (bulk.summary() != bytewise.summary()) {
    std::fprintf(stderr, "bulk and byte-by-byte feeds disagree\n");
    std::abort();
  }
  return 0;
}
