// Registering a glyph: the options of an 'r' command checked in a fixed
// order, the base64 payload decoded and read as a 'glyf' outline, and the
// entry stored in the Terminal's GlyphRegistry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base/allocator.h"
#include "core/graphics/glyph_command.h"
#include "core/graphics/glyph_error.h"
#include "core/screen/glyph_registry.h"

namespace vostra {

// The largest decoded payload a registration takes.
inline constexpr std::size_t kGlyphPayloadMaxBytes = 65536;

enum class GlyphFormat : std::uint8_t { glyf = 0, colrv0 = 1, colrv1 = 2 };
enum class GlyphReplyLevel : std::uint8_t { none = 0, all = 1, failures = 2 };

// "0" none, "2" failures; absent or anything else all.
GlyphReplyLevel glyphReplyLevel(std::string_view options);

// The first failure ends the registration with everything it allocated
// freed and the registry unchanged. A payload error is found before a code
// point outside the Private Use Areas.
GlyphResult<void> glyphRegister(Allocator allocator, GlyphRegistry& registry, const GlyphCommand& command);

}  // namespace vostra
