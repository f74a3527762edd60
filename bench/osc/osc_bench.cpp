// OSC handling without the stream: the parser's end and the dispatch for the
// commands a shell sends at every prompt (title, working directory, prompt
// marks) and for colour queries, whose replies go out in one write. None of
// them should allocate once the Terminal is warm.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string_view>

#include "core/base/log.h"
#include "core/osc/osc_handler.h"
#include "core/osc/osc_parser.h"

namespace vostra {
namespace {

std::size_t g_written = 0;

struct Fixture {
  Terminal terminal;
  OscParser parser;
  OscHost host;

  Fixture() {
    setLogSink([](std::string_view) {});
    auto made = Terminal::init(TerminalOptions{});
    if (!made) std::abort();
    terminal = std::move(*made);
    const Allocator alloc = terminal.allocator();
    parser.configure(&alloc, 8388608, 0);
    host.terminal = &terminal;
    host.write_pty = [](StreamHandler*, const std::uint8_t*, std::size_t length) { g_written += length; };
  }
  ~Fixture() {
    parser.reset();
    terminal.deinit();
    setLogSink(nullptr);
  }

  void run(std::string_view body) {
    parser.reset();
    parser.putSlice(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    if (const OscCommand* command = parser.end(0x07)) oscDispatch(host, *command);
  }
};

void runStrings(benchmark::State& state, std::initializer_list<std::string_view> strings) {
  Fixture f;
  std::size_t bytes = 0;
  for (std::string_view s : strings) bytes += s.size();
  for (auto _ : state) {
    for (std::string_view s : strings) f.run(s);
    // Keeps the prompt marks from scrolling the screen forever.
    f.terminal.active->cursorAbsolute(0, 0);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_ShellPrompt(benchmark::State& state) {
  runStrings(state, {"2;user@host: ~/src/project", "7;file://host/home/user/src/project", "133;A;k=i;redraw=last",
                     "133;B", "133;C;cmdline_url=make%20-j8", "133;D;0"});
}
BENCHMARK(BM_ShellPrompt);

void BM_PaletteQueries(benchmark::State& state) {
  runStrings(state, {"4;0;?;1;?;2;?;3;?;4;?;5;?;6;?;7;?;8;?;9;?;10;?;11;?;12;?;13;?;14;?;15;?", "10;?;?;?",
                     "21;foreground=?;background=?;cursor=?;1=?;2=?"});
}
BENCHMARK(BM_PaletteQueries);

void BM_PaletteSetReset(benchmark::State& state) {
  runStrings(state, {"4;1;#ff8000;2;rgb:12/34/56;3;LightGoldenrodYellow", "104;1;2;3", "10;red", "110"});
}
BENCHMARK(BM_PaletteSetReset);

}  // namespace
}  // namespace vostra
