#include <gtest/gtest.h>

#include <cstdint>

#include "core/screen/unicode/codepoint_props.h"

namespace vostra {
namespace {

TEST(CodepointProps, Widths) {
  struct Case {
    std::uint32_t cp;
    unsigned width;
  };
  const Case cases[] = {
      {0x0041, 1}, {0x0300, 0}, {0x200B, 0}, {0x00AD, 1}, {0x4E00, 2}, {0xFF01, 2}, {0x1F600, 2},
      {0x2764, 1}, {0x1F1E6, 2}, {0x1F1FF, 2}, {0x1F3FB, 2}, {0xE000, 1}, {0x0378, 1}, {0xE0001, 0},
      // Controls, surrogates, line and paragraph separators, enclosing marks.
      {0x0007, 0}, {0x009B, 0}, {0xD800, 0}, {0x2028, 0}, {0x2029, 0}, {0x20DD, 0},
      // Format characters are invisible, except those that show a glyph.
      {0x200E, 0}, {0x2060, 0}, {0xFEFF, 0}, {0xE007F, 0},
      {0x0600, 1}, {0x0605, 1}, {0x06DD, 1}, {0x070F, 1}, {0x0890, 1}, {0x08E2, 1}, {0x110BD, 1}, {0x110CD, 1},
      {0xFFF9, 1}, {0xFFFB, 1}, {0x13430, 1}, {0x1343F, 1},
      // Default-ignorable unassigned code points.
      {0x2065, 0}, {0xFFF0, 0}, {0xFFF8, 0}, {0xE0000, 0}, {0xE0FFF, 0}, {0xE01F0, 0},
      // Hangul fillers and the jamo that never stand alone.
      {0x115F, 0}, {0x3164, 0}, {0xFFA0, 0}, {0x1160, 0}, {0x11A7, 0}, {0x11A8, 0}, {0x11FF, 0},
      {0xD7B0, 0}, {0xD7C6, 0}, {0xD7CB, 0}, {0xD7FB, 0}, {0x16D63, 0}, {0x16D67, 0}, {0x16D6A, 0},
      {0x1100, 2}, {0xAC00, 2},
      // Reserved code points of the wide blocks are wide too.
      {0x2A6E0, 2}, {0x2FFFD, 2}, {0x3FFFD, 2},
      // Zero width wins over East Asian wide marks.
      {0x302A, 0}, {0x3099, 0},
      // Two-cell dashes.
      {0x2E3A, 2}, {0x2E3B, 2}, {0x2E39, 1},
      // Private use and noncharacters.
      {0xF0000, 1}, {0x10FFFD, 1}, {0xFFFF, 1},
      // Assigned in 17.0 (CJK Extension J, a Tangut component supplement).
      {0x323B0, 2}, {0x18D80, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(codepointProps(c.cp).width(), c.width) << std::hex << "U+" << c.cp;
}

TEST(CodepointProps, BreakClasses) {
  using C = GraphemeBreakClass;
  struct Case {
    std::uint32_t cp;
    GraphemeBreakClass cls;
  };
  const Case cases[] = {
      {0x0041, C::other},        {0x000D, C::other},        {0x000A, C::other},
      {0x0001, C::other},        {0x0600, C::prepend},      {0x0D4E, C::prepend},
      {0x11F02, C::prepend},     {0x1F1E6, C::regional_indicator},
      {0x0903, C::spacing_mark}, {0x1100, C::l},            {0xA97C, C::l},
      {0x1160, C::v},            {0x16D63, C::v},           {0x11A8, C::t},
      {0xAC00, C::lv},           {0xAC1C, C::lv},           {0xAC01, C::lvt},
      {0xD7A3, C::lvt},          {0x200D, C::zwj},          {0x200C, C::zwnj},
      {0x1F600, C::extended_pictographic},                  {0x2764, C::extended_pictographic},
      {0x1FFFD, C::extended_pictographic},  // reserved for future emoji
      {0x2701, C::other},        // no longer a pictograph in 17.0
      {0x261D, C::emoji_modifier_base},                     {0x1F468, C::emoji_modifier_base},
      {0x1F3FB, C::emoji_modifier},                         {0x1F3FF, C::emoji_modifier},
      {0x0301, C::extend},       {0xFE0F, C::extend},       {0xE0020, C::extend},
      {0x094D, C::indic_linker}, {0x1039, C::indic_linker}, {0x1B44, C::indic_linker},
      {0x11F42, C::indic_linker},                           {0x1CF5, C::linking_initial},
      {0x1CF6, C::linking_initial},                         {0x11A3A, C::linking_initial},
      {0x0915, C::indic_consonant},                         {0x1000, C::indic_consonant},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(codepointProps(c.cp).break_class(), c.cls) << std::hex << "U+" << c.cp;
  }
}

TEST(CodepointProps, Flags) {
  for (std::uint32_t cp : {0x0301u, 0x200Du, 0x0600u, 0x1F3FBu, 0x11A84u}) {
    EXPECT_TRUE(codepointProps(cp).zero_width_in_cluster()) << std::hex << "U+" << cp;
  }
  for (std::uint32_t cp : {0x0903u, 0x1F1E6u, 0x0041u, 0x4E00u}) {
    EXPECT_FALSE(codepointProps(cp).zero_width_in_cluster()) << std::hex << "U+" << cp;
  }
  for (std::uint32_t cp : {0x0023u, 0x002Au, 0x0030u, 0x0039u, 0x00A9u, 0x231Au, 0x2764u, 0x261Du, 0x1F170u}) {
    EXPECT_TRUE(codepointProps(cp).emoji_vs_base()) << std::hex << "U+" << cp;
  }
  for (std::uint32_t cp : {0x0041u, 0x0024u, 0x1F600u, 0x1F1E6u, 0x1F3FBu}) {
    EXPECT_FALSE(codepointProps(cp).emoji_vs_base()) << std::hex << "U+" << cp;
  }
}

// Over every code point: the flag follows width and class, and no record
// holds a width or class that cannot occur.
TEST(CodepointProps, EveryCodePointIsConsistent) {
  for (std::uint32_t cp = 0; cp < 0x110000; ++cp) {
    const CodepointProps p = codepointProps(cp);
    const GraphemeBreakClass cls = p.break_class();
    ASSERT_LE(p.width(), 2u) << std::hex << cp;
    ASSERT_LE(static_cast<unsigned>(cls), 17u) << std::hex << cp;
    const bool expected = p.width() == 0 || cls == GraphemeBreakClass::prepend ||
                          cls == GraphemeBreakClass::emoji_modifier;
    ASSERT_EQ(p.zero_width_in_cluster(), expected) << std::hex << cp;
    ASSERT_EQ(p.bits >> 9, 0) << std::hex << cp;
  }
}

// Any 32-bit value is looked up inside the tables; beyond U+10FFFF it is one
// plain cell.
TEST(CodepointProps, ValuesBeyondUnicode) {
  for (std::uint32_t cp : {0x110000u, 0x1FFFFFu, 0x200000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(codepointProps(cp).width(), 1u) << std::hex << cp;
    EXPECT_EQ(codepointProps(cp).break_class(), GraphemeBreakClass::other) << std::hex << cp;
  }
}

}  // namespace
}  // namespace vostra
