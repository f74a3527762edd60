// UTF-8 to code points up to the next ESC, built once per Highway target.
//
// Pure ASCII is widened a whole vector at a time. Between the first non-ASCII
// byte and the next ESC, well-formed text is converted a block at a time: the
// block is validated on its bytes, then each 32-bit lane (16-bit on 128-bit
// vectors when no character needs 4 bytes) makes the code point that would
// start at its byte and the lanes that start a character are compressed into
// the output. A block that fails the checks (ill-formed input) is decoded one
// character at a time with maximal-subpart replacement.

#include <array>
#include <cstddef>
#include <cstdint>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "core/simd/decode_utf8.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "hwy/highway.h"

#include "core/simd/dispatch.h"
#include "core/simd/reference.h"
#include "core/simd/simd.h"

#ifndef VOSTRA_SIMD_COMPRESS_TABLE
#define VOSTRA_SIMD_COMPRESS_TABLE
namespace vostra::simd {
// For each mask of up to 8 lanes, the numbers of its set lanes in order.
// Highway's own compress of 32-bit lanes copies its table onto the stack at
// every call on 128- and 256-bit x86 targets.
struct CompressTable {
  std::uint8_t indices[256][8];
};
constexpr CompressTable makeCompressTable() {
  CompressTable table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned next = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      if (mask & (1u << lane)) table.indices[mask][next++] = static_cast<std::uint8_t>(lane);
    }
  }
  return table;
}
alignas(64) constexpr CompressTable kCompressTable = makeCompressTable();

// The same for 8 lanes of 16 bits, as byte shuffles.
struct CompressTable16 {
  std::uint8_t bytes[256][16];
};
constexpr CompressTable16 makeCompressTable16() {
  CompressTable16 table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned next = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      if (mask & (1u << lane)) {
        table.bytes[mask][next++] = static_cast<std::uint8_t>(2 * lane);
        table.bytes[mask][next++] = static_cast<std::uint8_t>(2 * lane + 1);
      }
    }
  }
  return table;
}
alignas(64) constexpr CompressTable16 kCompressTable16 = makeCompressTable16();

// What a byte starts: the length of its character (0 for bytes that start
// none: continuation bytes, C0, C1, F5-FF) and the range of the second byte,
// which is where overlong forms, surrogates and values past U+10FFFF show.
struct Lead {
  std::uint8_t length;
  std::uint8_t secondLow;
  std::uint8_t secondHigh;
};
constexpr std::array<Lead, 256> makeLeads() {
  std::array<Lead, 256> leads{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    Lead& lead = leads[byte];
    lead = {0, 0x80, 0xBF};
    if (byte < 0x80) lead.length = 1;
    else if (byte >= 0xC2 && byte <= 0xDF) lead.length = 2;
    else if (byte >= 0xE0 && byte <= 0xEF) lead.length = 3;
    else if (byte >= 0xF0 && byte <= 0xF4) lead.length = 4;
  }
  leads[0xE0].secondLow = 0xA0;
  leads[0xED].secondHigh = 0x9F;
  leads[0xF0].secondLow = 0x90;
  leads[0xF4].secondHigh = 0x8F;
  return leads;
}
constexpr std::array<Lead, 256> kLeads = makeLeads();
}  // namespace vostra::simd
#endif  // VOSTRA_SIMD_COMPRESS_TABLE

HWY_BEFORE_NAMESPACE();
namespace vostra::simd {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

constexpr uint8_t kEscape = 0x1B;
constexpr uint32_t kReplacement = 0xFFFD;

inline bool isContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Length of the character a byte starts; 0 for bytes that start none
// (continuation bytes, C0, C1, F5-FF).
inline size_t characterLength(uint8_t lead) { return kLeads[lead].length; }

// Length of the maximal subpart of a character that starts at bytes[0]: the
// longest prefix of it that could still begin a well-formed character (at
// least 1 when n > 0).
size_t MaximalSubpart(const uint8_t* bytes, size_t n) {
  if (n == 0) return 0;
  const Lead lead = kLeads[bytes[0]];
  if (lead.length < 2 || n == 1 || bytes[1] < lead.secondLow || bytes[1] > lead.secondHigh) return 1;
  if (lead.length == 2 || n == 2 || !isContinuation(bytes[2])) return 2;
  if (lead.length == 3 || n == 3 || !isContinuation(bytes[3])) return 3;
  return 4;
}

// Decodes the character at bytes[0] (n > 0 bytes available) into *out, or one
// U+FFFD for the maximal subpart there; returns the bytes used.
inline size_t decodeOne(const uint8_t* bytes, size_t n, uint32_t* out) {
  const uint8_t first = bytes[0];
  if (first < 0x80) {
    *out = first;
    return 1;
  }
  const size_t used = MaximalSubpart(bytes, n);
  if (used != characterLength(first)) {
    *out = kReplacement;
    return used;
  }
  uint32_t code = first & (0x7F >> used);
  for (size_t k = 1; k < used; ++k) code = (code << 6) | (bytes[k] & 0x3F);
  *out = code;
  return used;
}

#if HWY_TARGET != HWY_SCALAR

// Widens Lanes(d8) ASCII bytes into as many code points.
template <class D8>
HWY_INLINE void widen(D8 d8, const uint8_t* in, uint32_t* out) {
  const hn::Repartition<uint32_t, D8> d32;
  const hn::Rebind<uint8_t, decltype(d32)> dQuarter;
  const size_t n = hn::Lanes(d32);
  (void)d8;
  for (size_t k = 0; k < 4; ++k) {
    hn::StoreU(hn::PromoteTo(d32, hn::LoadU(dQuarter, in + k * n)), d32, out + k * n);
  }
}

// The lanes of v where keep is true, moved to the front in order.
template <class D32, class V, class M>
HWY_INLINE V compressLanes(D32 d32, V v, M keep) {
  if constexpr (!HWY_HAVE_SCALABLE && HWY_LANES(uint32_t) <= 8) {
    uint8_t bits[8] = {};
    hn::StoreMaskBits(d32, keep, bits);
    const hn::Rebind<uint8_t, D32> dIndex8;
    const auto indices =
        hn::PromoteTo(hn::RebindToSigned<D32>(), hn::LoadU(dIndex8, kCompressTable.indices[bits[0]]));
    return hn::TableLookupLanes(v, hn::IndicesFromVec(d32, indices));
  } else {
    return hn::Compress(v, keep);
  }
}

// Whether the block of Lanes(d8) bytes at in[0], which starts a character,
// is well-formed up to its last character, that character's bytes past the
// block aside. Needs in[-3, 0) readable; those bytes are not looked at.
//
// A byte must be a continuation byte exactly when one of the three before it
// in the block is a lead that reaches it; with that, leads and bytes that
// never occur rejected, and the second-byte ranges checked, the block is
// well-formed.
// 0, 1, 2, ... for as many lanes as the widest vector has.
struct LaneNumbers {
  std::uint8_t lane[256];
};
constexpr LaneNumbers makeLaneNumbers() {
  LaneNumbers numbers{};
  for (unsigned k = 0; k < 256; ++k) numbers.lane[k] = static_cast<std::uint8_t>(k);
  return numbers;
}
alignas(64) constexpr LaneNumbers kLaneNumbers = makeLaneNumbers();

template <bool kFirst, class D8>
HWY_INLINE bool vectorWellFormed(D8 d8, const uint8_t* in) {
  const hn::RebindToSigned<D8> dSigned8;
  const auto bytes = hn::LoadU(d8, in);
  const auto previous1 = hn::LoadU(d8, in - 1);
  const auto previous2 = hn::LoadU(d8, in - 2);
  const auto previous3 = hn::LoadU(d8, in - 3);
  const auto isContinuation =
      hn::RebindMask(d8, hn::Lt(hn::BitCast(dSigned8, bytes), hn::Set(dSigned8, static_cast<int8_t>(0xC0))));
  // In the first vector of a block, lanes whose previous bytes lie before
  // the block, where nothing is open. (FirstN goes through memory on several
  // targets; a table load does not.)
  const auto lane = hn::LoadU(d8, kLaneNumbers.lane);
  const auto everyLane = hn::Eq(lane, lane);
  const auto inBlock1 = kFirst ? hn::Gt(lane, hn::Zero(d8)) : everyLane;
  const auto inBlock2 = kFirst ? hn::Gt(lane, hn::Set(d8, 1)) : everyLane;
  const auto inBlock3 = kFirst ? hn::Gt(lane, hn::Set(d8, 2)) : everyLane;
  const auto mustContinue =
      hn::Or(hn::And(inBlock1, hn::Gt(previous1, hn::Set(d8, 0xBF))),
             hn::Or(hn::And(inBlock2, hn::Gt(previous2, hn::Set(d8, 0xDF))),
                    hn::And(inBlock3, hn::Gt(previous3, hn::Set(d8, 0xEF)))));
  auto wrong = hn::Xor(mustContinue, isContinuation);
  wrong = hn::Or(wrong, hn::Gt(bytes, hn::Set(d8, 0xF4)));
  wrong = hn::Or(wrong, hn::Eq(hn::And(bytes, hn::Set(d8, 0xFE)), hn::Set(d8, 0xC0)));
  const auto tooLow = hn::Or(hn::And(hn::Eq(previous1, hn::Set(d8, 0xE0)), hn::Lt(bytes, hn::Set(d8, 0xA0))),
                             hn::And(hn::Eq(previous1, hn::Set(d8, 0xF0)), hn::Lt(bytes, hn::Set(d8, 0x90))));
  const auto tooHigh = hn::Or(hn::And(hn::Eq(previous1, hn::Set(d8, 0xED)), hn::Gt(bytes, hn::Set(d8, 0x9F))),
                              hn::And(hn::Eq(previous1, hn::Set(d8, 0xF4)), hn::Gt(bytes, hn::Set(d8, 0x8F))));
  wrong = hn::Or(wrong, hn::And(inBlock1, hn::Or(tooLow, tooHigh)));
  return hn::AllFalse(d8, wrong);
}

// convertBlock's work for 128-bit vectors and well-formed bytes without
// 4-byte characters, 8 bytes at a time: each 16-bit lane makes the code point
// that would start at its byte. Returns the code points written.
HWY_INLINE size_t convertWithout4Byte(const uint8_t* in, size_t bytes, uint32_t* out) {
  const hn::Full128<int16_t> d16;
  const hn::Full128<uint8_t> dBytes;
  const hn::Full128<uint32_t> d32;
  const hn::Full64<uint16_t> dHalf16;
  const hn::Rebind<uint8_t, decltype(d16)> dEight;
  const auto low6 = hn::Set(d16, 0x3F);
  uint32_t* o = out;
  for (size_t k = 0; k < bytes; k += 8) {
    const uint8_t* p = in + k;
    const auto b0 = hn::PromoteTo(d16, hn::LoadU(dEight, p));
    const auto b1 = hn::PromoteTo(d16, hn::LoadU(dEight, p + 1));
    const auto b2 = hn::PromoteTo(d16, hn::LoadU(dEight, p + 2));
    const auto lead = hn::Ne(hn::And(b0, hn::Set(d16, 0xC0)), hn::Set(d16, 0x80));
    const auto t1 = hn::Or(hn::ShiftLeft<6>(b0), hn::And(b1, low6));
    // Shifting out of the 16 bits drops the lead's marker bits.
    const auto t2 = hn::Or(hn::ShiftLeft<6>(t1), hn::And(b2, low6));
    const auto code = hn::IfThenElse(hn::Gt(b0, hn::Set(d16, 0xDF)), t2,
                                     hn::IfThenElse(hn::Gt(b0, hn::Set(d16, 0x7F)), hn::And(t1, hn::Set(d16, 0x7FF)), b0));
    uint8_t bits[8] = {};
    hn::StoreMaskBits(d16, lead, bits);
    const auto packed = hn::BitCast(hn::RebindToUnsigned<decltype(d16)>(),
                                    hn::TableLookupBytes(hn::BitCast(dBytes, code),
                                                         hn::Load(dBytes, kCompressTable16.bytes[bits[0]])));
    hn::StoreU(hn::PromoteTo(d32, hn::LowerHalf(packed)), d32, o);
    hn::StoreU(hn::PromoteTo(d32, hn::UpperHalf(dHalf16, packed)), d32, o + 4);
    o += hn::CountTrue(d16, lead);
  }
  return static_cast<size_t>(o - out);
}

// Converts the block of kVectors vectors of bytes at in[0] when it is
// well-formed UTF-8 that starts a character; its last character may run up
// to 3 bytes past the block, and n bytes are readable from in[0]
// (n > block + 3), as are in[-3, 0). Returns the bytes consumed, 0 when the
// block is ill-formed, and stores the code points made in *made. May write
// up to a block's worth of entries of out even on failure.
template <size_t kVectors, class D8>
HWY_INLINE size_t convertBlock(D8 d8, const uint8_t* in, size_t n, uint32_t* out, size_t* made) {
  const hn::Repartition<uint32_t, D8> d32;
  const hn::Rebind<uint8_t, decltype(d32)> dQuarter;
  const hn::RebindToSigned<D8> dSigned8;
  const size_t lanes = hn::Lanes(d32);
  const size_t vectorBytes = hn::Lanes(d8);
  const size_t blockBytes = kVectors * vectorBytes;

  auto high = hn::Zero(d8);
  for (size_t k = 0; k < kVectors; ++k) high = hn::Or(high, hn::LoadU(d8, in + k * vectorBytes));
  if (hn::AllFalse(dSigned8, hn::Lt(hn::BitCast(dSigned8, high), hn::Zero(dSigned8)))) {
    for (size_t k = 0; k < kVectors; ++k) widen(d8, in + k * vectorBytes, out + k * vectorBytes);
    *made = blockBytes;
    return blockBytes;
  }
  bool wellFormed = vectorWellFormed<true>(d8, in);
  for (size_t k = 1; k < kVectors; ++k) wellFormed &= vectorWellFormed<false>(d8, in + k * vectorBytes);
  if (!wellFormed) return 0;

  // The last character, when it runs past the block, is checked whole.
  size_t past = 0;
  for (size_t back = 1; back <= 3; ++back) {
    const uint8_t byte = in[blockBytes - back];
    if (isContinuation(byte)) continue;
    const size_t length = characterLength(byte);
    if (length > back) {
      if (MaximalSubpart(in + blockBytes - back, n - (blockBytes - back)) != length) return 0;
      past = length - back;
    }
    break;
  }

  if constexpr (!HWY_HAVE_SCALABLE && HWY_LANES(uint16_t) == 8) {
    // 128-bit vectors: without 4-byte characters, code points fit 16-bit
    // lanes, which halves the work.
    auto fourByte = hn::FirstN(d8, 0);
    for (size_t k = 0; k < kVectors; ++k) {
      fourByte = hn::Or(fourByte, hn::Gt(hn::LoadU(d8, in + k * vectorBytes), hn::Set(d8, 0xEF)));
    }
    if (hn::AllFalse(d8, fourByte)) {
      *made = convertWithout4Byte(in, blockBytes, out);
      return blockBytes + past;
    }
  }

  // Each lane makes the code point that would start at its byte; the lanes
  // of lead bytes are kept.
  const auto low6 = hn::Set(d32, 0x3Fu);
  uint32_t* o = out;
  for (size_t k = 0; k < 4 * kVectors; ++k) {
    const uint8_t* p = in + k * lanes;
    const auto b0 = hn::PromoteTo(d32, hn::LoadU(dQuarter, p));
    const auto b1 = hn::PromoteTo(d32, hn::LoadU(dQuarter, p + 1));
    const auto b2 = hn::PromoteTo(d32, hn::LoadU(dQuarter, p + 2));
    const auto b3 = hn::PromoteTo(d32, hn::LoadU(dQuarter, p + 3));
    const auto lead = hn::Ne(hn::And(b0, hn::Set(d32, 0xC0u)), hn::Set(d32, 0x80u));
    const auto t1 = hn::Or(hn::ShiftLeft<6>(b0), hn::And(b1, low6));
    const auto t2 = hn::Or(hn::ShiftLeft<6>(t1), hn::And(b2, low6));
    const auto t3 = hn::Or(hn::ShiftLeft<6>(t2), hn::And(b3, low6));
    const auto code = hn::IfThenElse(
        hn::Gt(b0, hn::Set(d32, 0xEFu)), hn::And(t3, hn::Set(d32, 0x1FFFFFu)),
        hn::IfThenElse(hn::Gt(b0, hn::Set(d32, 0xDFu)), hn::And(t2, hn::Set(d32, 0xFFFFu)),
                       hn::IfThenElse(hn::Gt(b0, hn::Set(d32, 0x7Fu)), hn::And(t1, hn::Set(d32, 0x7FFu)), b0)));
    // Compress in a register and store whole: the memory form of compress
    // is slow on several processors.
    hn::StoreU(compressLanes(d32, code, lead), d32, o);
    o += hn::CountTrue(d32, lead);
  }
  *made = static_cast<size_t>(o - out);
  return blockBytes + past;
}

#endif  // HWY_TARGET != HWY_SCALAR

// Converts n bytes that hold no ESC, with one U+FFFD per maximal subpart of
// ill-formed input; returns the code points written.
size_t convertWithReplacement(const uint8_t* in, size_t n, uint32_t* out) {
  size_t i = 0;
  size_t o = 0;
#if HWY_TARGET != HWY_SCALAR
  // Blocks of 64 bytes where the vectors are narrower, then of 16 bytes for
  // what is left.
  const hn::ScalableTag<uint8_t> dFull;
  const hn::CappedTag<uint8_t, 16> d16;
  constexpr size_t kVectors = HWY_LANES(uint8_t) < 64 ? 64 / HWY_LANES(uint8_t) : 1;
  const size_t fullBytes = kVectors * hn::Lanes(dFull);
  // Blocks look at the 3 bytes before them.
  while (i < 3 && i < n) {
    i += decodeOne(in + i, n - i, out + o);
    ++o;
  }
  // After an ill-formed block, the next ones go one character at a time as
  // well, up to 8 blocks, so that binary input costs little more than the
  // plain path.
  size_t slowBlocks = 1;
  while (n - i >= 16 + 3) {
    size_t used = 0;
    size_t made = 0;
    size_t blockBytes = 16;
    if (n - i >= fullBytes + 3) {
      used = convertBlock<kVectors>(dFull, in + i, n - i, out + o, &made);
      blockBytes = fullBytes;
    } else {
      used = convertBlock<1>(d16, in + i, n - i, out + o, &made);
    }
    if (used != 0) {
      i += used;
      o += made;
      slowBlocks = 1;
      continue;
    }
    for (const size_t end = i + blockBytes * slowBlocks; i < end && i < n;) {
      i += decodeOne(in + i, n - i, out + o);
      ++o;
    }
    slowBlocks = slowBlocks < 8 ? slowBlocks * 2 : 8;
  }
#endif
  // A tail too short for a vector.
  while (i < n) {
    i += decodeOne(in + i, n - i, out + o);
    ++o;
  }
  return o;
}

// Position of the first ESC in [from, length), or length.
size_t findEscape(const uint8_t* input, size_t from, size_t length) {
  size_t i = from;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<uint8_t> d8;
  const size_t lanes = hn::Lanes(d8);
  const auto escape = hn::Set(d8, kEscape);
  for (; i + lanes <= length; i += lanes) {
    const intptr_t hit = hn::FindFirstTrue(d8, hn::Eq(hn::LoadU(d8, input + i), escape));
    if (hit >= 0) return i + static_cast<size_t>(hit);
  }
#endif
  for (; i < length; ++i) {
    if (input[i] == kEscape) return i;
  }
  return length;
}

// How many bytes at the end of [start, length) are the correct but
// unfinished start of a character, which the caller finishes later (0-3).
size_t unfinishedTail(const uint8_t* input, size_t start, size_t length) {
  for (size_t j = length; j > start && length - j < 4;) {
    --j;
    if (isContinuation(input[j])) continue;
    const size_t kept = length - j;
    const size_t full = characterLength(input[j]);
    if (full >= 2 && kept < full && MaximalSubpart(input + j, kept) == kept) return kept;
    return 0;
  }
  return 0;
}

// Everything before start is ASCII and already in output[0, start).
size_t DecodeNonAsciiUntilControlSeq(const uint8_t* input, size_t length, size_t start, uint32_t* output,
                                     size_t* written) {
  const size_t escape = findEscape(input, start, length);
  const size_t end = escape < length ? escape : length - unfinishedTail(input, start, length);
  *written = start + convertWithReplacement(input + start, end - start, output + start);
  return end;
}

#if HWY_TARGET != HWY_SCALAR

// Widens whole ASCII blocks from *i on. Returns true with *i at the first ESC
// or non-ASCII byte when a block holds one, false with *i at the first byte
// of a block that does not fit.
template <class D8>
HWY_INLINE bool asciiBlocks(D8 d8, const uint8_t* input, size_t length, uint32_t* output, size_t* i) {
  const hn::RebindToSigned<D8> dSigned8;
  const size_t lanes = hn::Lanes(d8);
  const auto escape = hn::Set(d8, kEscape);
  for (; *i + lanes <= length; *i += lanes) {
    const auto bytes = hn::LoadU(d8, input + *i);
    widen(d8, input + *i, output + *i);
    const auto stop = hn::Or(hn::Eq(bytes, escape),
                             hn::RebindMask(d8, hn::Lt(hn::BitCast(dSigned8, bytes), hn::Zero(dSigned8))));
    const intptr_t hit = hn::FindFirstTrue(d8, stop);
    if (hit >= 0) {
      *i += static_cast<size_t>(hit);
      return true;
    }
  }
  return false;
}

#endif  // HWY_TARGET != HWY_SCALAR

size_t DecodeUTF8UntilControlSeq(const uint8_t* input, size_t length, uint32_t* output, size_t* written) {
  size_t i = 0;
#if HWY_TARGET != HWY_SCALAR
  if (asciiBlocks(hn::ScalableTag<uint8_t>(), input, length, output, &i) ||
      asciiBlocks(hn::CappedTag<uint8_t, 16>(), input, length, output, &i)) {
    if (input[i] == kEscape) {
      *written = i;
      return i;
    }
    return DecodeNonAsciiUntilControlSeq(input, length, i, output, written);
  }
#endif
  for (; i < length; ++i) {
    const uint8_t byte = input[i];
    if (byte == kEscape) {
      *written = i;
      return i;
    }
    if (byte >= 0x80) return DecodeNonAsciiUntilControlSeq(input, length, i, output, written);
    output[i] = byte;
  }
  *written = length;
  return length;
}

int64_t BuildTarget() { return HWY_TARGET; }

}  // namespace HWY_NAMESPACE
}  // namespace vostra::simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vostra::simd {

HWY_EXPORT(DecodeUTF8UntilControlSeq);
HWY_EXPORT(BuildTarget);

int64_t decoderTarget() {
  chooseTargetOnce();
  return HWY_DYNAMIC_DISPATCH(BuildTarget)();
}

}  // namespace vostra::simd

extern "C" size_t brastel_simd_decode_utf8_until_control_seq(const uint8_t* input, size_t length, uint32_t* output,
                                                             size_t* written) {
  vostra::simd::chooseTargetOnce();
  return HWY_DYNAMIC_DISPATCH(vostra::simd::DecodeUTF8UntilControlSeq)(input, length, output, written);
}
#endif  // HWY_ONCE
