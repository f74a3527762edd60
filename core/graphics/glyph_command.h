// Glyph protocol commands: the text of an APC string after "25a1;" split
// into its command letter, its ';'-separated key=value options and, for a
// registration, its base64 payload; and the readers of the option values.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/error.h"
#include "core/graphics/glyph_error.h"

namespace vostra {

enum class GlyphCommandKind : std::uint8_t { support = 0, query = 1, register_ = 2, clear = 3 };

// Views into the collected string, which outlives the command.
struct GlyphCommand {
  GlyphCommandKind kind = GlyphCommandKind::support;
  std::string_view options;
  std::string_view payload;  // registrations only

  // InvalidFormat for an empty text, a second byte other than ';', an
  // unknown letter, or a registration without a second ';'. A lone letter
  // reads as the letter followed by ';'.
  static Result<GlyphCommand> split(std::string_view text);
};

// The value of the last `key`=value item; items without '=' are skipped.
std::optional<std::string_view> findGlyphOption(std::string_view options, std::string_view key);

// The last cp item as a hexadecimal code point of at most 21 bits; none when
// absent or invalid.
std::optional<std::uint32_t> findGlyphCodepointOption(std::string_view options);

// The last `key` item as a decimal u32; `absent` when there is none,
// InvalidOptions when it is not such a number.
GlyphResult<std::uint32_t> findGlyphDecimalOption(std::string_view options, std::string_view key,
                                                  std::uint32_t absent);

// The last upm item; 1000 when absent.
GlyphResult<std::uint32_t> findGlyphUpmOption(std::string_view options);

// U+E000 to U+F8FF, U+F0000 to U+FFFFD and U+100000 to U+10FFFD.
constexpr bool isPrivateUseCodepoint(std::uint32_t codepoint) {
  return (codepoint >= 0xE000 && codepoint <= 0xF8FF) || (codepoint >= 0xF0000 && codepoint <= 0xFFFFD) ||
         (codepoint >= 0x100000 && codepoint <= 0x10FFFD);
}

}  // namespace vostra
