// Runs a fuzz target without libFuzzer: over every seed, then over a bounded
// number of random splices of seeds and noise from a fixed seed, so that it
// runs in every build. Seeds come from the folder named on the command line,
// else from the target's seeds folder.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/fuzz/seeded_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  const vostra::testing::SeededFuzzMix& mix = vostra::testing::kSeededFuzzMix;
  const std::filesystem::path seeds_dir = argc > 1 ? argv[1] : VOSTRA_FUZZ_SEEDS;
  std::vector<std::string> seeds;
  for (const auto& entry : std::filesystem::directory_iterator(seeds_dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (seeds.empty()) return 1;
  for (const std::string& seed : seeds) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size());
  }
  const char* runs_text = std::getenv("FUZZ_RUNS");
  const long runs = runs_text != nullptr ? std::atol(runs_text) : mix.runs;
  std::mt19937_64 random(mix.random_seed);
  const std::string_view alphabet = mix.noise_alphabet;
  for (long run = 0; run < runs; ++run) {
    std::string input;
    const int pieces = 1 + static_cast<int>(random() % static_cast<unsigned>(mix.max_pieces));
    for (int p = 0; p < pieces; ++p) {
      const std::string& seed = seeds[random() % seeds.size()];
      if (random() % 3 == 0) {
        for (int k = static_cast<int>(random() % static_cast<unsigned>(mix.max_noise)); k > 0; --k) {
          input.push_back(alphabet.empty() ? static_cast<char>(random()) : alphabet[random() % alphabet.size()]);
        }
      } else if (!seed.empty()) {
        const std::size_t from = random() % seed.size();
        input += seed.substr(from, 1 + random() % (seed.size() - from));
      }
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  }
  return 0;
}
