// OSC commands given to a real session. The daemon installs no host
// callback: clipboard, drag-and-drop, notification and program-status
// strings are parsed, bounded and dropped, so the session goes on serving and
// its screen is what it would be without them; the working directory they
// set comes back with a replay.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "harness.h"
#include "keeper/wire_protocol.h"
#include "tests/support/bytes.h"

namespace vostra {
namespace {

using test::PtyProcess;
using test::RawClient;

constexpr std::size_t kOscCaptureLimit = 8'388'608;
constexpr std::size_t kDragAndDropBound = 1'048'576;

// Strings of each number, from empty to past the parser's capture limit,
// with the bodies their commands accept.
std::string hostOnlyStrings() {
  const std::vector<std::size_t> small = {0, 1, 3, 2047, 2048, 2049, 4095, 4096, 4097, 65'536};
  std::string out;
  auto osc = [&](const std::string& head, std::size_t size, char fill) {
    out += "\x1b]" + head + std::string(size, fill) + "\x07";
  };
  for (std::size_t size : small) {
    osc("52;c;", size, 'Q');
    osc("52;c;?", 0, 'x');
    osc("5522;type=read;", size, 'Q');
    osc("5522;type=write:id=w\x07\x1b]5522;type=wdata:mime=dGV4dC9wbGFpbg==;", size, 'Q');
    osc("5522;type=wdata", 0, 'x');
    osc("72;t=a:m=1;", size, 'd');
    osc("72;t=q:i=1;", size, 'q');
    osc("99;e=1;", size, 'n');
    osc("7501;state=working:x=", size, 'w');
    osc("7501;?", 0, 'x');
  }
  for (std::size_t size : {kDragAndDropBound - 1, kDragAndDropBound, kDragAndDropBound + 1}) {
    osc("72;t=a;", size, 'd');
    osc("72;t=m;", size, 'm');
  }
  // Texts after the number's ';' of one byte below, at and past the limit.
  for (std::size_t text : {kOscCaptureLimit - 1, kOscCaptureLimit, kOscCaptureLimit + 1}) {
    osc("52;c;", text - 2, 'Q');
    osc("72;t=r:x=1;", text - 8, 'r');
  }
  return out;
}

std::string capturePane(const std::string& path) {
  test::RunResult capture = test::runVostra({"capture-pane", path});
  EXPECT_EQ(capture.status, 0) << capture.err;
  return capture.out;
}

bool screenShows(const std::string& path, const std::string& text) {
  return test::waitFor([&] { return capturePane(path).find(text) != std::string::npos; });
}

// The screen of a session whose command prints `file` (when given) between
// two lines and then echoes what it is sent. Nobody is attached while the
// file is printed, so no client has to keep up with it.
std::string screenAfter(const test::TempDir& dir, const std::string& file) {
  const std::string path = dir / "s";
  const std::string middle = file.empty() ? "" : "cat '" + file + "'; ";
  {
    PtyProcess client({path, "--", "sh", "-c",
                       "read x; stty -echo; printf 'before\\n'; read x; " + middle + "printf 'after\\n'; exec cat"});
    EXPECT_TRUE(test::startCommand(client));
    EXPECT_TRUE(client.waitForOutput("before"));
    client.signal(SIGUSR2);
    EXPECT_EQ(client.waitExit(), 0);
  }
  EXPECT_EQ(test::runVostra({"send-keys", path, "Enter"}).status, 0);
  EXPECT_TRUE(screenShows(path, "after"));
  EXPECT_EQ(test::runVostra({"send-keys", path, "typed", "Enter"}).status, 0);
  EXPECT_TRUE(screenShows(path, "typed"));
  const std::string screen = capturePane(path);
  test::endSessions(path);
  return screen;
}

TEST(OscEndToEnd, HostOnlyStringsLeaveTheSessionServingAndTheScreenAlone) {
  const std::string plain = [] {
    test::TempDir dir;
    return screenAfter(dir, "");
  }();
  ASSERT_NE(plain.find("before\nafter\ntyped\n"), std::string::npos) << plain;
  test::TempDir dir;
  const std::string file = dir / "osc.bin";
  std::ofstream(file, std::ios::binary) << hostOnlyStrings();
  EXPECT_EQ(screenAfter(dir, file), plain);
}

// A replay carries the working directory as OSC 7, whichever OSC set it.
TEST(OscEndToEnd, WorkingDirectoryComesBackWithTheReplay) {
  for (const char* command : {"\\033]9;9;/srv\\007", "\\033]1337;CurrentDir=/srv\\007"}) {
    SCOPED_TRACE(command);
    test::TempDir dir;
    const std::string path = dir / "s";
    {
      PtyProcess creator({path, "--", "sh", "-c",
                          std::string("read x; printf '") + command + "ready\\n'; exec cat"});
      ASSERT_TRUE(test::startCommand(creator));
      ASSERT_TRUE(creator.waitForOutput("ready"));
      creator.signal(SIGUSR2);
      ASSERT_EQ(creator.waitExit(), 0);
    }
    RawClient raw(path);
    raw.sendWindowSize(80, 24);
    raw.sendFrame(static_cast<std::uint8_t>(FrameType::attach),
                  std::string(1, static_cast<char>(ReplayMode::scrollback)));
    auto reset = raw.readFrame();
    ASSERT_TRUE(reset);
    auto replay = raw.readFrame();
    ASSERT_TRUE(replay);
    EXPECT_NE(replay->second.find("\x1b]7;/srv\x1b\\"), std::string::npos) << testing::escaped(replay->second);
    EXPECT_NE(replay->second.find("ready"), std::string::npos);
  }
}

}  // namespace
}  // namespace vostra
