/*
 * Computes placement geometry from pixel sizes: the source rectangle clamped to the image, the
 * terminal's cell size, how many cells a placement covers, the pins of its top-left and
 * bottom-right cells, and the crop of its source when rows are removed from its bottom.
 * placementGridSize builds on effectiveSourceRect and cellSize, and placementGridRect builds on
 * placementGridSize. The helpers do their arithmetic in 64 bits and saturate to 32.
 */
#include "core/screen/image_placement.h"

#include <algorithm>
#include <limits>

#include "core/screen/image_storage.h"
#include "core/screen/terminal.h"

namespace vostra {

namespace {

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

std::uint32_t saturate(std::uint64_t value) { return static_cast<std::uint32_t>(std::min(value, kU32Max)); }

// The pixel offset that counts: at most one pixel less than a cell.
std::uint32_t clampedOffset(std::uint32_t offset, std::uint32_t cell) {
  // A zero cell size, meaning the pixel size is unknown, leaves the offset unclamped; otherwise
  // cell 20 with offset 25 gives 19.
  return cell == 0 ? offset : std::min(offset, cell - 1);
}

// The part of the image a source rectangle shows along one axis.
std::uint32_t effectiveLength(std::uint32_t source_start, std::uint32_t source_length, std::uint32_t image_length) {
  const std::uint32_t rest = source_start >= image_length ? 0 : image_length - source_start;
  // A zero or overlong length reaches the image's edge: with image 100 and start 30, length 0 or
  // 90 gives 70, and length 50 gives 50; a start past the edge gives 0.
  return source_length != 0 && source_length < rest ? source_length : rest;
}

// Scales `target` pixels along one axis and the other axis in proportion.
void scaleTo(std::uint32_t cells, std::uint32_t cell, std::uint32_t offset, std::uint32_t& along,
             std::uint32_t& across) {
  std::uint64_t target = saturate(std::uint64_t{cells} * cell);
  if (cell != 0) {
    const std::uint32_t cut = clampedOffset(offset, cell);
    // The offset uses up part of the first cell, so the image gets that much less room.
    target = target > cut ? target - cut : 0;
  }
  // Rounds to the nearest pixel: 4 cells of 10 px with offset 3 make a target of 37, and a 100×50
  // source becomes 37×19, since (50·37+50)/100 is 19. An unknown cell size gives a target of 0,
  // and so zero cells.
  across = along == 0 ? 0 : saturate((std::uint64_t{across} * target + along / 2) / along);
  along = static_cast<std::uint32_t>(target);
}

std::uint32_t cellsFor(std::uint32_t pixels, std::uint32_t offset, std::uint32_t cell) {
  if (cell == 0) return 0;
  const std::uint64_t sum = std::min<std::uint64_t>(std::uint64_t{pixels} + clampedOffset(offset, cell), kU32Max);
  // Rounds up: 37 px with offset 3 in 10 px cells covers 4 cells.
  return static_cast<std::uint32_t>((sum + cell - 1) / cell);
}

}  // namespace

SourceRect effectiveSourceRect(const Placement& placement, std::uint32_t image_width, std::uint32_t image_height) {
  return {std::min(placement.source_x, image_width), std::min(placement.source_y, image_height),
          effectiveLength(placement.source_x, placement.source_width, image_width),
          effectiveLength(placement.source_y, placement.source_height, image_height)};
}

CellSize cellSize(const Terminal& terminal) {
  CellSize size;
  if (terminal.cols != 0) size.width = terminal.width_px / terminal.cols;
  if (terminal.rows != 0) size.height = terminal.height_px / terminal.rows;
  return size;
}

GridSize placementGridSize(const Placement& placement, const Image& image, const Terminal& terminal) {
  // Two given counts override the image's size. Otherwise columns take precedence over rows, and
  // with neither, the source's own pixel size decides.
  if (placement.columns != 0 && placement.rows != 0) return {placement.columns, placement.rows};
  const CellSize cell = cellSize(terminal);
  const SourceRect source = effectiveSourceRect(placement, image.width, image.height);
  std::uint32_t width = source.width;
  std::uint32_t height = source.height;
  if (placement.columns != 0) {
    scaleTo(placement.columns, cell.width, placement.pixel_offset_x, width, height);
  } else if (placement.rows != 0) {
    scaleTo(placement.rows, cell.height, placement.pixel_offset_y, height, width);
  }
  return {cellsFor(width, placement.pixel_offset_x, cell.width), cellsFor(height, placement.pixel_offset_y, cell.height)};
}

std::optional<PlacementGridRect> placementGridRect(const Placement& placement, const Image& image,
                                                   const Terminal& terminal) {
  // Only placements on a live pin have grid cells.
  if (placement.location != PlacementLocation::pin || placement.pin == nullptr || placement.pin->garbage) {
    return std::nullopt;
  }
  const GridSize grid = placementGridSize(placement, image, terminal);
  if (grid.columns == 0 || grid.rows == 0) return std::nullopt;
  const Pin& pin = *placement.pin;
  Pin bottom = pin.down(grid.rows - 1).pin;
  // The right edge is clamped to the terminal's last column, while the bottom row comes from
  // walking the pin down.
  const std::uint64_t right = std::min<std::uint64_t>(std::uint64_t{pin.x} + grid.columns - 1, terminal.cols - 1u);
  bottom.x = static_cast<std::uint16_t>(right);
  return PlacementGridRect{pin, bottom};
}

bool cropPlacementRows(Placement& placement, std::uint32_t image_width, std::uint32_t image_height,
                       const Terminal& terminal, std::uint32_t removed, std::uint32_t total) {
  const SourceRect source = effectiveSourceRect(placement, image_width, image_height);
  placement.source_x = source.x;
  placement.source_y = source.y;
  const std::uint32_t width = source.width;
  const std::uint32_t height = source.height;
  if (height == 0) return false;
  if (placement.rows != 0) {
    // With a fixed row count the cut is proportional: height 100 with 1 of 4 rows removed cuts 25,
    // leaving 75 pixels over 3 rows. source_y is kept, so the top is what stays.
    const std::uint64_t cut = std::uint64_t{height} * removed / total;
    if (cut >= height) return false;
    placement.source_height = height - static_cast<std::uint32_t>(cut);
    placement.rows -= removed;
  } else {
    const std::uint32_t cell = cellSize(terminal).height;
    // With no row count, the rows left hold cell height times remaining rows, less the first-cell
    // offset, and the source keeps at most that many pixels.
    std::uint64_t visible = saturate(std::uint64_t{cell} * (total - removed));
    if (cell != 0) visible -= std::min<std::uint64_t>(visible, clampedOffset(placement.pixel_offset_y, cell));
    if (visible == 0) return false;
    placement.source_height = static_cast<std::uint32_t>(std::min<std::uint64_t>(height, visible));
  }
  placement.source_width = width;
  return true;
}

}  // namespace vostra
