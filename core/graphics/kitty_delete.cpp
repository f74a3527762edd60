// Delete (a=d): placements by selector, with an upper-case selector also the
// images left without placements, or single animation frames.
#include <algorithm>
#include <functional>

#include "core/base/log.h"
#include "core/graphics/kitty_graphics.h"

namespace vostra {

namespace {

// Upper bound for zero-based cell coordinates, since a Point carries x as a 16-bit value; the cell
// and row selectors check against it before they build a Point.
constexpr std::uint32_t kMaxPointCoordinate = 65535;

// Whether `row` lies between the rectangle's first and last rows, following
// the page list from the first row's node.
bool rectCoversRow(const PlacementGridRect& rect, const Pin& row) {
  const Pin& top = rect.top_left;
  const Pin& bottom = rect.bottom_right;
  bool inside = false;
  // The walk only moves forward from the top row's node, so a row on an earlier node is never met
  // and the result stays false.
  for (PageNode* node = top.node; node != nullptr; node = node->next) {
    if (node == row.node) {
      // Row limits apply only on the first and last nodes, and any row on a node between them is
      // inside. Example: top at y=5 of node A and the row at y=3 of A gives false.
      const bool after_top = node != top.node || row.y >= top.y;
      const bool before_bottom = node != bottom.node || row.y <= bottom.y;
      inside = after_top && before_bottom;
      break;
    }
    // Stopping at the bottom row's node keeps rows on later nodes outside the rectangle.
    if (node == bottom.node) break;
  }
  return inside;
}

bool rectCoversCell(const PlacementGridRect& rect, const Pin& cell) {
  // Column limits are inclusive at both ends.
  return cell.x >= rect.top_left.x && cell.x <= rect.bottom_right.x && rectCoversRow(rect, cell);
}

// Removes the placements and, with delete_images, the images they leave
// unused.
void deletePlacements(ImageStorage& storage, PageList& pages, const std::vector<PlacementKey>& keys,
                      bool delete_images) {
  for (const PlacementKey& key : keys) {
    storage.deletePlacement(pages, storage.placements.find(key));
    // Each image is checked right after its own placement goes, so an image that still has other
    // placements is kept.
    if (delete_images) storage.deleteImageIfUnused(key.image_id);
  }
}

// Removes the placements whose rectangle passes `test`: only pinned ones
// have a rectangle.
void deleteByRect(ImageStorage& storage, Terminal& terminal, bool delete_images,
                  const std::function<bool(const Placement&, const PlacementGridRect&)>& test) {
  // Keys are gathered first and deleted after the loop, so `storage.pinned` does not change while
  // it is being walked.
  std::vector<PlacementKey> picked;
  for (const ImageStorage::PinnedPlacement& pinned : storage.pinned) {
    const auto& [key, placement] = *pinned.entry;
    auto image = storage.images.find(key.image_id);
    // A placement whose image is gone has no size to measure and is skipped.
    if (image == storage.images.end()) continue;
    auto rect = placementGridRect(placement, image->second, terminal);
    // A placement that yields no grid rectangle is never picked.
    if (rect && test(placement, *rect)) picked.push_back(key);
  }
  deletePlacements(storage, terminal.active->pages, picked, delete_images);
}

void deleteById(ImageStorage& storage, PageList& pages, std::uint32_t image_id, std::uint32_t placement_id,
                bool delete_images) {
  // A nonzero placement id targets just that placement; if it does not exist, the call returns
  // before any image is considered for deletion.
  if (placement_id != 0) {
    auto it = storage.placements.find(PlacementKey::explicitId(placement_id, image_id));
    if (it == storage.placements.end()) return;
    storage.deletePlacement(pages, it);
  } else {
    // Placement id 0 removes every placement of the image.
    storage.deletePlacementsOfImage(pages, image_id);
  }
  if (delete_images) storage.deleteImageIfUnused(image_id);
}

void deleteIntersectingCell(ImageStorage& storage, Terminal& terminal, std::uint32_t x, std::uint32_t y,
                            bool delete_images, std::optional<std::int32_t> z) {
  // The caller passes a zero-based cell whose column is already bounded to 16 bits; a point
  // outside the active area gives no pin, and nothing is deleted.
  auto cell = terminal.active->pages.pointToPin(Point{PointTag::active, static_cast<std::uint16_t>(x), y});
  if (!cell) return;
  deleteByRect(storage, terminal, delete_images, [&](const Placement& placement, const PlacementGridRect& rect) {
    // Without a z value every z-index matches.
    return (!z || placement.z_index == *z) && rectCoversCell(rect, *cell);
  });
}

// The cell selectors take 1-based coordinates.
bool cellInRange(std::uint32_t x, std::uint32_t y) {
  if (x == 0 || y == 0) {
    VOSTRA_LOG_WARNING(kScopeKittyGfx, "delete intersect cell coords must be at least 1");
    return false;
  }
  // Coordinates are made zero-based and then bounded: x=65536 gives 65535 and passes, while
  // x=65537 fails.
  return x - 1 <= kMaxPointCoordinate && y - 1 <= kMaxPointCoordinate;
}

// Keeps the shown frame naming a valid frame after frame list entry
// `removed` went; the root counts as entry -1.
void keepCurrentFrameValid(ImageStorage& storage, Image& image, std::int64_t removed) {
  ImageAnimation& animation = *image.animation;
  // `frames` has already lost the removed entry, so `count` is the new list size and also the
  // highest valid current_frame, where 0 is the root and entry k is k+1.
  const auto count = static_cast<std::uint32_t>(animation.frames.size());
  const std::int64_t removed_index = removed + 1;  // in current_frame terms
  bool restart = false;
  // The shown frame is past the end, for example after the last of 3 entries was removed while it
  // was shown (3 > 2), so it is clamped to the new last frame and restarts.
  if (animation.current_frame > count) {
    animation.current_frame = count;
    restart = true;
  } else if (animation.current_frame == removed_index) {
    // The frame that followed the removed one is shown now.
    restart = true;
  } else if (animation.current_frame > removed_index) {
    // A frame shown after the removed one moves down a slot and stays shown: removing entry 0
    // while showing 3 gives 2.
    --animation.current_frame;
  }
  // A change is recorded every time; only a restart resets both frame clocks and gives the image a
  // new generation.
  const std::uint64_t generation = storage.recordChange();
  if (restart) {
    animation.frame_clock[0] = animation.frame_clock[1] = 0;
    storage.setImageGeneration(image, generation);
  }
}

void deleteFrames(ImageStorage& storage, PageList& pages, const KittyDeletion& d) {
  if (d.image_id == 0 && d.image_number == 0) {
    VOSTRA_LOG_WARNING(kScopeKittyGfx, "delete animation frames requires image id or number");
    return;
  }
  Image* image = storage.imageById(d.image_id, d.image_number);
  if (image == nullptr) {
    VOSTRA_LOG_WARNING(kScopeKittyGfx, "delete animation frames for unknown image id=%u number=%u", d.image_id,
                       d.image_number);
    return;
  }
  // With frameCount at zero there is no frame list to trim; only the upper-case form acts,
  // removing all placements of the image and then the image itself.
  if (image->frameCount() == 0) {
    if (!d.delete_images) return;
    const std::uint32_t id = image->id;
    storage.deletePlacementsOfImage(pages, id);
    storage.removeImage(storage.images.find(id));
    return;
  }
  std::deque<AnimationFrame>& frames = image->animation->frames;
  std::int64_t removed;
  if (d.r >= 2) {
    // r counts the root as 1, so entry r-2 goes, clamped to the last entry: with 3 entries, r=2
    // removes entry 0 and r=10 removes entry 2.
    const std::size_t k = std::min<std::size_t>(d.r, frames.size() + 1) - 2;
    // The byte total and frame count drop by the removed frame before it is erased.
    storage.total_bytes -= frames[k].data.size();
    --storage.frame_count;
    frames.erase(frames.begin() + static_cast<std::ptrdiff_t>(k));
    removed = static_cast<std::int64_t>(k);
  } else {
    storage.total_bytes -= image->data.size();
    --storage.frame_count;
    // Removing the root promotes the first entry: its pixels and gap become the root's, then it
    // leaves the list, and the removal is reported as entry -1.
    image->data = std::move(frames.front().data);
    image->animation->root_gap = frames.front().gap;
    frames.pop_front();
    removed = -1;
  }
  keepCurrentFrameValid(storage, *image, removed);
}

}  // namespace

void kittyDelete(Terminal& terminal, const KittyDeletion& d) {
  ImageStorage& storage = terminal.active->images;
  PageList& pages = terminal.active->pages;
  // Counts are taken before any deletion, and the change is recorded at the end only if either
  // count differs.
  const std::size_t image_count = storage.images.size();
  const std::size_t placement_count = storage.placements.size();
  const bool delete_images = d.delete_images;
  switch (d.selector) {
    case KittyDeleteSelector::all: storage.deleteWhere(terminal, delete_images); break;
    case KittyDeleteSelector::id: deleteById(storage, pages, d.image_id, d.placement_id, delete_images); break;
    case KittyDeleteSelector::number:
      // Number 0 names no image.
      if (d.image_number == 0) break;
      // A number resolves to its image's id and then acts exactly like the id selector.
      if (const Image* image = storage.imageById(0, d.image_number)) {
        deleteById(storage, pages, image->id, d.placement_id, delete_images);
      }
      break;
    case KittyDeleteSelector::cursor: {
      const Cursor& cursor = terminal.active->cursor;
      // Cursor coordinates are already zero-based, so they go through without the 1-based range
      // check.
      deleteIntersectingCell(storage, terminal, cursor.x, cursor.y, delete_images, std::nullopt);
      break;
    }
    case KittyDeleteSelector::cell:
      // The cell selectors make the 1-based coordinates zero-based only after the range check
      // passes.
      if (cellInRange(d.x, d.y)) deleteIntersectingCell(storage, terminal, d.x - 1, d.y - 1, delete_images, std::nullopt);
      break;
    case KittyDeleteSelector::cell_z:
      if (cellInRange(d.x, d.y)) deleteIntersectingCell(storage, terminal, d.x - 1, d.y - 1, delete_images, d.z);
      break;
    case KittyDeleteSelector::id_range: {
      // A y of 0, or an x above y, names an empty id range, so nothing is deleted.
      if (d.y == 0 || d.x > d.y) break;
      storage.deletePlacementsOfImages(pages, d.x, d.y);
      if (delete_images) {
        // Every image in the range is left without placements.
        const std::vector<std::uint32_t> ids(storage.unplaced_images.lower_bound(d.x),
                                             storage.unplaced_images.upper_bound(d.y));
        for (std::uint32_t id : ids) storage.deleteImageIfUnused(id);
      }
      break;
    }
    case KittyDeleteSelector::column:
      if (d.x == 0) {
        VOSTRA_LOG_WARNING(kScopeKittyGfx, "delete column must be greater than zero");
        break;
      }
      deleteByRect(storage, terminal, delete_images, [&](const Placement&, const PlacementGridRect& rect) {
        // d.x is 1-based, and the zero-based column must fall inside the rectangle's inclusive
        // column span.
        return rect.top_left.x <= d.x - 1 && d.x - 1 <= rect.bottom_right.x;
      });
      break;
    case KittyDeleteSelector::row: {
      if (d.y == 0) {
        VOSTRA_LOG_WARNING(kScopeKittyGfx, "delete row must be greater than zero");
        break;
      }
      // A row past the 16-bit bound, or one with no pin in the active area, deletes nothing.
      if (d.y - 1 > kMaxPointCoordinate) break;
      auto row = pages.pointToPin(Point{PointTag::active, 0, d.y - 1});
      if (!row) break;
      deleteByRect(storage, terminal, delete_images,
                   [&](const Placement&, const PlacementGridRect& rect) { return rectCoversRow(rect, *row); });
      break;
    }
    case KittyDeleteSelector::z:
      // Virtual placements are not in the z-index.
      if (const ImageStorage::PlacementKeys* keys = storage.placements_by_z.find(d.z)) {
        // The keys are copied into a vector before any placement is deleted.
        deletePlacements(storage, pages, {keys->begin(), keys->end()}, delete_images);
      }
      break;
    case KittyDeleteSelector::frames: deleteFrames(storage, pages, d); break;
  }
  // This runs after every selector, including those that stopped early.
  storage.deleteOrphanedPlacements(delete_images);
  if (storage.images.size() != image_count || storage.placements.size() != placement_count) storage.recordChange();
}

}  // namespace vostra
