// Plain one-byte-at-a-time versions of the decoders in simd.h, written for
// clarity rather than speed. Tests, the fuzzer and the benchmarks compare
// the vectorised builds against them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vostra::simd {

// Same contract as brastel_simd_decode_utf8_until_control_seq.
std::size_t referenceDecodeUtf8UntilControlSeq(const std::uint8_t* input, std::size_t length,
                                               std::uint32_t* output, std::size_t* written);

// Same contract as brastel_simd_base64_decode, following the forgiving-base64
// steps literally: drop white space, strip padding, check, then decode.
std::ptrdiff_t referenceBase64Decode(const char* input, std::size_t length, std::uint8_t* output);

// The Highway target (one HWY_* bit) whose build the decoders dispatch to.
std::int64_t decoderTarget();

}  // namespace vostra::simd
