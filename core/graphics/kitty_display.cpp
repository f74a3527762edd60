// Display (a=p): a placement of a stored image at the cursor, virtual, or
// relative to another placement, and the cursor moved past it.
#include <algorithm>
#include <new>

#include "core/base/log.h"
#include "core/graphics/kitty_graphics.h"

namespace vostra {

namespace {

// Highest number of ancestors, themselves placed relative to a parent, that a new placement's
// chain may have.
constexpr std::size_t kMaxParentChain = 8;

// Checks a parent for a new placement `key`; the error text when it cannot
// hang there.
std::optional<std::string_view> checkParentChain(const ImageStorage& storage, PlacementKey parent, PlacementKey key,
                                                 bool explicit_key) {
  // depth counts the parented ancestors visited. Example: parent P1 hangs on P2, and P2 sits at
  // the cursor, so the walk ends at depth 2 with no error; an eighth parented ancestor gives
  // ETOODEEP.
  for (std::size_t depth = 1;; ++depth) {
    auto it = storage.placements.find(parent);
    if (it == storage.placements.end()) return "ENOENT: parent chain ancestor not found";
    const Placement& ancestor = it->second;
    // An ancestor that is not placed relative to another ends the chain without error.
    if (ancestor.location != PlacementLocation::parent) return std::nullopt;
    // Cycles are checked only when the new placement has an explicit key.
    if (explicit_key && ancestor.parent == key) return "ECYCLE: parent chain creates a cycle";
    if (depth == kMaxParentChain) return "ETOODEEP: parent chain too deep";
    parent = ancestor.parent;
  }
}

// Moves the cursor to the cell after the placement, feeding lines as
// needed.
void moveCursorPast(Terminal& terminal, GridSize grid) {
  Screen& screen = *terminal.active;
  const Cursor& cursor = screen.cursor;
  // Widened to 64 bits, so x plus the columns cannot overflow.
  const std::uint64_t column = std::uint64_t{cursor.pin->x} + grid.columns;
  const bool past_edge = column >= terminal.cols;
  // There is one feed per row after the first, plus one when the placement reaches the right edge.
  // Example: x=70 on 80 columns with a 12 by 3 grid gives column 82, so 2+1 feeds and column 0.
  std::uint64_t feeds = (grid.rows == 0 ? 0 : grid.rows - 1) + (past_edge ? 1 : 0);
  const ScrollingRegion& region = terminal.scrolling_region;
  // Feeds are capped at the screen height, plus the distance to the region's bottom when the
  // cursor is inside the scrolling region.
  std::uint64_t cap = terminal.rows;
  if (cursor.y >= region.top && cursor.y <= region.bottom && cursor.x >= region.left && cursor.x <= region.right) {
    cap += region.bottom - cursor.y;
  }
  feeds = std::min(feeds, cap);
  for (std::uint64_t i = 0; i < feeds; ++i) {
    // A failed index stops the feeds, and the column is still set below.
    if (auto status = terminal.index(); !status) {
      VOSTRA_LOG_WARNING(kScopeKittyGfx, "failed to move cursor: %.*s", static_cast<int>(errorText(status.error()).size()),
                         errorText(status.error()).data());
      break;
    }
  }
  // Clearing the pending wrap makes the next printed character start at the new column instead of
  // wrapping first.
  screen.cursor.pending_wrap = false;
  screen.cursorHorizontalAbsolute(past_edge ? 0 : static_cast<std::uint16_t>(column));
}

}  // namespace

KittyResponse kittyDisplay(Terminal& terminal, const KittyCommand& command) {
  if (command.action != KittyAction::display && command.action != KittyAction::transmit_and_display) {
    return {"EINVAL: image ID or number required"};
  }
  const KittyDisplay& d = command.display;
  if (d.image_id == 0 && d.image_number == 0) return {"EINVAL: image ID or number required"};
  // The reply starts with the requested ids; image_id is replaced by the resolved id once the
  // image is found.
  KittyResponse response{kKittyOk, d.image_id, d.image_number, d.placement_id};
  auto failed = [&](std::string_view message) {
    response.message = message;
    return response;
  };
  if (d.virtual_ && d.parent_image_id != 0) return failed("EINVAL: virtual placement cannot refer to a parent");
  Screen& screen = *terminal.active;
  ImageStorage& storage = screen.images;
  const Image* image = storage.imageById(d.image_id, d.image_number);
  if (image == nullptr) return failed("ENOENT: image not found");
  const std::uint32_t image_id = image->id;
  response.image_id = image_id;

  Placement placement;
  if (d.virtual_) {
    placement.location = PlacementLocation::virtual_;
  } else if (d.parent_image_id != 0) {
    // Dead placements are dropped before the parent lookup, so none of them can be chosen.
    storage.removeDeadPlacements(screen.pages);
    if (!storage.images.contains(d.parent_image_id)) return failed("ENOPARENT: parent image not found");
    std::optional<PlacementKey> parent;
    if (d.parent_placement_id != 0) {
      const PlacementKey wanted = PlacementKey::explicitId(d.parent_placement_id, d.parent_image_id);
      if (storage.placements.contains(wanted)) parent = wanted;
    } else {
      // Without a parent placement id, storage picks the parent image's default placement.
      parent = storage.defaultParent(d.parent_image_id);
    }
    if (!parent) return failed("ENOPARENT: parent placement not found");
    // This key stands for the new placement only when the placement id is nonzero.
    const PlacementKey own = PlacementKey::explicitId(d.placement_id, image_id);
    const bool explicit_key = d.placement_id != 0;
    if (explicit_key && *parent == own) return failed("EINVAL: placement cannot be its own parent");
    if (auto error = checkParentChain(storage, *parent, own, explicit_key)) return failed(*error);
    placement.location = PlacementLocation::parent;
    placement.parent = *parent;
    placement.offset_x = d.parent_offset_x;
    placement.offset_y = d.parent_offset_y;
  } else {
    // The tracked pin must be released on every failure path below, which untrackNew does.
    auto pin = screen.pages.trackPin(*screen.cursor.pin);
    if (!pin) {
      VOSTRA_LOG_WARNING(kScopeKittyGfx, "failed to create pin for Kitty graphics err=%.*s",
                         static_cast<int>(errorText(pin.error()).size()), errorText(pin.error()).data());
      return failed("EINVAL: failed to prepare terminal state");
    }
    placement.pin = *pin;
  }
  const CellSize cell = cellSize(terminal);
  // Pixel offsets are clamped inside the cell when its size is known, and a zero size leaves them
  // as sent. Example: width 10 and offset 15 give 9.
  placement.pixel_offset_x = cell.width == 0 ? d.pixel_offset_x : std::min(d.pixel_offset_x, cell.width - 1);
  placement.pixel_offset_y = cell.height == 0 ? d.pixel_offset_y : std::min(d.pixel_offset_y, cell.height - 1);
  placement.source_x = d.source_x;
  placement.source_y = d.source_y;
  placement.source_width = d.source_width;
  placement.source_height = d.source_height;
  placement.columns = d.columns;
  placement.rows = d.rows;
  placement.z_index = d.z_index;

  const PlacementKey key = d.placement_id != 0
                               ? PlacementKey::explicitId(d.placement_id, image_id)
                               : PlacementKey{std::uint64_t{storage.next_placement_id++} * 2, image_id};
  auto untrackNew = [&] {
    if (placement.pin != nullptr) screen.pages.untrackPin(placement.pin);
  };
  storage.removeDeadPlacements(screen.pages);
  auto existing = storage.placements.find(key);
  // Replacing a pinned placement leaves the pinned count unchanged, so the pinned cap stops only
  // new pins.
  const bool replaces_pinned =
      existing != storage.placements.end() && existing->second.location == PlacementLocation::pin;
  if (placement.location == PlacementLocation::pin && !replaces_pinned &&
      storage.pinned.size() >= storage.max_pinned_placements) {
    untrackNew();
    return failed(kKittyOutOfMemory);
  }
  if (existing != storage.placements.end()) {
    // The old pin is untracked only after the replacement succeeds, so a failed replacement leaves
    // it in place.
    Pin* replaced = replaces_pinned ? existing->second.pin : nullptr;
    try {
      storage.replacePlacement(*existing, placement);
    } catch (const std::bad_alloc&) {
      untrackNew();
      return failed(kKittyOutOfMemory);
    }
    if (replaced != nullptr) screen.pages.untrackPin(replaced);
  } else {
    const Image& shown = storage.images.at(image_id);
    // The per-image and total placement caps apply only to new keys.
    if (shown.placement_count == Image::kMaxPlacementCount ||
        storage.placements.size() >= storage.max_placements) {
      untrackNew();
      return failed(kKittyOutOfMemory);
    }
    try {
      storage.insertPlacement(key, placement);
    } catch (const std::bad_alloc&) {
      untrackNew();
      return failed(kKittyOutOfMemory);
    }
  }
  storage.recordChange();

  // Only cursor-pinned placements move the cursor, and only when the command does not ask to keep
  // it.
  if (placement.location == PlacementLocation::pin && !d.no_cursor_move) {
    moveCursorPast(terminal, placementGridSize(placement, storage.images.at(image_id), terminal));
  }
  return response;
}

}  // namespace vostra
