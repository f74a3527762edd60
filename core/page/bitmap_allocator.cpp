#include "core/page/bitmap_allocator.h"

namespace vostra {

namespace {

constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};

std::uint64_t lowMask(std::size_t n) { return n >= 64 ? kAllOnes : (std::uint64_t{1} << n) - 1; }

}  // namespace

std::optional<std::size_t> findFreeRun(std::uint64_t* words, std::size_t count, std::size_t n) {
  if (n == 0) return std::nullopt;
  if (n <= 64) {
    for (std::size_t i = 0; i < count; ++i) {
      std::uint64_t free_bits = ~words[i];
      if (free_bits == 0) continue;
      // Bit k survives when bits k..k+n-1 are all free.
      std::uint64_t run = free_bits;
      for (std::size_t s = 1; s < n && run != 0; ++s) run &= free_bits >> s;
      if (run == 0) continue;
      unsigned k = static_cast<unsigned>(__builtin_ctzll(run));
      words[i] |= lowMask(n) << k;
      return i * 64 + k;
    }
    return std::nullopt;
  }
  // Longer runs start in the free top bits of a word and continue through
  // whole free words into the low bits of a last word.
  std::size_t i = 0;
  while (i < count) {
    std::uint64_t w = words[i];
    if (w >> 63) {
      ++i;
      continue;
    }
    std::size_t a = w == 0 ? 64 : static_cast<std::size_t>(__builtin_clzll(w));
    std::size_t rest = n - a;
    std::size_t whole = rest / 64;
    std::size_t tail = rest % 64;
    std::size_t needed_words = whole + (tail > 0 ? 1 : 0);
    if (i + needed_words >= count) return std::nullopt;
    std::size_t blocked = 0;
    for (std::size_t j = 1; j <= whole; ++j) {
      if (words[i + j] != 0) {
        blocked = i + j;
        break;
      }
    }
    if (blocked == 0 && tail > 0 && (words[i + whole + 1] & lowMask(tail)) != 0) blocked = i + whole + 1;
    if (blocked != 0) {
      i = blocked;
      continue;
    }
    std::size_t first_bit = 64 - a;
    words[i] |= a == 64 ? kAllOnes : (kAllOnes << first_bit);
    for (std::size_t j = 1; j <= whole; ++j) words[i + j] = kAllOnes;
    if (tail > 0) words[i + whole + 1] |= lowMask(tail);
    return i * 64 + first_bit;
  }
  return std::nullopt;
}

}  // namespace vostra
