/*
 * Checks the mapping from mode numbers to Mode values and the 64-bit words that ModeState keeps.
 * modeFromInt looks a number up for either ANSI or DEC private modes. kModeTable's index is each
 * mode's bit, and set, save and get change or read one bit of values or saved.
 */
#include "core/screen/modes.h"

#include <gtest/gtest.h>

namespace vostra {
namespace {

// The same number names different modes or none depending on the ansi flag, as 2, 12 and 20 show.
// Numbers not in the table give nullopt.
TEST(Modes, FromIntTellsKindsApart) {
  struct Case {
    std::uint16_t number;
    bool ansi;
    std::optional<Mode> expected;
  };
  const Case cases[] = {
      {2, false, std::nullopt},
      {2, true, Mode::keyboard_action},
      {12, true, Mode::send_receive},
      {12, false, Mode::cursor_blink},
      {5522, false, Mode::mode_5522},
      {1001, false, std::nullopt},
      {1, false, Mode::cursor_keys},
      {20, true, Mode::line_feed_new_line},
      {20, false, std::nullopt},
      {32768, false, std::nullopt},
      {0x8002, false, std::nullopt},
      {65535, true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(modeFromInt(c.number, c.ansi), c.expected) << c.number << " ansi=" << c.ansi;
  }
}

// Each table entry maps back to itself and sits at its own bit, and its default matches
// kDefaultModeWord.
TEST(Modes, EveryTableEntryRoundTripsAndSitsAtItsBit) {
  for (std::size_t bit = 0; bit < kModeCount; ++bit) {
    const ModeInfo& info = kModeTable[bit];
    EXPECT_EQ(modeFromInt(info.number, info.ansi), info.mode);
    EXPECT_EQ(modeBit(info.mode), bit);
    EXPECT_EQ(ModeState::get(kDefaultModeWord, info.mode), info.default_on) << info.number;
  }
  EXPECT_EQ(modeBit(Mode::mode_5522), 42u);
  EXPECT_EQ(modeBit(Mode::autowrap), 9u);
}

// Setting bit 42 alone must leave every bit outside kModeWordMask clear.
TEST(Modes, SetAndSaveTouchOnlyTheirBit) {
  ModeState modes;
  modes.values = 0;
  modes.set(Mode::mode_5522, true);
  EXPECT_EQ(modes.values, std::uint64_t{1} << 42);
  EXPECT_EQ(modes.values & ~kModeWordMask, 0u);

  // XTSAVE autowrap, reset it, XTRESTORE: it is set again.
  modes.values = kDefaultModeWord;
  // save copies only autowrap's bit into saved, and the restore step reads it back from saved by
  // hand.
  modes.saved = 0;
  modes.save(Mode::autowrap);
  EXPECT_EQ(modes.saved, modeMask(Mode::autowrap));
  modes.set(Mode::autowrap, false);
  modes.set(Mode::autowrap, ModeState::get(modes.saved, Mode::autowrap));
  EXPECT_TRUE(modes.get(Mode::autowrap));
}

}  // namespace
}  // namespace vostra
