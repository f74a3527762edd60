// A kitty placement: where an image is shown (at a tracked pin, virtually,
// or relative to another placement), which part of it and over how many
// cells; and the geometry the display, scroll and delete code share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/page/page_list.h"

namespace vostra {

struct Image;
struct Screen;
struct Terminal;

struct PlacementKey {
  // Bit 0 set: an explicit id p (p x 2 + 1); clear: an internal one (n x 2).
  std::uint64_t placement_id = 0;
  std::uint32_t image_id = 0;

  static PlacementKey explicitId(std::uint32_t p, std::uint32_t image_id) {
    return {std::uint64_t{p} * 2 + 1, image_id};
  }
  bool isExplicit() const { return (placement_id & 1) != 0; }
  // The p a client gave, 0 for an internal id.
  std::uint32_t clientId() const { return isExplicit() ? static_cast<std::uint32_t>(placement_id >> 1) : 0; }
  bool operator==(const PlacementKey&) const = default;
};

struct PlacementKeyHash {
  std::size_t operator()(const PlacementKey& key) const {
    return static_cast<std::size_t>((key.placement_id * 0x9E3779B97F4A7C15ull) ^ key.image_id);
  }
};

enum class PlacementLocation : std::uint8_t { pin = 0, virtual_ = 1, parent = 2 };

struct Placement {
  Pin* pin = nullptr;   // owned and tracked, for `pin` placements
  PlacementKey parent;  // for `parent` placements
  std::int32_t offset_x = 0;
  std::int32_t offset_y = 0;
  PlacementLocation location = PlacementLocation::pin;
  std::uint32_t pixel_offset_x = 0;
  std::uint32_t pixel_offset_y = 0;
  std::uint32_t source_x = 0;
  std::uint32_t source_y = 0;
  std::uint32_t source_width = 0;   // 0: up to the image's edge
  std::uint32_t source_height = 0;  // 0: up to the image's edge
  std::uint32_t columns = 0;        // 0: from the image's size
  std::uint32_t rows = 0;           // 0: from the image's size
  std::int32_t z_index = 0;
};

// The pixel size of one cell; 0 while the pixel size is unknown.
struct CellSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
CellSize cellSize(const Terminal& terminal);

// The part of the image a placement shows: its source rectangle clamped to
// the image, a 0 width or height reaching to the image's edge.
struct SourceRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
SourceRect effectiveSourceRect(const Placement& placement, std::uint32_t image_width, std::uint32_t image_height);

struct GridSize {
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
};
// How many cells a placement covers.
GridSize placementGridSize(const Placement& placement, const Image& image, const Terminal& terminal);

// The cells a pinned placement covers: its pin, and the pin of its
// bottom-right cell.
struct PlacementGridRect {
  Pin top_left;
  Pin bottom_right;
};
std::optional<PlacementGridRect> placementGridRect(const Placement& placement, const Image& image,
                                                   const Terminal& terminal);

// Shrinks the source rectangle to the top `total - removed` of `total` rows;
// false when nothing would be left.
bool cropPlacementRows(Placement& placement, std::uint32_t image_width, std::uint32_t image_height,
                       const Terminal& terminal, std::uint32_t removed, std::uint32_t total);

// One placement pin to put back at an active-area position after a scroll.
struct PlacementPinEntry {
  Pin* pin = nullptr;
  std::uint32_t row = 0;
  std::uint16_t column = 0;
};

struct PlacementPinList {
  Screen* screen = nullptr;
  std::vector<PlacementPinEntry> entries;
};

}  // namespace vostra
