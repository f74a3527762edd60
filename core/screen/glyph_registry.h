// Glyphs registered through the glyph protocol. The graphics handlers fill
// it; the Terminal empties it on destruction and full reset.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/base/allocator.h"

namespace vostra {

struct GlyphRegistry {
  struct Entry {
    std::vector<std::uint8_t> outline;
    std::vector<std::uint8_t> metadata;
  };

  std::vector<Entry> entries;
  std::unordered_map<std::uint32_t, std::uint32_t> index;  // code point -> entry

  bool empty() const { return entries.empty(); }
  // Frees every entry and leaves the registry empty and usable.
  void deinit(Allocator alloc);
};

}  // namespace vostra
