/*
 * Digit-by-digit parsers that refuse a value before it overflows, by comparing against (limit -
 * digit) / base instead of multiplying first, plus a decimal writer built on std::to_chars.
 */
#include "core/base/number_text.h"

#include <algorithm>
#include <charconv>

#include "core/base/ascii.h"

namespace vostra {

namespace {

constexpr int kFractionDigits = 15;

int digitValue(char c, unsigned base) { return base == 16 ? hexDigitValue(c) : isDigit(c) ? c - '0' : -1; }

}  // namespace

std::optional<std::uint64_t> parseDecimal(std::string_view text, std::uint64_t max) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!isDigit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // With max 255 and the text "256": value 25 is above (255 - 6) / 10 = 24, so the text is
    // refused.
    if (digit > max || value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Result<std::int64_t> parseInteger(std::string_view text, const IntegerRule& rule) {
  bool negative = false;
  std::size_t start = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    start = 1;
  }
  if (start == text.size()) return fail(Error::InvalidCharacter);
  const std::uint64_t limit = negative ? rule.max_negative : rule.max_positive;
  std::uint64_t magnitude = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    // A '_' must have a digit of the base on both sides, so leading, trailing, doubled or
    // sign-adjacent underscores fail.
    if (text[i] == '_' && rule.underscores) {
      const bool between_digits = i != start && i + 1 != text.size() && digitValue(text[i - 1], rule.base) >= 0 &&
                                  digitValue(text[i + 1], rule.base) >= 0;
      if (!between_digits) return fail(Error::InvalidCharacter);
      continue;
    }
    const int digit = digitValue(text[i], rule.base);
    if (digit < 0) return fail(Error::InvalidCharacter);
    const auto value = static_cast<std::uint64_t>(digit);
    // Base 16, limit 255, text "100": after "10" the magnitude is 16, above (255 - 0) / 16 = 15,
    // so the result is Overflow.
    if (value > limit || magnitude > (limit - value) / rule.base) return fail(Error::Overflow);
    magnitude = magnitude * rule.base + value;
  }
  const auto signed_magnitude = static_cast<std::int64_t>(magnitude);
  return negative ? -signed_magnitude : signed_magnitude;
}

std::optional<UnitFraction> parseUnitFraction(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  std::uint64_t whole = 0;  // Stops at 2: anything above 1 is out of range.
  UnitFraction result;
  bool point = false;
  bool any_digit = false;
  int fraction_digits = 0;
  for (char c : text) {
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (!isDigit(c)) return std::nullopt;
    any_digit = true;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (!point) {
      // Clamping at 2 keeps a long whole part from overflowing while still failing the range check
      // below.
      whole = std::min<std::uint64_t>(whole * 10 + digit, 2);
    } else if (fraction_digits < kFractionDigits) {
      result.numerator = result.numerator * 10 + digit;
      result.scale *= 10;
      ++fraction_digits;
    }
  }
  if (!any_digit) return std::nullopt;
  result.numerator += whole * result.scale;
  // "0.5" gives 5/10 and passes; "1.5" gives 15/10 and fails; after a '-' only a value whose
  // counted digits are all zero passes.
  if (result.numerator > result.scale || (negative && result.numerator != 0)) return std::nullopt;
  return result;
}

// Twenty chars hold any uint64 in decimal, so to_chars always has room.
DecimalText::DecimalText(std::uint64_t value)
    : length_(static_cast<std::size_t>(std::to_chars(digits_, digits_ + sizeof digits_, value).ptr - digits_)) {}

}  // namespace vostra
