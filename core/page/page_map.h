// Page-local open-addressing hash maps keyed by a cell's byte offset: the
// GraphemeMap (cell -> extra code points) and the HyperlinkMap (cell ->
// hyperlink id). Memory: a u32 entry count, one metadata byte per slot
// (0 free, 0x80 | fingerprint used), the keys, the values. Removal shifts
// entries back instead of leaving tombstones.
#pragma once

#include <cstdint>
#include <optional>

#include "core/base/error.h"
#include "core/page/hyperlink.h"
#include "core/page/page_slice.h"
#include "core/page/wyhash.h"

namespace vostra {

template <class Value>
struct PageMap {
  std::uint32_t metadata = 0;  // offsets from the start of the page memory
  std::uint32_t keys = 0;
  std::uint32_t values = 0;
  std::uint32_t capacity = 0;  // power of two, or 0

  static std::uint64_t hashKey(std::uint32_t key) { return wyhash::hash(&key, 4); }

  std::uint32_t count(const std::uint8_t* base) const {
    return *reinterpret_cast<const std::uint32_t*>(base + metadata - 4);
  }
  std::uint32_t& countRef(std::uint8_t* base) const { return *reinterpret_cast<std::uint32_t*>(base + metadata - 4); }
  std::uint8_t* metaAt(std::uint8_t* base) const { return base + metadata; }
  const std::uint8_t* metaAt(const std::uint8_t* base) const { return base + metadata; }
  std::uint32_t* keysAt(std::uint8_t* base) const { return reinterpret_cast<std::uint32_t*>(base + keys); }
  const std::uint32_t* keysAt(const std::uint8_t* base) const {
    return reinterpret_cast<const std::uint32_t*>(base + keys);
  }
  Value* valuesAt(std::uint8_t* base) const { return reinterpret_cast<Value*>(base + values); }
  const Value* valuesAt(const std::uint8_t* base) const { return reinterpret_cast<const Value*>(base + values); }

  // Slot of the key, or none. `always_found` drops the stops for callers
  // that know the key is present.
  std::optional<std::uint32_t> getEntry(const std::uint8_t* base, std::uint32_t key) const {
    if (capacity == 0 || count(base) == 0) return std::nullopt;
    std::uint64_t h = hashKey(key);
    std::uint8_t fingerprint = static_cast<std::uint8_t>(0x80 | (h >> 57));
    std::uint32_t mask = capacity - 1;
    std::uint32_t slot = static_cast<std::uint32_t>(h) & mask;
    const std::uint8_t* meta = metaAt(base);
    const std::uint32_t* k = keysAt(base);
    for (std::uint32_t i = 0; i < capacity; ++i, slot = (slot + 1) & mask) {
      if (meta[slot] == 0) return std::nullopt;
      if (meta[slot] == fingerprint && k[slot] == key) return slot;
    }
    return std::nullopt;
  }

  std::optional<Value> get(const std::uint8_t* base, std::uint32_t key) const {
    auto slot = getEntry(base, key);
    if (!slot) return std::nullopt;
    return valuesAt(base)[*slot];
  }

  bool full(const std::uint8_t* base) const { return count(base) >= capacity; }

  // getOrPut refuses new keys once this many entries are in use, so that
  // probe chains stay short.
  std::uint32_t loadLimit() const { return static_cast<std::uint32_t>(std::uint64_t{capacity} * 80 / 100); }
  bool takesNewKey(const std::uint8_t* base) const { return capacity != 0 && count(base) < loadLimit(); }

  // Adds an absent key; the caller checked that a slot is free.
  void put(std::uint8_t* base, std::uint32_t key, const Value& value) {
    std::uint64_t h = hashKey(key);
    std::uint32_t mask = capacity - 1;
    std::uint32_t slot = static_cast<std::uint32_t>(h) & mask;
    std::uint8_t* meta = metaAt(base);
    while (meta[slot] != 0) slot = (slot + 1) & mask;
    meta[slot] = static_cast<std::uint8_t>(0x80 | (h >> 57));
    keysAt(base)[slot] = key;
    valuesAt(base)[slot] = value;
    ++countRef(base);
  }

  struct GetOrPut {
    std::uint32_t slot;
    bool found_existing;
  };

  // The slot of the key, added when absent. Refuses new keys at the load
  // limit.
  Result<GetOrPut> getOrPut(std::uint8_t* base, std::uint32_t key) {
    if (capacity == 0) return fail(Error::OutOfMemory);
    if (!takesNewKey(base)) {
      if (capacity == 1) return fail(Error::OutOfMemory);
      auto slot = getEntry(base, key);
      if (!slot) return fail(Error::OutOfMemory);
      return GetOrPut{*slot, true};
    }
    std::uint64_t h = hashKey(key);
    std::uint8_t fingerprint = static_cast<std::uint8_t>(0x80 | (h >> 57));
    std::uint32_t mask = capacity - 1;
    std::uint32_t slot = static_cast<std::uint32_t>(h) & mask;
    std::uint8_t* meta = metaAt(base);
    std::uint32_t* k = keysAt(base);
    for (std::uint32_t i = 0; i < capacity; ++i, slot = (slot + 1) & mask) {
      if (meta[slot] == 0) break;
      if (meta[slot] == fingerprint && k[slot] == key) return GetOrPut{slot, true};
    }
    meta[slot] = fingerprint;
    k[slot] = key;
    ++countRef(base);
    return GetOrPut{slot, false};
  }

  // Removes the entry in `slot`, pulling later entries of its chains back.
  void remove(std::uint8_t* base, std::uint32_t slot) {
    std::uint8_t* meta = metaAt(base);
    std::uint32_t* k = keysAt(base);
    Value* v = valuesAt(base);
    std::uint32_t mask = capacity - 1;
    std::uint32_t hole = slot;
    std::uint32_t j = slot;
    for (std::uint32_t i = 1; i < capacity; ++i) {
      j = (j + 1) & mask;
      if (meta[j] == 0) break;
      std::uint32_t home = static_cast<std::uint32_t>(hashKey(k[j])) & mask;
      if (((hole - home) & mask) < ((j - home) & mask)) {
        meta[hole] = meta[j];
        k[hole] = k[j];
        v[hole] = v[j];
        hole = j;
      }
    }
    meta[hole] = 0;
    --countRef(base);
  }
};

// Extra code points of a cell: a slice of GraphemeAlloc chunks.
using GraphemeMap = PageMap<PageSlice>;
using HyperlinkMap = PageMap<HyperlinkId>;

}  // namespace vostra
