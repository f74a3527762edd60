// Turns one key event into the bytes a program in the terminal expects,
// following the keyboard modes it has set: the kitty keyboard protocol when
// kitty flags are set, otherwise the legacy xterm encodings.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/error.h"
#include "keeper/byte_buffer.h"
#include "keeper/key_event.h"

namespace vostra {

// Appends the encoding (nothing for events that have none). Fails only when
// the buffer cannot grow.
Status encodeKeyEvent(ByteBuffer& out, const KeyEvent& event, const KeyEncodeOptions& options);
Status encodeLegacyKey(ByteBuffer& out, const KeyEvent& event, const KeyEncodeOptions& options);

// The ESC prefix for Alt; true when it wrote.
Result<bool> encodeLegacyWithAlt(ByteBuffer& out, const KeyEvent& event, std::uint16_t effective_mods,
                                 std::uint16_t mods, std::uint32_t alt_modifier, bool meta_escape);

Status writeKittyCsiU(ByteBuffer& out, std::uint32_t codepoint, std::uint32_t parameter);
Status writeModifyOtherKeys(ByteBuffer& out, std::uint32_t m, std::uint32_t codepoint);
Status writeColonCodepoint(ByteBuffer& out, std::uint32_t codepoint);

// The character a key gives on the standard layout without modifiers.
std::optional<std::uint32_t> keyUnshiftedCodepoint(Key key);

// Decodes one strict UTF-8 sequence at `at`; false (and `at` unchanged)
// when the bytes there are not one.
bool decodeUtf8(std::string_view text, std::size_t& at, std::uint32_t& codepoint);
// Appends the UTF-8 form of a scalar value; false for surrogates and values
// past U+10FFFF.
bool appendUtf8(ByteBuffer& out, std::uint32_t codepoint, bool& ok_memory);

}  // namespace vostra
