// The real BrovikMover program inside a host application, driven over its
// socket by the client.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "mover/xpc/message.h"
#include "mover/xpc/mover_client.h"
#include "mover_fixture.h"

namespace brovik {
namespace {

using testing::TempTree;

// A safety net against a hang, never a time a passing test relies on.
constexpr auto startTimeout = std::chrono::seconds(60);

// Each test gets a fresh tree holding home, Downloads and a Host.app whose nested .xpc bundle
// contains a copy of the built service binary, so the service runs from inside its host
// application.
class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest() {
    testing::makeFolders(tree_.path("home"));
    testing::makeFolders(tree_.path("Downloads"));
    testing::makeBundle(tree_.path("Host.app"), "com.example.host", "host");
    std::string macOS = tree_.path("Host.app/Contents/XPCServices/BrovikMover.xpc/Contents/MacOS");
    testing::makeFolders(macOS);
    binary_ = macOS + "/BrovikMover";
    // BROVIK_MOVER_BINARY is a path supplied at build time; the copy loses the executable bit,
    // hence the chmod.
    testing::writeFile(binary_, testing::readFile(BROVIK_MOVER_BINARY));
    chmod(binary_.c_str(), 0755);
    // The run folder is not made here; the install test expects it to exist with mode 0700 once
    // the service has started.
    socketPath_ = tree_.path("run/mover.sock");
  }

  ~ServiceTest() override {
    // pid_ is -1 when no service is owned, as after a test takes over the first service itself;
    // SIGTERM followed by waitpid reaps the child, so none outlives the test.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (errorPipe_ >= 0) close(errorPipe_);
  }

  // Runs the service from the host application with HOME in the tree and
  // its working directory in Downloads.
  pid_t spawn(const std::string& socketPath) {
    int errors[2];
    if (pipe(errors) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
      // The child's standard error goes into the pipe; exit status 126 means chdir failed and 127
      // that exec did.
      dup2(errors[1], 2);
      setenv("HOME", tree_.path("home").c_str(), 1);
      if (chdir(tree_.path("Downloads").c_str()) != 0) _exit(126);
      std::string system = tree_.path("System/Applications");
      // System/Applications is never created in the tree; the service gets it as its applications
      // folder, while installs are expected in home/Applications.
      execl(binary_.c_str(), binary_.c_str(), "--applications-folder", system.c_str(), socketPath.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent closes the write end so that a read sees end of file once the child closes its
    // end; the previous service's pipe is closed because this one replaces it.
    close(errors[1]);
    if (errorPipe_ >= 0) close(errorPipe_);
    errorPipe_ = errors[0];
    return pid;
  }

  // Starts the service and waits until it serves.
  void start(const std::string& socketPath) {
    pid_ = spawn(socketPath);
    ASSERT_GT(pid_, 0);
    auto deadline = std::chrono::steady_clock::now() + startTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status;
      // With WNOHANG, waitpid returns 0 while the child runs. If the child has ended, it is reaped
      // and its now complete standard error goes into the failure. A successful connect is taken
      // as the sign that it serves, and attempts repeat every 10 ms until startTimeout.
      ASSERT_EQ(waitpid(pid_, &status, WNOHANG), 0) << "the service ended: " << standardError();
      if (MoverClient::connect(socketPath)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "the service did not start";
  }

  // Runs a service that must refuse to start; its exit status.
  int startRefused(const std::string& socketPath) {
    pid_t pid = spawn(socketPath);
    int status = -1;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
    // -1 when the fork or the wait failed or the service was ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // What the last service started wrote to standard error (once it ended).
  std::string standardError() {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(errorPipe_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    return text;
  }

  MoveResult request(const std::string& path) {
    // Each call opens its own connection. Failures count as non-fatal and a default MoveResult
    // comes back, so threads calling this still finish.
    auto client = MoverClient::connect(socketPath_);
    EXPECT_TRUE(client) << client.error();
    if (!client) return {};
    auto reply = client->moveToApplications(path);
    EXPECT_TRUE(reply) << reply.error();
    return reply ? *reply : MoveResult{};
  }

  TempTree tree_;
  std::string binary_;
  std::string socketPath_;
  pid_t pid_ = -1;
  int errorPipe_ = -1;
};

TEST_F(ServiceTest, InstallsTheHostApplication) {
  start(socketPath_);
  struct stat info;
  ASSERT_EQ(stat(socketPath_.c_str(), &info), 0);
  // The socket must be owner-only and its folder 0700.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(tree_.path("run").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  std::string source = tree_.path("Downloads/Host.app");
  // Same identifier as the host, the default marker, and quarantined, so the request must move it
  // and strip every quarantine mark.
  testing::makeBundle(source, "com.example.host");
  testing::quarantineBundle(source);
  testing::makeBundle(tree_.path("Downloads/Other.app"), "com.example.other");

  // One connection carries several requests; relative paths count from the
  // service's working directory.
  auto client = MoverClient::connect(socketPath_);
  ASSERT_TRUE(client) << client.error();
  auto reply = client->moveToApplications("Host.app/");
  ASSERT_TRUE(reply) << reply.error();
  std::string installed = tree_.path("home/Applications/Host.app");
  EXPECT_EQ(reply->installedPath, installed);
  EXPECT_EQ(reply->errorText, std::nullopt);
  EXPECT_FALSE(testing::exists(source));
  EXPECT_EQ(testing::quarantinedItems(installed), std::vector<std::string>{});

  reply = client->moveToApplications(tree_.path("Downloads/Other.app"));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->installedPath, std::nullopt);
  // A bundle with a different identifier is refused with a text and left in place.
  EXPECT_EQ(reply->errorText, "Other.app isn't this app.");
  EXPECT_TRUE(testing::exists(tree_.path("Downloads/Other.app")));

  // Requests on separate connections run side by side.
  std::vector<std::thread> callers;
  std::vector<MoveResult> results(4);
  for (size_t i = 0; i < results.size(); ++i) {
    // Each thread requests the already installed path on its own connection; every reply must
    // still name that path.
    callers.emplace_back([&, i] { results[i] = request(installed); });
  }
  for (std::thread& caller : callers) caller.join();
  for (const MoveResult& result : results) EXPECT_EQ(result.installedPath, installed);
}

TEST_F(ServiceTest, DropsMalformedRequestsAndServesOn) {
  start(socketPath_);
  // One well-formed request with an unknown name and two raw frames. After each, shutdown ends the
  // client's writing, and the service must close the connection without replying.
  for (const std::string& frame : {encodeRequest({"removeEverything:", "/"}), std::string("\0\0\0\x05moveT", 9),
                                   std::string("\x7f\xff\xff\xff", 4)}) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath_.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(writeMessage(fd, frame));
    shutdown(fd, SHUT_WR);
    std::string payload;
    EXPECT_EQ(readMessage(fd, payload), ReadResult::closed);
    close(fd);
  }
  // The service must still answer a normal request after dropping those connections.
  EXPECT_EQ(request(tree_.path("Downloads/None.app")).errorText, "None.app isn't this app.");
}

TEST_F(ServiceTest, RefusesOtherUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "switching users needs root";
  start(socketPath_);
  // Open the way by hand: only the service's own check is left.
  chmod(tree_.root().c_str(), 0755);
  chmod(tree_.path("run").c_str(), 0755);
  chmod(socketPath_.c_str(), 0666);
  std::string source = tree_.path("Downloads/Host.app");
  testing::makeBundle(source, "com.example.host");

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    auto client = MoverClient::connect(socketPath_);
    if (!client) _exit(4);
    auto reply = client->moveToApplications(source);
    // Exit 0 means the connection was made but no reply came back.
    _exit(reply ? 5 : 0);
  }
  int status;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no setuid, 4: no connection, 5: got a reply";
  EXPECT_TRUE(testing::exists(source));
  // The refused request left the source alone, and the owner's request still installs it.
  EXPECT_EQ(request(source).installedPath, tree_.path("home/Applications/Host.app"));
}

TEST_F(ServiceTest, RefusesASocketFolderOthersCanEnter) {
  testing::makeFolders(tree_.path("open"));
  chmod(tree_.path("open").c_str(), 0755);
  // A socket folder with mode 0755 must make the service exit with status 1 and print this
  // message.
  EXPECT_EQ(startRefused(tree_.path("open/mover.sock")), 1);
  EXPECT_EQ(standardError(), "BrovikMover: the folder " + tree_.path("open") +
                                 " must belong to this user and have mode 0700\n");
}

}  // namespace
}  // namespace brovik

namespace brovik {
namespace {

TEST_F(ServiceTest, LeavesALiveServiceAloneAndReplacesAStaleSocket) {
  start(socketPath_);
  pid_t first = pid_;
  // Clearing pid_ stops the fixture from signalling the first service; the test ends it itself
  // below.
  pid_ = -1;
  // A second service on the same socket path must refuse while the first one still answers.
  EXPECT_EQ(startRefused(socketPath_), 1);
  EXPECT_EQ(standardError(), "BrovikMover: a service already listens on " + socketPath_ + "\n");

  // Ended by a signal, the first service leaves its socket file behind.
  kill(first, SIGKILL);
  waitpid(first, nullptr, 0);
  ASSERT_TRUE(testing::exists(socketPath_));
  // The stale socket file must be replaced, and the new service must serve.
  start(socketPath_);
  EXPECT_EQ(request(tree_.path("Downloads/None.app")).errorText, "None.app isn't this app.");
}

}  // namespace
}  // namespace brovik
