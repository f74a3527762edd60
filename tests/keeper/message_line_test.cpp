// Diagnostic lines: a line too long for its buffer gives way in the middle
// of its one shortenable piece instead of vanishing.
#include "keeper/message_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace vostra {
namespace {

TEST(MessageLine, ShortensItsPieceInTheMiddleToFit) {
  enum class Outcome { as_is, shortened, dropped };
  struct Case {
    const char* name;
    std::string before;
    std::string piece;
    std::string after;
    Outcome outcome;
    // Byte width of each character in the piece. The kept head and tail must be multiples of it,
    // so a cut never splits a character.
    std::size_t character_bytes = 1;
  };
  std::string accented;  // "é" is two bytes: a cut never splits it
  for (int i = 0; i < 700; ++i) accented += "\xc3\xa9";
  // Case "fits as it is": 5 + (kMessageBuffer - 12) + 4 bytes comes to kMessageBuffer - 3, so
  // nothing is cut. In the first shortened case, a 1200-byte piece must give up its middle.
  const std::vector<Case> cases = {
      {"fits as it is", "pre: ", std::string(kMessageBuffer - 12, 'p'), ": x\n", Outcome::as_is},
      {"piece longer than the line", "pre: ", std::string(600, 'h') + std::string(600, 't'), ": errno 36\n",
       Outcome::shortened},
      {"two-byte characters", "pre: ", accented, "\n", Outcome::shortened, 2},
      {"fixed text alone too long", std::string(kMessageBuffer, 'f'), "p", "", Outcome::dropped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageLine line;
    line.add(c.before).addShortenable(c.piece).add(c.after);
    const std::string got(line.view());
    EXPECT_EQ(line.fits(), c.outcome != Outcome::dropped);
    // A dropped line only needs fits() to be false; its contents are not checked.
    if (c.outcome == Outcome::dropped) continue;
    if (c.outcome == Outcome::as_is) {
      EXPECT_EQ(got, c.before + c.piece + c.after);
      continue;
    }
    // A shortened line is filled to within one byte of the buffer and keeps the fixed text before
    // and after whole.
    EXPECT_GE(got.size(), kMessageBuffer - 1);
    EXPECT_LE(got.size(), kMessageBuffer);
    ASSERT_TRUE(got.starts_with(c.before));
    ASSERT_TRUE(got.ends_with(c.after));
    // The part between the fixed texts must be a prefix of the piece, then "...", then a suffix of
    // it.
    const std::string kept = got.substr(c.before.size(), got.size() - c.before.size() - c.after.size());
    const std::size_t head = kept.find("...");
    ASSERT_NE(head, std::string::npos);
    const std::size_t tail = kept.size() - head - 3;
    EXPECT_TRUE(c.piece.starts_with(kept.substr(0, head)));
    EXPECT_TRUE(c.piece.ends_with(kept.substr(head + 3)));
    // The head and tail kept on either side of the dots differ by at most two bytes.
    EXPECT_LE(std::max(head, tail) - std::min(head, tail), 2u) << "the two ends are about even";
    EXPECT_EQ(head % c.character_bytes, 0u) << "whole characters";
    EXPECT_EQ(tail % c.character_bytes, 0u) << "whole characters";
  }
}

// After a cut the line is already full. The later ": errno 36\n" takes its room from the middle of
// the piece, not from its own end. The line stays at kMessageBuffer bytes, with only the three
// dots and an 'a' count within one of the 'z' count.
TEST(MessageLine, LaterTextTakesItsRoomFromTheCutPiece) {
  MessageLine line;
  line.add("x: ").addShortenable(std::string(800, 'a') + std::string(800, 'z'));
  EXPECT_EQ(line.view().size(), kMessageBuffer);
  line.add(": errno ").addDecimal(36).add("\n");
  const std::string got(line.view());
  EXPECT_EQ(got.size(), kMessageBuffer);
  EXPECT_TRUE(got.starts_with("x: aaa"));
  EXPECT_TRUE(got.ends_with("zzz: errno 36\n"));
  EXPECT_EQ(std::count(got.begin(), got.end(), '.'), 3);
  EXPECT_LE(std::abs(std::count(got.begin(), got.end(), 'a') - std::count(got.begin(), got.end(), 'z')), 1);
  // A line without a shortenable piece that does not fit is not written.
  MessageLine plain;
  plain.add(std::string(kMessageBuffer + 1, 'p'));
  EXPECT_FALSE(plain.fits());
}

}  // namespace
}  // namespace vostra
