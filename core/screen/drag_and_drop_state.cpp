#include "core/screen/drag_and_drop_state.h"

namespace vostra {

void DragAndDropState::deinit(Allocator) {
  if (current.in_progress) {
    current.entries = {};
    current.data = {};
  }
  mime_entries = {};
}

void DragAndDropState::resetCurrentDrop() {
  for (auto& coordinate : current.coordinates) coordinate = 0;
  current.flags = 0;
  current.state = 0;
}

}  // namespace vostra
