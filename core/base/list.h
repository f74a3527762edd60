// A growable array of plain records on an explicit allocator: the caller
// passes the allocator to every call that may allocate or free, so the list
// itself is three words and can live inside records that are zeroed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

#include "core/base/allocator.h"
#include "core/base/error.h"

namespace vostra {

template <class T>
struct List {
  static_assert(std::is_trivially_copyable_v<T>, "List moves its items with memcpy");

  T* items = nullptr;
  std::size_t len = 0;
  std::size_t capacity = 0;

  std::span<T> view() const { return {items, len}; }
  T& operator[](std::size_t index) const { return items[index]; }
  bool empty() const { return len == 0; }

  // Room for `needed` items; OutOfMemory leaves the list as it was. The
  // capacity doubles, but not past `max` items unless `needed` is more.
  Status ensureCapacity(const Allocator& allocator, std::size_t needed, std::size_t max = SIZE_MAX) {
    if (needed <= capacity) return {};
    const std::size_t grown = std::max(needed, std::min(max, std::max<std::size_t>(capacity * 2, 8)));
    if (grown > SIZE_MAX / sizeof(T)) return fail(Error::OutOfMemory);
    void* memory = items == nullptr ? allocator.alloc(grown * sizeof(T), alignof(T))
                                    : allocator.remap(items, capacity * sizeof(T), grown * sizeof(T), alignof(T));
    if (memory == nullptr) return fail(Error::OutOfMemory);
    items = static_cast<T*>(memory);
    capacity = grown;
    return {};
  }

  Status append(const Allocator& allocator, const T& item) { return appendSlice(allocator, &item, 1); }

  // OutOfMemory when the list would hold more than `max` items.
  Status appendSlice(const Allocator& allocator, const T* data, std::size_t count, std::size_t max = SIZE_MAX) {
    if (count == 0) return {};
    if (count > max || len > max - count) return fail(Error::OutOfMemory);
    if (auto status = ensureCapacity(allocator, len + count, max); !status) return status;
    std::memcpy(static_cast<void*>(items + len), data, count * sizeof(T));
    len += count;
    return {};
  }

  // Keeps the order of the items after it.
  void orderedRemove(std::size_t index) {
    std::memmove(static_cast<void*>(items + index), items + index + 1, (len - index - 1) * sizeof(T));
    --len;
  }

  void clear() { len = 0; }

  // Frees the storage; the list is empty with no capacity afterwards.
  void deinit(const Allocator& allocator) {
    if (capacity != 0) allocator.free(items, capacity * sizeof(T));
    items = nullptr;
    len = 0;
    capacity = 0;
  }
};

using ByteList = List<std::uint8_t>;

inline std::string_view asText(const ByteList& bytes) {
  return {reinterpret_cast<const char*>(bytes.items), bytes.len};
}

}  // namespace vostra
