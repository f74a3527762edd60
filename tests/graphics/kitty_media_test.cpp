// The file, temporary-file and shared-memory media, with a configuration
// that allows them: what each reads, refuses and leaves behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "core/graphics/image_media.h"
#include "tests/support/graphics_terminal.h"
#include "tests/support/bytes.h"

namespace vostra::testing {
namespace {

std::string A(std::string_view body) { return apc(body); }

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void writeFile(const std::string& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class MediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vostra-media-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  TerminalOptions options() {
    ImageMediaConfig media;
    media.allow_file = true;
    media.allow_shared_memory = true;
    media.temp_dir = dir_;
    return graphicsOptions(80, 24, media);
  }

  // Transmits 1x1 rgb pixels from `path` with medium `medium`.
  std::string transmit(GraphicsTerminal& t, char medium, const std::string& path, std::string_view keys = "") {
    return t.send(A(std::string("Ga=t,i=1,f=24,s=1,v=1,t=") + medium + std::string(keys) + ";" + base64(path)));
  }

  std::string dir_;
};

TEST_F(MediaTest, Files) {
  const std::string ok = A("Gi=1;OK");
  const std::string invalid = A("Gi=1;EINVAL: invalid data");
  GraphicsTerminal t(options());
  writeFile(dir_ + "/pixel", "abc");
  EXPECT_EQ(transmit(t, 'f', dir_ + "/pixel"), ok);
  EXPECT_EQ(t.storage().images.at(1).data, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  EXPECT_TRUE(exists(dir_ + "/pixel"));
  // Size and offset.
  writeFile(dir_ + "/long", "xxabcyy");
  EXPECT_EQ(transmit(t, 'f', dir_ + "/long", ",S=3,O=2"), ok);
  EXPECT_EQ(transmit(t, 'f', dir_ + "/long", ",S=9"), invalid);
  EXPECT_EQ(transmit(t, 'f', dir_ + "/long"), invalid);  // 7 bytes for 3
  EXPECT_EQ(transmit(t, 'f', dir_ + "/missing"), invalid);
  EXPECT_EQ(transmit(t, 'f', dir_), invalid);
  EXPECT_EQ(transmit(t, 'f', "/dev/null"), invalid);
  EXPECT_TRUE(t.hasLog("warning(kitty_gfx): file is not a regular file kind=directory"));
  EXPECT_TRUE(t.hasLog("warning(kitty_gfx): failed to validate image file path: error.InvalidData"));
  // A FIFO with no writer is refused at once instead of blocking.
  ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  EXPECT_EQ(transmit(t, 'f', dir_ + "/fifo"), invalid);
  EXPECT_TRUE(t.hasLog("warning(kitty_gfx): file is not a regular file kind=named_pipe"));
  // A path with a zero byte.
  EXPECT_EQ(t.send(A("Ga=t,i=1,f=24,s=1,v=1,t=f;" + base64(std::string("/tmp/a\0b", 8)))), invalid);
  EXPECT_TRUE(t.hasLog("warning(kitty_gfx): invalid image path: BadPathName"));
  // A compressed png is refused before anything is opened.
  EXPECT_EQ(t.send(A("Ga=t,i=1,f=100,t=f;" + base64(dir_ + "/pixel"))), A("Gi=1;EINVAL: unsupported medium"));
}

TEST_F(MediaTest, AFileIsReadNoFurtherThanTheStorageCouldKeep) {
  GraphicsTerminal t(options());
  writeFile(dir_ + "/big", std::string(kGraphicsLimit + 20'000, '\0'));
  const std::string out_of_memory = A("Gi=1;ENOMEM: out of memory");
  EXPECT_EQ(transmit(t, 'f', dir_ + "/big"), out_of_memory);
  EXPECT_TRUE(t.hasLog("warning(kitty_gfx): failed to read image file: error.StreamTooLong"));
  EXPECT_EQ(transmit(t, 'f', dir_ + "/big", ",o=z"), out_of_memory);
  EXPECT_EQ(transmit(t, 'f', dir_ + "/big", ",S=10000001"), out_of_memory);
  // Within the limit the file is read, and answered as before.
  EXPECT_EQ(transmit(t, 'f', dir_ + "/big", ",S=10000000"), A("Gi=1;EINVAL: invalid data"));
}

TEST_F(MediaTest, TemporaryFilesAreReadAndRemoved) {
  GraphicsTerminal t(options());
  const std::string file = dir_ + "/tty-graphics-protocol-1";
  writeFile(file, "abc");
  EXPECT_EQ(transmit(t, 't', file), A("Gi=1;OK"));
  EXPECT_FALSE(exists(file));
  // Refused ones are removed too, once they were found in the right place.
  writeFile(file, "abcd");
  EXPECT_EQ(transmit(t, 't', file), A("Gi=1;EINVAL: invalid data"));
  EXPECT_FALSE(exists(file));
  // Named wrongly or outside a temporary directory: left alone.
  writeFile(dir_ + "/x.png", "abc");
  EXPECT_EQ(transmit(t, 't', dir_ + "/x.png"), A("Gi=1;EINVAL: temporary file not named correctly"));
  EXPECT_TRUE(exists(dir_ + "/x.png"));
  // /var/tmp, not the working directory: a checkout may itself lie under /tmp.
  char outside_dir[] = "/var/tmp/vostra-media-out-XXXXXX";
  ASSERT_NE(mkdtemp(outside_dir), nullptr);
  const std::string outside = std::string(outside_dir) + "/tty-graphics-protocol-out";
  writeFile(outside, "abc");
  EXPECT_EQ(transmit(t, 't', outside), A("Gi=1;EINVAL: temporary file not in temp dir"));
  EXPECT_TRUE(exists(outside));
  unlink(outside.c_str());
  rmdir(outside_dir);
  // Without a temporary directory the medium is off.
  ImageMediaConfig none;
  none.allow_file = true;
  GraphicsTerminal off(graphicsOptions(80, 24, none));
  writeFile(file, "abc");
  EXPECT_EQ(transmit(off, 't', file), A("Gi=1;EINVAL: unsupported medium"));
  EXPECT_TRUE(exists(file));
}

TEST_F(MediaTest, SharedMemory) {
  GraphicsTerminal t(options());
  const std::string name = "/vostra-media-" + std::to_string(getpid());
  auto make = [&](std::string_view bytes) {
    const int fd = shm_open(name.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  };
  auto gone = [&] { return shm_open(name.c_str(), O_RDONLY, 0) < 0; };
  make("abcdef");  // a larger object is not an error
  EXPECT_EQ(transmit(t, 's', name), A("Gi=1;OK"));
  EXPECT_EQ(t.storage().images.at(1).data, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  EXPECT_TRUE(gone());
  make("abcdef");
  EXPECT_EQ(transmit(t, 's', name, ",O=3"), A("Gi=1;OK"));
  EXPECT_EQ(t.storage().images.at(1).data, (std::vector<std::uint8_t>{'d', 'e', 'f'}));
  make("ab");
  EXPECT_EQ(transmit(t, 's', name), A("Gi=1;EINVAL: invalid data"));
  EXPECT_TRUE(gone());
  EXPECT_EQ(transmit(t, 's', name), A("Gi=1;EINVAL: invalid data"));
  EXPECT_TRUE(t.hasLog("warning(kitty_gfx): unable to open shared memory " + name + ": .NOENT"));
  for (const std::string bad : {"/", "a/b", "/a/b"}) {
    EXPECT_EQ(transmit(t, 's', bad), A("Gi=1;EINVAL: invalid data")) << bad;
  }
  EXPECT_TRUE(t.hasLog("warning(kitty_gfx): invalid shared memory name"));
}

// An object that its owner shrinks between our measuring it and reading it
// (a mapping faults there) is refused, and the process goes on: run in a
// child so that a fault fails the test instead of ending the whole run.
TEST_F(MediaTest, SharedMemoryShrunkAfterItWasMeasured) {
  const std::string name = "/vostra-shrunk-" + std::to_string(getpid());
  const int fd = shm_open(name.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  shm_unlink(name.c_str());
  ASSERT_EQ(ftruncate(fd, 3 * 65536), 0);  // more than one read and one page
  struct stat measured{};
  ASSERT_EQ(fstat(fd, &measured), 0);
  if (ftruncate(fd, 100) != 0) {
    close(fd);
    GTEST_SKIP() << "shared-memory objects keep their size here";
  }
  const auto child = [&] {
    LogCapture capture;
    LoadingImage loading;
    const ByteRange range{0, static_cast<std::uint64_t>(measured.st_size)};
    const auto read = appendSharedMemoryRange(loading, fd, range, name.c_str());
    const bool refused = !read && read.error() == LoadError::InvalidData;
    const std::string log = "warning(kitty_gfx): unable to read shared memory " + name + ": error.EndOfStream";
    std::fprintf(stderr, "refused=%d read=%zu logged=%d\n", refused, loading.data.size(), capture.hasLog(log));
    std::_Exit(refused && loading.data.size() == 100 && capture.hasLog(log) ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  close(fd);
}

// A FIFO named like an object (Linux keeps objects as files in /dev/shm,
// where anyone may make one) is refused at once and removed like any object
// the medium opened. Run in a child with an alarm far beyond what the answer
// takes, so that a reader waiting for a writer fails the test instead of
// hanging it.
TEST_F(MediaTest, SharedMemoryNamedFifoIsRefusedAtOnce) {
  const std::string name = "/vostra-fifo-" + std::to_string(getpid());
  const std::string path = "/dev/shm" + name;
  if (mkfifo(path.c_str(), 0600) != 0) GTEST_SKIP() << "no /dev/shm";
  GraphicsTerminal t(options());
  const auto child = [&] {
    alarm(60);
    const std::string reply = transmit(t, 's', name);
    const bool logged = t.hasLog("warning(kitty_gfx): file is not a regular file kind=named_pipe");
    std::fprintf(stderr, "reply=%s logged=%d\n", escaped(reply).c_str(), logged);
    std::_Exit(reply == A("Gi=1;EINVAL: invalid data") && logged ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(exists(path));
  unlink(path.c_str());
}

}  // namespace
}  // namespace vostra::testing
