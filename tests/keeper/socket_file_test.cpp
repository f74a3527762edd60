// Socket file names, binding through the directory, parent directories and
// the process title.
#include "keeper/socket_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "keeper/self_pipe.h"

namespace vostra {
namespace {

std::string cwd() {
  char buffer[PATH_MAX];
  // Returns an empty string if getcwd fails.
  return getcwd(buffer, sizeof(buffer)) != nullptr ? buffer : "";
}

// A directory under `base` deep enough that `base/.../name` has `length` bytes.
std::string pathOfLength(const std::string& base, std::size_t length, const std::string& name) {
  std::string dir = base;
  // Adds 50-byte directories while another one still fits, then one padding directory that makes
  // the total exact. For example, with a 20-byte base, name "s" and length 100, one directory
  // brings dir to 71 bytes, and the padding is 100-71-1-1-1 = 26 bytes. mkdir failures, such as
  // the directory already existing, are ignored.
  while (dir.size() + 1 + name.size() + 51 < length) {
    dir += "/" + std::string(50, 'd');
    mkdir(dir.c_str(), 0700);
  }
  std::size_t pad = length - dir.size() - 1 - name.size() - 1;
  dir += "/" + std::string(pad, 'e');
  mkdir(dir.c_str(), 0700);
  return dir + "/" + name;
}

TEST(SocketFile, TemporaryNameLivesBesideTheSocket) {
  struct Case {
    std::string path;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"sock", "./.vostra.42.tmp"},
      {"/name", "//.vostra.42.tmp"},
      {"/run/user/s", "/run/user/.vostra.42.tmp"},
      {"rel/dir/s", "rel/dir/.vostra.42.tmp"},
  };
  for (const Case& c : cases) {
    char out[1024];
    ASSERT_TRUE(temporarySocketName(c.path, 42, out, sizeof(out)));
    EXPECT_EQ(std::string(out), c.expected) << c.path;
  }
  char small[16];
  // A 16-byte buffer cannot hold the name, so the call reports failure.
  EXPECT_FALSE(temporarySocketName("/a/very/long/dir/s", 42, small, sizeof(small)));
}

TEST(SocketFile, BindsLongPathsFromTheirDirectoryAndKeepsTheWorkingDirectory) {
  test::TempDir dir;
  std::string before = cwd();
  std::string pidText = std::to_string(getpid());
  // Temporary names of 103 bytes bind directly, 104 through the directory.
  for (std::size_t temporaryLength : {103u, 104u, 200u}) {
    // The temporary name adds "/.vostra." (9 bytes), the pid and ".tmp" (4) to the directory,
    // whereas the socket path adds "/s" (2). With pid 4321 and a 103-byte temporary name, the
    // socket path is 103-17+2 = 88 bytes.
    std::string socketPath = pathOfLength(dir.path(), temporaryLength - (9 + pidText.size() + 4) + 2, "s");
    char temporary[1024];
    ASSERT_TRUE(temporarySocketName(socketPath, getpid(), temporary, sizeof(temporary)));
    ASSERT_EQ(std::strlen(temporary), temporaryLength);

    int fd = createListenSocket(socketPath, ReplacePolicy::stale_socket);
    ASSERT_GE(fd, 0) << temporaryLength << " errno " << errno;
    // Binding through the directory must leave the working directory as it was.
    EXPECT_EQ(cwd(), before);
    struct stat info;
    ASSERT_EQ(stat(socketPath.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Only the final socket file may remain at the end.
    EXPECT_NE(access(temporary, F_OK), 0) << "temporary file left behind";
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);

    // Connecting must also reach such paths without moving the working directory.
    int client = connectSession(socketPath);
    EXPECT_GE(client, 0) << "errno " << errno;
    EXPECT_EQ(cwd(), before);
    if (client >= 0) close(client);
    close(fd);
  }
}

TEST(SocketFile, ReplacesOnlyDeadSockets) {
  test::TempDir dir;
  std::string path = dir / "s";

  int live = createListenSocket(path, ReplacePolicy::stale_socket);
  ASSERT_GE(live, 0);
  // A live session is kept; the second creator is told to use it.
  EXPECT_EQ(createListenSocket(path, ReplacePolicy::stale_socket), -1);
  EXPECT_EQ(errno, EADDRINUSE);
  // Its daemon re-creating its own file replaces any socket.
  int again = createListenSocket(path, ReplacePolicy::any_socket);
  ASSERT_GE(again, 0);
  close(live);
  close(again);
  // Nobody listens now: the stale socket is replaced.
  int fresh = createListenSocket(path, ReplacePolicy::stale_socket);
  ASSERT_GE(fresh, 0);
  close(fresh);

  // Under either policy, a regular file makes the call fail with ENOTSOCK, and its 4 bytes stay
  // untouched.
  std::string file = dir / "file";
  int f = open(file.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_EQ(write(f, "keep", 4), 4);
  close(f);
  for (ReplacePolicy policy : {ReplacePolicy::stale_socket, ReplacePolicy::any_socket}) {
    EXPECT_EQ(createListenSocket(file, policy), -1);
    EXPECT_EQ(errno, ENOTSOCK);
    struct stat info;
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_size, 4);
  }
}

TEST(SocketFile, ConnectRefusesOverlongLastComponents) {
  test::TempDir dir;
  // A 104-byte last component is refused before any connect is tried. A 103-byte one passes and
  // fails only because nothing is there.
  EXPECT_EQ(connectSession(dir.path() + "/" + std::string(104, 'x')), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(connectSession(dir.path() + "/" + std::string(103, 'x')), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(SocketFile, MakesMissingParentsPrivate) {
  test::TempDir dir;
  // Under umask 022, a default mkdir would yield 0755, so 0700 shows the mode is set explicitly;
  // the old umask is restored afterwards.
  mode_t old = umask(022);
  EXPECT_TRUE(makeParentDirs(dir.path() + "/a/b/c/sock"));
  umask(old);
  for (std::string sub : {"/a", "/a/b", "/a/b/c"}) {
    struct stat info;
    ASSERT_EQ(stat((dir.path() + sub).c_str(), &info), 0) << sub;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << sub;
  }
  EXPECT_TRUE(makeParentDirs(dir.path() + "/a/b/c/other"));  // existing ones are fine
  // Paths with no parent directory to make succeed.
  EXPECT_TRUE(makeParentDirs("sock"));
  EXPECT_TRUE(makeParentDirs("/sock"));
  // A 1100-byte component cannot be created, and neither can a directory below a regular file.
  EXPECT_FALSE(makeParentDirs(dir.path() + "/" + std::string(1100, 'z') + "/s"));
  std::string file = dir / "f";
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  EXPECT_FALSE(makeParentDirs(file + "/x/s"));
}

TEST(SocketFile, RemovesOnlyItsOwnFile) {
  test::TempDir dir;
  std::string path = dir / "s";
  int fd = createListenSocket(path, ReplacePolicy::stale_socket);
  ASSERT_GE(fd, 0);
  SocketIdentity own;
  // The identity is recorded after the socket exists; both checks compare the file now at the path
  // against it.
  recordSocketIdentity(path, own);
  ASSERT_TRUE(own.recorded);
  EXPECT_TRUE(isOwnSocketFile(path, own));

  // Someone else's file now stands at the path: it stays.
  unlink(path.c_str());
  close(open(path.c_str(), O_CREAT | O_WRONLY, 0600));
  EXPECT_FALSE(isOwnSocketFile(path, own));
  removeOwnSocketFile(path, own);
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
  close(fd);

  unlink(path.c_str());
  fd = createListenSocket(path, ReplacePolicy::stale_socket);
  // The identity is recorded again for the new socket, which can then be removed.
  recordSocketIdentity(path, own);
  removeOwnSocketFile(path, own);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  close(fd);
}

TEST(ProcessTitle, FitsTheArgumentArea) {
  struct Case {
    std::string name;
    std::size_t area;
    std::string socket;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"roomy area", 64, "/tmp/s", "vostra: attach /tmp/s"},
      {"20-byte area keeps 19 bytes", 20, "/tmp/socket", std::string("vostra: attach /tmp/socket").substr(0, 19)},
      {"title over 256 bytes is empty", 400, std::string(300, 'p'), ""},
  };
  for (const Case& c : cases) {
    std::vector<char> area(c.area, 'a');
    // Two arguments sharing the area, as the kernel lays them out.
    area[c.area / 2 - 1] = '\0';
    area[c.area - 1] = '\0';
    char* argv[] = {area.data(), area.data() + c.area / 2, nullptr};
    rememberArgumentArea(2, argv);
    rememberTitleSocketPath(c.socket);
    setProcessTitle("attach");
    EXPECT_EQ(std::string(area.data()), c.expected) << c.name;
    // Every byte after the title, up to the end of the area, must be zeroed.
    for (std::size_t i = std::string(area.data()).size(); i < c.area; ++i) ASSERT_EQ(area[i], '\0') << c.name;
  }
  // Forgets the area, whose vector has already been freed.
  rememberArgumentArea(0, nullptr);
}

TEST(SelfPipe, WakesAndDrains) {
  ASSERT_TRUE(makeSignalPipe());
  pokeSignalPipe();
  pokeSignalPipe();
  char byte;
  // One drain empties both pokes. The read end does not block, so reading from the empty pipe
  // fails with EAGAIN.
  drainSignalPipe();
  EXPECT_EQ(read(gSignalPipe.read_fd, &byte, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  close(gSignalPipe.read_fd);
  close(gSignalPipe.write_fd);
  // Clearing gSignalPipe leaves no pipe for the next poke.
  gSignalPipe = {};
  pokeSignalPipe();  // no pipe: only the flag would be set
}

}  // namespace
}  // namespace vostra
