#include "core/graphics/glyph_command.h"

#include <algorithm>

namespace vostra {

namespace {

constexpr std::uint32_t kCodepointMax = 0x1FFFFF;  // 21 bits
constexpr std::uint32_t kDefaultUpm = 1000;
// Fraction digits past this many are checked but not counted.
constexpr int kFractionDigits = 15;

int digitValue(char c, unsigned base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isDecimal(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<GlyphCommand> GlyphCommand::split(std::string_view text) {
  if (text.empty() || (text.size() >= 2 && text[1] != ';')) return fail(Error::InvalidFormat);
  GlyphCommand command;
  switch (text[0]) {
    case 's': command.kind = GlyphCommandKind::support; return command;
    case 'q': command.kind = GlyphCommandKind::query; break;
    case 'r': command.kind = GlyphCommandKind::register_; break;
    case 'c': command.kind = GlyphCommandKind::clear; break;
    default: return fail(Error::InvalidFormat);
  }
  const std::string_view rest = text.size() > 2 ? text.substr(2) : std::string_view{};
  if (command.kind != GlyphCommandKind::register_) {
    command.options = rest;
    return command;
  }
  // The payload is the last ';'-separated item, so a registration needs a
  // second ';'.
  const std::size_t last = rest.rfind(';');
  if (last == std::string_view::npos) return fail(Error::InvalidFormat);
  command.options = rest.substr(0, last);
  command.payload = rest.substr(last + 1);
  return command;
}

std::optional<std::string_view> findGlyphOption(std::string_view options, std::string_view key) {
  std::optional<std::string_view> found;
  while (true) {
    const std::size_t end = options.find(';');
    const std::string_view item = options.substr(0, end);
    const std::size_t equals = item.find('=');
    if (equals != std::string_view::npos && item.substr(0, equals) == key) found = item.substr(equals + 1);
    if (end == std::string_view::npos) return found;
    options.remove_prefix(end + 1);
  }
}

std::optional<std::uint32_t> findGlyphCodepointOption(std::string_view options) {
  const auto value = findGlyphOption(options, "cp");
  if (!value) return std::nullopt;
  const auto number = parseGlyphNumber(*value, 16, kCodepointMax);
  if (!number) return std::nullopt;
  return static_cast<std::uint32_t>(*number);
}

GlyphResult<std::uint32_t> findGlyphDecimalOption(std::string_view options, std::string_view key,
                                                  std::uint32_t absent) {
  const auto value = findGlyphOption(options, key);
  if (!value) return absent;
  const auto number = parseGlyphNumber(*value, 10, UINT32_MAX);
  if (!number) return glyphFail(GlyphError::InvalidOptions);
  return static_cast<std::uint32_t>(*number);
}

GlyphResult<std::uint32_t> findGlyphUpmOption(std::string_view options) {
  return findGlyphDecimalOption(options, "upm", kDefaultUpm);
}

std::optional<std::uint64_t> parseGlyphNumber(std::string_view text, unsigned base, std::uint64_t max) {
  std::size_t start = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    start = 1;
  }
  if (start == text.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] == '_') {
      if (i == start || i + 1 == text.size() || digitValue(text[i - 1], base) < 0 ||
          digitValue(text[i + 1], base) < 0) {
        return std::nullopt;
      }
      continue;
    }
    const int digit = digitValue(text[i], base);
    if (digit < 0) return std::nullopt;
    value = value * base + static_cast<unsigned>(digit);
    if (value > max) return std::nullopt;
  }
  if (negative && value != 0) return std::nullopt;
  return value;
}

std::optional<double> parseGlyphFraction(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  // The whole part only matters up to 2: anything above 1 is out of range.
  std::uint64_t whole = 0;
  std::uint64_t fraction = 0;
  std::uint64_t scale = 1;
  int digits = 0;
  for (; i < text.size() && isDecimal(text[i]); ++i, ++digits) {
    whole = std::min<std::uint64_t>(whole * 10 + static_cast<unsigned>(text[i] - '0'), 2);
  }
  if (i < text.size() && text[i] == '.') {
    int counted = 0;
    for (++i; i < text.size() && isDecimal(text[i]); ++i, ++digits) {
      if (counted++ >= kFractionDigits) continue;
      fraction = fraction * 10 + static_cast<unsigned>(text[i] - '0');
      scale *= 10;
    }
  }
  if (i != text.size() || digits == 0) return std::nullopt;
  const double value = static_cast<double>(whole) + static_cast<double>(fraction) / static_cast<double>(scale);
  // Below 0 only through a sign; -0 is 0.
  if (value > 1.0 || (negative && value != 0.0)) return std::nullopt;
  return value;
}

}  // namespace vostra
