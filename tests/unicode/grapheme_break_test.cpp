#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/screen/unicode/grapheme_break.h"

namespace vostra {
namespace {

// Cases are written as in the published test file: "÷ 0061 × 0301 ÷", where
// "÷" marks a boundary and "×" none.
std::vector<std::uint32_t> codepointsOf(std::string_view text) {
  std::vector<std::uint32_t> cps;
  std::istringstream in{std::string(text)};
  for (std::string token; in >> token;) {
    if (token != "÷" && token != "×") cps.push_back(static_cast<std::uint32_t>(std::stoul(token, nullptr, 16)));
  }
  return cps;
}

// Segments the code points with graphemeBreak, carrying the state from pair
// to pair, and writes the result in the same notation.
std::string segment(const std::vector<std::uint32_t>& cps) {
  std::ostringstream out;
  GraphemeBreakState state = GraphemeBreakState::none;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    if (i == 0) {
      out << "÷ ";
    } else {
      out << (graphemeBreak(cps[i - 1], cps[i], state) ? "÷ " : "× ");
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", cps[i]);
    out << hex << ' ';
  }
  out << "÷";
  return out.str();
}

const char* const kPublishedCases[] = {
#include "tests/unicode/grapheme_break_test_cases.inc"
};

bool hasControl(const std::vector<std::uint32_t>& cps) {
  for (std::uint32_t cp : cps) {
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return true;
  }
  return false;
}

// Where our rules choose otherwise than the published ones, the answer we give.
struct Deviation {
  const char* published;
  const char* ours;
};
const Deviation kDeviations[] = {
    // An emoji modifier joins only an emoji modifier base.
    {"÷ 0061 × 1F3FF ÷ 1F476 ÷", "÷ 0061 ÷ 1F3FF ÷ 1F476 ÷"},
    {"÷ 0061 × 1F3FF ÷ 1F476 × 200D × 1F6D1 ÷", "÷ 0061 ÷ 1F3FF ÷ 1F476 × 200D × 1F6D1 ÷"},
    // An Indic linker before a consonant joins with no consonant before it.
    {"÷ 094D ÷ 0915 ÷", "÷ 094D × 0915 ÷"},
    {"÷ 094D × 0308 ÷ 0915 ÷", "÷ 094D × 0308 × 0915 ÷"},
    {"÷ 0061 × 094D ÷ 0924 ÷", "÷ 0061 × 094D × 0924 ÷"},
    {"÷ 003F × 094D ÷ 0924 ÷", "÷ 003F × 094D × 0924 ÷"},
};

// Every published case agrees with the table, except the cases with controls,
// CR or LF (they are plain `other` here and never reach printing) and the
// deviations listed above.
TEST(GraphemeBreak, PublishedConformanceCases) {
  std::set<std::string> deviationsSeen;
  int compared = 0;
  for (const char* text : kPublishedCases) {
    const std::vector<std::uint32_t> cps = codepointsOf(text);
    if (hasControl(cps)) continue;
    std::string expected = text;
    for (const Deviation& d : kDeviations) {
      if (expected == d.published) {
        expected = d.ours;
        deviationsSeen.insert(d.published);
      }
    }
    EXPECT_EQ(segment(cps), expected) << "published case: " << text;
    ++compared;
  }
  EXPECT_EQ(deviationsSeen.size(), std::size(kDeviations)) << "a listed deviation is no longer in the cases";
  EXPECT_EQ(compared, 834);  // of 1,093; a change means the case file or the filter changed
}

// The boundaries printing relies on, in the same notation.
TEST(GraphemeBreak, Clusters) {
  const char* const cases[] = {
      "÷ 0061 × 0301 ÷",                             // combining mark
      "÷ 0061 × 0903 ÷",                             // spacing mark
      "÷ 1F468 × 200D × 1F469 ÷",                    // ZWJ sequence
      "÷ 1F468 × 200D × 1F469 × 200D × 1F467 ÷",     // longer ZWJ sequence
      "÷ 1F468 × 1F3FB × 200D × 1F469 × 1F3FF ÷",    // with modifiers
      "÷ 2764 × FE0F × 200D × 1F525 ÷",              // pictograph, VS16, ZWJ
      "÷ 1F468 ÷ 1F469 ÷",                           // two pictographs
      "÷ 0061 × 200D ÷ 1F469 ÷",                     // ZWJ after a letter does not join a pictograph
      "÷ 1F1E6 × 1F1E7 ÷ 1F1E8 × 1F1E9 ÷",           // regional indicators pair up
      "÷ 1F1E6 × 1F1E7 ÷ 1F1E8 × 1F1E9 ÷ 1F1EA ÷",
      "÷ 0061 ÷ 1F1E6 × 1F1E7 ÷ 1F1E8 ÷",
      "÷ 1100 × 1161 × 11A8 ÷",                      // Hangul L V T
      "÷ AC00 × 11A8 ÷ 1100 × AC01 ÷",               // LV T, L LVT
      "÷ AC01 × 11A8 ÷ 1161 ÷",                      // LVT T, then V alone
      "÷ 0915 × 094D × 0937 ÷",                      // Devanagari conjunct
      "÷ 0915 × 093C × 094D × 0937 ÷",               // with a nukta before the virama
      "÷ 0915 × 094D × 200D × 0937 ÷",               // with ZWJ after the virama
      "÷ 0915 × 094D × 200C ÷ 0937 ÷",               // ZWNJ ends the conjunct
      "÷ 0915 ÷ 0937 ÷",
      "÷ 1000 × 1039 × 1001 ÷",                      // Myanmar conjunct
      "÷ 1780 × 17D2 × 1781 ÷",                      // Khmer conjunct
      "÷ 1CF5 × 0915 ÷",                             // a linking initial joins the consonant
      "÷ 11A3A × 200D × 11A0B ÷",                    // a linking initial through ZWJ
      "÷ 0061 ÷ 1CF5 ÷",
      "÷ 261D × 1F3FB ÷",                            // modifier after a modifier base
      "÷ 0061 ÷ 1F3FB ÷",                            // but not after a letter
      "÷ 1F600 ÷ 1F3FB ÷",                           // nor after another pictograph
      "÷ 0600 × 0661 ÷",                             // prepend joins what follows
      "÷ 0600 × 0041 × 0301 ÷",
      "÷ 0600 × 000A ÷",
      "÷ 0061 ÷ 0600 × 0062 ÷",
      "÷ 000D ÷ 000A ÷",                             // CR LF are plain characters here
  };
  for (const char* text : cases) EXPECT_EQ(segment(codepointsOf(text)), text);
}

// Table entries for pairs that join carry the state; boundaries reset it.
TEST(GraphemeBreak, StateAfterPairs) {
  struct Case {
    std::uint32_t left, right;
    GraphemeBreakState before, after;
    bool boundary;
  };
  using S = GraphemeBreakState;
  const Case cases[] = {
      {0x1F468, 0x200D, S::none, S::emoji, false},
      {0x1F468, 0x1F3FB, S::none, S::emoji, false},
      {0x0301, 0x200D, S::emoji, S::emoji, false},
      {0x094D, 0x0301, S::emoji, S::emoji_linker, false},
      {0x094D, 0x0301, S::none, S::linker, false},
      {0x0301, 0x200D, S::emoji_linker, S::emoji_linker, false},
      {0x200D, 0x0937, S::linker, S::none, false},
      {0x1F1E6, 0x1F1E7, S::none, S::regional_pair, false},
      {0x1F1E7, 0x1F1E8, S::regional_pair, S::none, true},
      {0x1F468, 0x1F469, S::emoji, S::none, true},
  };
  for (const Case& c : cases) {
    GraphemeBreakState state = c.before;
    EXPECT_EQ(graphemeBreak(c.left, c.right, state), c.boundary) << std::hex << c.left << ' ' << c.right;
    EXPECT_EQ(state, c.after) << std::hex << c.left << ' ' << c.right;
  }
}

}  // namespace
}  // namespace vostra
