// The allocator context handed down explicitly: a table of alloc, resize,
// remap and free over an opaque context. Screens and the Terminal use the C
// allocator; tests use FailingAllocator to reach error paths.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vostra {

struct AllocatorVTable {
  // Returns nullptr when out of memory.
  void* (*alloc)(void* context, std::size_t len, std::size_t alignment);
  // Grows or shrinks in place; false when it cannot.
  bool (*resize)(void* context, void* memory, std::size_t old_len, std::size_t new_len);
  // Like resize, but may move; nullptr when it can do neither.
  void* (*remap)(void* context, void* memory, std::size_t old_len, std::size_t new_len,
                 std::size_t alignment);
  void (*free)(void* context, void* memory, std::size_t len);
};

struct Allocator {
  void* context = nullptr;
  const AllocatorVTable* vtable = nullptr;

  void* alloc(std::size_t len, std::size_t alignment = alignof(std::max_align_t)) const {
    return vtable->alloc(context, len, alignment);
  }
  bool resize(void* memory, std::size_t old_len, std::size_t new_len) const {
    return vtable->resize(context, memory, old_len, new_len);
  }
  void* remap(void* memory, std::size_t old_len, std::size_t new_len,
              std::size_t alignment = alignof(std::max_align_t)) const {
    return vtable->remap(context, memory, old_len, new_len, alignment);
  }
  void free(void* memory, std::size_t len) const {
    if (memory != nullptr) vtable->free(context, memory, len);
  }

  template <class T>
  T* create() const {
    void* memory = alloc(sizeof(T), alignof(T));
    return memory == nullptr ? nullptr : new (memory) T{};
  }
  template <class T>
  void destroy(T* object) const {
    if (object == nullptr) return;
    object->~T();
    free(object, sizeof(T));
  }
  template <class T>
  T* allocArray(std::size_t count) const {
    if (count > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T*>(alloc(count * sizeof(T), alignof(T)));
  }
  template <class T>
  void freeArray(T* items, std::size_t count) const {
    free(items, count * sizeof(T));
  }
};

// malloc, realloc and free.
Allocator cAllocator();

// Wraps another allocator and fails every allocation from the `fail_at`-th on
// (counting from 0), or only that one when `fail_once` is set.
struct FailingAllocator {
  Allocator backing;
  std::size_t fail_at = SIZE_MAX;
  bool fail_once = false;
  std::size_t allocations = 0;

  Allocator allocator();
};

}  // namespace vostra

#include <new>
