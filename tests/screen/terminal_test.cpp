/*
 * Checks a Terminal right after init: its mode words, scrolling region, flags, screens, scrollback
 * limit, tab stops, colors and mouse shape. Also checks how TerminalOptions change these, and the
 * exact bit layout of TerminalFlags read as one 32-bit word.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "terminal_fixture.h"

namespace vostra {
namespace {

using testing::TerminalFixture;

TEST(Terminal, InitialState) {
  TerminalFixture f(80, 24);
  const Terminal& t = f.t;
  // Blinking is on in the live modes by default, but saved and defaults hold only
  // kDefaultModeWord.
  EXPECT_EQ(t.modes.values, kDefaultModeWord | modeMask(Mode::cursor_blink));
  EXPECT_EQ(t.modes.saved, kDefaultModeWord);
  EXPECT_EQ(t.modes.defaults, kDefaultModeWord);
  // The region spans all 24 rows (0 to 23) and all 80 columns (0 to 79).
  EXPECT_EQ(t.scrolling_region, (ScrollingRegion{0, 23, 0, 79}));
  EXPECT_TRUE(t.flags.report_999);
  EXPECT_TRUE(t.flags.grow_from_history);
  EXPECT_EQ(t.present, 1);
  EXPECT_EQ(t.alternate, nullptr);
  EXPECT_FALSE(t.primary->no_scrollback);
  EXPECT_EQ(t.primary->pages.limits.min_max_bytes, 819200u);
  EXPECT_TRUE(t.tabstops.get(8));
  EXPECT_FALSE(t.tabstops.get(79));
  EXPECT_EQ(t.colors.palette[1], (RGB{0xcc, 0x66, 0x66}));
  EXPECT_EQ(t.mouse_shape, kMouseShapeText);
  f.expectValid();
}

TEST(Terminal, FlagWordBitPositions) {
  TerminalFlags flags;
  flags.checksum_flags = 0x15;
  flags.report_999 = 1;
  flags.grow_from_history = 1;
  flags.mouse_event = static_cast<std::uint32_t>(MouseEvent::any);
  flags.mouse_format = static_cast<std::uint32_t>(MouseFormat::sgr);
  flags.modify_other_keys_2 = 1;
  flags.prompt_redraw = static_cast<std::uint32_t>(PromptRedraw::last_line);
  std::uint32_t word;
  std::memcpy(&word, &flags, sizeof(word));
  // Copying the bitfield struct into a word pins each field's position: the checksum sits at bit
  // 11, and bits 17 and 18 hold the two one-bit flags set to 1; the lower bits come from the enum
  // values set above.
  EXPECT_EQ(word, (1u << 18) | (1u << 17) | (0x15u << 11) | (2u << 6) | (4u << 3) | (1u << 2) | 2u);
}

TEST(Terminal, OptionsShapeModesAndScrollback) {
  TerminalOptions options;
  // Modes 0 with blinking off leaves every live mode off and defaults 0, yet saved still starts at
  // kDefaultModeWord.
  options.modes = 0;
  options.cursor_blink = false;
  options.max_scrollback_bytes = 0;
  options.cols = 600;
  options.rows = 5;
  auto t = Terminal::init(options);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->modes.values, 0u);
  EXPECT_EQ(t->modes.saved, kDefaultModeWord);
  EXPECT_EQ(t->modes.defaults, 0u);
  EXPECT_TRUE(t->primary->no_scrollback);
  EXPECT_EQ(t->tabstops.heap_len, 11u);
  EXPECT_TRUE(t->tabstops.get(592));
  t->deinit();

  // A terminal with zero rows is refused with InvalidValue.
  options.rows = 0;
  auto empty = Terminal::init(options);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), Error::InvalidValue);
  options.rows = 5;

  options.modes = kDefaultModeWord;
  // With cursor_blink back to nullopt, blinking is on again, as in InitialState, without being
  // added to defaults.
  options.cursor_blink.reset();
  t = Terminal::init(options);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->mode(Mode::cursor_blink));
  EXPECT_EQ(t->modes.defaults, kDefaultModeWord);
  t->deinit();
}

}  // namespace
}  // namespace vostra
