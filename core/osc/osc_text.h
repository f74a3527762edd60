// Text checks shared by the OSC command parsers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/error.h"

namespace vostra {

// Well-formed UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing
// above U+10FFFF); the empty text passes.
bool isWellFormedUtf8(std::string_view bytes);

// Valid UTF-8 without C0 controls, DEL or C1 controls.
bool isEscapeSafeUtf8(std::string_view bytes);

// Strips HT, LF, VT, FF, CR and space from both ends.
std::string_view trimWhitespace(std::string_view text);

inline constexpr std::size_t kBase64TextMax = 2048;

// Standard base64, padded or not, whose decoded bytes must be escape-safe
// text of at most 2,048 bytes. Returns the decoded length; InvalidText or
// TooLong.
Result<std::size_t> decodeBase64Text(std::string_view text, std::uint8_t (&out)[kBase64TextMax]);

}  // namespace vostra
