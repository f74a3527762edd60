// The mix of inputs the seeded fuzz driver gives a target when libFuzzer is
// not available: each target defines kSeededFuzzMix beside its entry point.
#pragma once

#include <cstdint>
#include <string_view>

namespace vostra::testing {

struct SeededFuzzMix {
  long runs;                       // random inputs after the seeds (FUZZ_RUNS overrides)
  std::uint64_t random_seed;       // fixed, so every build runs the same inputs
  int max_pieces;                  // an input splices 1 to max_pieces pieces
  int max_noise;                   // a noise piece has 0 to max_noise - 1 bytes
  std::string_view noise_alphabet;  // noise bytes drawn from here; empty: any byte
};

extern const SeededFuzzMix kSeededFuzzMix;

}  // namespace vostra::testing
