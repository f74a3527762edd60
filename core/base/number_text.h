// Numbers in protocol texts: the readers the commands share, and the
// decimal writer of replies and log lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/error.h"

namespace vostra {

// Decimal digits only, at least one, with a value of at most `max`.
std::optional<std::uint64_t> parseDecimal(std::string_view text, std::uint64_t max);

// An optional '+' or '-', then at least one digit of `base` (10 or 16),
// where a single '_' may stand between two digits when `underscores` is
// set. The magnitude may not pass `max_positive`, or `max_negative` after a
// '-' (0 allows only -0); both at most 2^63 - 1.
struct IntegerRule {
  unsigned base = 10;
  bool underscores = false;
  std::uint64_t max_positive = 0;
  std::uint64_t max_negative = 0;
};

// InvalidCharacter for a text the rule does not allow, Overflow at the
// first digit that takes the magnitude past its limit.
Result<std::int64_t> parseInteger(std::string_view text, const IntegerRule& rule);

// A number from 0 to 1 as numerator / scale: an optional sign, then digits
// with at most one '.' among them (at least one digit); only the first 15
// digits after the point count. A '-' allows only zero.
struct UnitFraction {
  std::uint64_t numerator = 0;
  std::uint64_t scale = 1;
};
std::optional<UnitFraction> parseUnitFraction(std::string_view text);

// The decimal digits of `value`.
class DecimalText {
 public:
  explicit DecimalText(std::uint64_t value);
  std::string_view view() const { return {digits_, length_}; }

 private:
  char digits_[20];
  std::size_t length_;
};

}  // namespace vostra
