/*
 * Checks decodeBase64Strict, which refuses white space and, depending on Base64Padding, either
 * requires padding or also accepts a final group of two or three characters. Every accepted text
 * must decode to exactly the length strictBase64Length reports, and an output buffer that is too
 * small is refused.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/simd/simd.h"
#include "core/simd/strict_base64.h"

namespace vostra {
namespace {

struct Case {
  std::string text;
  std::optional<std::string> required;  // nullopt: refused
  std::optional<std::string> optional;
};

std::optional<std::string> decode(const std::string& text, Base64Padding padding, std::size_t room) {
  std::vector<std::uint8_t> out(room);
  const auto length = decodeBase64Strict(text, out, padding);
  if (!length) return std::nullopt;
  EXPECT_EQ(*length, strictBase64Length(text, padding)) << text;
  return std::string(out.begin(), out.begin() + *length);
}

TEST(StrictBase64, DecodesExactlyWhatTheTextPromises) {
  // Padding that is present must still be whole in either mode, so QQ= and Q=== fail, and any text
  // after padding is refused.
  const Case cases[] = {
      {"", "", ""},
      {"QUJD", "ABC", "ABC"},
      {"QUI=", "AB", "AB"},
      {"QQ==", "A", "A"},
      {"QR==", "A", "A"},  // Bits past the last byte are not checked.
      {"QUI", std::nullopt, "AB"},
      {"QQ", std::nullopt, "A"},
      {"Q", std::nullopt, std::nullopt},
      {"QQ=", std::nullopt, std::nullopt},
      {"QQ=Q", std::nullopt, std::nullopt},
      {"Q===", std::nullopt, std::nullopt},
      {"QQ==QUJD", std::nullopt, std::nullopt},
      {"QU JD", std::nullopt, std::nullopt},
      {"QUJ ", std::nullopt, std::nullopt},
      {"QU\nJ", std::nullopt, std::nullopt},
      {"QUJ!", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::size_t room = brastel_simd_base64_max_length(c.text.data(), c.text.size());
    EXPECT_EQ(decode(c.text, Base64Padding::required, room), c.required) << c.text;
    EXPECT_EQ(decode(c.text, Base64Padding::optional, room), c.optional) << c.text;
  }
}

TEST(StrictBase64, RefusesTooLittleRoom) {
  // QUJD decodes to three bytes, so two bytes of room is refused, while six bytes of room is
  // exactly enough for QUJDREVG.
  EXPECT_EQ(decode("QUJD", Base64Padding::required, 2), std::nullopt);
  EXPECT_EQ(decode("QUJDREVG", Base64Padding::required, 6), "ABCDEF");
}

}  // namespace
}  // namespace vostra
