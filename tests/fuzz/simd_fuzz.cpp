// libFuzzer target: the vector UTF-8 and base64 decoders against their plain
// references, on every Highway target this processor runs. Build and run:
//   cmake -S . -B build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVOSTRA_FUZZ=ON
//   cmake --build build/fuzz --target simd_fuzz
//   build/fuzz/tests/simd/simd_fuzz -max_total_time=60

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hwy/targets.h"

#include "core/simd/reference.h"
#include "core/simd/simd.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void fuzzUtf8(const std::uint8_t* data, std::size_t size) {
  // Exact-size copies, so that the address sanitizer sees overruns.
  std::vector<std::uint8_t> input(data, data + size);
  std::vector<std::uint32_t> expected(size);
  std::vector<std::uint32_t> actual(size);
  std::size_t expectedWritten = 0;
  std::size_t actualWritten = 0;
  const std::size_t expectedConsumed =
      vostra::simd::referenceDecodeUtf8UntilControlSeq(input.data(), size, expected.data(), &expectedWritten);
  const std::size_t actualConsumed =
      brastel_simd_decode_utf8_until_control_seq(input.data(), size, actual.data(), &actualWritten);
  check(actualConsumed == expectedConsumed);
  check(actualWritten == expectedWritten);
  check(std::memcmp(actual.data(), expected.data(), actualWritten * sizeof(std::uint32_t)) == 0);
}

void fuzzBase64(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  std::vector<char> input(text, text + size);
  std::vector<std::uint8_t> expected(size);
  const std::ptrdiff_t expectedLength = vostra::simd::referenceBase64Decode(input.data(), size, expected.data());
  std::vector<std::uint8_t> actual(brastel_simd_base64_max_length(input.data(), size));
  const std::ptrdiff_t actualLength = brastel_simd_base64_decode(input.data(), size, actual.data());
  check(actualLength == expectedLength);
  if (actualLength < 0) return;
  check(std::memcmp(actual.data(), expected.data(), static_cast<std::size_t>(actualLength)) == 0);
  // In place gives the same bytes.
  check(brastel_simd_base64_decode(input.data(), size, reinterpret_cast<std::uint8_t*>(input.data())) ==
        actualLength);
  check(std::memcmp(input.data(), expected.data(), static_cast<std::size_t>(actualLength)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    hwy::GetChosenTarget().Update(target);
    fuzzUtf8(data, size);
    fuzzBase64(data, size);
  }
  return 0;
}
