/*
 * Converts stored pixels to RGBA and copies or source-over blends RGBA rows between buffers.
 * blitRgba clips a whole source image to the destination, while composeRect relies on its caller
 * that both rectangles fit; both pass each row to the same copy-or-blend step.
 */
#include "core/graphics/pixel_convert.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vostra {

namespace {

// Source-over for non-premultiplied RGBA, one row of `pixels`.
void blendRow(std::uint8_t* destination, const std::uint8_t* source, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i, destination += 4, source += 4) {
    const std::uint32_t source_alpha = source[3];
    if (source_alpha == 255) {
      std::memcpy(destination, source, 4);
      continue;
    }
    // Skipping a fully transparent source keeps the destination pixel and also keeps alpha, the
    // divisor below, from being zero.
    if (source_alpha == 0) continue;
    // The destination's share of the result, scaled to 255 * 255.
    const std::uint32_t kept = destination[3] * (255 - source_alpha);
    // Example: source alpha 128 over an opaque destination gives kept = 255 * 127 = 32385 and
    // alpha = 32640 + 32385 = 65025, so output alpha is 255, and a source channel of 255 over 0
    // becomes (8323200 + 32512) / 65025 = 128.
    const std::uint32_t alpha = source_alpha * 255 + kept;  // out alpha x 255
    for (int c = 0; c < 3; ++c) {
      const std::uint32_t sum = source[c] * source_alpha * 255 + destination[c] * kept;
      destination[c] = static_cast<std::uint8_t>((sum + alpha / 2) / alpha);
    }
    destination[3] = static_cast<std::uint8_t>((alpha + 127) / 255);
  }
}

void copyOrBlendRow(std::uint8_t* destination, const std::uint8_t* source, std::size_t pixels, bool replace) {
  if (replace) {
    // memmove tolerates overlapping source and destination rows, such as a rectangle moved within
    // one buffer.
    std::memmove(destination, source, pixels * 4);
  } else {
    blendRow(destination, source, pixels);
  }
}

}  // namespace

std::expected<std::vector<std::uint8_t>, Error> convertToRgba(KittyFormat format, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  const std::uint32_t bpp = bytesPerPixel(format);
  try {
    // RGBA input, and any format with zero bytes per pixel, is copied byte for byte.
    if (format == KittyFormat::rgba || bpp == 0) {
      out.assign(bytes.begin(), bytes.end());
      return out;
    }
    // A trailing partial pixel is dropped: 10 rgb bytes give 3 pixels, 12 output bytes.
    out.resize(bytes.size() / bpp * 4);
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error::OutOfMemory);
  }
  std::uint8_t* to = out.data();
  for (std::size_t i = 0; i + bpp <= bytes.size(); i += bpp, to += 4) {
    const std::uint8_t* from = bytes.data() + i;
    switch (format) {
      case KittyFormat::rgb: to[0] = from[0], to[1] = from[1], to[2] = from[2], to[3] = 255; break;
      case KittyFormat::gray_alpha: to[0] = to[1] = to[2] = from[0], to[3] = from[1]; break;
      // Any other format reads one grey byte per pixel and gets full alpha.
      default: to[0] = to[1] = to[2] = from[0], to[3] = 255; break;
    }
  }
  return out;
}

void blitRgba(std::span<std::uint8_t> destination, std::uint32_t destination_width, std::uint32_t destination_height,
              std::span<const std::uint8_t> source, std::uint32_t source_width, std::uint32_t source_height,
              std::uint32_t x, std::uint32_t y, bool replace) {
  if (x >= destination_width || y >= destination_height) return;
  // Example: a destination 100 wide, x = 90 and a source 20 wide copy 10 columns; source rows
  // still advance by the full source_width.
  const std::uint32_t rows = std::min(source_height, destination_height - y);
  const std::uint32_t columns = std::min(source_width, destination_width - x);
  for (std::uint32_t row = 0; row < rows; ++row) {
    copyOrBlendRow(destination.data() + (std::size_t{y + row} * destination_width + x) * 4,
                   source.data() + std::size_t{row} * source_width * 4, columns, replace);
  }
}

void composeRect(std::span<std::uint8_t> destination, std::span<const std::uint8_t> source, std::uint32_t row_width,
                 std::uint32_t width, std::uint32_t height, std::uint32_t source_x, std::uint32_t source_y,
                 std::uint32_t destination_x, std::uint32_t destination_y, bool overwrite) {
  for (std::uint32_t row = 0; row < height; ++row) {
    copyOrBlendRow(destination.data() + (std::size_t{destination_y + row} * row_width + destination_x) * 4,
                   source.data() + (std::size_t{source_y + row} * row_width + source_x) * 4, width, overwrite);
  }
}

}  // namespace vostra
