// A small terminal for end-to-end tests (not installed): runs a command on a
// pseudo-terminal of the given size, copies its output to standard output,
// feeds the same bytes into a Stream whose replies go back to the command,
// stores kitty images within 10,000,000 bytes, and answers size (9x18-pixel
// cells), device attributes (DA1 62 with
// features 22 and 52, DA2 1;10;0, DA3 unit id 0xAB12) and ENQ. It exits with
// the command's status.
//
//   stream_test_host ROWS COLS -- COMMAND [ARG...]
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/base/log.h"
#include "core/stream/stream.h"
#include "platform/pty.h"

namespace {

using namespace vostra;

constexpr std::uint32_t kCellWidth = 9;
constexpr std::uint32_t kCellHeight = 18;
constexpr std::uint16_t kFeatures[] = {22, 52};
// Images on, as in vostra's sessions.
constexpr std::uint64_t kImageStorageLimit = 10'000'000;

int master_fd = -1;
std::uint16_t rows = 24;
std::uint16_t cols = 80;

void writeAll(int fd, const std::uint8_t* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || std::string(argv[3]) != "--") {
    std::fprintf(stderr, "usage: stream_test_host ROWS COLS -- COMMAND [ARG...]\n");
    return 2;
  }
  rows = static_cast<std::uint16_t>(std::atoi(argv[1]));
  cols = static_cast<std::uint16_t>(std::atoi(argv[2]));
  if (rows == 0 || cols == 0) return 2;
  setLogSink([](std::string_view) {});

  struct winsize size{};
  size.ws_row = rows;
  size.ws_col = cols;
  size.ws_xpixel = static_cast<unsigned short>(cols * kCellWidth);
  size.ws_ypixel = static_cast<unsigned short>(rows * kCellHeight);
  const pid_t child = platformForkPty(&master_fd, &size);
  if (child < 0) {
    std::perror("forkpty");
    return 1;
  }
  if (child == 0) {
    execvp(argv[4], argv + 4);
    _exit(127);
  }

  TerminalOptions options;
  options.rows = rows;
  options.cols = cols;
  options.image_storage_limit = kImageStorageLimit;
  auto terminal = Terminal::init(options);
  if (!terminal) return 1;
  Stream stream;
  StreamConfig config;
  config.allow_decrqcra = true;
  config.callbacks.write_pty = [](StreamHandler*, const std::uint8_t* bytes, std::size_t length) {
    writeAll(master_fd, bytes, length);
  };
  config.callbacks.size = [](StreamHandler*) -> std::optional<TerminalSize> {
    return TerminalSize{kCellWidth, kCellHeight, rows, cols};
  };
  config.callbacks.device_attributes = [](StreamHandler*) {
    DeviceAttributes attributes;
    attributes.primary.conformance_level = 62;
    attributes.primary.features = kFeatures;
    attributes.primary.features_len = std::size(kFeatures);
    attributes.secondary = {1, 10, 0};
    attributes.tertiary.unit_id = 0xAB12;
    return attributes;
  };
  config.callbacks.enquiry = [](StreamHandler*) { return std::string_view("vostra-test"); };
  stream.init(&*terminal, config);

  std::uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the command and its children are gone
    writeAll(STDOUT_FILENO, buffer, static_cast<std::size_t>(n));
    stream.nextSlice(buffer, static_cast<std::size_t>(n));
  }
  stream.deinit();
  terminal->deinit();
  ::close(master_fd);

  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
