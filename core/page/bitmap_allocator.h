// A bitmap allocator of fixed-size chunks inside page memory: the bitmap
// words (one bit per chunk, set = in use) followed by the chunks. Runs of up
// to 64 chunks stay inside one word; longer runs start in the top bits of a
// word and continue through the following words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vostra {

// First chunk of n free chunks in `words`, marked in use; none when no run fits.
std::optional<std::size_t> findFreeRun(std::uint64_t* words, std::size_t count, std::size_t n);

template <std::uint32_t ChunkSize>
struct BitmapAllocator {
  static constexpr std::uint32_t kChunkSize = ChunkSize;

  std::uint64_t words = 0;  // number of bitmap words
  std::uint64_t hint = 0;   // first word that may have a free chunk
  std::uint32_t bitmap = 0;  // offsets from the start of the page memory
  std::uint32_t chunks = 0;

  // Region bytes for `bytes` of capacity: bitmap then chunks.
  static std::uint64_t chunkCount(std::uint64_t bytes) {
    std::uint64_t c = (bytes + ChunkSize - 1) / ChunkSize;
    return (c + 63) / 64 * 64;
  }
  static std::uint64_t regionSize(std::uint64_t bytes) {
    std::uint64_t n = chunkCount(bytes);
    return n / 8 + ChunkSize * n;
  }
  static BitmapAllocator init(std::uint32_t region_offset, std::uint64_t bytes) {
    BitmapAllocator a;
    a.words = chunkCount(bytes) / 64;
    a.bitmap = region_offset;
    a.chunks = static_cast<std::uint32_t>(region_offset + a.words * 8);
    return a;
  }

  static std::uint64_t chunksFor(std::uint64_t bytes) { return (bytes + ChunkSize - 1) / ChunkSize; }

  std::uint64_t* bitmapAt(std::uint8_t* base) const { return reinterpret_cast<std::uint64_t*>(base + bitmap); }
  const std::uint64_t* bitmapAt(const std::uint8_t* base) const {
    return reinterpret_cast<const std::uint64_t*>(base + bitmap);
  }

  // Offset of a run of n chunks (n >= 1), or none when no run is free.
  std::optional<std::uint32_t> alloc(std::uint8_t* base, std::size_t n) {
    std::uint64_t* map = bitmapAt(base);
    std::uint64_t start = hint < words ? hint : words;
    auto found = findFreeRun(map + start, static_cast<std::size_t>(words - start), n);
    if (!found) return std::nullopt;
    std::uint64_t h = start;
    while (h < words && map[h] == ~std::uint64_t{0}) ++h;
    hint = h;
    return static_cast<std::uint32_t>(chunks + (start * 64 + *found) * ChunkSize);
  }

  // Frees n chunks starting at `offset`.
  void free(std::uint8_t* base, std::uint32_t offset, std::size_t n) {
    if (n == 0) return;
    std::uint64_t* map = bitmapAt(base);
    std::uint64_t c = (offset - chunks) / ChunkSize;
    if (c / 64 < hint) hint = c / 64;
    std::uint64_t end = c + n;
    while (c < end) {
      std::uint64_t word = c / 64;
      std::uint64_t bit = c % 64;
      std::uint64_t take = 64 - bit;
      if (take > end - c) take = end - c;
      std::uint64_t mask = take == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << take) - 1) << bit;
      map[word] &= ~mask;
      c += take;
    }
  }

  // Whether a run of n chunks could be had now; nothing stays allocated.
  bool fits(std::uint8_t* base, std::size_t n) {
    std::uint64_t saved = hint;
    auto run = alloc(base, n);
    if (!run) return false;
    free(base, *run, n);
    hint = saved;
    return true;
  }

  std::uint64_t chunksInUse(const std::uint8_t* base) const {
    const std::uint64_t* map = bitmapAt(base);
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < words; ++i) total += static_cast<std::uint64_t>(__builtin_popcountll(map[i]));
    return total;
  }
};

// 16-byte chunks of four code points each.
using GraphemeAlloc = BitmapAllocator<16>;
// 32-byte chunks of hyperlink id and uri bytes.
using StringAlloc = BitmapAllocator<32>;

}  // namespace vostra
