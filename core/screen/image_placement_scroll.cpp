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

// The active-area row of a pin, without a walk over the page list for each
// pin: the nodes from the one the active area starts in, each with the
// active row of its first row.
class ActiveRows {
 public:
  explicit ActiveRows(const PageList& pages) {
    const Pin top = pages.getTopLeft(PointTag::active);
    std::int64_t row = -static_cast<std::int64_t>(top.y);
    for (const PageNode* node = top.node; node != nullptr; node = node->next) {
      nodes_.push_back({node, row});
      row += node->page.size.rows;
    }
  }
  // None for a pin in the history.
  std::optional<std::int64_t> rowOf(const Pin& pin) const {
    for (const NodeStart& start : nodes_) {
      if (start.node != pin.node) continue;
      const std::int64_t row = start.row + pin.y;
      return row >= 0 ? std::optional<std::int64_t>(row) : std::nullopt;
    }
    return std::nullopt;
  }

 private:
  struct NodeStart {
    const PageNode* node;
    std::int64_t row;
  };
  std::vector<NodeStart> nodes_;
};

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
  // Only pinned placements move with rows.
  if (storage.pinned.empty()) return std::nullopt;
  PlacementPinList list;
  list.screen = &screen;
  bool changed = false;
  // Those cut away are removed after the walk over the pinned ones.
  std::vector<PlacementKey> deleted;
  const ActiveRows active(screen.pages);
  for (const ImageStorage::PinnedPlacement& pinned : storage.pinned) {
    const Pin& pin = *pinned.pin;
    if (pin.garbage) continue;
    const auto active_row = active.rowOf(pin);
    if (!active_row) continue;
    const std::int64_t y = *active_row;
    const std::uint16_t column = pin.x;
    if (region_only && (y < region.top || y > region.bottom)) continue;
    ImageStorage::PlacementEntry* entry = pinned.entry;
    Placement& placement = entry->second;
    auto image = storage.images.find(entry->first.image_id);
    const GridSize grid =
        image == storage.images.end() ? GridSize{} : placementGridSize(placement, image->second, terminal);
    const std::int64_t rows = grid.rows;
    const bool inside = rows != 0 && grid.columns != 0 && y >= region.top && y + rows - 1 <= region.bottom &&
                        column >= region.left &&
                        std::min<std::int64_t>(std::int64_t{column} + grid.columns, terminal.cols) - 1 <= region.right;
    if (!inside) {
      recordPin(list, placement.pin, y, column);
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
      deleted.push_back(entry->first);
      continue;
    }
    recordPin(list, placement.pin, row, column);
  }
  for (const PlacementKey& key : deleted) storage.deletePlacement(screen.pages, storage.placements.find(key));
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
  std::vector<PlacementKey> visible;
  for (const PinnedPlacement& pinned_placement : pinned) {
    const PlacementEntry* entry = pinned_placement.entry;
    const Placement& placement = entry->second;
    if (placement.pin->garbage) continue;
    bool shown = pages.pinToPoint(PointTag::active, *placement.pin).has_value();
    if (!shown) {
      auto image = images.find(entry->first.image_id);
      if (image != images.end()) {
        auto rect = placementGridRect(placement, image->second, terminal);
        shown = rect && pages.pinToPoint(PointTag::active, rect->bottom_right).has_value();
      }
    }
    if (shown) visible.push_back(entry->first);
  }
  for (const PlacementKey& key : visible) {
    deletePlacement(pages, placements.find(key));
    if (delete_images) deleteImageIfUnused(key.image_id);
  }
}

void ImageStorage::deleteVisiblePlacements(Terminal& terminal) {
  const std::size_t image_count = images.size();
  const std::size_t placement_count = placements.size();
  deleteWhere(terminal, true);
  deleteOrphanedPlacements(false);
  while (!unplaced_images.empty()) removeImage(images.find(*unplaced_images.begin()));
  if (images.size() != image_count || placements.size() != placement_count) recordChange();
}

}  // namespace vostra
