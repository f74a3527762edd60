// Checks for fuzz targets that feed one input twice and compare: failures
// abort, which is how a fuzz target reports.
#pragma once

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/base/log.h"
#include "core/screen/terminal.h"

namespace vostra::testing {

// Fuzz inputs make the emulator warn constantly; nobody reads it.
inline void silenceLogOnce() {
  static const bool quiet = [] {
    setLogSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
}

inline void abortUnlessValid(const Terminal& terminal, const char* feed) {
  std::string problem;
  if (!terminal.verify(&problem)) {
    std::fprintf(stderr, "terminal invalid after %s feed: %s\n", feed, problem.c_str());
    std::abort();
  }
}

// Reports the first lines where the two differ.
inline void abortUnlessSame(const std::string& bulk, const std::string& other,
                            const char* other_name = "byte-by-byte") {
  if (bulk == other) return;
  std::size_t at = 0;
  while (at < bulk.size() && at < other.size() && bulk[at] == other[at]) ++at;
  const std::size_t line = bulk.rfind('\n', at) == std::string::npos ? 0 : bulk.rfind('\n', at) + 1;
  std::fprintf(stderr, "bulk and %s feeds differ:\n  bulk: %.200s\n  %s: %.200s\n", other_name,
               bulk.c_str() + line, other_name, other.c_str() + std::min(line, other.size()));
  std::abort();
}

}  // namespace vostra::testing
