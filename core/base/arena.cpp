/*
 * Bump allocation from a chain of blocks whose Block header links to the previous one. alloc
 * carves the next aligned span from the newest block, or starts a new block when that one lacks
 * room. dupe copies bytes into such a span, and deinit walks the chain back and returns every
 * block.
 */
#include "core/base/arena.h"

#include <algorithm>
#include <cstring>

namespace vostra {

void* Arena::alloc(std::size_t len, std::size_t alignment) {
  if (last_ != nullptr) {
    const auto base = reinterpret_cast<std::uintptr_t>(last_);
    // Rounds up to `alignment`, which must be a power of two: base 0x1000, used_ 21 and alignment
    // 8 give base + 24.
    const std::uintptr_t start = (base + used_ + alignment - 1) & ~(alignment - 1);
    if (start + len <= base + last_->size) {
      used_ = start + len - base;
      return reinterpret_cast<void*>(start);
    }
  }
  // A fresh block, large enough for this request when it exceeds the usual size.
  const std::size_t header = (sizeof(Block) + alignment - 1) & ~(alignment - 1);
  // Refuses a length whose sum with the header would wrap.
  if (len > SIZE_MAX - header) return nullptr;
  const std::size_t size = std::max(kBlockSize, header + len);
  void* memory = allocator_.alloc(size, std::max(alignof(Block), alignment));
  if (memory == nullptr) return nullptr;
  auto* block = static_cast<Block*>(memory);
  block->previous = last_;
  block->size = size;
  last_ = block;
  used_ = header + len;
  return static_cast<std::uint8_t*>(memory) + header;
}

Result<std::string_view> Arena::dupe(std::string_view bytes) {
  if (bytes.empty()) return std::string_view();
  void* memory = alloc(bytes.size(), 1);
  if (memory == nullptr) return fail(Error::OutOfMemory);
  std::memcpy(memory, bytes.data(), bytes.size());
  return std::string_view(static_cast<const char*>(memory), bytes.size());
}

void Arena::deinit() {
  while (last_ != nullptr) {
    Block* previous = last_->previous;
    allocator_.free(last_, last_->size);
    last_ = previous;
  }
  used_ = 0;
}

}  // namespace vostra
