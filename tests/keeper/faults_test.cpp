// What a session survives: broken and stalled clients, slow readers during
// floods, descriptor exhaustion, signals to the daemon and the client.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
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
  explicit LiveSession(const std::string& script, const std::string& ready = "up",
                       const test::RunOptions& options = {})
      : path(dir / "s"), client({path, "--", "sh", "-c", "read x; " + script}, 80, 24, options) {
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

// A client that falls far behind a flood is repainted from the session's
// screen once it reads again, and stays attached; one attached without
// replays is cut off instead.
TEST(Faults, FallingBehindRepaintsInsteadOfCuttingOff) {
  // A flood past the lag that earns a repaint, then one past the queue limit.
  LiveSession s("echo up; read x; head -c 8000000 /dev/zero; echo; echo LAG-DONE; "
                "read x; head -c 40000000 /dev/zero; echo; echo LIMIT-DONE; exec cat");
  RawClient reader(s.path);  // reads everything, to tell when a flood is over
  reader.sendWindowSize(80, 24);
  reader.sendFrame(3, std::string(1, '\0'));
  // Stopped only for the short flood: a client that takes nothing for a
  // minute is cut off for good, and the long one may take that on a busy
  // machine.
  s.client.signal(SIGSTOP);
  reader.sendFrame(1, "go\r");
  std::size_t received = 0;
  ASSERT_TRUE(reader.drainUntil("LAG-DONE", received));
  EXPECT_GT(received, 8'000'000u);

  // Running again, the stopped client gets the screen as it is now.
  std::size_t from = s.client.output().size();
  s.client.signal(SIGCONT);
  ASSERT_TRUE(s.client.waitForOutput("\x1b" "c\x1b[3J", test::kWait, from));
  std::size_t reset = s.client.output().find("\x1b" "c\x1b[3J", from);
  EXPECT_TRUE(s.client.waitForOutput("LAG-DONE", test::kWait, reset));
  s.client.write("ping\r");
  EXPECT_TRUE(s.client.waitForOutput("ping\r\n", test::kWait, reset));
  EXPECT_EQ(s.client.output().find("[vostra: connection lost]"), std::string::npos);

  // The terminal client leaves, so that nobody but the raw clients waits
  // for the long flood.
  s.client.signal(SIGUSR2);
  EXPECT_EQ(s.client.waitExit(), 0);
  RawClient unreplayed(s.path);  // attached without replays, never reads
  unreplayed.sendWindowSize(80, 24);
  unreplayed.sendFrame(3, std::string(1, '\0'));
  ASSERT_TRUE(s.answers());  // attached by now
  reader.sendFrame(1, "go\r");
  received = 0;
  ASSERT_TRUE(reader.drainUntil("LIMIT-DONE", received));
  EXPECT_GT(received, 40'000'000u);
  EXPECT_TRUE(unreplayed.waitClosed()) << "cut off when its queue passed the limit";
  EXPECT_TRUE(s.answers());
}

// The state letter of a process ('T' when stopped).
char processState(pid_t pid) {
  std::string stat = test::readProcFile("/proc/" + std::to_string(pid) + "/stat");
  std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// A client stopped for longer than the stall limit while the session
// prints a lot: attached with replays, it is repainted once it runs again
// and stays attached; attached without replays, it is cut off.
TEST(Faults, StoppedClientOutlivesTheStallLimit) {
  constexpr int kStallLimitMillis = 200;
  test::RunOptions options;
  options.env = {"VOSTRA_STALL_LIMIT_MS=" + std::to_string(kStallLimitMillis)};
  // More than the stopped client may lag behind before it is repainted.
  LiveSession s("echo up; read x; head -c 8000000 /dev/zero; echo; echo FLOOD-DONE; exec cat", "up", options);
  // Reads everything, to tell when the flood is over; attached with
  // replays, so that it too may fall behind without being cut off.
  RawClient reader(s.path);
  reader.sendWindowSize(80, 24);
  reader.sendFrame(3, std::string(1, '\1'));
  ASSERT_TRUE(reader.waitForData("\x1b" "c\x1b[3J"));
  RawClient unreplayed(s.path);  // attached without replays, never reads
  unreplayed.sendWindowSize(80, 24);
  unreplayed.sendFrame(3, std::string(1, '\0'));
  ASSERT_TRUE(s.answers());  // attached by now

  s.client.signal(SIGSTOP);
  ASSERT_TRUE(test::waitFor([&] { return processState(s.client.pid()) == 'T'; }));
  reader.sendFrame(1, "go\r");
  std::size_t received = 0;
  ASSERT_TRUE(reader.drainUntil("FLOOD-DONE", received));
  // Nothing more is sent: the stopped client has taken nothing since before
  // this point. Past its limit, and past a round of the daemon's loop after
  // it, a client the limit applies to is gone.
  usleep((kStallLimitMillis + 1) * 1000);
  ASSERT_TRUE(s.answers());
  EXPECT_TRUE(unreplayed.waitClosed()) << "cut off";

  std::size_t from = s.client.output().size();
  s.client.signal(SIGCONT);
  ASSERT_TRUE(s.client.waitForOutput("\x1b" "c\x1b[3J", test::kWait, from)) << "repainted";
  std::size_t reset = s.client.output().find("\x1b" "c\x1b[3J", from);
  EXPECT_TRUE(s.client.waitForOutput("FLOOD-DONE", test::kWait, reset));
  s.client.write("still-here\r");
  EXPECT_TRUE(s.client.waitForOutput("still-here\r\n", test::kWait, reset));
  EXPECT_EQ(s.client.output().find("[vostra: connection lost]"), std::string::npos);
}

// Window sizes sent as fast as the session takes them, from a connection
// of its own, until stopped.
class SizeFlood {
 public:
  explicit SizeFlood(const std::string& path) : client_(path), thread_([this] { run(); }) {}
  ~SizeFlood() { stop(); }
  std::size_t frames() const { return frames_.load(); }
  void stop() {
    if (!thread_.joinable()) return;
    flooding_ = false;
    shutdown(client_.fd(), SHUT_RDWR);  // ends a send the session does not take
    thread_.join();
  }

 private:
  void run() {
    // Between a small terminal and the largest a session takes.
    std::string sizes;
    for (int i = 0; i < 128; ++i) {
      sizes += test::frame(2, std::string{24, 0, 80, 0, 0, 0, 0, 0});
      sizes += test::frame(2, std::string{0, 4, 0, 8, 0, 0, 0, 0});
    }
    while (flooding_.load()) {
      client_.sendBytes(sizes);
      frames_ += 256;
    }
  }

  RawClient client_;
  std::atomic<bool> flooding_{true};
  std::atomic<std::size_t> frames_{0};
  std::thread thread_;
};

// A flood of window sizes from one client costs the session one resize a
// round of its loop, not one a frame: another client's typing is echoed
// while it lasts.
TEST(Faults, WindowSizeFloodDoesNotHoldOthersUp) {
  // A full history, which resizes reflow.
  LiveSession s("echo up; read x; yes '" + std::string(150, 'h') + "' | head -n 20000; echo FILLED; exec cat");
  RawClient typist(s.path);  // attached, but without a size it never becomes the active client
  typist.sendFrame(3, std::string(1, '\0'));
  typist.sendFrame(1, "go\r");
  ASSERT_TRUE(typist.waitForData("FILLED"));
  // The terminal client leaves, so that the flooding client is the active
  // one and every size it sends is for the session.
  s.client.signal(SIGUSR2);
  ASSERT_EQ(s.client.waitExit(), 0);

  SizeFlood flood(s.path);
  ASSERT_TRUE(test::waitFor([&] { return flood.frames() >= 1'024; }));
  typist.sendFrame(1, "echoed?\r");
  // A round of the loop reads some 300 frames: applied one by one, they
  // keep the echo waiting for half a minute and more.
  EXPECT_TRUE(typist.waitForData("echoed?\r\n", Millis(10'000)));
  flood.stop();
}

// Resident memory of a process, in KiB.
long residentKib(pid_t pid) {
  std::istringstream status(test::readProcFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// No terminal size makes the session larger than the maxima; a client of
// any size still works, at the clamped size.
TEST(Faults, HugeWindowSizesAreClamped) {
  test::TempDir dir;
  std::string path = dir / "s";
  PtyProcess client({path, "--", "sh", "-c", "read x; echo up; while read line; do echo \"size $(stty size)\"; done"},
                    5000, 5000);
  ASSERT_TRUE(test::startCommand(client));
  ASSERT_TRUE(client.waitForOutput("up\r\n"));
  client.write("a\r");
  ASSERT_TRUE(client.waitForOutput("size 1024 2048\r\n")) << client.output().substr(client.output().size() - 200);
  auto daemon = test::daemonPid(path);
  ASSERT_TRUE(daemon);

  RawClient huge(path);
  huge.sendWindowSize(65535, 65535);
  huge.sendFrame(3, std::string(1, '\0'));
  huge.sendFrame(1, "b\r");
  EXPECT_TRUE(huge.waitForData("size 1024 2048\r\n"));
  EXPECT_LT(residentKib(*daemon), 100 * 1024) << "KiB resident";
  std::size_t from = client.output().size();
  client.write("c\r");
  EXPECT_TRUE(client.waitForOutput("size 1024 2048\r\n", test::kWait, from));
}

// One read of the command's output is kept once, however many clients
// wait for it, and each of them receives all of it. (Clients attached
// without replays: they are sent everything, not repainted.)
TEST(Faults, WaitingClientsShareTheQueuedOutput) {
  LiveSession s("echo up; read x; head -c 16000000 /dev/zero; echo; echo FLOOD-DONE; exec cat");
  std::vector<std::unique_ptr<RawClient>> waiting;
  for (int i = 0; i < 8; ++i) {
    waiting.push_back(std::make_unique<RawClient>(s.path));
    waiting.back()->sendWindowSize(80, 24);
    waiting.back()->sendFrame(3, std::string(1, '\0'));
  }
  // Attached once the daemon has answered a command on a later connection.
  ASSERT_TRUE(s.answers());
  long before = residentKib(s.daemon);
  s.client.write("go\r");
  ASSERT_TRUE(s.client.waitForOutput("FLOOD-DONE"));
  // Eight copies would be 128 MB.
  EXPECT_LT(residentKib(s.daemon) - before, 48 * 1024) << "KiB more resident";
  // All at once: one left to wait for the others might take nothing for
  // longer than a client may.
  std::vector<std::future<std::size_t>> drained;
  for (auto& client : waiting) {
    drained.push_back(std::async(std::launch::async, [&client] {
      std::size_t received = 0;
      EXPECT_TRUE(client->drainUntil("FLOOD-DONE", received));
      return received;
    }));
  }
  for (auto& received : drained) EXPECT_GT(received.get(), 16'000'000u);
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

// Everything queued when the command ends reaches a client that is still
// reading, however long it takes; a client that takes nothing is dropped a
// few seconds after the end.
TEST(Faults, QueuedOutputIsDeliveredWhenTheCommandEnds) {
  LiveSession s("echo up; read x; seq 1 300000; echo LAST-LINE");
  s.client.signal(SIGSTOP);
  RawClient idle(s.path);  // attached, never reads
  idle.sendWindowSize(80, 24);
  idle.sendFrame(3, std::string(1, '\0'));
  RawClient(s.path).sendFrame(1, "go\r");
  // The command has ended once the socket file is gone; the stopped client
  // then waits longer than any fixed grace a daemon might give it.
  ASSERT_TRUE(test::waitFor([&] { return access(s.path.c_str(), F_OK) != 0; }));
  test::waitFor([&] { return test::processGone(s.daemon); }, Millis(1500));
  s.client.signal(SIGCONT);
  EXPECT_TRUE(s.client.waitForOutput("300000\r\nLAST-LINE\r\n"));
  EXPECT_TRUE(s.client.waitForOutput("[vostra: session ended]\r\n"));
  EXPECT_EQ(s.client.waitExit(), 0);
  EXPECT_LT(s.client.output().find("LAST-LINE"), s.client.output().find("[vostra: session ended]"));
  // The idle client holds the daemon only for a few seconds.
  EXPECT_TRUE(test::waitFor([&] { return test::processGone(s.daemon); }));
  EXPECT_TRUE(idle.waitClosed());
}

// A session created by a client whose standard output is a full pipe: the
// client blocks in its first write, after connecting and before attaching,
// until the pipe is read.
struct BlockedCreator {
  explicit BlockedCreator(const std::string& script) : path(dir / "s"), ended(dir / "ended") {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    fcntl(out[1], F_SETFL, O_NONBLOCK);
    std::string filler(65536, 'f');
    while (write(out[1], filler.data(), filler.size()) > 0) {
    }
    fcntl(out[1], F_SETFL, 0);
    test::RunOptions options;
    options.stdout_fd = out[1];
    creator = std::make_unique<PtyProcess>(
        std::vector<std::string>{path, "--", "sh", "-c", script + "; : > " + ended + "; exit 3"}, 80, 24, options);
    close(out[1]);
    reader = out[0];
    fcntl(reader, F_SETFL, O_NONBLOCK);
  }
  ~BlockedCreator() { close(reader); }
  bool commandEnded() {
    return test::waitFor([&] { return access(ended.c_str(), F_OK) == 0; });
  }
  // Reads the pipe until `text` arrives (true) or it ends.
  bool readUntil(const std::string& text) {
    char chunk[65536];
    test::waitFor(
        [&] {
          ssize_t got = read(reader, chunk, sizeof(chunk));
          if (got > 0) shown.append(chunk, static_cast<std::size_t>(got));
          return got == 0 || shown.find(text) != std::string::npos;
        });
    return shown.find(text) != std::string::npos;
  }

  test::TempDir dir;
  std::string path;
  std::string ended;
  std::unique_ptr<PtyProcess> creator;
  int reader = -1;
  std::string shown;
};

// A command that ends before its creating client has attached still shows
// that client its output: the daemon waits for it.
TEST(Faults, ShortCommandOutputReachesTheCreatingClient) {
  BlockedCreator c("echo hi-from-the-command");
  ASSERT_TRUE(c.commandEnded());
  // Time for a daemon that does not wait to be gone.
  test::waitFor([&] { return test::daemonPids(c.path).empty(); }, Millis(1000));
  ASSERT_TRUE(c.readUntil("[vostra: session ended]\r\n")) << c.shown.substr(65536);
  std::size_t repaint = c.shown.find("\x1b" "c\x1b[3J");
  ASSERT_NE(repaint, std::string::npos) << c.shown.substr(65536);
  EXPECT_NE(c.shown.find("hi-from-the-command", repaint), std::string::npos) << c.shown.substr(65536);
  EXPECT_EQ(c.creator->waitExit(), 0);
  EXPECT_TRUE(test::waitFor([&] { return test::daemonPids(c.path).empty(); }));
  EXPECT_NE(access(c.path.c_str(), F_OK), 0);
}

// A creating client that does not come holds a finished session for a few
// seconds only.
TEST(Faults, FinishedSessionWaitsForItsCreatorOnlyAWhile) {
  BlockedCreator c("true");
  ASSERT_TRUE(c.commandEnded());
  auto daemon = test::daemonPid(c.path);
  EXPECT_TRUE(test::waitFor([&] { return !daemon || test::processGone(*daemon); }));
  EXPECT_NE(access(c.path.c_str(), F_OK), 0);
  EXPECT_TRUE(c.readUntil("[vostra: session ended]\r\n"));
  EXPECT_EQ(c.creator->waitExit(), 0);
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
