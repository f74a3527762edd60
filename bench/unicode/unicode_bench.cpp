// Lookup speed over mixed text: Latin with combining marks, CJK, Hangul,
// Devanagari conjuncts, emoji ZWJ sequences with modifiers, flags.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/screen/unicode/codepoint_props.h"
#include "core/screen/unicode/grapheme_break.h"

namespace vostra {
namespace {

std::vector<std::uint32_t> mixedText() {
  const std::vector<std::uint32_t> pieces[] = {
      {0x0048, 0x00E9, 0x006C, 0x006C, 0x006F, 0x0301, 0x0020},
      {0x4E2D, 0x6587, 0x5B57, 0xFF01, 0x0020},
      {0xD55C, 0xAD6D, 0x1100, 0x1161, 0x11A8, 0x0020},
      {0x0915, 0x094D, 0x0937, 0x093F, 0x0020},
      {0x1F468, 0x1F3FB, 0x200D, 0x1F469, 0x200D, 0x1F467, 0x0020},
      {0x2764, 0xFE0F, 0x1F1E9, 0x1F1EA, 0x1F600, 0x0020},
      {0x0410, 0x0431, 0x0432, 0x05D0, 0x0627, 0x0644, 0x0020},
  };
  std::vector<std::uint32_t> text;
  // Appends every piece in turn until there are at least 4096 code points, so the text ends on a
  // whole round of pieces and may pass 4096.
  while (text.size() < 4096) {
    for (const auto& piece : pieces) text.insert(text.end(), piece.begin(), piece.end());
  }
  return text;
}

void BM_codepointProps(benchmark::State& state) {
  const std::vector<std::uint32_t> text = mixedText();
  for (auto _ : state) {
    unsigned cells = 0;
    // Summing the widths keeps the lookups from being discarded as unused.
    for (std::uint32_t cp : text) cells += codepointProps(cp).width();
    benchmark::DoNotOptimize(cells);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_codepointProps);

void BM_graphemeBreak(benchmark::State& state) {
  const std::vector<std::uint32_t> text = mixedText();
  for (auto _ : state) {
    // The first code point always opens a cluster; each break reported between neighbours adds
    // one.
    unsigned clusters = 1;
    // The state carries from one pair to the next, so sequences longer than two code points are
    // judged together.
    GraphemeBreakState breakState = GraphemeBreakState::none;
    for (std::size_t i = 1; i < text.size(); ++i) clusters += graphemeBreak(text[i - 1], text[i], breakState);
    benchmark::DoNotOptimize(clusters);
  }
  // Counts the pairs compared, one fewer than the code points.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (text.size() - 1)));
}
BENCHMARK(BM_graphemeBreak);

}  // namespace
}  // namespace vostra
