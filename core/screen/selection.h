// A selection: two pins naming a run of text or a rectangle, and the
// operations that put them in order.
#pragma once

#include <cstdint>

#include "core/page/page_list.h"

namespace vostra {

struct Screen;

enum class SelectionOrder : std::uint8_t { forward = 0, reverse = 1, mirrored_forward = 2, mirrored_reverse = 3 };

struct Selection {
  // Plain pins, valid only until the page list changes...
  Pin start_pin;
  Pin end_pin;
  // ...or tracked pins of the screen's page list, which move with its edits
  // and which whoever drops the selection gives back.
  Pin* tracked_start = nullptr;
  Pin* tracked_end = nullptr;
  bool rectangle = false;

  bool tracked() const { return tracked_start != nullptr; }
  const Pin& start() const { return tracked_start != nullptr ? *tracked_start : start_pin; }
  const Pin& end() const { return tracked_end != nullptr ? *tracked_end : end_pin; }

  SelectionOrder order(const Screen& screen) const;
  Pin topLeft(const Screen& screen) const;
  Pin bottomRight(const Screen& screen) const;
  // Gives tracked pins back to the page list.
  void release(PageList& pages);
};

}  // namespace vostra
