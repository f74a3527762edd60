/*
 * Backs page memory with tagged anonymous mappings and recycles equally sized items through free
 * arrays. taggedAlloc maps whole platform pages starting from a process-wide address hint, and
 * trims the head and tail when a larger alignment is asked for. Resize and remap only shrink in
 * place, and free unmaps the rounded length. ItemPool hands out the last given-back item first. It
 * allocates a new item only once its free array has a slot for every item created, so push never
 * needs memory.
 */
#include "core/page/page_pool.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/base/log.h"
#include "platform/page_memory.h"

namespace vostra {

namespace {

// Shared with every other user of tagged page memory in the process.
std::atomic<std::uintptr_t> g_next_address_hint{0};

constexpr std::size_t kUnit = kPlatformPageSize;

std::size_t roundUp(std::size_t n) { return (n + kUnit - 1) / kUnit * kUnit; }

// The tag travels in the context pointer, packed there by taggedPageAllocator. Example, with U as
// the platform page size: n = 3U+1 rounds to 4U. Alignment 4U gives extra 3U, which is more than
// the U-1 slack, so 7U is mapped. Up to 3U are then unmapped before the first 4U boundary, and the
// rest is unmapped past 4U bytes from there.
void* taggedAlloc(void* context, std::size_t n, std::size_t alignment) {
  int tag = static_cast<int>(reinterpret_cast<std::intptr_t>(context));
  if (n > SIZE_MAX - (kUnit + 2)) return nullptr;
  std::size_t aligned = roundUp(n);
  std::size_t extra = alignment > kUnit ? alignment - kUnit : 0;
  std::size_t map_len = aligned;
  if (extra > aligned - n) {
    if (n > SIZE_MAX - extra - kUnit) return nullptr;
    map_len = roundUp(n + extra);
  }
  std::uintptr_t hint = g_next_address_hint.load(std::memory_order_relaxed);
  void* mapped = platformMapPages(reinterpret_cast<void*>(hint), map_len, tag);
  if (mapped == nullptr) return nullptr;
  std::uintptr_t start = reinterpret_cast<std::uintptr_t>(mapped);
  std::uintptr_t result = start;
  if (alignment > kUnit) {
    if (start > UINTPTR_MAX - (alignment - 1)) {
      platformUnmapPages(mapped, map_len);
      return nullptr;
    }
    result = (start + alignment - 1) & ~(static_cast<std::uintptr_t>(alignment) - 1);
    if (result > start) platformUnmapPages(mapped, result - start);
  }
  std::uintptr_t end = start + map_len;
  if (end > result + aligned) platformUnmapPages(reinterpret_cast<void*>(result + aligned), end - (result + aligned));
  // Moves the hint to just past this block only if no other caller changed it since the load;
  // after a lost race the other caller's hint stays.
  g_next_address_hint.compare_exchange_strong(hint, result + aligned, std::memory_order_relaxed);
  return reinterpret_cast<void*>(result);
}

// Nothing ever grows: a longer rounded length fails, an equal one succeeds untouched, and a
// shorter one unmaps the tail pages so the block keeps its address.
bool taggedResize(void*, void* memory, std::size_t old_len, std::size_t new_len) {
  std::size_t old_rounded = roundUp(old_len);
  std::size_t new_rounded = roundUp(new_len);
  if (new_rounded == old_rounded) return true;
  if (new_rounded > old_rounded) return false;
  platformUnmapPages(static_cast<std::uint8_t*>(memory) + new_rounded, old_rounded - new_rounded);
  return true;
}

// The block never moves, so this returns the same pointer, or null when it would have to grow.
void* taggedRemap(void* context, void* memory, std::size_t old_len, std::size_t new_len, std::size_t) {
  return taggedResize(context, memory, old_len, new_len) ? memory : nullptr;
}

void taggedFree(void*, void* memory, std::size_t len) { platformUnmapPages(memory, roundUp(len)); }

constexpr AllocatorVTable kTaggedVTable{taggedAlloc, taggedResize, taggedRemap, taggedFree};

const char* madviseErrorName(int err) {
  switch (err) {
    case ENOMEM: return "OutOfMemory";
    case EACCES: return "AccessDenied";
    case EINVAL: return "InvalidSyscall";
    case EIO: return "WouldExceedMaximumResidentSetSize";
    case EAGAIN: return "SystemResources";
    case ENOSYS: return "MadviseUnavailable";
    case EPERM: return "PermissionDenied";
    default: return "Unexpected";
  }
}

}  // namespace

Allocator taggedPageAllocator() {
  return Allocator{reinterpret_cast<void*>(static_cast<std::intptr_t>(kTerminalPageTag)), &kTaggedVTable};
}

void pageMemoryReuse(void* block, std::size_t len) {
  int err = platformAdviseReuse(block, len);
  if (err != 0) VOSTRA_LOG_WARNING("terminal_mem", "madvise(FREE_REUSE) failed err=error.%s", madviseErrorName(err));
}

// When the free array is too short, it is replaced by one of exactly created + n slots that keeps
// the free items. If an item allocation fails partway, the items made so far stay in the free
// array and in created.
Status ItemPool::preheat(std::size_t n) {
  if (free_cap < created + n) {
    void** grown = static_cast<void**>(array_allocator.alloc(sizeof(void*) * (created + n), alignof(void*)));
    if (grown == nullptr) return fail(Error::OutOfMemory);
    if (free_items != nullptr) {
      std::memcpy(grown, free_items, sizeof(void*) * free_len);
      array_allocator.free(free_items, sizeof(void*) * free_cap);
    }
    free_items = grown;
    free_cap = created + n;
  }
  for (std::size_t i = 0; i < n; ++i) {
    void* item = item_allocator.alloc(item_size, item_align);
    if (item == nullptr) return fail(Error::OutOfMemory);
    ++created;
    push(item);
  }
  return {};
}

bool ItemPool::growFreeArray() {
  // m is created + 1, held at SIZE_MAX if that wraps, and the capacity grows to m + m/2 + 16, so
  // created 10 gives 32 slots. Remap is tried before falling back to a fresh array with the free
  // items copied in.
  std::size_t m = created + 1 == 0 ? SIZE_MAX : created + 1;
  std::size_t new_cap = m + m / 2 + 16;
  if (new_cap < m) new_cap = SIZE_MAX / sizeof(void*);
  std::size_t old_bytes = sizeof(void*) * free_cap;
  std::size_t new_bytes = sizeof(void*) * new_cap;
  if (free_items != nullptr) {
    if (void* moved = array_allocator.remap(free_items, old_bytes, new_bytes, alignof(void*))) {
      free_items = static_cast<void**>(moved);
      free_cap = new_cap;
      return true;
    }
  }
  void** grown = static_cast<void**>(array_allocator.alloc(new_bytes, alignof(void*)));
  if (grown == nullptr) return false;
  if (free_items != nullptr) {
    std::memcpy(grown, free_items, sizeof(void*) * free_len);
    array_allocator.free(free_items, old_bytes);
  }
  free_items = grown;
  free_cap = new_cap;
  return true;
}

Result<void*> ItemPool::create() {
  if (free_len > 0) return free_items[--free_len];
  // The free array must have a slot for every existing item before one more is made, so that a
  // later push of each item fits.
  if (free_cap <= created && !growFreeArray()) return fail(Error::OutOfMemory);
  void* item = item_allocator.alloc(item_size, item_align);
  if (item == nullptr) return fail(Error::OutOfMemory);
  ++created;
  return item;
}

// Items that are handed out are never touched, so created can stay above keep.
void ItemPool::trim(std::uint64_t keep) {
  while (created > keep && free_len > 0) destroyItem(free_items[--free_len]);
}

void ItemPool::deinit() {
  for (std::size_t i = 0; i < free_len; ++i) item_allocator.free(free_items[i], item_size);
  if (free_items != nullptr) array_allocator.free(free_items, sizeof(void*) * free_cap);
  free_items = nullptr;
  free_len = 0;
  free_cap = 0;
  created = 0;
}

}  // namespace vostra
