// Forgiving base64 decoding, built once per Highway target. Runs of 16
// alphabet characters that start a group are translated and packed into 12
// bytes per vector; white space, padding, the final group and anything
// invalid take the one-character-at-a-time path.

#include <array>
#include <cstddef>
#include <cstdint>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "core/simd/base64.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "hwy/highway.h"

#include "core/simd/dispatch.h"
#include "core/simd/simd.h"

#ifndef VOSTRA_SIMD_BASE64_TABLE
#define VOSTRA_SIMD_BASE64_TABLE
namespace vostra::simd {

// What each character is to the decoder: its 6-bit value, or one of these.
constexpr std::int8_t kInvalid = -1;
constexpr std::int8_t kWhiteSpace = -2;
constexpr std::int8_t kPadding = -3;

constexpr std::array<std::int8_t, 256> makeBase64Table() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int value = 0; value < 64; ++value) table[static_cast<unsigned char>(alphabet[value])] = static_cast<std::int8_t>(value);
  // ASCII white space as the forgiving decoder knows it: no vertical tab.
  for (unsigned char c : {'\t', '\n', '\f', '\r', ' '}) table[c] = kWhiteSpace;
  table['='] = kPadding;
  return table;
}

constexpr std::array<std::int8_t, 256> kBase64Table = makeBase64Table();

}  // namespace vostra::simd
#endif  // VOSTRA_SIMD_BASE64_TABLE

HWY_BEFORE_NAMESPACE();
namespace vostra::simd {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

// Decodes 16 alphabet characters into 12 bytes, storing 16 (the last 4 are
// scratch). Returns false, having stored nothing, when any character is not
// in the alphabet.
HWY_INLINE bool decodeBlock(const char* in, std::uint8_t* out) {
  const hn::Full128<std::int8_t> d8;
  const hn::Full128<std::uint8_t> du8;
  const hn::Full128<std::uint32_t> d32;
  const auto c = hn::LoadU(d8, reinterpret_cast<const std::int8_t*>(in));
  // Bytes of 0x80 and above are negative here and fall in no range.
  const auto upper = hn::And(hn::Gt(c, hn::Set(d8, 'A' - 1)), hn::Lt(c, hn::Set(d8, 'Z' + 1)));
  const auto lower = hn::And(hn::Gt(c, hn::Set(d8, 'a' - 1)), hn::Lt(c, hn::Set(d8, 'z' + 1)));
  const auto digit = hn::And(hn::Gt(c, hn::Set(d8, '0' - 1)), hn::Lt(c, hn::Set(d8, '9' + 1)));
  const auto plus = hn::Eq(c, hn::Set(d8, '+'));
  const auto slash = hn::Eq(c, hn::Set(d8, '/'));
  if (!hn::AllTrue(d8, hn::Or(hn::Or(hn::Or(upper, lower), digit), hn::Or(plus, slash)))) return false;

  auto values = hn::IfThenElseZero(upper, hn::Sub(c, hn::Set(d8, 'A')));
  values = hn::IfThenElse(lower, hn::Sub(c, hn::Set(d8, 'a' - 26)), values);
  values = hn::IfThenElse(digit, hn::Add(c, hn::Set(d8, 52 - '0')), values);
  values = hn::IfThenElse(plus, hn::Set(d8, 62), values);
  values = hn::IfThenElse(slash, hn::Set(d8, 63), values);

  // Each 32-bit lane holds one group of four 6-bit values, the first in its
  // lowest byte; join them into 24 bits, first value highest.
  const auto group = hn::BitCast(d32, values);
  const auto bits = hn::Or(hn::Or(hn::ShiftLeft<18>(hn::And(group, hn::Set(d32, 0x3Fu))),
                                  hn::ShiftLeft<4>(hn::And(group, hn::Set(d32, 0x3F00u)))),
                           hn::Or(hn::ShiftRight<10>(hn::And(group, hn::Set(d32, 0x3F0000u))),
                                  hn::ShiftRight<24>(group)));
  // Three bytes per lane, most significant first, packed to the front.
  alignas(16) static constexpr std::uint8_t kPack[16] = {2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, 0, 0, 0, 0};
  hn::StoreU(hn::TableLookupBytes(hn::BitCast(du8, bits), hn::Load(du8, kPack)), du8, out);
  return true;
}

#endif  // HWY_TARGET != HWY_SCALAR

// `capacity` is the room in output; vector stores stay inside it.
std::ptrdiff_t Base64Decode(const char* input, std::size_t length, std::uint8_t* output, std::size_t capacity) {
  std::size_t i = 0;
  std::size_t o = 0;
  std::uint32_t group = 0;
  unsigned sextets = 0;  // in `group`, 0 to 3
  (void)capacity;  // unused by the scalar build
  while (i < length) {
#if HWY_TARGET != HWY_SCALAR
    // Output never overtakes input (3 bytes per 4 characters), so in-place
    // decoding only overwrites characters already read.
    if (sextets == 0) {
      while (length - i >= 16 && o + 16 <= capacity && decodeBlock(input + i, output + o)) {
        i += 16;
        o += 12;
      }
      if (i == length) break;
    }
#endif
    const std::int8_t value = kBase64Table[static_cast<unsigned char>(input[i++])];
    if (value >= 0) {
      group = (group << 6) | static_cast<std::uint32_t>(value);
      if (++sextets == 4) {
        output[o] = static_cast<std::uint8_t>(group >> 16);
        output[o + 1] = static_cast<std::uint8_t>(group >> 8);
        output[o + 2] = static_cast<std::uint8_t>(group);
        o += 3;
        sextets = 0;
        group = 0;
      }
      continue;
    }
    if (value == kWhiteSpace) continue;
    if (value != kPadding) return -1;
    // Padding: only white space and at most one more "=" may follow, and
    // together they must complete the group.
    unsigned padding = 1;
    for (; i < length; ++i) {
      const std::int8_t rest = kBase64Table[static_cast<unsigned char>(input[i])];
      if (rest == kPadding) {
        ++padding;
      } else if (rest != kWhiteSpace) {
        return -1;
      }
    }
    if (padding > 2 || sextets + padding != 4) return -1;
    break;
  }
  switch (sextets) {
    case 0: break;
    case 1: return -1;  // 6 bits make no byte
    case 2:
      output[o++] = static_cast<std::uint8_t>(group >> 4);
      break;
    case 3:
      output[o] = static_cast<std::uint8_t>(group >> 10);
      output[o + 1] = static_cast<std::uint8_t>(group >> 2);
      o += 2;
      break;
  }
  return static_cast<std::ptrdiff_t>(o);
}

}  // namespace HWY_NAMESPACE
}  // namespace vostra::simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vostra::simd {
HWY_EXPORT(Base64Decode);
}  // namespace vostra::simd

extern "C" size_t brastel_simd_base64_max_length(const char* input, size_t length) {
  size_t padding = 0;
  if (length > 0 && input[length - 1] == '=') {
    padding = 1;
    if (length > 1 && input[length - 2] == '=') padding = 2;
  }
  // White space and padding only lower the count, so this bounds it.
  const size_t characters = length - padding;
  const size_t rest = characters % 4;
  return characters / 4 * 3 + (rest > 1 ? rest - 1 : 0);
}

extern "C" ptrdiff_t brastel_simd_base64_decode(const char* input, size_t length, uint8_t* output) {
  // Measured before decoding: in-place decoding overwrites the input.
  const size_t capacity = brastel_simd_base64_max_length(input, length);
  vostra::simd::chooseTargetOnce();
  return HWY_DYNAMIC_DISPATCH(vostra::simd::Base64Decode)(input, length, output, capacity);
}
#endif  // HWY_ONCE
