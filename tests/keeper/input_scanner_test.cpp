// Which client input counts as typing.
#include "keeper/input_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vostra {
namespace {

// Wraps the string's bytes as a span. The scanner's state outlives the call, so a test that reuses
// one scanner sees the effect of every earlier payload. The result is true when the payload counts
// as typing.
bool scan(InputScanner& scanner, const std::string& s) {
  return scanClientInput(scanner, {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

// Each case gets a fresh scanner and must leave it in ground state, so no whole reply or key
// leaves a sequence half open. Mixed payloads count as typing if any part does: in "\x1b[12;40Rq"
// the report is ignored but the trailing q is typing. For the SGR cases, 320 is 256 + 64, which
// reads as a wheel event once taken modulo 256.
TEST(InputScanner, JudgesWholePayloads) {
  struct Case {
    std::string name;
    std::string input;
    bool keystroke;
  };
  std::vector<Case> cases = {
      {"plain letter", "a", true},
      {"cursor position report", "\x1b[12;40R", false},
      {"device attributes", "\x1b[?64;1;2c", false},
      {"status report", "\x1b[0n", false},
      {"focus in and out", "\x1b[I\x1b[O", false},
      {"window report", "\x1b[8;24;80t", false},
      {"mode report", "\x1b[?2004;1$y", false},
      {"wheel down, SGR", "\x1b[<65;10;5M", false},
      {"wheel up release, SGR", "\x1b[<64;10;5m", false},
      {"left click, SGR", "\x1b[<0;10;5M", true},
      {"wheel bits of a saturated parameter", "\x1b[<99999;1;1M", true},
      {"parameter 320 is a wheel modulo 256", "\x1b[<320;1;1M", false},
      {"kitty flags report", "\x1b[?1u", false},
      {"kitty key", "\x1b[97;5u", true},
      {"application cursor key", "\x1bOA", true},
      {"alt key", "\x1bx", true},
      {"colour reply, ST", "\x1b]11;rgb:0000/0000/0000\x1b\\", false},
      {"colour reply, BEL", "\x1b]11;rgb:0000/0000/0000\x07", false},
      {"DCS reply", "\x1bP1$r0m\x1b\\", false},
      {"plain CSI key", "\x1b[A", true},
      {"M with another marker", "\x1b[>M", true},
      {"reply then typing", "\x1b[12;40Rq", true},
  };
  for (const Case& c : cases) {
    InputScanner scanner;
    EXPECT_EQ(scan(scanner, c.input), c.keystroke) << c.name;
    EXPECT_EQ(scanner.state, InputScanState::ground) << c.name;
  }
}

TEST(InputScanner, KeepsStateAcrossPayloads) {
  InputScanner scanner;
  // An OSC string split over three payloads counts as nothing until its terminator arrives. Only
  // then does "b" count as typing.
  EXPECT_FALSE(scan(scanner, "\x1b]11;rgb:00"));
  EXPECT_FALSE(scan(scanner, "00/0000/0000\x1b"));
  EXPECT_FALSE(scan(scanner, "\\"));
  EXPECT_TRUE(scan(scanner, "b"));

  // The three bytes after an X10 mouse report are coordinates, not keys.
  EXPECT_TRUE(scan(scanner, "\x1b[M"));
  // The three bytes after ESC [ M are taken as coordinates, and then the scanner is back in ground
  // state.
  EXPECT_FALSE(scan(scanner, " !\""));
  EXPECT_EQ(scanner.state, InputScanState::ground);

  // ESC ESC is Alt+Escape; the second ESC may start a sequence.
  EXPECT_TRUE(scan(scanner, "\x1b\x1b"));
  // The second ESC leaves the scanner waiting in escape state. So the following "[I" completes a
  // focus report and does not count as typing.
  EXPECT_EQ(scanner.state, InputScanState::escape);
  EXPECT_FALSE(scan(scanner, "[I"));

  // Neither half of a split SGR wheel report counts as typing.
  EXPECT_FALSE(scan(scanner, "\x1b[<65;10"));
  EXPECT_FALSE(scan(scanner, ";5M"));
}

TEST(InputScanner, GivesUpOverlongStrings) {
  InputScanner scanner;
  // 8192 bytes of OSC body still leave the scanner inside the string.
  EXPECT_FALSE(scan(scanner, "\x1b]" + std::string(8192, 'x')));
  EXPECT_EQ(scanner.state, InputScanState::osc);
  // The next byte ends the string; what follows is typing again.
  EXPECT_FALSE(scan(scanner, "x"));
  EXPECT_EQ(scanner.state, InputScanState::ground);
  EXPECT_TRUE(scan(scanner, "x"));

  InputScanner apc;
  // Unlike the OSC above, an overlong APC string counts as typing on this single call.
  EXPECT_TRUE(scan(apc, "\x1b_" + std::string(10000, 'y')));
}

}  // namespace
}  // namespace vostra
