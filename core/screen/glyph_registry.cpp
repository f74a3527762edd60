/*
 * Stores at most kMaxEntries glyph entries keyed by codepoint. Entries live in a growable slot
 * array, and an open-addressed index maps each codepoint's position to its slot number plus one,
 * with 0 meaning empty. A doubly linked list through older/newer orders live slots from oldest_ to
 * newest_, while free slots form a chain from free_ through newer. put replaces an entry in place
 * and makes it newest, or takes a free slot, evicting the oldest at the limit. Outlines are owned
 * and freed on replace, remove and deinit.
 */
#include "core/screen/glyph_registry.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

namespace vostra {

namespace {

constexpr std::size_t kFirstCapacity = 16;
constexpr unsigned kIndexBits = 11;

// Fibonacci hashing onto the index's 2^kIndexBits positions.
std::size_t home(std::uint32_t codepoint) { return (codepoint * 0x9E3779B1u) >> (32 - kIndexBits); }

}  // namespace

void deinitGlyphOutline(GlyphOutline& outline, Allocator allocator) {
  allocator.freeArray(outline.end_points, outline.end_points_len);
  allocator.freeArray(outline.points, outline.points_len);
  outline = GlyphOutline{};
}

static_assert(std::size_t{1} << kIndexBits == 2 * GlyphRegistry::kMaxEntries);

std::size_t GlyphRegistry::probe(std::uint32_t codepoint) const {
  std::size_t position = home(codepoint);
  // count_ never exceeds kMaxEntries, which is half of 2^kIndexBits, so the run of occupied
  // positions ends at an empty one.
  while (index_[position] != 0 && slots_[index_[position] - 1].codepoint != codepoint) {
    position = (position + 1) % kIndexSize;
  }
  return position;
}

const GlyphEntry* GlyphRegistry::find(std::uint32_t codepoint) const {
  if (index_ == nullptr) return nullptr;
  const std::uint16_t at = index_[probe(codepoint)];
  return at == 0 ? nullptr : &slots_[at - 1].entry;
}

// Linear probing without tombstones: later members of the probe run move
// back into the gap unless their home lies after it.
void GlyphRegistry::eraseIndex(std::size_t position) {
  std::size_t gap = position;
  index_[gap] = 0;
  for (std::size_t next = (gap + 1) % kIndexSize; index_[next] != 0; next = (next + 1) % kIndexSize) {
    const std::size_t wanted = home(slots_[index_[next] - 1].codepoint);
    // An entry stays when its home lies cyclically in (gap, next]. Example: with gap 5 and next 7,
    // home 6 stays, while home 4 moves into 5 and 7 becomes the gap.
    const bool stays = gap <= next ? (gap < wanted && wanted <= next) : (gap < wanted || wanted <= next);
    if (stays) continue;
    index_[gap] = index_[next];
    index_[next] = 0;
    gap = next;
  }
}

void GlyphRegistry::unlink(std::uint16_t slot) {
  Slot& s = slots_[slot];
  (s.older != kNone ? slots_[s.older].newer : oldest_) = s.newer;
  (s.newer != kNone ? slots_[s.newer].older : newest_) = s.older;
  s.older = kNone;
  s.newer = kNone;
}

void GlyphRegistry::linkNewest(std::uint16_t slot) {
  Slot& s = slots_[slot];
  s.older = newest_;
  s.newer = kNone;
  (newest_ != kNone ? slots_[newest_].newer : oldest_) = slot;
  newest_ = slot;
}

void GlyphRegistry::release(Allocator allocator, std::uint16_t slot) {
  // The index entry is erased first, while the slot still holds the codepoint to probe for. The
  // freed slot is then pushed onto the free list through its newer field.
  eraseIndex(probe(slots_[slot].codepoint));
  unlink(slot);
  deinitGlyphOutline(slots_[slot].entry.outline, allocator);
  slots_[slot].newer = free_;
  free_ = slot;
  --count_;
}

Result<std::uint16_t> GlyphRegistry::takeFreeSlot(Allocator allocator) {
  static_assert(std::is_trivially_copyable_v<Slot>);
  if (index_ == nullptr) {
    index_ = allocator.allocArray<std::uint16_t>(kIndexSize);
    if (index_ == nullptr) return fail(Error::OutOfMemory);
    std::memset(index_, 0, kIndexSize * sizeof(std::uint16_t));
  }
  if (free_ == kNone) {
    // Capacity goes 16, then 32, doubling up to kMaxEntries; once there, no further slot can be
    // added.
    const std::size_t grown = std::min(kMaxEntries, std::max(kFirstCapacity, capacity_ * 2));
    if (grown == capacity_) return fail(Error::OutOfMemory);
    Slot* moved = allocator.allocArray<Slot>(grown);
    if (moved == nullptr) return fail(Error::OutOfMemory);
    if (capacity_ != 0) std::memcpy(static_cast<void*>(moved), slots_, capacity_ * sizeof(Slot));
    allocator.freeArray(slots_, capacity_);
    slots_ = moved;
    // The new slots join the free list, lowest first.
    for (std::size_t i = grown; i-- > capacity_;) {
      new (&slots_[i]) Slot{};
      slots_[i].newer = free_;
      free_ = static_cast<std::uint16_t>(i);
    }
    capacity_ = grown;
  }
  const std::uint16_t slot = free_;
  free_ = slots_[slot].newer;
  return slot;
}

Status GlyphRegistry::put(Allocator allocator, std::uint32_t codepoint, const GlyphEntry& entry) {
  if (index_ != nullptr) {
    if (const std::uint16_t at = index_[probe(codepoint)]; at != 0) {
      const std::uint16_t slot = at - 1;
      deinitGlyphOutline(slots_[slot].entry.outline, allocator);
      slots_[slot].entry = entry;
      unlink(slot);
      linkNewest(slot);
      return {};
    }
  }
  // At the limit the oldest entry is evicted to free a slot. Recency follows put only; find does
  // not move an entry.
  if (count_ == kMaxEntries) release(allocator, oldest_);
  auto slot = takeFreeSlot(allocator);
  if (!slot) return fail(slot.error());
  slots_[*slot].entry = entry;
  slots_[*slot].codepoint = codepoint;
  // The codepoint is absent here, so probe returns an empty position.
  index_[probe(codepoint)] = static_cast<std::uint16_t>(*slot + 1);
  linkNewest(*slot);
  ++count_;
  return {};
}

bool GlyphRegistry::remove(Allocator allocator, std::uint32_t codepoint) {
  if (index_ == nullptr) return false;
  const std::uint16_t at = index_[probe(codepoint)];
  if (at == 0) return false;
  release(allocator, static_cast<std::uint16_t>(at - 1));
  return true;
}

void GlyphRegistry::codepoints(std::uint32_t* out) const {
  // out needs room for count_ codepoints, written oldest first.
  for (std::uint16_t slot = oldest_; slot != kNone; slot = slots_[slot].newer) *out++ = slots_[slot].codepoint;
}

void GlyphRegistry::deinit(Allocator allocator) {
  // Only listed slots can hold outlines, since a released slot's outline was already reset.
  for (std::uint16_t slot = oldest_; slot != kNone; slot = slots_[slot].newer) {
    deinitGlyphOutline(slots_[slot].entry.outline, allocator);
  }
  allocator.freeArray(slots_, capacity_);
  allocator.freeArray(index_, kIndexSize);
  *this = GlyphRegistry{};
}

}  // namespace vostra
