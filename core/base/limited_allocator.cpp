/*
 * Wraps a parent allocator in a vtable whose context is the LimitedAllocator itself, so it must
 * outlive every Allocator that allocator() hands out.
 */
#include "core/base/limited_allocator.h"

namespace vostra {

namespace {

LimitedAllocator& self(void* context) { return *static_cast<LimitedAllocator*>(context); }

// Checks only the size of this one request (the new size when growing); a refusal sets exceeded,
// and nothing here clears it.
bool refuses(LimitedAllocator& limited, std::size_t len) {
  if (len <= limited.limit) return false;
  limited.exceeded = true;
  return true;
}

void* limitedAlloc(void* context, std::size_t len, std::size_t alignment) {
  if (refuses(self(context), len)) return nullptr;
  return self(context).parent.alloc(len, alignment);
}

bool limitedResize(void* context, void* memory, std::size_t old_len, std::size_t new_len) {
  if (refuses(self(context), new_len)) return false;
  return self(context).parent.resize(memory, old_len, new_len);
}

void* limitedRemap(void* context, void* memory, std::size_t old_len, std::size_t new_len, std::size_t alignment) {
  if (refuses(self(context), new_len)) return nullptr;
  return self(context).parent.remap(memory, old_len, new_len, alignment);
}

// Frees always reach the parent, since they ask for nothing more.
void limitedFree(void* context, void* memory, std::size_t len) { self(context).parent.free(memory, len); }

constexpr AllocatorVTable kLimitedVTable{limitedAlloc, limitedResize, limitedRemap, limitedFree};

}  // namespace

Allocator LimitedAllocator::allocator() { return Allocator{this, &kLimitedVTable}; }

}  // namespace vostra
