// The OSC 72 drop state a Terminal may own. The OSC handlers fill it; the
// Terminal only frees it and clears the drop in progress on a full reset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/allocator.h"

namespace vostra {

struct DragAndDropState {
  struct MimeEntry {
    std::string mime;
    std::string data;
  };
  struct Drop {
    std::vector<std::string> entries;
    std::string data;
    std::int32_t coordinates[6] = {};
    std::uint32_t flags = 0;
    std::uint32_t state = 0;
    bool in_progress = false;
  };

  Drop current;
  std::vector<MimeEntry> mime_entries;
  std::string pending_offer;
  std::string pending_reply;

  // Frees the drop in progress and the MIME entries; the two remaining
  // buffers are freed by the owner (Terminal.deinit).
  void deinit(Allocator alloc);
  // Full reset: clears the current drop's coordinates, flags and state and
  // keeps its buffers and the MIME entries.
  void resetCurrentDrop();
};

}  // namespace vostra
