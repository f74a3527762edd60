// What a session survives: broken and stalled clients, slow readers during
// floods, descriptor exhaustion, signals to the daemon and the client.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "keeper/limits.h"

namespace vostra {
namespace {

using test::Millis;
using test::PtyProcess;
using test::RawClient;

// A session running `sh -c script` with one attach client on a pty.
struct LiveSession {
  explicit LiveSession(const std::string& script, const std::string& ready = "up")
      : path(dir / "s"), client({path, "--", "sh", "-c", "read x; " + script}) {
    EXPECT_TRUE(test::startCommand(client));
    EXPECT_TRUE(client.waitForOutput(ready));
    auto pid = test::daemonPid(path);
    EXPECT_TRUE(pid);
    daemon = pid.value_or(-1);
  }
  bool answers() {
    RawClient c(path);
    c.sendFrame(5, test::commandPayload({"ping"}));
    auto reply = c.readUntilReply();
    return reply && reply->second == "\x01unknown command 'ping'";
  }
  bool descriptorsBackTo(int baseline) {
    return test::waitFor([&] { return test::openDescriptorCount(daemon) == baseline; });
  }
  long cpuTicks() const {
    std::string stat = test::readProcFile("/proc/" + std::to_string(daemon) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) {
        stime = std::stol(field);
        break;
      }
    }
    return utime + stime;
  }

  test::TempDir dir;
  std::string path;
  PtyProcess client;
  pid_t daemon = -1;
};

TEST(Faults, BrokenAndStalledClients) {
  LiveSession s("echo up; exec cat");
  int baseline = test::openDescriptorCount(s.daemon);
  {
    RawClient killed(s.path);  // dies in the middle of a frame
    killed.sendBytes(test::frame(1, std::string(100, 'x')).substr(0, 40));
  }
  RawClient stalled(s.path);  // sends a partial header and waits forever
  stalled.sendBytes(std::string("\x01\x05", 2));
  EXPECT_TRUE(s.answers());
  s.client.write("alive\r");
  EXPECT_TRUE(s.client.waitForOutput("alive\r\n"));
  stalled.close();
  EXPECT_TRUE(s.descriptorsBackTo(baseline));
}

TEST(Faults, SlowReaderIsCutOffAndOthersGoOn) {
  // 40 MB of output once a line arrives.
  LiveSession s("echo up; read x; head -c 40000000 /dev/zero; echo; echo FLOOD-DONE; exec cat");
  int baseline = test::openDescriptorCount(s.daemon);
  s.client.signal(SIGSTOP);  // the pty client stops reading its socket
  RawClient reader(s.path);
  reader.sendWindowSize(80, 24);
  reader.sendFrame(3, std::string(1, '\0'));
  reader.sendFrame(1, "go\r");
  std::size_t received = 0;
  ASSERT_TRUE(reader.drainUntil("FLOOD-DONE", Millis(60000), received));
  EXPECT_GT(received, 40'000'000u);

  // The stopped client was cut off and says so once it runs again.
  s.client.signal(SIGCONT);
  EXPECT_TRUE(s.client.waitForOutput("[vostra: connection lost]\r\n", Millis(10000)));
  EXPECT_EQ(s.client.waitExit(), 1);

  reader.sendFrame(1, "ping\r");
  EXPECT_TRUE(reader.waitForData("ping\r\n"));
  EXPECT_TRUE(s.answers());
  reader.close();
  EXPECT_TRUE(s.descriptorsBackTo(baseline - 1)) << "the cut-off client's connection is gone too";
}

TEST(Faults, DescriptorExhaustionDoesNotSpin) {
  LiveSession s("echo up; exec cat");
  struct rlimit limit {32, 32};
  ASSERT_EQ(prlimit(s.daemon, RLIMIT_NOFILE, &limit, nullptr), 0);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 40; ++i) clients.push_back(std::make_unique<RawClient>(s.path));
  ASSERT_TRUE(test::waitFor([&] { return test::openDescriptorCount(s.daemon) >= 32; }));
  long before = s.cpuTicks();
  usleep(300'000);
  EXPECT_LE(s.cpuTicks() - before, 5) << "the daemon spins on accept";

  clients.clear();
  EXPECT_TRUE(s.answers());
  s.client.write("fine\r");
  EXPECT_TRUE(s.client.waitForOutput("fine\r\n"));
}

TEST(Faults, QueuedOutputIsDeliveredWhenTheCommandEnds) {
  LiveSession s("echo up; read x; head -c 3000000 /dev/zero | tr '\\0' x; echo; echo LAST-LINE");
  s.client.write("go\r");
  EXPECT_TRUE(s.client.waitForOutput("LAST-LINE\r\n", Millis(20000)));
  EXPECT_TRUE(s.client.waitForOutput("[vostra: session ended]\r\n"));
  EXPECT_EQ(s.client.waitExit(), 0);
  EXPECT_LT(s.client.output().find("LAST-LINE"), s.client.output().find("[vostra: session ended]"));
  EXPECT_NE(access(s.path.c_str(), F_OK), 0);
}

TEST(Faults, SigtermToTheDaemonEndsTheSession) {
  LiveSession s("echo up; exec cat");
  kill(s.daemon, SIGTERM);
  EXPECT_TRUE(s.client.waitForOutput("[vostra: session ended]\r\n"));
  EXPECT_EQ(s.client.waitExit(), 0);
  EXPECT_TRUE(test::waitFor([&] { return test::processGone(s.daemon); }));
  EXPECT_NE(access(s.path.c_str(), F_OK), 0);
}

TEST(Faults, SignalsToTheAttachClient) {
  struct Case {
    int signal_number;
    std::string banner;
  };
  std::vector<Case> cases = {
      {SIGTERM, "\x1b[999H\r\n[got signal 15 - dying]\r\n"},
      {SIGQUIT, "\x1b[999H\r\n[got signal 3 - dying]\r\n"},
      {SIGHUP, "\x1b[999H\r\n[detached]\r\n"},
      {SIGINT, "\x1b[999H\r\n[detached]\r\n"},
  };
  LiveSession s("echo up; exec cat");
  for (const Case& c : cases) {
    PtyProcess client({s.path, "-R", "none"});
    ASSERT_TRUE(client.waitForOutput("\x1b[H\x1b[J"));  // raw mode and handlers are in place
    struct termios raw;
    ASSERT_TRUE(client.terminalAttributes(raw));
    EXPECT_FALSE(raw.c_lflag & ECHO);
    client.signal(c.signal_number);
    EXPECT_EQ(client.waitExit(), 1) << c.signal_number;
    EXPECT_NE(client.output().find(c.banner), std::string::npos) << c.signal_number;
    struct termios restored;
    ASSERT_TRUE(client.terminalAttributes(restored));
    EXPECT_TRUE(restored.c_lflag & ECHO) << c.signal_number;
    EXPECT_TRUE(restored.c_lflag & ICANON) << c.signal_number;
  }
  // A lost terminal ends the client without a banner; the session goes on.
  PtyProcess client({s.path, "-R", "none"});
  ASSERT_TRUE(client.waitForOutput("\x1b[H\x1b[J"));
  client.closeTerminal();
  EXPECT_EQ(client.waitExit(), 1);
  EXPECT_TRUE(s.answers());
}

}  // namespace
}  // namespace vostra
