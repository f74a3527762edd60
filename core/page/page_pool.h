// Pools of page blocks and page nodes. Standard pages all use 409,600-byte
// blocks of tagged mapped memory that are zeroed and recycled; the free
// arrays are reserved to the number of items created, so giving an item
// back never allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base/allocator.h"
#include "core/base/error.h"

namespace vostra {

// The VM tag under which terminal pages show in the system's memory tools.
inline constexpr int kTerminalPageTag = 240;

// An allocator over anonymous mappings with the terminal page tag. Lengths
// round up to 16 KiB; alignments above 16 KiB are honoured by trimming.
Allocator taggedPageAllocator();

// Tells the system a recycled block is in use again; logs a warning when
// the advice fails and lets the caller use the block anyway.
void pageMemoryReuse(void* block, std::size_t len);

// A pool of equally sized items from `item_allocator`, with a free array
// from `array_allocator`.
struct ItemPool {
  Allocator item_allocator;
  Allocator array_allocator;
  std::size_t item_size = 0;
  std::size_t item_align = 0;
  void** free_items = nullptr;
  std::size_t free_len = 0;
  std::size_t free_cap = 0;
  std::uint64_t created = 0;

  static ItemPool init(Allocator items, Allocator array, std::size_t size, std::size_t align) {
    ItemPool p;
    p.item_allocator = items;
    p.array_allocator = array;
    p.item_size = size;
    p.item_align = align;
    return p;
  }

  // Creates `n` items up front with a free array of exactly that capacity.
  Status preheat(std::size_t n);
  // A free item, or a new one. OutOfMemory when neither can be had.
  Result<void*> create();
  // Gives an item back; never allocates.
  void push(void* item) { free_items[free_len++] = item; }
  // Frees an item that leaves the pool for good.
  void destroyItem(void* item) {
    item_allocator.free(item, item_size);
    --created;
  }
  // Frees free items while more than `keep` items exist.
  void trim(std::uint64_t keep);
  // Frees every free item and the free array.
  void deinit();

 private:
  bool growFreeArray();
};

// Blocks of 409,600 bytes, 16 KiB aligned, from tagged page memory.
using PagePool = ItemPool;
// PageNodes from the screen's allocator.
using NodePool = ItemPool;

}  // namespace vostra
