// Sessions end to end: the real vostra on a real pseudo-terminal, its
// daemon, its socket file and raw connections to it.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace vostra {
namespace {

using test::Millis;
using test::PtyProcess;
using test::RawClient;

const std::string V = VOSTRA_BINARY;

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  return names;
}

mode_t modeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A live session at `path` running `command`, attached through a pty.
struct Attached {
  Attached(const std::string& path, std::vector<std::string> command, std::uint16_t cols = 80,
           std::uint16_t rows = 24, const test::RunOptions& options = {})
      : client(withCommand(path, std::move(command)), cols, rows, options) {
    EXPECT_TRUE(test::startCommand(client));
  }
  static std::vector<std::string> withCommand(const std::string& path, std::vector<std::string> command) {
    std::vector<std::string> args{path};
    if (!command.empty()) args.push_back("--");
    args.insert(args.end(), command.begin(), command.end());
    return args;
  }
  PtyProcess client;
};

std::pair<std::string, std::string> command(const std::string& path, const std::string& payload) {
  RawClient c(path);
  c.sendFrame(5, payload);
  auto reply = c.readUntilReply();
  bool closed = c.waitClosed();
  if (!reply || !closed) return {"<no reply or not closed>", ""};
  return *reply;
}

TEST(Session, CreateDetachReattachAndEnd) {
  test::TempDir dir;
  std::string path = dir / "run/deep/s";
  test::RunOptions options;
  options.umask = 0;
  Attached first(path, {"sh", "-c", "read x; echo hi; exec cat"}, 80, 24, options);
  ASSERT_TRUE(first.client.waitForOutput("hi\r\n"));

  EXPECT_EQ(modeOf(path), static_cast<mode_t>(S_IFSOCK | 0600));
  EXPECT_EQ(modeOf(dir / "run") & 07777, 0700u);
  EXPECT_EQ(modeOf(dir / "run/deep") & 07777, 0700u);
  EXPECT_EQ(entries(dir / "run/deep"), std::vector<std::string>{"s"});
  auto daemon = test::daemonPid(path);
  ASSERT_TRUE(daemon);
  EXPECT_EQ(test::processCmdline(first.client.pid()), "vostra: attach " + path);

  first.client.write("typed\r");
  ASSERT_TRUE(first.client.waitForOutput("typed\r\n"));
  first.client.signal(SIGUSR2);
  EXPECT_EQ(first.client.waitExit(), 0);
  EXPECT_NE(first.client.output().find("\x1b[999H\r\n[detached]\r\n"), std::string::npos);
  EXPECT_NE(first.client.output().find("\x1b[?1049l"), std::string::npos) << "modes reset before the banner";
  EXPECT_FALSE(test::processGone(*daemon));

  // Attaching again reaches the same session.
  PtyProcess second({path}, 80, 24);
  ASSERT_TRUE(second.waitForOutput("\x1b[H\x1b[J"));  // raw mode from here on
  second.write("again\r");
  ASSERT_TRUE(second.waitForOutput("again\r\n"));
  EXPECT_EQ(test::daemonPids(path), std::vector<pid_t>{*daemon});

  second.write("\x04");  // end of input: cat and the session end
  EXPECT_EQ(second.waitExit(), 0);
  EXPECT_NE(second.output().find("\x1b[999H\r\n[vostra: session ended]\r\n"), std::string::npos);
  EXPECT_TRUE(test::waitFor([&] { return test::processGone(*daemon); }));
  EXPECT_FALSE(exists(path));
}

TEST(Session, LongSocketPathsGoThroughTheDirectory) {
  test::TempDir dir;
  std::string path = dir.path();
  while (path.size() < 140) {
    path += "/" + std::string(20, 'n');
  }
  path += "/" + std::string(150 - path.size() - 1, 's');
  ASSERT_EQ(path.size(), 150u);
  Attached session(path, {"sh", "-c", "read x; echo long; exec cat"});
  ASSERT_TRUE(session.client.waitForOutput("long\r\n"));
  EXPECT_EQ(modeOf(path), static_cast<mode_t>(S_IFSOCK | 0600));
  EXPECT_TRUE(test::daemonPid(path));
  // One-shot clients reach it too.
  // Row 0 holds the echo of the line that started the command.
  test::RunResult r = test::runVostra({"capture-pane", path, "-S1", "-E1"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "long\n");
  EXPECT_EQ(r.status, 0);
}

TEST(Session, CommandThatCannotRunLeavesNothing) {
  test::TempDir dir;
  std::string path = dir / "s";
  PtyProcess client({path, "--", "/nonexistent/cmd"});
  EXPECT_EQ(client.waitExit(), 1);
  EXPECT_NE(client.output().find(V + ": could not execute /nonexistent/cmd: errno 2\r"), std::string::npos)
      << client.output();
  EXPECT_FALSE(exists(path));
  EXPECT_TRUE(test::daemonPids(path).empty());
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{});
}

TEST(Session, RawFramesGetTheirReplies) {
  test::TempDir dir;
  std::string path = dir / "s";
  Attached session(path, {"sh", "-c", "read x; echo up; exec cat"});
  ASSERT_TRUE(session.client.waitForOutput("up\r\n"));

  std::string longWord(600, 'w');
  struct Case {
    std::string payload;
    std::string reply;
  };
  std::vector<Case> cases = {
      {test::commandPayload({"bogus"}), "\x01unknown command 'bogus'"},
      {"", "\x01" "empty command"},
      {std::string(1, '\0'), "\x01unknown command ''"},
      {"send-keys", "\x01malformed command"},
      {test::commandPayload({longWord}), ("\x01unknown command '" + longWord).substr(0, 512)},
      {std::string(4'194'303, 'a') + '\0', ("\x01unknown command '" + std::string(600, 'a')).substr(0, 512)},
  };
  for (const Case& c : cases) {
    auto [data, reply] = command(path, c.payload);
    EXPECT_EQ(data, "");
    EXPECT_EQ(reply, c.reply) << c.payload.substr(0, 20);
  }

  // A header split over two writes is still one frame.
  {
    RawClient split(path);
    std::string bytes = test::frame(5, test::commandPayload({"x"}));
    split.sendBytes(bytes.substr(0, 3));
    EXPECT_FALSE(split.readFrame(Millis(50)));
    split.sendBytes(bytes.substr(3));
    auto reply = split.readUntilReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->second, "\x01unknown command 'x'");
  }
  // One byte over the largest frame closes the connection without a reply.
  {
    RawClient big(path);
    big.sendBytes(std::string("\x05\x01\x00\x40\x00", 5));
    EXPECT_TRUE(big.waitClosed());
    EXPECT_TRUE(big.data().empty());
  }
  // A command on an attached connection is refused and the attachment goes on.
  {
    RawClient attached(path);
    attached.sendWindowSize(80, 24);
    attached.sendFrame(3, std::string(1, '\0'));
    attached.sendFrame(6, "ignored");
    attached.sendFrame(5, test::commandPayload({"send-keys", "x"}));
    auto reply = attached.readUntilReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->second, "\x01" "commands need a connection of their own");
    attached.sendFrame(1, "still here\r");
    EXPECT_TRUE(attached.waitForData("still here"));
  }
}

TEST(Session, Sigusr1RecreatesTheSocketFile) {
  test::TempDir dir;
  std::string path = dir / "s";
  test::RunOptions options;
  options.umask = 0;  // the daemon inherits it
  Attached session(path, {"sh", "-c", "read x; echo up; exec cat"}, 80, 24, options);
  ASSERT_TRUE(session.client.waitForOutput("up\r\n"));
  auto daemon = test::daemonPid(path);
  ASSERT_TRUE(daemon);

  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  kill(*daemon, SIGUSR1);  // intact: nothing changes
  EXPECT_FALSE(test::waitFor([&] {
    struct stat now;
    return stat(path.c_str(), &now) != 0 || now.st_ino != before.st_ino;
  }, Millis(100)));

  ASSERT_EQ(unlink(path.c_str()), 0);
  kill(*daemon, SIGUSR1);
  ASSERT_TRUE(test::waitFor([&] { return exists(path); }));
  EXPECT_EQ(modeOf(path), static_cast<mode_t>(S_IFSOCK | 0600));
  EXPECT_EQ(command(path, test::commandPayload({"ping"})).second, "\x01unknown command 'ping'");

  // A regular file put at the path is never replaced.
  ASSERT_EQ(unlink(path.c_str()), 0);
  { std::ofstream(path) << "mine"; }
  kill(*daemon, SIGUSR1);
  EXPECT_FALSE(test::waitFor([&] { return (modeOf(path) & S_IFMT) != S_IFREG; }, Millis(100)));
  session.client.signal(SIGUSR2);
  EXPECT_EQ(session.client.waitExit(), 0);
  test::endSessions(path);
  std::ifstream in(path);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "mine") << "the exit handler removes only the daemon's own file";
}

TEST(Session, RegularFileAtThePathIsLeftAlone) {
  test::TempDir dir;
  std::string path = dir / "s";
  { std::ofstream(path) << "data"; }
  PtyProcess client({path});
  EXPECT_EQ(client.waitExit(), 1);
  EXPECT_NE(client.output().find(V + ": cannot create socket " + path + ": errno 88"), std::string::npos)
      << client.output();
  std::ifstream in(path);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "data");
  EXPECT_TRUE(test::daemonPids(path).empty());
}

TEST(Session, KilledDaemonLeavesAStaleSocketThatIsReplaced) {
  test::TempDir dir;
  std::string path = dir / "s";
  pid_t firstDaemon;
  {
    Attached session(path, {"sh", "-c", "read x; echo one; exec cat"});
    ASSERT_TRUE(session.client.waitForOutput("one\r\n"));
    auto daemon = test::daemonPid(path);
    ASSERT_TRUE(daemon);
    firstDaemon = *daemon;
    kill(firstDaemon, SIGKILL);
    EXPECT_EQ(session.client.waitExit(), 0);
  }
  ASSERT_TRUE(test::waitFor([&] { return test::processGone(firstDaemon); }));
  ASSERT_TRUE(exists(path));
  Attached again(path, {"sh", "-c", "read x; echo two; exec cat"});
  ASSERT_TRUE(again.client.waitForOutput("two\r\n"));
  auto daemon = test::daemonPid(path);
  ASSERT_TRUE(daemon);
  EXPECT_NE(*daemon, firstDaemon);
}

TEST(Session, ClientsCreatingAtOnceShareOneSession) {
  test::TempDir dir;
  std::string path = dir / "s";
  std::vector<std::unique_ptr<PtyProcess>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<PtyProcess>(std::vector<std::string>{path, "--", "sh", "-c", "exec cat"}));
  }
  for (auto& client : clients) ASSERT_TRUE(client->waitForOutput("\x1b[H\x1b[J"));
  // Every client reaches the one daemon that serves the path, and no other
  // daemon is left running unreachable.
  EXPECT_TRUE(test::waitFor([&] { return test::daemonPids(path).size() == 1; }));
  EXPECT_FALSE(test::waitFor([&] { return test::daemonPids(path).size() != 1; }, Millis(300)));
  clients[0]->write("shared\r");
  for (auto& client : clients) EXPECT_TRUE(client->waitForOutput("shared\r\n"));
}

// Whether the process has the file open (a creator waiting for its lock).
bool holdsOpen(pid_t pid, const struct stat& file) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = opendir(folder.c_str());
  if (fds == nullptr) return false;
  bool found = false;
  while (struct dirent* entry = readdir(fds)) {
    struct stat info;
    if (entry->d_name[0] != '.' && stat((folder + "/" + entry->d_name).c_str(), &info) == 0 &&
        info.st_dev == file.st_dev && info.st_ino == file.st_ino) {
      found = true;
    }
  }
  closedir(fds);
  return found;
}

TEST(Session, CreatorsOverAStaleSocketStartOneDaemon) {
  test::TempDir dir;
  const std::string path = dir / "s";
  // A socket file nobody listens on: a session that was killed.
  int stale = test::bindUnixSocket(path);
  ASSERT_GE(stale, 0);
  close(stale);
  // Hold the creation lock as a creator would, so that every client reaches
  // it before any of them may look at the stale file; then let them all go.
  const std::string lockPath = dir / ".vostra.s.lock";
  int lock = open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  struct stat lockInfo;
  ASSERT_EQ(fstat(lock, &lockInfo), 0);
  constexpr int kCreators = 4;
  std::vector<std::unique_ptr<PtyProcess>> clients;
  for (int i = 0; i < kCreators; ++i) {
    clients.push_back(
        std::make_unique<PtyProcess>(std::vector<std::string>{path, "--", "sh", "-c", "read x; echo up; exec cat"}));
  }
  auto waiting = [&] {
    int count = 0;
    for (auto& client : clients) count += holdsOpen(client->pid(), lockInfo) ? 1 : 0;
    return count;
  };
  const bool allWait = test::waitFor([&] { return waiting() == kCreators; });
  unlink(lockPath.c_str());
  close(lock);
  ASSERT_TRUE(allWait) << waiting() << " of " << kCreators << " creators wait for the lock";

  for (auto& client : clients) ASSERT_TRUE(client->waitForOutput("\x1b[H\x1b[J"));
  // Each daemon is forked before its creator attaches: all are there now.
  EXPECT_EQ(test::daemonPids(path).size(), 1u);
  // The one that serves the path serves every client.
  ASSERT_EQ(test::runVostra({"send-keys", path, "Enter"}).status, 0);
  for (auto& client : clients) EXPECT_TRUE(client->waitForOutput("up\r\n")) << client->output();
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"s"}) << "the lock file is gone";
}

// A lock file that another user made, or anything but a plain file, is
// refused at once (a FIFO does not hold the open up); a lock another
// creator keeps ends the wait after a while. Nothing is made either way.
TEST(Session, CreatorsGiveUpOnALockTheyCannotTake) {
  test::TempDir dir;
  const std::string pub = dir / "pub";  // shared, as /tmp is
  ASSERT_EQ(mkdir(pub.c_str(), 0700), 0);
  ASSERT_EQ(chmod(pub.c_str(), 01777), 0);
  enum class Lock { foreign_file, fifo, held };
  struct Case {
    Lock lock;
    std::string name;
    std::vector<int> blocked_signals;  // as the creator inherits them
    int holder = -1;
    std::unique_ptr<PtyProcess> client;
  };
  std::vector<Case> cases;
  cases.push_back({Lock::fifo, "fifo"});
  cases.push_back({Lock::held, "held"});
  // The wait's bound needs no signal that a parent could have blocked.
  cases.push_back({Lock::held, "held-alarm-blocked", {SIGALRM}});
  if (geteuid() == 0) cases.push_back({Lock::foreign_file, "foreign"});
  // All at once: a held lock takes its whole wait.
  for (Case& c : cases) {
    const std::string lockPath = pub + "/.vostra." + c.name + ".lock";
    if (c.lock == Lock::fifo) {
      ASSERT_EQ(mkfifo(lockPath.c_str(), 0600), 0);
    } else {
      c.holder = open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(c.holder, 0);
      ASSERT_EQ(flock(c.holder, LOCK_EX), 0);
      if (c.lock == Lock::foreign_file) {
        ASSERT_EQ(fchown(c.holder, 12345, 12345), 0);
      }
    }
    test::RunOptions options;
    options.blocked_signals = c.blocked_signals;
    c.client = std::make_unique<PtyProcess>(std::vector<std::string>{pub + "/" + c.name, "--", "true"}, 80, 24,
                                            options);
  }
  for (Case& c : cases) {
    const std::string path = pub + "/" + c.name;
    const std::string lockPath = pub + "/.vostra." + c.name + ".lock";
    const std::string says =
        c.lock == Lock::held ? "the session at " + path + " is being created by another process"
                             : "refusing " + path + ": its lock file " + lockPath +
                                   (c.lock == Lock::fifo ? " is not a regular file" : " is owned by another user");
    EXPECT_EQ(c.client->waitExit(), 1) << c.name;
    EXPECT_NE(c.client->output().find(V + ": " + says + "\r\n"), std::string::npos) << c.client->output();
    EXPECT_NE(access(path.c_str(), F_OK), 0) << c.name;
    EXPECT_EQ(access(lockPath.c_str(), F_OK), 0) << "not ours to remove: " << c.name;
    if (c.holder >= 0) close(c.holder);
  }
}

// The client that creates a session has seen nothing of it yet: attached
// without a repaint, it still shows everything the command printed first.
// Sessions are created a few at a time, each racing its command's first
// line.
TEST(Session, CreatorsWithoutReplaySeeTheCommandsFirstLine) {
  test::TempDir dir;
  constexpr int kSessions = 20;
  constexpr int kAtOnce = 4;
  for (int first = 0; first < kSessions; first += kAtOnce) {
    std::vector<std::unique_ptr<PtyProcess>> clients;
    for (int i = first; i < first + kAtOnce; ++i) {
      clients.push_back(std::make_unique<PtyProcess>(std::vector<std::string>{
          dir / ("s" + std::to_string(i)), "-R", "none", "--", "sh", "-c", "echo HELLO-" + std::to_string(i) + "; exec cat"}));
    }
    for (int i = first; i < first + kAtOnce; ++i) {
      PtyProcess& client = *clients[i - first];
      ASSERT_TRUE(client.waitForOutput("\x1b[H\x1b[J"));
      const std::size_t attached = client.output().find("\x1b[H\x1b[J");
      // The terminal echoes the line and cat prints it again; the command's
      // first line was printed before cat ran.
      client.write("ping\r");
      ASSERT_TRUE(client.waitForOutput("ping\r\n", test::kWait, attached));
      const std::size_t echoed = client.output().find("ping\r\n", attached);
      ASSERT_TRUE(client.waitForOutput("ping\r\n", test::kWait, echoed + 1));
      EXPECT_NE(client.output().find("HELLO-" + std::to_string(i) + "\r\n", attached), std::string::npos)
          << "session " << i;
      client.write("\x04");
      EXPECT_EQ(client.waitExit(), 0);
    }
  }
}

TEST(Session, ActiveClientSetsTheSize) {
  test::TempDir dir;
  std::string path = dir / "s";
  // Every line typed makes the command print the pseudo-terminal's size.
  Attached a(path, {"sh", "-c", "read x; stty -echo; echo ready; while read l; do stty size; done"}, 80, 24);
  ASSERT_TRUE(a.client.waitForOutput("ready"));
  RawClient poke(path);  // not attached: its typing never changes the active client
  // Asks until the size shows: the other clients' frames travel on
  // connections of their own and may arrive a little later.
  auto sizeSeenBy = [&](PtyProcess& watcher, const std::string& expected) {
    return test::waitFor([&] {
      std::size_t from = watcher.output().size();
      poke.sendFrame(1, "\r");
      return watcher.waitForOutput(expected + "\r\n", Millis(100), from);
    });
  };
  auto sizeNow = [&](const std::string& expected) { return sizeSeenBy(a.client, expected); };
  EXPECT_TRUE(sizeNow("24 80"));

  PtyProcess b({path, "-R", "none"}, 100, 30);
  ASSERT_TRUE(b.waitForOutput("\x1b[H\x1b[J"));
  EXPECT_TRUE(sizeNow("30 100"));
  // Replies and wheel reports of A's terminal do not take the session back,
  // also when they arrive in pieces ...
  for (std::vector<std::string> reply : std::vector<std::vector<std::string>>{
           {"\x1b[12;40R"}, {"\x1b[<65;10;5M"}, {"\x1b[?1u"}, {"\x1b]11;rgb:0000/", "0000/0000\x1b\\"}}) {
    for (const std::string& piece : reply) {
      a.client.write(piece);
      usleep(20'000);
    }
    EXPECT_TRUE(sizeNow("30 100")) << reply[0];
  }
  // ... typing, clicks and application keys do.
  for (std::string key : {"x", "\x1b[<0;10;5M", "\x1bOA"}) {
    a.client.write(key);
    EXPECT_TRUE(sizeNow("24 80")) << key;
    b.write("y");
    EXPECT_TRUE(sizeNow("30 100"));
  }
  a.client.write("x");
  EXPECT_TRUE(sizeNow("24 80"));
  b.resize(120, 40);  // not active: stored only
  EXPECT_TRUE(sizeNow("24 80"));
  a.client.resize(90, 25);
  EXPECT_TRUE(sizeNow("25 90"));
  a.client.signal(SIGUSR2);
  EXPECT_EQ(a.client.waitExit(), 0);
  EXPECT_TRUE(sizeSeenBy(b, "40 120")) << "the remaining client takes over";
}

}  // namespace
}  // namespace vostra
