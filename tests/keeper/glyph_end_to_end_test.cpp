// Glyph registrations given to a real session. The daemon installs no write
// callback, so it keeps what the command registers and answers nothing: the
// session goes on serving, and its screen is what it would be without them.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace vostra {
namespace {

using test::PtyProcess;

// 1,100 registrations (past the registry's bound), then a support request, a
// query, a malformed clear and a refused registration: each would put a reply
// on the screen through `cat` if one were written to the pseudo-terminal.
const std::string kGlyphCommands =
    R"(i=0; while [ $i -lt 1100 ]; do )"
    R"(printf '\033_25a1;r;cp=%x;fmt=glyf;AAEAAAAAAGQAZAACAAABAQEAAABkAAAAAAAAAGQ=\033\\' $((0xe000 + i)); )"
    R"(i=$((i + 1)); done; )"
    R"(printf '\033_25a1;s\033\\\033_25a1;q;cp=e000\033\\\033_25a1;c;cp=zz\033\\)"
    R"(\033_25a1;r;cp=41;fmt=glyf;//8AAAAAAAAAAA==\033\\'; )";

// The screen of a session whose command prints `middle` between two lines
// and then echoes what it is sent.
std::string screenAfter(const std::string& middle) {
  test::TempDir dir;
  const std::string path = dir / "s";
  PtyProcess client({path, "--", "sh", "-c",
                     "read x; stty -echo; printf 'before\\n'; " + middle + "printf 'after\\n'; exec cat"});
  EXPECT_TRUE(test::startCommand(client));
  EXPECT_TRUE(client.waitForOutput("after"));
  EXPECT_EQ(test::runVostra({"send-keys", path, "typed", "Enter"}).status, 0);
  EXPECT_TRUE(client.waitForOutput("typed"));
  test::RunResult capture = test::runVostra({"capture-pane", path});
  EXPECT_EQ(capture.status, 0) << capture.err;
  return capture.out;
}

TEST(GlyphEndToEnd, RegistrationsAreKeptWithoutReplies) {
  const std::string plain = screenAfter("");
  ASSERT_NE(plain.find("before\nafter\ntyped\n"), std::string::npos) << plain;
  EXPECT_EQ(screenAfter(kGlyphCommands), plain);
}

}  // namespace
}  // namespace vostra
