// Writes one seeded workload: bench_workload_gen NAME SIZE [SEED] [OUTPUT].
// SIZE takes a K or M suffix (powers of 1024). Without OUTPUT the bytes go to
// standard output. "list" prints the names.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bench/workload/workload.h"

using namespace vostra::bench;

namespace {

// Reads digits with an optional K or M suffix: "4M" gives 4 × 1048576 = 4194304; empty text, a
// bare suffix, zero, any other character or an overflow returns false.
bool parseSize(std::string_view text, std::size_t& size) {
  if (text.empty()) return false;
  std::size_t multiplier = 1;
  char last = text.back();
  if (last == 'K' || last == 'k') multiplier = 1024;
  if (last == 'M' || last == 'm') multiplier = 1024 * 1024;
  if (multiplier != 1) text.remove_suffix(1);
  std::size_t value = 0;
  for (char c : text) {
    // Stops before value * 10 + 9 could pass SIZE_MAX.
    if (c < '0' || c > '9' || value > (SIZE_MAX - 9) / 10) return false;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  // Also rejects a product too large for size_t.
  if (value == 0 || value > SIZE_MAX / multiplier) return false;
  size = value * multiplier;
  return true;
}

int usage() {
  std::fprintf(stderr, "usage: bench_workload_gen NAME SIZE [SEED] [OUTPUT]\n       bench_workload_gen list\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "list") {
    for (const WorkloadInfo& info : workloads()) {
      // Names are string_views with no terminating nul, so the length goes to %.*s.
      std::printf("%.*s\t%.*s\n", static_cast<int>(info.name.size()), info.name.data(),
                  static_cast<int>(info.description.size()), info.description.data());
    }
    return 0;
  }
  // Usage errors exit with 2, failures to open or write with 1.
  if (argc < 3 || argc > 5) return usage();
  auto kind = workloadByName(argv[1]);
  if (!kind) {
    std::fprintf(stderr, "bench_workload_gen: unknown workload '%s' (try 'list')\n", argv[1]);
    return 2;
  }
  std::size_t size = 0;
  if (!parseSize(argv[2], size)) {
    std::fprintf(stderr, "bench_workload_gen: bad size '%s'\n", argv[2]);
    return 2;
  }
  std::uint64_t seed = 1;
  if (argc >= 4) {
    char* end = nullptr;
    // Base 0 also accepts hex with 0x and octal with a leading 0; an empty argument or trailing
    // characters are refused.
    seed = std::strtoull(argv[3], &end, 0);
    if (*argv[3] == '\0' || *end != '\0') {
      std::fprintf(stderr, "bench_workload_gen: bad seed '%s'\n", argv[3]);
      return 2;
    }
  }
  std::string bytes = generateWorkload(*kind, size, seed);
  std::FILE* out = argc == 5 ? std::fopen(argv[4], "wb") : stdout;
  if (out == nullptr) {
    std::perror(argv[4]);
    return 1;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // The flush or close runs before ok is tested, so the file is closed even after a short write,
  // and a failed close also counts as a write error.
  ok = (out == stdout ? std::fflush(out) : std::fclose(out)) == 0 && ok;
  if (!ok) {
    std::perror("bench_workload_gen: write");
    return 1;
  }
  return 0;
}
