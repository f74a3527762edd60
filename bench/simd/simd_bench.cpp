// Throughput of the vector decoders in bytes of input per second, and their
// speedup over the plain references (the "speedup" counter).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "hwy/targets.h"

#include "core/simd/reference.h"
#include "core/simd/simd.h"

namespace vostra::simd {
namespace {

// The size every generated text reaches or just passes, 1 MiB.
constexpr std::size_t kTextBytes = 1 << 20;
constexpr std::size_t kChunk = 4096;  // what the bulk feed hands over at most

// Appends whole copies of unit until the length reaches size, so the result passes size by less
// than one copy and never splits a character of unit.
std::string repeatTo(const std::string& unit, std::size_t size) {
  std::string text;
  while (text.size() < size) text += unit;
  return text;
}

std::string asciiText() {
  return repeatTo("The quick brown fox jumps over the lazy dog; 0123456789 <>[]{}!?\n", kTextBytes);
}
std::string latinText() {
  return repeatTo("Déjà vu: le cœur a ses raisons que la raison ne connaît point. Größe, Åse, señor, "
                  "façade, naïve.\n",
                  kTextBytes);
}
std::string cjkText() {
  return repeatTo("終端機模擬器は文字列を画面に描画します。中文文本的解码速度很重要。한국어 텍스트도 있습니다.\n",
                  kTextBytes);
}
std::string emojiText() {
  return repeatTo("👩‍💻 👨‍👩‍👧‍👦 🏳️‍🌈 🧑🏽‍🚀 ok 😀😃😄\n", kTextBytes);
}
// The fixed seed gives the same megabyte on every run, and each draw keeps only its low byte, so
// the decoders also meet malformed UTF-8.
std::string randomBytes() {
  std::mt19937 random(1);
  std::string text(kTextBytes, '\0');
  for (char& byte : text) byte = static_cast<char>(random());
  return text;
}

using Decoder = std::size_t (*)(const std::uint8_t*, std::size_t, std::uint32_t*, std::size_t*);

// Decodes the whole text in chunks the way the bulk feed does: kept-back
// bytes start the next chunk, an ESC is stepped over.
std::size_t decodeAll(Decoder decoder, const std::string& text) {
  // Static so the buffer is set up once; a chunk of at most kChunk bytes decodes to at most kChunk
  // code points, so the output always fits.
  static std::uint32_t output[kChunk];
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t total = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = std::min(kChunk, text.size() - at);
    std::size_t written = 0;
    // The decoder reports the code points it wrote through written and returns the input bytes it
    // used; bytes it keeps back are offered again at the start of the next chunk.
    std::size_t consumed = decoder(bytes + at, length, output, &written);
    total += written;
    if (consumed == 0) consumed = 1;  // ESC, or an unfinished character at the very end
    at += consumed;
  }
  // Keeps the compiler from dropping the decoding as unused.
  benchmark::DoNotOptimize(output);
  return total;
}

// The fastest of a few runs: the least disturbed by other work on the machine.
template <class Run>
double secondsPerRun(Run run) {
  // Starts far above any real run time, so the first run always replaces it.
  double best = 1e9;
  for (int k = 0; k < 7; ++k) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// Restricts Highway to this one target and updates the chosen target, so the decoder below runs
// that target's code.
void useTarget(std::int64_t target) {
  hwy::SetSupportedTargetsForTest(target);
  hwy::GetChosenTarget().Update(target);
}

void decodeBenchmark(benchmark::State& state, std::int64_t target, std::string (*make)()) {
  useTarget(target);
  const std::string text = make();
  // The framework times only the vector decoder; the reference runs after the loop feed nothing
  // but the speedup counter.
  for (auto _ : state) benchmark::DoNotOptimize(decodeAll(brastel_simd_decode_utf8_until_control_seq, text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  const double vector = secondsPerRun([&] { decodeAll(brastel_simd_decode_utf8_until_control_seq, text); });
  const double scalar = secondsPerRun([&] { decodeAll(referenceDecodeUtf8UntilControlSeq, text); });
  // Above 1 means the vector decoder is faster: 2 ms for the reference against 0.5 ms for the
  // vector decoder gives 4.
  state.counters["speedup"] = scalar / vector;
}

void referenceBenchmark(benchmark::State& state, std::string (*make)()) {
  const std::string text = make();
  for (auto _ : state) benchmark::DoNotOptimize(decodeAll(referenceDecodeUtf8UntilControlSeq, text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

struct Text {
  const char* name;
  std::string (*make)();
};
// Each entry becomes one reference benchmark and one decode benchmark per target.
const Text kTexts[] = {{"ascii", asciiText},        {"latin_accents", latinText}, {"cjk", cjkText},
                       {"emoji_zwj", emojiText}, {"random_bytes", randomBytes}};

// Every text through the reference, then through each build this
// processor runs, best first.
const bool kRegistered = [] {
  for (const Text& text : kTexts) {
    benchmark::RegisterBenchmark((std::string("reference/") + text.name).c_str(), referenceBenchmark, text.make);
  }
  // Runs during static initialization, before the framework runs anything; names take the form
  // decode/cjk/ followed by the target's name.
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    for (const Text& text : kTexts) {
      benchmark::RegisterBenchmark((std::string("decode/") + text.name + "/" + hwy::TargetName(target)).c_str(),
                                   decodeBenchmark, target, text.make);
    }
  }
  return true;
}();

std::string base64Of(std::size_t bytes, std::size_t lineLength) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 random(2);
  std::string text;
  // Each step turns 24 random bits into four characters, so 3 input bytes become 4 characters and
  // no padding is written; 786432 bytes give 1048576 characters.
  for (std::size_t i = 0; i < bytes; i += 3) {
    const std::uint32_t group = random() & 0xFFFFFF;
    for (int shift = 18; shift >= 0; shift -= 6) {
      text += alphabet[(group >> shift) & 63];
      // The size counts earlier newlines, so with lineLength 76 a newline follows at sizes 76, 153
      // and so on, and every line holds exactly 76 characters; 0 means one unbroken line.
      if (lineLength != 0 && text.size() % (lineLength + 1) == lineLength) text += '\n';
    }
  }
  return text;
}

// 1 MiB of base64 text, unbroken or in lines of 76 characters.
void base64Benchmark(benchmark::State& state) {
  // Passing 0 drops any single target a decode benchmark forced, and the chosen target is then set
  // from what the processor supports.
  hwy::SetSupportedTargetsForTest(0);
  hwy::GetChosenTarget().Update(brastel_hwy_detect_targets());
  const std::size_t lineLength = static_cast<std::size_t>(state.range(0));
  // kTextBytes / 4 * 3 is the byte count whose encoding is exactly kTextBytes characters before
  // newlines.
  const std::string text = base64Of(kTextBytes / 4 * 3, lineLength);
  std::vector<std::uint8_t> output(brastel_simd_base64_max_length(text.data(), text.size()));
  auto vector = [&] { return brastel_simd_base64_decode(text.data(), text.size(), output.data()); };
  auto scalar = [&] { return referenceBase64Decode(text.data(), text.size(), output.data()); };
  // A negative result means the input was rejected; the benchmark is then reported as an error
  // instead of timing a failing call.
  if (vector() < 0) state.SkipWithError("rejected");
  for (auto _ : state) benchmark::DoNotOptimize(vector());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["speedup"] = secondsPerRun(scalar) / secondsPerRun(vector);
}
// Arg 0 times unbroken text and 76 times wrapped text, so the cost of stepping over newlines shows
// up.
BENCHMARK(base64Benchmark)->Arg(0)->Arg(76);

}  // namespace
}  // namespace vostra::simd
