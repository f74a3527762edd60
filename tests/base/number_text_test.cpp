/*
 * Checks integer parsing against rules for base, underscores and bounds, decimal parsing with an
 * upper limit, unit fractions and decimal formatting.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/number_text.h"

namespace vostra {
namespace {

TEST(NumberText, IntegersFollowTheirRule) {
  // max_negative is the magnitude allowed below zero: 0x80000000 admits -2147483648, while
  // 2147483648 overflows the positive bound.
  constexpr IntegerRule kSigned32{.underscores = true, .max_positive = 0x7FFFFFFF, .max_negative = 0x80000000};
  // With no max_negative given, -0 still parses but -1 overflows.
  constexpr IntegerRule kHex{.base = 16, .underscores = true, .max_positive = 0x1FFFFF};
  constexpr IntegerRule kPlain{.max_positive = 99, .max_negative = 99};
  struct Case {
    std::string text;
    IntegerRule rule;
    Result<std::int64_t> expected;
  };
  // Underscores may sit only between digits, so doubled or leading ones are refused, as are a lone
  // sign and empty text.
  const Case cases[] = {
      {"2147483647", kSigned32, 2147483647},
      {"-2147483648", kSigned32, -2147483648LL},
      {"2147483648", kSigned32, fail(Error::Overflow)},
      {"+1_000", kSigned32, 1000},
      {"1__0", kSigned32, fail(Error::InvalidCharacter)},
      {"_1", kSigned32, fail(Error::InvalidCharacter)},
      {"-", kSigned32, fail(Error::InvalidCharacter)},
      {"", kSigned32, fail(Error::InvalidCharacter)},
      {"99999999999x", kSigned32, fail(Error::Overflow)},  // Overflow is found first.
      {"1F_ffff", kHex, 0x1FFFFF},
      {"200000", kHex, fail(Error::Overflow)},
      {"-0", kHex, 0},
      {"-1", kHex, fail(Error::Overflow)},
      {"1_0", kPlain, fail(Error::InvalidCharacter)},
      {"-99", kPlain, -99},
  };
  for (const Case& c : cases) EXPECT_EQ(parseInteger(c.text, c.rule), c.expected) << c.text;
}

TEST(NumberText, DecimalsAndFractions) {
  // Leading zeros are allowed but a sign is not; the second argument is the largest value
  // accepted, up to UINT64_MAX.
  EXPECT_EQ(parseDecimal("0015", 15), 15u);
  EXPECT_EQ(parseDecimal("16", 15), std::nullopt);
  EXPECT_EQ(parseDecimal("", 15), std::nullopt);
  EXPECT_EQ(parseDecimal("+1", 15), std::nullopt);
  EXPECT_EQ(parseDecimal("18446744073709551615", UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(parseDecimal("18446744073709551616", UINT64_MAX), std::nullopt);

  struct Fraction {
    std::string text;
    std::optional<double> value;
  };
  // Only values from 0 to 1 are accepted, -0.0 included; a bare point or a second point is
  // refused, and only 15 digits after the point count.
  const Fraction fractions[] = {
      {"0.5", 0.5},  {".25", 0.25}, {"1.", 1.0},         {"+1.000", 1.0}, {"-0.0", 0.0},
      {"1.5", {}},   {"2", {}},     {"-0.1", {}},        {".", {}},       {"0.1.2", {}},
      {"0.1234567890123459", 0.123456789012345},  // The 16th digit does not count.
  };
  for (const Fraction& f : fractions) {
    const auto parsed = parseUnitFraction(f.text);
    ASSERT_EQ(parsed.has_value(), f.value.has_value()) << f.text;
    if (parsed) {
      // The result comes as a numerator and a scale, and its value is their quotient.
      EXPECT_DOUBLE_EQ(static_cast<double>(parsed->numerator) / parsed->scale, *f.value) << f.text;
    }
  }

  EXPECT_EQ(DecimalText(0).view(), "0");
  EXPECT_EQ(DecimalText(UINT64_MAX).view(), "18446744073709551615");
}

}  // namespace
}  // namespace vostra
