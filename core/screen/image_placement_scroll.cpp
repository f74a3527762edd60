// Pinned placements under scrolling and erasing. Tracked pins carry a
// placement along with its row; a scroll of a region smaller than the screen
// needs more: what lies inside the region moves by the scroll and loses the
// rows that leave it, what straddles the region's border stays put.
#include <algorithm>
#include <new>

#include "core/base/log.h"
#include "core/screen/image_storage.h"
#include "core/screen/terminal.h"

namespace vostra {

namespace {

constexpr std::string_view kScopeKittyGfx = "kitty_gfx";

// Keeps a pin to put back at (row, column) of the active area.
void recordPin(PlacementPinList& list, Pin* pin, std::int64_t row, std::uint16_t column) {
  try {
    if (list.entries.size() == list.entries.capacity()) {
      const std::size_t needed = list.entries.size() + 1;
      list.entries.reserve(needed + needed / 2 + 8);
    }
    list.entries.push_back({pin, static_cast<std::uint32_t>(row), column});
  } catch (const std::bad_alloc&) {
    VOSTRA_LOG_WARNING(kScopeKittyGfx, "OOM adjusting image placement for scroll");
  }
}

// Cuts the top `above` of `rows` rows off a placement; false when nothing
// would be left.
bool cropPlacementTop(Placement& placement, const Image& image, const Terminal& terminal, std::int64_t above,
                      std::uint32_t rows) {
  const SourceRect source = effectiveSourceRect(placement, image.width, image.height);
  const std::uint32_t height = source.height;
  std::uint64_t cut;
  if (placement.rows != 0) {
    cut = static_cast<std::uint64_t>(above) * height / rows;
  } else {
    cut = std::min<std::uint64_t>(std::uint64_t{cellSize(terminal).height} * static_cast<std::uint64_t>(above),
                                  0xFFFFFFFFull);
  }
  if (cut >= height) return false;
  placement.source_x = source.x;
  placement.source_width = source.width;
  placement.source_y = source.y + static_cast<std::uint32_t>(cut);
  placement.source_height = height - static_cast<std::uint32_t>(cut);
  if (placement.rows != 0) placement.rows -= static_cast<std::uint32_t>(above);
  return true;
}

}  // namespace

std::optional<PlacementPinList> ImageStorage::adjustPlacementsForScroll(Terminal& terminal, std::int64_t delta,
                                                                        bool region_only) {
  const ScrollingRegion& region = terminal.scrolling_region;
  if (region.top == 0 && region.bottom == terminal.rows - 1 && region.left == 0 &&
      region.right == terminal.cols - 1) {
    return std::nullopt;
  }
  Screen& screen = *terminal.active;
  ImageStorage& storage = screen.images;
  PlacementPinList list;
  list.screen = &screen;
  bool changed = false;
  for (auto it = storage.placements.begin(); it != storage.placements.end();) {
    Placement& placement = it->second;
    if (placement.location != PlacementLocation::pin || placement.pin->garbage) {
      ++it;
      continue;
    }
    const auto point = screen.pages.pinToPoint(PointTag::active, *placement.pin);
    if (!point) {
      ++it;
      continue;
    }
    const std::int64_t y = point->y;
    const std::uint16_t column = point->x;
    if (region_only && (y < region.top || y > region.bottom)) {
      ++it;
      continue;
    }
    auto image = storage.images.find(it->first.image_id);
    const GridSize grid =
        image == storage.images.end() ? GridSize{} : placementGridSize(placement, image->second, terminal);
    const std::int64_t rows = grid.rows;
    const bool inside = rows != 0 && grid.columns != 0 && y >= region.top && y + rows - 1 <= region.bottom &&
                        column >= region.left &&
                        std::min<std::int64_t>(std::int64_t{column} + grid.columns, terminal.cols) - 1 <= region.right;
    if (!inside) {
      recordPin(list, placement.pin, y, column);
      ++it;
      continue;
    }
    const std::int64_t new_y = y + delta;
    const std::int64_t above = region.top - new_y;
    const std::int64_t below = new_y + rows - 1 - region.bottom;
    bool keep = above < rows && below < rows;
    std::int64_t row = new_y;
    if (keep && above >= 1) {
      keep = cropPlacementTop(placement, image->second, terminal, above, grid.rows);
      row = region.top;
    } else if (keep && below >= 1) {
      keep = cropPlacementRows(placement, image->second.width, image->second.height, terminal,
                               static_cast<std::uint32_t>(below), grid.rows);
    }
    if (above >= 1 || below >= 1) changed = true;
    if (!keep) {
      it = storage.deletePlacement(screen.pages, it);
      continue;
    }
    recordPin(list, placement.pin, row, column);
    ++it;
  }
  if (changed) {
    storage.deleteOrphanedPlacements(false);
    storage.recordChange();
  }
  return list;
}

void ImageStorage::releasePlacementPins(PlacementPinList& list) {
  for (const PlacementPinEntry& entry : list.entries) {
    if (auto pin = list.screen->pages.pointToPin(Point{PointTag::active, entry.column, entry.row})) {
      *entry.pin = *pin;
    }
  }
  list.entries = {};
}

void ImageStorage::deleteWhere(Terminal& terminal, bool delete_images) {
  PageList& pages = terminal.active->pages;
  for (auto it = placements.begin(); it != placements.end();) {
    const Placement& placement = it->second;
    if (placement.location != PlacementLocation::pin || placement.pin->garbage) {
      ++it;
      continue;
    }
    bool visible = pages.pinToPoint(PointTag::active, *placement.pin).has_value();
    if (!visible) {
      auto image = images.find(it->first.image_id);
      if (image != images.end()) {
        auto rect = placementGridRect(placement, image->second, terminal);
        visible = rect && pages.pinToPoint(PointTag::active, rect->bottom_right).has_value();
      }
    }
    if (!visible) {
      ++it;
      continue;
    }
    const std::uint32_t image_id = it->first.image_id;
    it = deletePlacement(pages, it);
    if (delete_images) deleteImageIfUnused(image_id);
  }
}

void ImageStorage::deleteVisiblePlacements(Terminal& terminal) {
  const std::size_t image_count = images.size();
  const std::size_t placement_count = placements.size();
  deleteWhere(terminal, true);
  deleteOrphanedPlacements(false);
  for (auto it = images.begin(); it != images.end();) {
    auto next = std::next(it);
    if (it->second.placement_count == 0) removeImage(it);
    it = next;
  }
  if (images.size() != image_count || placements.size() != placement_count) recordChange();
}

}  // namespace vostra
