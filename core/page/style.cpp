/*
 * Packs a style's colour tags, colour values and flags into two 64-bit words, XORs them and
 * scrambles the result by shift and multiply rounds.
 */
#include "core/page/style.h"

namespace vostra {

std::uint64_t Style::hash() const {
  // The 112-bit packed form (tags, values, flags) folded to 64 bits, then
  // the mx3 mix.
  std::uint64_t low = static_cast<std::uint64_t>(fg_color.tag) | (static_cast<std::uint64_t>(bg_color.tag) << 8) |
                      (static_cast<std::uint64_t>(underline_color.tag) << 16) |
                      (static_cast<std::uint64_t>(fg_color.value()) << 24) |
                      (static_cast<std::uint64_t>(bg_color.value()) << 48);
  // low holds bg's bits 0-15 at its top; bits 16-23 open high, before underline at bit 8 and flags
  // at bit 32.
  std::uint64_t high = (static_cast<std::uint64_t>(bg_color.value()) >> 16) |
                       (static_cast<std::uint64_t>(underline_color.value()) << 8) |
                       (static_cast<std::uint64_t>(flags) << 32);
  std::uint64_t h = low ^ high;
  constexpr std::uint64_t kMul = 0xbea225f9eb34556dull;
  h ^= h >> 32;
  h *= kMul;
  h ^= h >> 29;
  h *= kMul;
  h ^= h >> 32;
  h *= kMul;
  h ^= h >> 29;
  return h;
}

}  // namespace vostra
