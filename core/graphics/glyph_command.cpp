/*
 * split classifies the text by its first letter and cuts the options and any payload out of it
 * without copying. The option readers scan those options for the last item with a given key and
 * read its value through parseInteger, with underscores allowed and only -0 accepted after a
 * minus.
 */
#include "core/graphics/glyph_command.h"

#include "core/base/number_text.h"

namespace vostra {

namespace {

constexpr std::uint32_t kCodepointMax = 0x1FFFFF;  // 21 bits
constexpr std::uint32_t kDefaultUpm = 1000;

// An unsigned number in `base` no larger than `max`: an optional leading
// '+', a '-' only before digits that are all 0, '_' only between two digits.
std::optional<std::uint32_t> glyphNumber(std::string_view text, unsigned base, std::uint32_t max) {
  // max_negative stays 0, so a '-' is accepted only before an all-zero magnitude.
  const auto number = parseInteger(text, IntegerRule{.base = base, .underscores = true, .max_positive = max});
  if (!number) return std::nullopt;
  return static_cast<std::uint32_t>(*number);
}

}  // namespace

Result<GlyphCommand> GlyphCommand::split(std::string_view text) {
  if (text.empty() || (text.size() >= 2 && text[1] != ';')) return fail(Error::InvalidFormat);
  GlyphCommand command;
  switch (text[0]) {
    // A support request carries nothing, so anything after "s;" is ignored.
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
  // For "r;cp=E000;xyz" rest is "cp=E000;xyz", giving options "cp=E000" and payload "xyz"; a
  // payload therefore cannot contain ';'.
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
    // Each matching item overwrites found, so the last one wins: "cp=1;cp=2" yields "2"; an empty
    // value after '=' comes back as an empty view.
    if (equals != std::string_view::npos && item.substr(0, equals) == key) found = item.substr(equals + 1);
    if (end == std::string_view::npos) return found;
    options.remove_prefix(end + 1);
  }
}

std::optional<std::uint32_t> findGlyphCodepointOption(std::string_view options) {
  const auto value = findGlyphOption(options, "cp");
  if (!value) return std::nullopt;
  // The value is hexadecimal: "cp=E000" gives 0xE000, while a value above 0x1FFFFF gives none.
  return glyphNumber(*value, 16, kCodepointMax);
}

GlyphResult<std::uint32_t> findGlyphDecimalOption(std::string_view options, std::string_view key,
                                                  std::uint32_t absent) {
  const auto value = findGlyphOption(options, key);
  if (!value) return absent;
  const auto number = glyphNumber(*value, 10, UINT32_MAX);
  // A value that is present but unreadable is an error rather than the default.
  if (!number) return glyphFail(GlyphError::InvalidOptions);
  return *number;
}

GlyphResult<std::uint32_t> findGlyphUpmOption(std::string_view options) {
  return findGlyphDecimalOption(options, "upm", kDefaultUpm);
}

}  // namespace vostra
