/*
 * Collects a program's chunked transfers and an embedder's drop offer. appendData grows `data` and
 * appendMimeList grows `mime_list`, each capped at kMaxBytes. Each returns an event only on the
 * last chunk (more false) of a transfer that stayed within the cap. A transfer that goes over the
 * cap is marked failed and ignores the rest of its chunks. addDropEntry keeps owned copies of the
 * offered types until finishDrop or destroy frees them.
 */
#include "core/screen/drag_and_drop_state.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vostra {

DragAndDropState* DragAndDropState::create(const Allocator& allocator) {
  return allocator.create<DragAndDropState>();
}

void DragAndDropState::destroy(DragAndDropState* state, const Allocator& allocator) {
  // A null state is accepted and does nothing. deinit frees only the drop entries, so both byte
  // buffers are released here before the state itself.
  if (state == nullptr) return;
  state->deinit(allocator);
  state->data.deinit(allocator);
  state->mime_list.deinit(allocator);
  allocator.destroy(state);
}

void DragAndDropState::deinit(const Allocator& allocator) {
  for (const DropEntry& entry : drop_entries.view()) {
    allocator.free(entry.mime, entry.mime_len);
    allocator.free(entry.data, entry.data_len);
  }
  drop_entries.deinit(allocator);
}

void DragAndDropState::resetCurrentDrop() {
  saved = DragAndDropMetadata{};
  continuing = false;
}

Result<std::optional<DragAndDropEvent>> DragAndDropState::appendData(const Allocator& allocator,
                                                                      std::string_view bytes, bool continuing_chunk,
                                                                      bool more) {
  // A chunk that does not continue the previous transfer starts a new one, dropping the old bytes
  // and any earlier overflow.
  if (!continuing_chunk) {
    data.clear();
    data_failed = false;
  }
  if (data_failed) return std::nullopt;
  // Written as a subtraction so the sum cannot overflow, since data.len never exceeds kMaxBytes.
  // Example: with 1048000 bytes held, a 1000-byte chunk fails because 1000 > 576.
  if (bytes.size() > kMaxBytes - data.len) {
    data_failed = true;
    return std::nullopt;
  }
  const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (auto status = data.appendSlice(allocator, in, bytes.size()); !status) return fail(status.error());
  if (more) return std::nullopt;
  return DragAndDropEvent::data_complete;
}

Result<std::optional<DragAndDropEvent>> DragAndDropState::appendMimeList(const Allocator& allocator, std::uint32_t o,
                                                                         bool more, std::string_view bytes) {
  if (!mime_in_progress) {
    mime_list.clear();
    // The operation comes from the first chunk only; any value other than 1 or 2 becomes 0.
    mime_operation = o == 1 || o == 2 ? static_cast<std::uint8_t>(o) : 0;
    mime_in_progress = true;
    mime_failed = false;
  }
  if (!mime_failed && bytes.size() > kMaxBytes - mime_list.len) mime_failed = true;
  if (mime_failed) {
    // The last chunk of a failed list ends it, empty and unreported.
    if (!more) {
      mime_in_progress = false;
      mime_list.clear();
    }
    return std::nullopt;
  }
  // Room for the closing NUL as well, so that completing cannot fail.
  if (auto status = mime_list.ensureCapacity(allocator, mime_list.len + bytes.size() + 1); !status) {
    return fail(status.error());
  }
  if (!bytes.empty()) std::memcpy(mime_list.items + mime_list.len, bytes.data(), bytes.size());
  mime_list.len += bytes.size();
  if (more) return std::nullopt;
  mime_in_progress = false;
  // Space-separated types become NUL-separated with a final NUL: "text/plain image/png" (20 bytes)
  // ends as 21 bytes.
  std::replace(mime_list.items, mime_list.items + mime_list.len, std::uint8_t{' '}, std::uint8_t{0});
  mime_list.items[mime_list.len++] = 0;
  return DragAndDropEvent::mime_list_complete;
}

Status DragAndDropState::addDropEntry(const Allocator& allocator, std::string_view mime, std::string_view bytes) {
  auto copy = [&](std::string_view text) -> std::uint8_t* {
    // Empty text is stored as a null pointer with length 0, so a null result counts as an
    // allocation failure only when the text was not empty.
    if (text.empty()) return nullptr;
    auto* out = static_cast<std::uint8_t*>(allocator.alloc(text.size(), 1));
    if (out != nullptr) std::memcpy(out, text.data(), text.size());
    return out;
  };
  if (auto status = drop_entries.ensureCapacity(allocator, drop_entries.len + 1); !status) return status;
  DropEntry entry{copy(mime), mime.size(), copy(bytes), bytes.size()};
  if ((entry.mime == nullptr && !mime.empty()) || (entry.data == nullptr && !bytes.empty())) {
    allocator.free(entry.mime, entry.mime_len);
    allocator.free(entry.data, entry.data_len);
    return fail(Error::OutOfMemory);
  }
  return drop_entries.append(allocator, entry);
}

void DragAndDropState::finishDrop(const Allocator& allocator) {
  // Leaves `data`, `saved` and `continuing` as they are.
  deinit(allocator);
  mime_list.deinit(allocator);
  mime_operation = 0;
  mime_in_progress = false;
  mime_failed = false;
  drop_notify = false;
}

}  // namespace vostra
