// The kitty image store of one Screen, as far as the screen operations use
// it. The graphics handlers own its contents (images, placements, a chunked
// load in progress); the screen code creates and frees it, asks whether any
// placement exists and lets it move placements around scrolls and erases.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/allocator.h"
#include "core/page/page_list.h"

namespace vostra {

struct Screen;
struct Terminal;

// Where image data may come from, handed to each Screen unchanged.
struct ImageOptions {
  std::string temporary_directory;  // empty: none
  bool allow_files = false;
  bool allow_shared_memory = false;
};

// One placement pin to put back at an active-area position after a scroll.
struct PlacementPinEntry {
  Pin** pin = nullptr;
  std::uint32_t row = 0;
  std::uint16_t col = 0;
};

// What adjustPlacementsForScroll hands back for releasePlacementPins.
struct PlacementPinList {
  Screen* screen = nullptr;
  std::vector<PlacementPinEntry> entries;
};

struct ImageStorage {
  static constexpr std::uint32_t kFirstImageId = 2147483647;

  // A placement anchored at a tracked pin of the screen's page list; the
  // graphics handlers keep the rest of what they need beside it.
  struct Placement {
    std::uint32_t image_id = 0;
    std::uint32_t placement_id = 0;
    Pin* pin = nullptr;  // none for a virtual placement
    std::uint32_t grid_cols = 0;
    std::uint32_t grid_rows = 0;
  };
  struct Image {
    std::uint32_t id = 0;
    std::vector<std::uint8_t> data;
  };

  std::vector<Image> images;
  std::vector<Placement> placements;
  std::vector<std::uint8_t> loading;  // a chunked load in progress
  bool load_in_progress = false;
  std::uint64_t total_bytes = 0;
  std::uint32_t next_image_id = kFirstImageId;
  std::uint64_t limit = 0;
  ImageOptions options;
  bool dirty = false;

  static ImageStorage empty(std::uint64_t limit, ImageOptions options);

  bool hasPlacements() const { return !placements.empty(); }

  // Frees everything, giving each placement's pin back to the page list.
  void deinit(Allocator alloc, Screen& screen);
  // Deletes the placements shown in the active area, then the images left
  // without one.
  void deleteVisiblePlacements(Allocator alloc, Terminal& terminal);
  // Before a scroll of the scrolling region by `delta` rows: nothing for a
  // full-screen region (placements ride on their rows); otherwise the pins
  // to put back once the rows moved.
  static std::optional<PlacementPinList> adjustPlacementsForScroll(Terminal& terminal, std::int32_t delta,
                                                                   bool region_rows_only);
  // Puts each recorded pin back at its active-area point, when it exists.
  static void releasePlacementPins(PlacementPinList& list);
};

}  // namespace vostra
