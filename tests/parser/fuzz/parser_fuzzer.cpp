// libFuzzer target: arbitrary bytes through the parser (UTF-8 in ground, the
// table elsewhere, OSC text in runs and byte by byte), checking its limits
// and that both feeds agree. It needs a clang whose library has
// std::expected (clang 16 or later; Debian 12's clang 14 has not). Build and
// run from the source root with:
//
//   clang++ -std=c++2b -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//     tests/parser/fuzz/parser_fuzzer.cpp core/stream/parser.cpp core/osc/*.cpp \
//     core/base/*.cpp platform/*.cpp -o /tmp/parser_fuzzer
//   /tmp/parser_fuzzer -max_total_time=60
//
// The same checks run for a bounded number of random inputs in the parser
// tests of ctest.
#include <cstdlib>
#include <string_view>

#include "tests/parser/parser_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    vostra::setLogSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  vostra::testing::ParserHarness perByte(300, 40);
  vostra::testing::ParserHarness bulk(300, 40);
  perByte.feed(input);
  bulk.feedBulk(input);
  if (!perByte.violations.empty() || perByte.trace() != bulk.trace()) std::abort();
  return 0;
}
