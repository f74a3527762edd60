// The grapheme break table, built at compile time from the rules below.
//
// These are the extended grapheme cluster rules of UAX #29 with three
// choices of our own: controls, CR and LF are plain `other` (they never reach
// printing); an emoji modifier joins only an emoji modifier base, not any
// character; and an Indic linker before a consonant always joins, with no
// need for a consonant before the linker.
#include "core/screen/unicode/grapheme_break.h"

#include <array>

namespace vostra {
namespace {

using C = GraphemeBreakClass;
using S = GraphemeBreakState;

struct Decision {
  bool boundary;
  S state;
};

constexpr Decision join(S state = S::none) { return {false, state}; }
constexpr Decision boundary() { return {true, S::none}; }

constexpr bool inEmoji(S s) { return s == S::emoji || s == S::emoji_linker; }
constexpr bool inLinker(S s) { return s == S::linker || s == S::emoji_linker; }

// The state after a pair that joins because the right side extends (zwj,
// zwnj, extend or an Indic linker).
constexpr S stateAfterExtender(C a, C b, S s) {
  const bool keepsLinker = b == C::zwj || b == C::extend;
  switch (a) {
    case C::extended_pictographic:
    case C::emoji_modifier_base:
      return S::emoji;
    case C::emoji_modifier:
    case C::zwnj:
      return inEmoji(s) ? S::emoji : S::none;
    case C::extend:
      if (s == S::emoji) return S::emoji;
      if (s == S::emoji_linker) return keepsLinker ? S::emoji_linker : S::emoji;
      if (s == S::linker && keepsLinker) return S::linker;
      return S::none;
    case C::indic_linker:
      if (keepsLinker) return inEmoji(s) ? S::emoji_linker : S::linker;
      return inEmoji(s) ? S::emoji : S::none;
    case C::linking_initial:
      return keepsLinker ? S::linker : S::none;
    case C::zwj:
      return inLinker(s) && keepsLinker ? S::linker : S::none;
    default:
      return S::none;
  }
}

// First match wins.
constexpr Decision decide(C a, C b, S s) {
  if (a == C::prepend) return join();
  if (b == C::spacing_mark) return join();
  if (b == C::extend || b == C::zwj || b == C::zwnj || b == C::indic_linker) {
    return join(stateAfterExtender(a, b, s));
  }
  if (a == C::zwj && (b == C::extended_pictographic || b == C::emoji_modifier_base) && inEmoji(s)) {
    return join();
  }
  if (a == C::regional_indicator && b == C::regional_indicator) {
    return s == S::regional_pair ? boundary() : join(S::regional_pair);
  }
  if (a == C::l && (b == C::l || b == C::v || b == C::lv || b == C::lvt)) return join();
  if ((a == C::lv || a == C::v) && (b == C::v || b == C::t)) return join();
  if ((a == C::lvt || a == C::t) && b == C::t) return join();
  if (a == C::emoji_modifier_base && b == C::emoji_modifier) return join(S::emoji);
  if (b == C::indic_consonant) {
    if (a == C::indic_linker || a == C::linking_initial) return join();
    if ((a == C::zwj || a == C::extend) && inLinker(s)) return join();
  }
  return boundary();
}

constexpr std::array<std::uint8_t, 8192> buildTable() {
  std::array<std::uint8_t, 8192> table{};
  for (unsigned right = 0; right < 32; ++right) {
    for (unsigned left = 0; left < 32; ++left) {
      for (unsigned state = 0; state < 8; ++state) {
        const Decision d = decide(static_cast<C>(left), static_cast<C>(right), static_cast<S>(state));
        table[right * 256 + left * 8 + state] =
            static_cast<std::uint8_t>((static_cast<unsigned>(d.state) << 1) | (d.boundary ? 1u : 0u));
      }
    }
  }
  return table;
}

}  // namespace

namespace unicode_tables {
constinit const std::array<std::uint8_t, 8192> graphemeBreakTable = buildTable();
}  // namespace unicode_tables

}  // namespace vostra
