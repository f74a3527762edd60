// One simple glyph of the TrueType 'glyf' table read into a GlyphOutline:
// contour end points and points with absolute coordinates. Composite glyphs
// and glyphs with instructions are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/base/allocator.h"
#include "core/graphics/glyph_error.h"
#include "core/screen/glyph_registry.h"

namespace vostra {

// No allocation made for an outline may ask for more; it bounds the points
// (12 bytes each) and the end points of every stored glyph.
inline constexpr std::size_t kGlyphAllocationLimit = 65536;
inline constexpr std::size_t kGlyphMaxPoints = kGlyphAllocationLimit / sizeof(GlyphPoint);  // 5,461

// The outline's arrays come from `allocator`, each request capped at
// kGlyphAllocationLimit (PayloadTooLarge past it, OutOfMemory when the
// allocator fails). Nothing stays allocated on failure.
GlyphResult<GlyphOutline> parseGlyphOutline(std::span<const std::uint8_t> data, Allocator allocator);

}  // namespace vostra
