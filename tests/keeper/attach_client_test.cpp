// The attach client as a user meets it: inside its own session, facing a
// session that does not read, and facing frames it never asked for.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace vostra {
namespace {

using test::Millis;
using test::PtyProcess;

const std::string V = VOSTRA_BINARY;

// A listening socket of our own at `path`, standing in for a daemon.
class FakeDaemon {
 public:
  explicit FakeDaemon(const std::string& path) : listen_fd_(test::bindUnixSocket(path)) {
    EXPECT_EQ(listen(listen_fd_, 8), 0);
  }
  ~FakeDaemon() {
    if (client_fd_ >= 0) ::close(client_fd_);
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }
  bool accept(Millis limit = test::kWait) {
    struct pollfd fd = {listen_fd_, POLLIN, 0};
    if (listen_fd_ < 0 || poll(&fd, 1, static_cast<int>(limit.count())) != 1) return false;
    client_fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return client_fd_ >= 0;
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(::send(client_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

 private:
  int listen_fd_ = -1;
  int client_fd_ = -1;
};

// Daemons of the relative socket path "s" started in `dir`.
std::vector<pid_t> relativeDaemonsIn(const std::string& dir) {
  std::vector<pid_t> found;
  for (pid_t pid : test::daemonPids("s")) {
    char target[4096];
    ssize_t length = readlink(("/proc/" + std::to_string(pid) + "/cwd").c_str(), target, sizeof(target));
    if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == dir) found.push_back(pid);
  }
  return found;
}

// Ends them, for a test that stopped half-way (TempDir ends only sessions
// named by absolute paths inside it).
struct RelativeSessionsEnder {
  ~RelativeSessionsEnder() {
    for (pid_t pid : relativeDaemonsIn(dir)) kill(pid, SIGTERM);
  }
  std::string dir;
};

TEST(AttachClient, RefusesTheSessionItRunsIn) {
  test::TempDir dir;
  RelativeSessionsEnder ender{dir.path()};
  ASSERT_EQ(symlink("s", (dir / "link").c_str()), 0);
  // Created with a relative path; inside, the same session is named three
  // ways. Attaching from inside would relay the session into itself.
  const std::string script = "read x; echo \"[$VOSTRA]\"; for p in s ./s link; do " + V +
                             " \"$p\"; echo \"status $?\"; done; echo checked; exec cat";
  test::RunOptions options;
  options.cwd = dir.path();
  PtyProcess client({"s", "--", "sh", "-c", script}, 80, 24, options);
  ASSERT_TRUE(test::startCommand(client));
  ASSERT_TRUE(client.waitForOutput("checked")) << client.output();
  const std::string& out = client.output();
  EXPECT_NE(out.find("[" + (dir / "s") + "]"), std::string::npos) << "VOSTRA names the socket absolutely";
  for (const char* name : {"s", "./s", "link"}) {
    EXPECT_NE(out.find(V + ": cannot attach to " + name + " from inside that session\r\nstatus 1"), std::string::npos)
        << name << "\n" << out;
  }
  EXPECT_EQ(relativeDaemonsIn(dir.path()).size(), 1u);
  client.write("\x04");  // cat ends, and the session with it
  EXPECT_EQ(client.waitExit(), 0);
}

TEST(AttachClient, DetachesWhileTheSessionDoesNotReadItsInput) {
  test::TempDir dir;
  const std::string path = dir / "s";
  // The command never reads: input piles up in the daemon, in the socket
  // and in the client, until the client stops taking the user's paste.
  PtyProcess client({path, "--", "sh", "-c", "read x; stty raw -echo; echo up; exec sleep 100000"});
  ASSERT_TRUE(test::startCommand(client));
  ASSERT_TRUE(client.waitForOutput("up"));
  const std::size_t taken = client.writeUntilStalled(std::string(4'000'000, 'p'), Millis(1000));
  EXPECT_LT(taken, 4'000'000u) << "the paste should back up";
  // A window change, then detaching: both work while the socket is full.
  client.resize(100, 30);
  client.signal(SIGUSR2);
  EXPECT_EQ(client.waitExit(), 0);
  EXPECT_NE(client.output().find("[detached]\r\n"), std::string::npos);
  auto daemon = test::daemonPid(path);
  ASSERT_TRUE(daemon);
  EXPECT_FALSE(test::processGone(*daemon));
}

TEST(AttachClient, SkipsReplyFramesAndShowsWhatFollows) {
  test::TempDir dir;
  const std::string path = dir / "s";
  FakeDaemon daemon(path);
  PtyProcess client({path});
  ASSERT_TRUE(daemon.accept());
  ASSERT_TRUE(client.waitForOutput("\x1b[H\x1b[J"));
  daemon.send(test::frame(6, "\x01not for you") + test::frame(1, "first"));
  EXPECT_TRUE(client.waitForOutput("first"));
  daemon.send(test::frame(6, "") + test::frame(1, "second"));
  EXPECT_TRUE(client.waitForOutput("second"));
  EXPECT_EQ(client.output().find("not for you"), std::string::npos);
  client.signal(SIGUSR2);
  EXPECT_EQ(client.waitExit(), 0);
}

}  // namespace
}  // namespace vostra
