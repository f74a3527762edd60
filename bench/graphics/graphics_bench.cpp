// Kitty graphics commands against a storage filled toward its caps, beside
// the same commands on a near-empty screen: a command should cost the same
// whatever the images and placements it does not touch. The fills are timed
// too, so that the commands after a fill can be set against it. The screen
// is 80x24 with 9x18-pixel cells, 1 MiB of scrollback and 10,000,000 bytes
// for images, as in vostra's sessions.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/base/log.h"
#include "core/stream/stream.h"

namespace vostra {
namespace {

constexpr std::uint16_t kCols = 80;
constexpr std::uint16_t kRows = 24;
constexpr std::uint64_t kScrollbackBytes = 1 << 20;
constexpr std::uint64_t kImageLimit = 10'000'000;

std::string apc(const std::string& body) { return "\x1b_G" + body + "\x1b\\"; }

// One 1x1 rgb pixel.
const std::string kPixel = "f=24,s=1,v=1;AAAA";

// The base64 of `n` zero bytes.
std::string zeros64(std::size_t n) {
  std::string out((n + 2) / 3 * 4, 'A');
  if (n % 3 != 0) out.replace(out.size() - (3 - n % 3), 3 - n % 3, 3 - n % 3, '=');
  return out;
}

// An rgba image of 5 rows of `width` pixels.
std::string rgba(std::size_t width) {
  return "f=32,s=" + std::to_string(width) + ",v=5;" + zeros64(width * 5 * 4);
}

struct Session {
  Terminal terminal;
  Stream stream;

  Session() {
    // Every refused placement logs a warning.
    setLogSink([](std::string_view) {});
    TerminalOptions options;
    options.cols = kCols;
    options.rows = kRows;
    options.max_scrollback_bytes = kScrollbackBytes;
    options.image_storage_limit = kImageLimit;
    auto made = Terminal::init(options);
    if (!made) std::abort();
    terminal = std::move(*made);
    terminal.width_px = kCols * 9;
    terminal.height_px = kRows * 18;
    stream.init(&terminal);
  }
  ~Session() {
    stream.deinit();
    terminal.deinit();
  }
  void feed(const std::string& bytes) {
    stream.nextSlice(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  // Feeds command(1) to command(n), in batches of whole commands.
  template <class Command>
  void feedEach(std::size_t n, Command command) {
    std::string batch;
    for (std::size_t i = 1; i <= n; ++i) {
      batch += command(i);
      if (batch.size() > 65536) {
        feed(batch);
        batch.clear();
      }
    }
    feed(batch);
  }
  void repeat(const std::string& bytes, std::size_t times) {
    feedEach(times, [&](std::size_t) { return bytes; });
  }
};

// The fills, with the count of the bulk command as the argument.

// One image and one placement, then `n` placements relative to it.
void fillRelative(Session& s, std::size_t n) {
  s.feed(apc("a=T,q=2,i=1,p=1,C=1," + kPixel));
  s.repeat(apc("a=p,q=2,i=1,P=1,Q=1"), n);
}

// `n` one-cell placements on row 22.
void fillPinned(Session& s, std::size_t n) {
  s.feed(apc("a=t,q=2,i=1," + kPixel) + "\x1b[22;1H");
  s.repeat(apc("a=p,q=2,i=1,c=1,r=1,C=1"), n);
}

// `n` images by id, then one numbered 7.
void fillImages(Session& s, std::size_t n) {
  s.feedEach(n, [](std::size_t i) { return apc("a=t,q=2,i=" + std::to_string(i) + "," + kPixel); });
  s.feed(apc("a=t,q=2,I=7," + kPixel));
}

// `n` images by number only.
void fillNumbered(Session& s, std::size_t n) { s.repeat(apc("a=t,q=2,I=3," + kPixel), n); }

// One 1x1 image with `n` extra frames.
void fillFrames(Session& s, std::size_t n) {
  s.feed(apc("a=t,q=2,i=1," + kPixel));
  s.repeat(apc("a=f,q=2,i=1," + kPixel), n);
}

// `n` images, then a virtual placement of each.
void fillPlacedImages(Session& s, std::size_t n) {
  fillImages(s, n);
  s.feedEach(n, [](std::size_t i) { return apc("a=p,q=2,U=1,i=" + std::to_string(i)); });
}

// `n` images that together all but fill the byte limit.
void fillBytes(Session& s, std::size_t n) {
  const std::string image = rgba(kImageLimit / 4 / 5 / n);
  s.feedEach(n, [&](std::size_t i) { return apc("a=t,q=2,i=" + std::to_string(i) + "," + image); });
}

using Fill = void (*)(Session&, std::size_t);

// Times the fill itself on a fresh screen each iteration.
void timeFill(benchmark::State& state, Fill fill) {
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<Session>();
    state.ResumeTiming();
    fill(*s, static_cast<std::size_t>(state.range(0)));
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
}

// Times `command` after a fill of range(0) (0: near-empty); each command
// leaves the storage as it found it.
void timeCommand(benchmark::State& state, Fill fill, const std::string& command) {
  Session s;
  fill(s, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) s.feed(command);
  state.counters["placements"] = static_cast<double>(s.terminal.active->images.placements.size());
  state.counters["images"] = static_cast<double>(s.terminal.active->images.images.size());
}

void BM_FillRelative(benchmark::State& state) { timeFill(state, fillRelative); }
void BM_FillPinned(benchmark::State& state) { timeFill(state, fillPinned); }
void BM_FillImages(benchmark::State& state) { timeFill(state, fillImages); }
void BM_FillNumbered(benchmark::State& state) { timeFill(state, fillNumbered); }
void BM_FillFrames(benchmark::State& state) { timeFill(state, fillFrames); }
void BM_FillPlacedImages(benchmark::State& state) { timeFill(state, fillPlacedImages); }
void BM_FillBytes(benchmark::State& state) { timeFill(state, fillBytes); }

// A transmission with an id (which deletes image 5 first) and a delete by
// z-index that matches nothing: both looked for orphans among every
// placement.
void BM_TransmitAndDeleteBesideRelative(benchmark::State& state) {
  timeCommand(state, fillRelative, apc("a=t,q=2,i=5," + kPixel) + apc("a=d,d=z,z=99"));
}

// One line fed at the bottom of the region 5;20 while the placements sit on
// row 22, outside it.
void BM_RegionScrollBesidePinned(benchmark::State& state) {
  Session s;
  fillPinned(s, static_cast<std::size_t>(state.range(0)));
  s.feed("\x1b[5;20r\x1b[20;1H");
  for (auto _ : state) s.feed("\n");
  state.counters["placements"] = static_cast<double>(s.terminal.active->images.placements.size());
}

// An image by number only and its deletion: the id chosen is the smallest
// free one.
void BM_TransmitByNumberBesideImages(benchmark::State& state) {
  timeCommand(state, fillImages, apc("a=t,q=2,I=9," + kPixel) + apc("a=d,d=N,I=9"));
}

// A placement of the image numbered 7, replacing the one before.
void BM_PlaceByNumberBesideImages(benchmark::State& state) {
  timeCommand(state, fillImages, apc("a=p,q=2,I=7,p=1,C=1"));
}

// The display erased: images without placements go, so each image is
// looked at.
void BM_EraseDisplayBesidePlacedImages(benchmark::State& state) {
  timeCommand(state, fillPlacedImages, "\x1b[2J");
}

// A delete by a range of ids that holds no image.
void BM_DeleteRangeBesidePlacedImages(benchmark::State& state) {
  timeCommand(state, fillPlacedImages, apc("a=d,d=R,x=200000,y=200009"));
}

// A 200-byte image with the storage at its byte limit: the oldest images
// are evicted for it.
void BM_TransmitEvictingBesideImages(benchmark::State& state) {
  timeCommand(state, fillBytes, apc("a=t,q=2," + rgba(10)));
}

// A new frame, then the root frame deleted: the frame count stays.
void BM_FrameAndRootDeleteBesideFrames(benchmark::State& state) {
  timeCommand(state, fillFrames, apc("a=f,q=2,i=1," + kPixel) + apc("a=d,d=f,i=1,r=1"));
}

BENCHMARK(BM_FillRelative)->Arg(99'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FillPinned)->Arg(25'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FillImages)->Arg(99'999)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FillNumbered)->Arg(10'000)->Arg(40'000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FillFrames)->Arg(99'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FillPlacedImages)->Arg(99'999)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FillBytes)->Arg(99'999)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK(BM_TransmitAndDeleteBesideRelative)->Arg(0)->Arg(99'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegionScrollBesidePinned)->Arg(1)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TransmitByNumberBesideImages)->Arg(0)->Arg(99'999)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlaceByNumberBesideImages)->Arg(0)->Arg(99'999)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameAndRootDeleteBesideFrames)->Arg(0)->Arg(99'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EraseDisplayBesidePlacedImages)->Arg(1)->Arg(99'999)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeleteRangeBesidePlacedImages)->Arg(1)->Arg(99'999)->Unit(benchmark::kMicrosecond);
// A fixed count: each command leaves one image fewer.
BENCHMARK(BM_TransmitEvictingBesideImages)->Arg(100)->Arg(99'999)->Unit(benchmark::kMicrosecond)->Iterations(2'000);

}  // namespace
}  // namespace vostra
