// The grapheme cluster boundary test between two neighbouring code points.
#pragma once

#include <array>
#include <cstdint>

#include "core/screen/unicode/codepoint_props.h"

namespace vostra {

// Carried from pair to pair within one cluster (3 bits; 5 to 7 never occur).
enum class GraphemeBreakState : std::uint8_t {
  none = 0,
  linker = 1,         // an Indic linker sequence is open
  emoji = 2,          // an extended pictographic followed by extenders is open
  emoji_linker = 3,   // both
  regional_pair = 4,  // the last two regional indicators formed a pair
};

namespace unicode_tables {
// Indexed by right class * 256 + left class * 8 + state. Bit 0 is 1 for a
// boundary; bits 1-3 are the state after the pair.
extern const std::array<std::uint8_t, 8192> graphemeBreakTable;
}  // namespace unicode_tables

// True when a cluster boundary lies between cp1 (left) and cp2 (right).
// Start with state none and feed a cluster's code points pairwise in order;
// a single pair is tested from none too. No branches on the rules: two
// lookups and one byte load.
inline bool graphemeBreak(std::uint32_t cp1, std::uint32_t cp2, GraphemeBreakState& state) {
  const unsigned left = static_cast<unsigned>(codepointProps(cp1).break_class());
  const unsigned right = static_cast<unsigned>(codepointProps(cp2).break_class());
  const std::uint8_t entry =
      unicode_tables::graphemeBreakTable[right * 256 + left * 8 + (static_cast<unsigned>(state) & 7u)];
  state = static_cast<GraphemeBreakState>(entry >> 1);
  return entry & 1u;
}

}  // namespace vostra
