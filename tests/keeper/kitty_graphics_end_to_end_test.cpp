// Kitty graphics in a real session: the daemon's emulator stores and places
// images (a placement moves the cursor), and answers nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "harness.h"
#include "tests/support/bytes.h"
#include "tests/support/graphics_terminal.h"

namespace vostra {
namespace {

TEST(KittyGraphicsSession, APlacementMovesTheCursorAndNothingIsAnswered) {
  test::TempDir dir;
  const std::string path = dir / "s";
  // The command shows an image, prints X after it, then asks a query whose
  // answer would come before the line typed next.
  const std::string script =
      "read x; stty -echo; "
      "printf '\\033_Ga=T,i=1,f=24,s=1,v=1,c=3,r=2;AAAA\\033\\\\X\\n'; "
      "printf '\\033_Ga=q,i=31,s=1,v=1,f=24;AAAA\\033\\\\'; "
      "read -r line; echo \"got[$line]\"; exec cat";
  test::PtyProcess client({path, "--", "sh", "-c", script}, 80, 24);
  ASSERT_TRUE(test::startCommand(client));
  ASSERT_TRUE(client.waitForOutput("X"));
  // Row 0 holds the echo of the line that started the command.
  test::RunResult r = test::runVostra({"capture-pane", path, "-S1", "-E2"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "\n   X\n");
  EXPECT_EQ(r.status, 0);
  client.write("done\r");
  EXPECT_TRUE(client.waitForOutput("got[done]"));
  client.write("\x04");
  EXPECT_EQ(client.waitExit(), 0);
}

// A session keeps at most 10,000,000 bytes of images per screen and takes
// them only inline: an image just under the limit is placed and moves the
// cursor, one just over it or read from a file is refused and leaves it.
TEST(KittyGraphicsSession, TheScreenLimitAndTheDirectMediumOnly) {
  test::TempDir dir;
  const std::string path = dir / "s";
  auto blank = [](std::uint32_t id, std::uint32_t side) {
    const std::string pixels(std::size_t{side} * side * 4, '\0');
    return testing::apc("Ga=T,q=2,c=2,r=1,f=32,o=z,i=" + std::to_string(id) + ",s=" + std::to_string(side) +
                        ",v=" + std::to_string(side) + ";" + testing::base64(testing::zlibCompress(pixels)));
  };
  std::ofstream(dir / "pixel", std::ios::binary) << "abc";
  std::ofstream(dir / "images", std::ios::binary)
      << blank(1, 1580) << "A#\n"  // 9,985,600 bytes
      << blank(2, 1600) << "B#\n"  // 10,240,000 bytes
      << testing::apc("Ga=T,q=2,c=2,r=1,t=f,f=24,s=1,v=1,i=3;" + testing::base64(dir / "pixel")) << "C#\n";
  test::PtyProcess client({path, "--", "sh", "-c", "read x; stty -echo; cat '" + (dir / "images") + "'; exec cat"},
                          80, 24);
  ASSERT_TRUE(test::startCommand(client));
  ASSERT_TRUE(client.waitForOutput("C#"));  // '#' is never in a payload
  test::RunResult r = test::runVostra({"capture-pane", path, "-S1", "-E3"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "  A#\nB#\nC#\n");
  client.write("\x04");
  EXPECT_EQ(client.waitExit(), 0);
}

}  // namespace
}  // namespace vostra
