/*
 * Provides two allocator tables: one over malloc, aligned_alloc, realloc and free, and one that
 * forwards to a backing allocator but fails chosen allocations so tests reach out-of-memory paths.
 * FailingAllocator::allocator() hands out the struct's own address as context, so the struct must
 * outlive every Allocator made from it.
 */
#include "core/base/allocator.h"

#include <cstdlib>
#include <cstring>

#include "platform/malloc_size.h"

namespace vostra {

namespace {

void* cAlloc(void*, std::size_t len, std::size_t alignment) {
  // A zero length becomes one byte, so a zero-length request never returns the null that malloc(0)
  // may give.
  if (len == 0) len = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(len);
  // aligned_alloc wants the size to be a multiple of the alignment: 100 bytes at 64 become 128.
  std::size_t rounded = (len + alignment - 1) / alignment * alignment;
  return std::aligned_alloc(alignment, rounded);
}

bool cResize(void*, void* memory, std::size_t old_len, std::size_t new_len) {
  // Shrinking keeps the same block and always succeeds; growing succeeds only when malloc's usable
  // size already covers new_len.
  if (new_len <= old_len) return true;
  return memory != nullptr && platformMallocSize(memory) >= new_len;
}

void* cRemap(void* context, void* memory, std::size_t old_len, std::size_t new_len,
             std::size_t alignment) {
  if (cResize(context, memory, old_len, new_len)) return memory;
  // For ordinary alignment realloc may move the block; on failure it returns nullptr and leaves
  // the old block in place.
  if (alignment <= alignof(std::max_align_t)) return std::realloc(memory, new_len == 0 ? 1 : new_len);
  void* moved = cAlloc(context, new_len, alignment);
  if (moved == nullptr) return nullptr;
  // Over-aligned blocks are copied by hand because realloc does not keep the larger alignment.
  std::memcpy(moved, memory, old_len < new_len ? old_len : new_len);
  std::free(memory);
  return moved;
}

void cFree(void*, void* memory, std::size_t) { std::free(memory); }

constexpr AllocatorVTable kCVTable{cAlloc, cResize, cRemap, cFree};

bool failingShouldFail(FailingAllocator* self) {
  std::size_t index = self->allocations++;
  // Every attempt is counted, failed ones too: with fail_at 2, calls 0 and 1 succeed and call 2
  // fails, as do all later ones unless fail_once is set.
  return self->fail_once ? index == self->fail_at : index >= self->fail_at;
}

void* failingAlloc(void* context, std::size_t len, std::size_t alignment) {
  auto* self = static_cast<FailingAllocator*>(context);
  if (failingShouldFail(self)) return nullptr;
  return self->backing.alloc(len, alignment);
}

// Resizes in place are never failed or counted.
bool failingResize(void* context, void* memory, std::size_t old_len, std::size_t new_len) {
  auto* self = static_cast<FailingAllocator*>(context);
  return self->backing.resize(memory, old_len, new_len);
}

void* failingRemap(void* context, void* memory, std::size_t old_len, std::size_t new_len,
                   std::size_t alignment) {
  auto* self = static_cast<FailingAllocator*>(context);
  // Only a growing remap counts as an allocation; a shrinking one always reaches the backing
  // allocator.
  if (new_len > old_len && failingShouldFail(self)) return nullptr;
  return self->backing.remap(memory, old_len, new_len, alignment);
}

void failingFree(void* context, void* memory, std::size_t len) {
  static_cast<FailingAllocator*>(context)->backing.free(memory, len);
}

constexpr AllocatorVTable kFailingVTable{failingAlloc, failingResize, failingRemap, failingFree};

}  // namespace

Allocator cAllocator() { return Allocator{nullptr, &kCVTable}; }

Allocator FailingAllocator::allocator() { return Allocator{this, &kFailingVTable}; }

}  // namespace vostra
