// The OSC 72 drag-and-drop state a Terminal may own: the data and the MIME
// list a program hands over in chunks, the drop the embedder offers, and the
// request a continuation chunk belongs to. The OSC handler fills it; the
// Terminal frees it and forgets the request in progress on a full reset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/allocator.h"
#include "core/base/error.h"
#include "core/base/list.h"

namespace vostra {

// What the drag_and_drop host callback receives after an OSC 72 request:
// the program's data or MIME list is complete, or a drop was finished (with
// the operation the program asked for: copy is o=1, move o=2).
enum class DragAndDropEvent : std::uint8_t {
  data_complete = 0,
  mime_list_complete = 1,
  drop_finished = 2,
  drop_finished_copy = 3,
  drop_finished_move = 4,
};

// The metadata of one request; absent keys are 0.
struct DragAndDropMetadata {
  std::optional<char> action;  // t
  std::uint32_t i = 0;         // the request id of replies
  std::uint32_t o = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t X = 0;
  std::int32_t Y = 0;
  bool more = false;  // m: more chunks of this request follow
};

struct DragAndDropState {
  static constexpr std::size_t kMaxBytes = 1048576;

  // One type of the drop the embedder offers, with its data.
  struct DropEntry {
    std::uint8_t* mime;
    std::size_t mime_len;
    std::uint8_t* data;
    std::size_t data_len;
  };

  ByteList data;       // 'a' chunks, as sent
  ByteList mime_list;  // 'm' chunks; NUL-separated once complete
  List<DropEntry> drop_entries;
  std::uint32_t data_id = 0;
  bool drop_notify = false;  // The embedder wants the drop's end reported.
  std::uint8_t mime_operation = 0;
  bool mime_in_progress = false;
  // A chunk was dropped for size: the rest of that transfer is dropped too
  // and it never reports completion, so nobody sees data with a hole.
  bool data_failed = false;
  bool mime_failed = false;
  DragAndDropMetadata saved;  // The request continuation chunks belong to.
  bool continuing = false;

  // A fresh state from `allocator`, or none when out of memory.
  static DragAndDropState* create(const Allocator& allocator);
  // Frees every buffer and entry and the state itself.
  static void destroy(DragAndDropState* state, const Allocator& allocator);
  // Frees the drop entries only.
  void deinit(const Allocator& allocator);
  // Full reset: forgets the request in progress, keeps the buffers.
  void resetCurrentDrop();

  // One chunk of 'a' data or of a MIME list; the event when it completed
  // the transfer. OutOfMemory when a buffer cannot grow.
  Result<std::optional<DragAndDropEvent>> appendData(const Allocator& allocator, std::string_view bytes,
                                                     bool continuing_chunk, bool more);
  Result<std::optional<DragAndDropEvent>> appendMimeList(const Allocator& allocator, std::uint32_t o, bool more,
                                                         std::string_view bytes);
  // The embedder's side of a drop: one type it offers, copied.
  Status addDropEntry(const Allocator& allocator, std::string_view mime, std::string_view bytes);
  // A finished drop: releases the entries and the MIME list.
  void finishDrop(const Allocator& allocator);

  std::string_view entryMime(std::size_t index) const {
    return {reinterpret_cast<const char*>(drop_entries[index].mime), drop_entries[index].mime_len};
  }
  std::string_view entryData(std::size_t index) const {
    return {reinterpret_cast<const char*>(drop_entries[index].data), drop_entries[index].data_len};
  }
};

}  // namespace vostra
