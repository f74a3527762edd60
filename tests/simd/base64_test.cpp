/*
 * Runs the vector base64 decoder under every Highway target this machine supports, checking it
 * against a fixed table, random round trips and the scalar reference. Inputs are decoded three
 * ways: into a buffer sized by brastel_simd_base64_max_length, in place over the input's own
 * bytes, and by referenceBase64Decode. The decoder skips white space anywhere, takes padding as
 * optional, and returns -1 for input it refuses.
 */
#include <cstdint>
#include <optional>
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

// Decodes into a buffer of exactly the advertised maximal length, so the
// address sanitizer catches any write past it. nullopt stands for -1.
std::optional<std::string> decode(const std::string& input) {
  const std::size_t room = brastel_simd_base64_max_length(input.data(), input.size());
  std::vector<std::uint8_t> output(room);
  const std::ptrdiff_t written = brastel_simd_base64_decode(input.data(), input.size(), output.data());
  if (written < 0) {
    EXPECT_EQ(written, -1);
    return std::nullopt;
  }
  EXPECT_LE(static_cast<std::size_t>(written), room) << "input \"" << input << "\"";
  // The min keeps the copy inside the buffer even when the bound check above has failed.
  return std::string(output.begin(), output.begin() + std::min<std::size_t>(written, room));
}

std::optional<std::string> decodeInPlace(const std::string& input) {
  // Output overwrites the input buffer, so each decoded byte must land only where the input has
  // already been read; base64 output is never longer than its text.
  std::vector<char> buffer(input.begin(), input.end());
  auto* bytes = reinterpret_cast<std::uint8_t*>(buffer.data());
  const std::ptrdiff_t written = brastel_simd_base64_decode(buffer.data(), buffer.size(), bytes);
  if (written < 0) return std::nullopt;
  return std::string(buffer.begin(), buffer.begin() + written);
}

std::optional<std::string> decodeReference(const std::string& input) {
  // input.size() bytes of room always suffice, since decoding never produces more bytes than
  // characters.
  std::vector<std::uint8_t> output(input.size());
  const std::ptrdiff_t written = referenceBase64Decode(input.data(), input.size(), output.data());
  if (written < 0) return std::nullopt;
  return std::string(output.begin(), output.begin() + written);
}

// Standard padded encoding of 3-byte groups: a 1-byte tail gives two characters plus ==, and a
// 2-byte tail gives three plus =. For example, "A" (0x41) makes group 0x410000, whose first two
// indices are both 16, giving "QQ==".
std::string encode(const std::string& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 2]);
    text += alphabet[group >> 18];
    text += alphabet[(group >> 12) & 63];
    text += i + 1 < bytes.size() ? alphabet[(group >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? alphabet[group & 63] : '=';
  }
  return text;
}

struct Case {
  std::string input;
  std::optional<std::string> output;  // nullopt: rejected
};

// Space, tab, LF, FF and CR are skipped anywhere, even between padding characters. Padding is
// optional, but when present it must fill the group to four characters and end the data. A single
// leftover character is refused, as are vertical tab, '-', '_' and bytes above 0x7F.
const Case kCases[] = {
    {"", ""},
    {"QQ==", "A"},
    {"QQ", "A"},
    {"QQ=", std::nullopt},
    {"QUI=", "AB"},
    {"QUI", "AB"},
    {"QUJD", "ABC"},
    {"QU JD\n", "ABC"},
    {" \t\n\f\r", ""},
    {"QQ= =", "A"},
    {"QQ==\n", "A"},
    {"QR==", "A"},  // the bits past the last byte are dropped, not checked
    {"QUJDR", std::nullopt},
    {"QUJD=", std::nullopt},
    {"QUJD==", std::nullopt},
    {"QUJD====", std::nullopt},
    {"QQ===", std::nullopt},
    {"Q===", std::nullopt},
    {"QQ==QQ==", std::nullopt},
    {"QQ=A", std::nullopt},
    {"==", std::nullopt},
    {"=", std::nullopt},
    {"QU-D", std::nullopt},
    {"QU_D", std::nullopt},
    {"Q\x0bQ==", std::nullopt},
    {"QUJD\x80QUJD", std::nullopt},
    {"Q", std::nullopt},
    {"+/+/", "\xfb\xff\xbf"},
    // Long enough for the vector path, with damage late in a block.
    {"QUJDREVGR0hJSktMTU5P", "ABCDEFGHIJKLMNO"},
    {"QUJDREVGR0hJSktMTU5PUFFSU1RVVldY", "ABCDEFGHIJKLMNOPQRSTUVWX"},
    {"QUJDREVGR0hJSktMT!5PUFFSU1RVVldY", std::nullopt},
    {"QUJDREVGR0hJSktMTU5PUFFSU1RVV", std::nullopt},
    {"QUJDREVGR0hJSktM\nTU5PUFFSU1RVVldY", "ABCDEFGHIJKLMNOPQRSTUVWX"},
};

TEST(Base64Decode, Cases) {
  // forEachTarget reruns the body with each target forced, so every case is checked on each vector
  // build.
  forEachTarget([] {
    for (const Case& c : kCases) {
      EXPECT_EQ(decode(c.input), c.output) << "input \"" << c.input << "\"";
      EXPECT_EQ(decodeInPlace(c.input), c.output) << "in place, input \"" << c.input << "\"";
      EXPECT_EQ(decodeReference(c.input), c.output) << "reference, input \"" << c.input << "\"";
    }
  });
}

// Random bytes encoded, with white space sprinkled in and the padding kept
// or dropped, come back unchanged, in place and out of place.
TEST(Base64Decode, RoundTripsWithWhiteSpace) {
  static const char kWhiteSpace[] = {' ', '\t', '\n', '\f', '\r'};
  forEachTarget([] {
    // The fixed seed gives the same inputs on every run.
    std::mt19937 random(5);
    for (int round = 0; round < 400; ++round) {
      // The first 300 rounds cover every length from 0 to 299, and the last 100 draw lengths up to
      // 4999.
      const std::size_t size = round < 300 ? round : random() % 5000;
      std::string bytes(size, '\0');
      for (char& byte : bytes) byte = static_cast<char>(random());
      std::string text = encode(bytes);
      // Odd rounds strip the padding, which the decoder must also accept.
      if (round % 2 == 1) {
        while (!text.empty() && text.back() == '=') text.pop_back();
      }
      const int spacing = 2 + static_cast<int>(random() % 100);
      std::string spaced;
      for (char c : text) {
        while (random() % spacing == 0) spaced += kWhiteSpace[random() % 5];
        spaced += c;
      }
      ASSERT_EQ(decode(spaced), bytes) << "input \"" << spaced << "\"";
      ASSERT_EQ(decodeInPlace(spaced), bytes) << "input \"" << spaced << "\"";
    }
  });
}

// Inputs that are mostly well-formed with a little of everything else:
// same answer as the reference, and never more than the maximal length.
TEST(Base64Decode, RandomInputsMatchTheReference) {
  static const char kOdd[] = {'=', ' ', '\n', '\v', '-', '_', '\0', '\x80', '\xff', 'A'};
  forEachTarget([] {
    std::mt19937 random(9);
    for (int round = 0; round < 3000; ++round) {
      // Encodes 0 to 59 'x' bytes, then makes up to three edits: each erases a character (1 in 3,
      // when not at the end) or inserts one byte from kOdd.
      std::string text = encode(std::string(random() % 60, 'x'));
      const int damage = static_cast<int>(random() % 4);
      for (int k = 0; k < damage && !text.empty(); ++k) {
        const std::size_t at = random() % (text.size() + 1);
        const char odd = kOdd[random() % std::size(kOdd)];
        if (random() % 3 == 0 && at < text.size()) {
          text.erase(at, 1);
        } else {
          text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), odd);
        }
      }
      // Only agreement with the reference is required here, whether the input is accepted or
      // refused.
      ASSERT_EQ(decode(text), decodeReference(text)) << "input \"" << text << "\"";
      ASSERT_EQ(decodeInPlace(text), decodeReference(text)) << "input \"" << text << "\"";
    }
  });
}

TEST(Base64Decode, MaximalLengthBoundsEveryResult) {
  // Padding and white space in every position around the final group.
  const std::string kPieces[] = {"QUJD", "QQ", "QUI", "=", "==", " ", "\n", "Q"};
  std::vector<std::string> inputs{""};
  for (int depth = 0; depth < 4; ++depth) {
    const std::size_t before = inputs.size();
    for (std::size_t k = 0; k < before; ++k) {
      for (const std::string& piece : kPieces) inputs.push_back(inputs[k] + piece);
    }
  }
  for (const std::string& input : inputs) {
    const std::size_t room = brastel_simd_base64_max_length(input.data(), input.size());
    const auto decoded = decodeReference(input);
    // The bound applies only to accepted inputs; refused ones must still give the same result from
    // decode.
    if (decoded) {
      EXPECT_LE(decoded->size(), room) << "input \"" << input << "\"";
    }
    EXPECT_EQ(decode(input), decoded) << "input \"" << input << "\"";
  }
}

}  // namespace
}  // namespace vostra::simd
