// Kitty graphics in a real session: the daemon's emulator stores and places
// images (a placement moves the cursor), and answers nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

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

}  // namespace
}  // namespace vostra
