// Vector outlines registered for Private Use Area code points through the
// glyph protocol. The registry only stores and looks up; drawing them is a
// renderer's business. It lives in the Terminal, which empties it on full
// reset and frees it on destruction.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base/allocator.h"
#include "core/base/error.h"

namespace vostra {

struct GlyphPoint {
  std::int32_t x = 0;  // font units
  std::int32_t y = 0;
  bool on_curve = false;
};
static_assert(sizeof(GlyphPoint) == 12);

// One simple TrueType glyph: the index of each contour's last point, and the
// points. Both arrays belong to the outline.
struct GlyphOutline {
  std::uint16_t* end_points = nullptr;
  std::size_t end_points_len = 0;
  GlyphPoint* points = nullptr;
  std::size_t points_len = 0;
};

// Frees both arrays through the allocator that made them (or its parent).
void deinitGlyphOutline(GlyphOutline& outline, Allocator allocator);

// How a renderer fits the outline into its cells, as one-byte codes.
struct GlyphConstraint {
  std::uint8_t size_code = 0;              // height, advance 0; contain, cover 2; stretch 4
  std::uint8_t align_vertical_code = 3;    // start, baseline 1; end 2; center 3
  std::uint8_t align_horizontal_code = 3;  // start 1; end 2; center 3
  std::uint8_t fourth_code = 2;            // fixed; its meaning is the renderer's
  std::uint8_t reserved = 0;
};

struct GlyphEntry {
  GlyphOutline outline;
  double pad[4] = {};
  // Fixed members whose meaning belongs to a renderer.
  double fixed_scale[2] = {1.0, 1.0};
  std::uint64_t fixed_zero[4] = {};
  GlyphConstraint constraint;
  std::uint32_t upm = 1000;
  std::uint32_t aw = 1000;
  std::uint32_t lh = 1000;
  std::uint8_t width = 1;
};

// An insertion-ordered map from code point to entry, at most kMaxEntries
// long: slots linked oldest to newest, found through an open-addressed index.
// Everything is allocated through the allocator each call is given (the
// Terminal's), so the registry itself is a plain value.
class GlyphRegistry {
 public:
  static constexpr std::size_t kMaxEntries = 1024;

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const GlyphEntry* find(std::uint32_t codepoint) const;

  // Stores `entry` as the newest, taking over its outline. A code point
  // already present is replaced (its old outline freed); a new one beyond
  // kMaxEntries drops the oldest. OutOfMemory only for a new code point when
  // the registry cannot grow; the outline then stays with the caller.
  Status put(Allocator allocator, std::uint32_t codepoint, const GlyphEntry& entry);
  // Removes the code point's entry, freeing its outline; false when absent.
  bool remove(Allocator allocator, std::uint32_t codepoint);
  // The code points from oldest to newest, written to `out` (size() long).
  void codepoints(std::uint32_t* out) const;

  // Frees every entry, the slots and the index, and leaves the registry
  // empty and usable.
  void deinit(Allocator allocator);

 private:
  static constexpr std::uint16_t kNone = 0xFFFF;
  // Twice the entries, so that probes stay short.
  static constexpr std::size_t kIndexSize = 2 * kMaxEntries;

  struct Slot {
    GlyphEntry entry;
    std::uint32_t codepoint = 0;
    std::uint16_t older = kNone;
    std::uint16_t newer = kNone;  // also links the free slots
  };

  // The index position holding the code point, or of the empty position
  // where it would go.
  std::size_t probe(std::uint32_t codepoint) const;
  void eraseIndex(std::size_t position);
  void unlink(std::uint16_t slot);
  void linkNewest(std::uint16_t slot);
  void release(Allocator allocator, std::uint16_t slot);
  // A free slot, growing the slots (and making the index) when needed.
  Result<std::uint16_t> takeFreeSlot(Allocator allocator);

  Slot* slots_ = nullptr;
  std::size_t capacity_ = 0;
  // Slot number + 1 per position, 0 for an empty one; kIndexSize long.
  std::uint16_t* index_ = nullptr;
  std::size_t count_ = 0;
  std::uint16_t oldest_ = kNone;
  std::uint16_t newest_ = kNone;
  std::uint16_t free_ = kNone;
};

}  // namespace vostra
