// Checks for fuzz targets that feed one input twice and compare: failures
// abort, which is how a fuzz target reports.
#pragma once

#include <cstdio>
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

inline void abortUnlessSame(const std::string& bulk, const std::string& bytewise) {
  if (bulk != bytewise) {
    std::fprintf(stderr, "bulk and byte-by-byte feeds differ\n");
    std::abort();
  }
}

}  // namespace vostra::testing
