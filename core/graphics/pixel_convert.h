// Pixel work for animation frames: converting stored pixels to RGBA, and
// copying or alpha-blending rectangles between RGBA buffers.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core/screen/image_storage.h"

namespace vostra {

// New RGBA bytes for `bytes` of `format` (rgba is copied). Fails only when
// memory runs out.
std::expected<std::vector<std::uint8_t>, Error> convertToRgba(KittyFormat format, std::span<const std::uint8_t> bytes);

// Copies (replace) or blends a source image onto a destination at (x, y),
// clipped to the destination.
void blitRgba(std::span<std::uint8_t> destination, std::uint32_t destination_width, std::uint32_t destination_height,
              std::span<const std::uint8_t> source, std::uint32_t source_width, std::uint32_t source_height,
              std::uint32_t x, std::uint32_t y, bool replace);

// Copies (overwrite) or blends a width x height rectangle at (source_x,
// source_y) onto (destination_x, destination_y); both buffers have rows of
// `row_width` pixels and the rectangles lie inside them.
void composeRect(std::span<std::uint8_t> destination, std::span<const std::uint8_t> source, std::uint32_t row_width,
                 std::uint32_t width, std::uint32_t height, std::uint32_t source_x, std::uint32_t source_y,
                 std::uint32_t destination_x, std::uint32_t destination_y, bool overwrite);

}  // namespace vostra
