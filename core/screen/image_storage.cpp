#include "core/screen/image_storage.h"

#include <algorithm>

#include "core/screen/terminal.h"

namespace vostra {

ImageStorage ImageStorage::empty(std::uint64_t limit, ImageOptions options) {
  ImageStorage storage;
  storage.limit = limit;
  storage.options = std::move(options);
  return storage;
}

void ImageStorage::deinit(Allocator, Screen& screen) {
  for (Placement& placement : placements) {
    if (placement.pin != nullptr) screen.pages.untrackPin(placement.pin);
  }
  placements = {};
  images = {};
  loading = {};
  load_in_progress = false;
  total_bytes = 0;
}

void ImageStorage::deleteVisiblePlacements(Allocator, Terminal& terminal) {
  Screen& screen = *terminal.active;
  std::erase_if(placements, [&](Placement& placement) {
    if (placement.pin == nullptr) return false;
    if (!screen.pages.pinToPoint(PointTag::active, *placement.pin)) return false;
    screen.pages.untrackPin(placement.pin);
    return true;
  });
  std::erase_if(images, [&](const Image& image) {
    return std::none_of(placements.begin(), placements.end(),
                        [&](const Placement& placement) { return placement.image_id == image.id; });
  });
}

std::optional<PlacementPinList> ImageStorage::adjustPlacementsForScroll(Terminal& terminal, std::int32_t delta,
                                                                        bool region_rows_only) {
  const ScrollingRegion& region = terminal.scrolling_region;
  if (region.top == 0 && region.bottom == terminal.rows - 1 && region.left == 0 &&
      region.right == terminal.cols - 1) {
    return std::nullopt;
  }
  Screen& screen = *terminal.active;
  PlacementPinList list;
  list.screen = &screen;
  auto& placements = screen.images.placements;
  for (auto it = placements.begin(); it != placements.end();) {
    if (it->pin == nullptr) {
      ++it;
      continue;
    }
    auto point = screen.pages.pinToPoint(PointTag::active, *it->pin);
    if (!point) {
      ++it;
      continue;
    }
    const std::int64_t top = point->y;
    if (region_rows_only && (top < region.top || top > region.bottom)) {
      ++it;
      continue;
    }
    const std::int64_t rows = std::max<std::uint32_t>(it->grid_rows, 1);
    const std::int64_t left = point->x;
    const std::int64_t right = std::min<std::int64_t>(left + std::max<std::uint32_t>(it->grid_cols, 1),
                                                      terminal.cols) - 1;
    const bool inside = top >= region.top && top + rows - 1 <= region.bottom && left >= region.left &&
                        right <= region.right;
    std::int64_t row = top;
    if (inside) {
      row = top + delta;
      const std::int64_t bottom = row + rows - 1;
      if (bottom < region.top || row > region.bottom) {
        screen.pages.untrackPin(it->pin);
        it = placements.erase(it);
        continue;
      }
      // A placement that leaves the region partly keeps the part inside.
      if (row < region.top) {
        it->grid_rows = static_cast<std::uint32_t>(bottom - region.top + 1);
        row = region.top;
      } else if (bottom > region.bottom) {
        it->grid_rows = static_cast<std::uint32_t>(region.bottom - row + 1);
      }
    }
    list.entries.push_back(PlacementPinEntry{&it->pin, static_cast<std::uint32_t>(row),
                                             static_cast<std::uint16_t>(point->x)});
    ++it;
  }
  return list;
}

void ImageStorage::releasePlacementPins(PlacementPinList& list) {
  for (const PlacementPinEntry& entry : list.entries) {
    if (auto pin = list.screen->pages.pointToPin(Point{PointTag::active, entry.col, entry.row})) {
      **entry.pin = *pin;
    }
  }
  list.entries = {};
}

}  // namespace vostra
