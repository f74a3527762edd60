/*
 * Runs brastel_simd_decode_utf8_until_control_seq on every supported Highway target and compares
 * it with referenceDecodeUtf8UntilControlSeq. The inputs are a table of edge cases, every short
 * string over selected bytes, random text cut at every length, odd characters at each offset near
 * vector edges, and one long text. Both decoders return the bytes consumed and set the number of
 * code points written. They stop before an ESC, turn ill-formed bytes into U+FFFD, and hold back
 * an unfinished character at the end. The last test checks which build the first call picks.
 */
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/simd/reference.h"
#include "core/simd/simd.h"
#include "tests/simd/targets.h"

namespace vostra::simd {
namespace {

using testing::forEachTarget;

// Bundles the bytes consumed with the code points, so a mismatch prints both values.
struct Decoded {
  std::size_t consumed = 0;
  std::vector<std::uint32_t> codePoints;
  bool operator==(const Decoded&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Decoded& decoded) {
  out << "consumed " << decoded.consumed << ", code points [";
  for (std::uint32_t code : decoded.codePoints) out << std::hex << " " << code << std::dec;
  return out << " ]";
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
    text += ' ';
  }
  return text;
}

// Input and output in buffers of exactly the sizes the contract allows, so
// that the address sanitizer sees any access past them. Small ones are kept:
// the exhaustive test makes millions of calls.
class ExactBuffer {
 public:
  // Sizes below kKept share buffers made once, one per size, each exactly that long; larger sizes
  // get their own vectors. Two live ExactBuffers of the same small size therefore share storage.
  explicit ExactBuffer(std::size_t size) {
    static std::vector<std::vector<std::uint8_t>> inputs;
    static std::vector<std::vector<std::uint32_t>> outputs;
    if (size >= kKept) {
      ownInput_.resize(size);
      ownOutput_.resize(size);
      input = ownInput_.data();
      output = ownOutput_.data();
      return;
    }
    if (inputs.empty()) {
      for (std::size_t k = 0; k < kKept; ++k) {
        inputs.emplace_back(k);
        outputs.emplace_back(k);
      }
    }
    input = inputs[size].data();
    output = outputs[size].data();
  }
  std::uint8_t* input;
  std::uint32_t* output;

 private:
  static constexpr std::size_t kKept = 1024;
  std::vector<std::uint8_t> ownInput_;
  std::vector<std::uint32_t> ownOutput_;
};

template <class Decoder>
Decoded decodeWith(Decoder decoder, const std::uint8_t* input, std::size_t length) {
  ExactBuffer buffer(length);
  std::copy(input, input + length, buffer.input);
  // written starts at all ones, so a decoder that never sets it fails the bound check, and the min
  // below keeps the copy inside the buffer.
  std::size_t written = ~std::size_t{0};
  Decoded decoded;
  decoded.consumed = decoder(buffer.input, length, buffer.output, &written);
  EXPECT_LE(written, length);
  decoded.codePoints.assign(buffer.output, buffer.output + std::min(written, length));
  return decoded;
}

Decoded decode(const std::vector<std::uint8_t>& input) {
  return decodeWith(brastel_simd_decode_utf8_until_control_seq, input.data(), input.size());
}

Decoded reference(const std::vector<std::uint8_t>& input) {
  return decodeWith(referenceDecodeUtf8UntilControlSeq, input.data(), input.size());
}

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Checks the vector build against the reference on one input.
void expectSameAsReference(const std::uint8_t* input, std::size_t length) {
  // expected lives on the stack with 512 entries, so only inputs up to 512 bytes take the quick
  // comparison; longer inputs, or any mismatch, fall through to the slower path below.
  std::uint32_t expected[512];
  std::size_t expectedWritten = 0;
  std::size_t expectedConsumed = 0;
  if (length <= std::size(expected)) {
    expectedConsumed = referenceDecodeUtf8UntilControlSeq(input, length, expected, &expectedWritten);
  }
  ExactBuffer buffer(length);
  std::copy(input, input + length, buffer.input);
  std::size_t written = ~std::size_t{0};
  const std::size_t consumed = brastel_simd_decode_utf8_until_control_seq(buffer.input, length, buffer.output, &written);
  if (length <= std::size(expected) && consumed == expectedConsumed && written == expectedWritten &&
      std::equal(expected, expected + written, buffer.output)) {
    return;
  }
  // On the slow path both decoders rerun through decodeWith so that a failure prints readable
  // values.
  const Decoded want = decodeWith(referenceDecodeUtf8UntilControlSeq, input, length);
  const Decoded got = decodeWith(brastel_simd_decode_utf8_until_control_seq, input, length);
  if (got != want) {
    ADD_FAILURE() << "input " << hex({input, input + length}) << "\n  expected " << want << "\n  actual   " << got;
  }
}

void expectSameAsReference(const std::vector<std::uint8_t>& input) { expectSameAsReference(input.data(), input.size()); }

constexpr std::uint32_t R = 0xFFFD;

struct EdgeCase {
  std::string input;
  std::size_t consumed;
  std::vector<std::uint32_t> codePoints;
};

// A sequence cut short at the very end is held back (E2 82 consumes 0 bytes). One cut short by ESC
// or by a wrong byte becomes a single U+FFFD for the whole prefix. C0 AF and ED A0 80 give one
// U+FFFD per byte, and stray continuation bytes are never held back.
const EdgeCase kEdgeCases[] = {
    {"", 0, {}},
    {"abc", 3, {'a', 'b', 'c'}},
    {"ab\x1b" "cd", 2, {'a', 'b'}},
    {"\x1b", 0, {}},
    {std::string(16, 'x') + "\x1b" "abc", 16, std::vector<std::uint32_t>(16, 'x')},
    {std::string("\x00\x07\x7f" "a", 4), 4, {0, 7, 0x7F, 'a'}},
    {"\xe2\x82\xac", 3, {0x20AC}},
    {"\xe2\x82", 0, {}},
    {"a\xe2\x82", 1, {'a'}},
    {"\xe2\x82\x1b", 2, {R}},
    {"\xf0\x90\x80", 0, {}},
    {"\xf0\x90\x80\x80", 4, {0x10000}},
    {"\xf0\x90\x80\x80\x80", 5, {0x10000, R}},
    {"\x80\x80\x80\x80", 4, {R, R, R, R}},
    {"\x80\x80\x80", 3, {R, R, R}},
    {"\xc3\x41", 2, {R, 'A'}},
    {"\xc0\xaf", 2, {R, R}},
    {"\xe0\x80", 2, {R, R}},
    {"\xed\xa0\x80", 3, {R, R, R}},
    {"\xf4\x90\x80\x80", 4, {R, R, R, R}},
    {"\xf4\x90", 2, {R, R}},
    {"\xf4\x8f\xbf\xbf", 4, {0x10FFFF}},
    {"\xef\xbf\xbf", 3, {0xFFFF}},
    {"\xed\x9f\xbf", 3, {0xD7FF}},
    {"\xc2\x85", 2, {0x85}},
    {"\x85", 1, {R}},
    {"\xf5\x80", 2, {R, R}},
    {"\xff", 1, {R}},
    {"\xe1\x80\x41", 3, {R, 'A'}},
    {"\xc3\xa9\xe4\xb8\xad\x1b\xe4\xb8\xad", 5, {0xE9, 0x4E2D}},
    // The unfinished start of a character is kept back only at the end.
    {"\xc3\xa9\xc3", 2, {0xE9}},
    {"\xc2\xe2\x82", 1, {R}},
    {"\xe2\x82\xac\x82", 4, {0x20AC, R}},
};

TEST(Utf8Decode, EdgeCases) {
  forEachTarget([] {
    for (const EdgeCase& edge : kEdgeCases) {
      const Decoded expected{edge.consumed, edge.codePoints};
      const auto input = bytesOf(edge.input);
      EXPECT_EQ(decode(input), expected) << "input " << hex(input);
      EXPECT_EQ(reference(input), expected) << "reference, input " << hex(input);
    }
  });
}

// Bytes at every edge of the well-formed table.
const std::uint8_t kInteresting[] = {0x00, 0x1B, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                     0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};

TEST(Utf8Decode, EveryShortStringMatchesTheReference) {
  // kCount is 23, so the list holds 1 + 23 + 23^2 + 23^3 + 23^4 = 292561 strings.
  constexpr std::size_t kCount = sizeof kInteresting;
  std::vector<std::vector<std::uint8_t>> strings{{}};
  for (std::size_t length = 1; length <= 4; ++length) {
    std::size_t total = 1;
    for (std::size_t k = 0; k < length; ++k) total *= kCount;
    for (std::size_t index = 0; index < total; ++index) {
      std::vector<std::uint8_t> text;
      // index is read as a base-kCount number, lowest digit first, so each index yields a
      // different string of that length.
      for (std::size_t k = 0, rest = index; k < length; ++k, rest /= kCount) text.push_back(kInteresting[rest % kCount]);
      strings.push_back(text);
    }
  }
  // The same strings run together into longer inputs reach the vector
  // paths, with every kind of damage at every alignment.
  std::vector<std::uint8_t> all;
  for (const auto& text : strings) all.insert(all.end(), text.begin(), text.end());
  // ESC bytes are removed from the long input so that each chunk decodes to its end instead of
  // stopping at the first ESC.
  std::erase(all, 0x1B);

  forEachTarget([&] {
    // Room for the longest string, four bytes, plus the ESC.
    std::uint8_t escaped[5];
    for (const auto& text : strings) {
      expectSameAsReference(text);
      std::copy(text.begin(), text.end(), escaped);
      escaped[text.size()] = 0x1B;
      expectSameAsReference(escaped, text.size() + 1);
    }
    std::mt19937 random(7);
    for (std::size_t at = 0; at < all.size();) {
      // Chunks of 1 to 300 bytes cut the long input at random places, so chunk edges also fall
      // inside characters.
      const std::size_t length = std::min<std::size_t>(all.size() - at, 1 + random() % 300);
      expectSameAsReference(all.data() + at, length);
      at += length;
    }
  });
}

// Random text built from whole characters of every length, with controls,
// ESC and damage mixed in at the given rates (per thousand pieces).
std::vector<std::uint8_t> randomText(std::mt19937& random, std::size_t pieces, int escapes, int damage) {
  static const std::string kCharacters[] = {"a", "Z", " ", "\n", "\x7f", "\xc3\xa9", "\xd0\xb6", "\xc2\x85",
                                            "\xe4\xb8\xad", "\xe6\x96\x87", "\xe2\x82\xac", "\xef\xbf\xbd",
                                            "\xf0\x9f\x98\x80", "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb",
                                            "\xf4\x8f\xbf\xbf"};
  std::vector<std::uint8_t> text;
  for (std::size_t k = 0; k < pieces; ++k) {
    const int roll = static_cast<int>(random() % 1000);
    if (roll < escapes) {
      text.push_back(0x1B);
    } else if (roll < escapes + damage) {
      text.push_back(static_cast<std::uint8_t>(random()));
    } else {
      const std::string& piece = kCharacters[random() % std::size(kCharacters)];
      text.insert(text.end(), piece.begin(), piece.end());
    }
  }
  return text;
}

TEST(Utf8Decode, RandomTextMatchesTheReferenceAtEverySplit) {
  forEachTarget([] {
    std::mt19937 random(11);
    // Each pair is {escapes, damage} per thousand: clean text, light damage, ESC only, both, and
    // heavy damage.
    const int rates[][2] = {{0, 0}, {0, 5}, {10, 0}, {5, 30}, {0, 300}};
    for (const auto& rate : rates) {
      for (int round = 0; round < 6; ++round) {
        const auto text = randomText(random, 20 + random() % 100, rate[0], rate[1]);
        // Every prefix: the cut falls at every position of the vectors and
        // inside characters.
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
          expectSameAsReference(text.data(), cut);
        }
      }
    }
  });
}

TEST(Utf8Decode, EveryPositionAroundTheVectorEdges) {
  // One odd character at each position of ASCII and of CJK filler, alone,
  // followed by ESC, and cut short at the end.
  const std::string kOdd[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xe2\x82", "\x80", "\xed\xa0\x80",
                              "\x1b", "\xf4\x90\x80\x80", "\xc0\x80", "\xf8\x80\x80\x80", "\xe0\x80\x80"};
  std::string cjk;
  while (cjk.size() < 200) cjk += "\xe4\xb8\xad";
  const std::string fillers[] = {std::string(200, 'x'), cjk};
  forEachTarget([&] {
    for (const std::string& filler : fillers) {
      for (const std::string& odd : kOdd) {
        for (std::size_t at = 0; at < 140; ++at) {
          // Three inputs per offset: the odd piece inside the filler, at the very end, and
          // followed by ESC and more filler. With three-byte CJK filler, the cut before the odd
          // piece can also fall inside a filler character.
          std::string text = filler.substr(0, at) + odd + filler.substr(at, 60);
          expectSameAsReference(bytesOf(text));
          expectSameAsReference(bytesOf(filler.substr(0, at) + odd));
          expectSameAsReference(bytesOf(filler.substr(0, at) + odd + "\x1b" + filler.substr(0, 20)));
        }
      }
    }
  });
}

TEST(Utf8Decode, LongWellFormedTextDecodesInOneCall) {
  std::mt19937 random(3);
  // 20000 pieces with no ESC and no damage must be consumed in full by a single call.
  const auto text = randomText(random, 20000, 0, 0);
  forEachTarget([&] {
    const Decoded decoded = decode(text);
    EXPECT_EQ(decoded.consumed, text.size());
    EXPECT_EQ(decoded, reference(text));
  });
}

TEST(Utf8Decode, FirstCallChoosesTheBuildFromTheDetectedTargets) {
  // DeInit clears the chosen target, so the call below has to choose one again.
  hwy::GetChosenTarget().DeInit();
  const std::int64_t detected = brastel_hwy_detect_targets();
  EXPECT_NE(detected, 0);
  std::uint32_t output[1];
  std::size_t written = 0;
  EXPECT_EQ(brastel_simd_decode_utf8_until_control_seq(reinterpret_cast<const std::uint8_t*>("a"), 1, output, &written),
            1u);
  ASSERT_TRUE(hwy::GetChosenTarget().IsInitialized());
  // The best of the detected targets that the binary was built for: the
  // lowest bit (Highway numbers better targets lower).
  const std::int64_t usable = detected & HWY_TARGETS;
  ASSERT_NE(usable, 0);
  // usable & -usable keeps only the lowest set bit. For example, 0b0110 gives 0b0010.
  EXPECT_EQ(decoderTarget(), usable & -usable);
  // Clears the choice again so that no target stays chosen after this test.
  hwy::GetChosenTarget().DeInit();
}

}  // namespace
}  // namespace vostra::simd
