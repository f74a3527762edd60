// What counts as a colour change on the way to the user's terminal.
#include "keeper/colour_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vostra {
namespace {

// Setting a palette, foreground, background or cursor colour (OSC 4, 10, 11, 12 or 21 with a
// value) counts. Queries with "?", empty values, the 104/110/111 resets and other OSC numbers do
// not. A single set among queries counts.
TEST(ColourWatch, ChangesCountQueriesDoNot) {
  struct Case {
    std::string bytes;
    bool changed;
  };
  const std::vector<Case> cases = {
      {"plain text \x1b[31mred\x1b[0m", false},
      {"\x1b]4;1;rgb:12/34/56\x07", true},
      {"\x1b]4;1;rgb:12/34/56\x1b\\", true},
      {"\x1b]4;1;?\x07", false},
      {"\x1b]4;1;?;2;?\x1b\\", false},
      {"\x1b]4;1;?;2;#ff0000\x07", true},
      {"\x1b]10;?\x07\x1b]11;?\x07\x1b]12;?\x07", false},
      {"\x1b]11;rgb:00/00/80\x07", true},
      {"\x1b]10;?;#000000\x07", true},
      {"\x1b]12;\x07", false},
      {"\x1b]21;foreground=?;background=?\x1b\\", false},
      {"\x1b]21;foreground=red\x1b\\", true},
      {"\x1b]21;foreground=\x1b\\", false},
      {"\x1b]104\x07\x1b]110\x07\x1b]111\x07", false},
      {"\x1b]0;title with 4;1;rgb:1/2/3\x07", false},
      {"\x1b]7;file://host/tmp;x\x07", false},
      {"\x1b]41;1;rgb:1/2/3\x07", false},
      {"\x1b]8;;http://x/\x1b\\link\x1b]8;;\x1b\\", false},
      {"\x1b\x1b]4;1;red\x07", true},
      {"\x1b]4;1;?\x1b]4;2;blue\x07", true},
  };
  for (const Case& c : cases) {
    // Whole, and byte by byte.
    ColourWatch whole;
    whole.scan({reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()});
    EXPECT_EQ(whole.changed(), c.changed) << ::testing::PrintToString(c.bytes);
    ColourWatch split;
    // Feeding the same bytes one at a time must give the same answer, so a sequence split across
    // scan calls is still recognised.
    for (char byte : c.bytes) split.scan({reinterpret_cast<const std::uint8_t*>(&byte), 1});
    EXPECT_EQ(split.changed(), c.changed) << ::testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace vostra
