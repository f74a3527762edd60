// Runs a fuzz target without libFuzzer: over the files named on the command
// line, or over pseudo-random inputs from a fixed seed for a bounded number
// of runs, so that the targets run in every build.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) {
      std::ifstream in(argv[i], std::ios::binary);
      std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    return 0;
  }
  const char* runsText = std::getenv("FUZZ_RUNS");
  long runs = runsText != nullptr ? std::atol(runsText) : 20000;
  std::mt19937_64 random(0x766f73747261ull);
  // Inputs drawn from the bytes that matter to terminals and frames, so that
  // short runs reach deep states.
  const std::uint8_t alphabet[] = {0,    1,   2,   3,   4,   5,   6,   0x1b, '[', ']', 'O', 'P', '\\', 0x07,
                                   '<',  '?', ';', 'M', 'm', 'u', 'R', 'c',  '0', '1', '6', '9', 'a',  '-',
                                   0xff, 'C', 'S', 'l', 'E', 'n', 'e', 'x',  0x40, ' ', '^', 0x80, 0xe2};
  for (long run = 0; run < runs; ++run) {
    std::size_t size = random() % 512;
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& b : bytes) {
      b = random() % 4 == 0 ? static_cast<std::uint8_t>(random()) : alphabet[random() % sizeof(alphabet)];
    }
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::printf("%ld runs\n", runs);
  return 0;
}
