/*
 * Builds the mode table from the mode list and turns a mode number and kind into its tag. A sorted
 * copy of every tag, made at compile time, lets a lookup use binary search.
 */
#include "core/screen/modes.h"

#include <algorithm>
#include <array>

namespace vostra {

const ModeInfo kModeTable[kModeCount] = {
#define VOSTRA_MODE_INFO(name, number, ansi, on) {Mode::name, number, ansi, on},
    VOSTRA_MODES(VOSTRA_MODE_INFO)
#undef VOSTRA_MODE_INFO
};

namespace {

constexpr std::array<std::uint16_t, kModeCount> sortedTags() {
  std::array<std::uint16_t, kModeCount> tags{};
  std::size_t i = 0;
#define VOSTRA_MODE_TAG(name, number, ansi, on) tags[i++] = static_cast<std::uint16_t>(Mode::name);
  VOSTRA_MODES(VOSTRA_MODE_TAG)
#undef VOSTRA_MODE_TAG
  std::sort(tags.begin(), tags.end());
  return tags;
}

constexpr std::array<std::uint16_t, kModeCount> kSortedTags = sortedTags();

constexpr std::uint64_t defaultWord() {
  std::uint64_t word = 0;
#define VOSTRA_MODE_DEFAULT(name, number, ansi, on) \
  if (on) word |= modeMask(Mode::name);
  VOSTRA_MODES(VOSTRA_MODE_DEFAULT)
#undef VOSTRA_MODE_DEFAULT
  return word;
}
// Changing a default in the mode list fails the build until kDefaultModeWord agrees.
static_assert(defaultWord() == kDefaultModeWord);

}  // namespace

std::optional<Mode> modeFromInt(std::uint16_t number, bool ansi) {
  // Bit 15 is the ANSI marker, so a number that already has it is refused. An ANSI number gets it
  // added: ANSI 4 gives tag 0x8004 (insert), and DEC 4 stays 4 (smooth_scroll).
  if ((number & 0x8000) != 0) return std::nullopt;
  const std::uint16_t tag = ansi ? static_cast<std::uint16_t>(number + 0x8000) : number;
  const auto* found = std::lower_bound(kSortedTags.begin(), kSortedTags.end(), tag);
  if (found == kSortedTags.end() || *found != tag) return std::nullopt;
  return static_cast<Mode>(tag);
}

}  // namespace vostra
