/*
 * Sets up the process-wide self-pipe that signal handlers poke, and rewrites the process title in
 * place. makeSignalPipe fills gSignalPipe with a non-blocking, close-on-exec pipe. pokeSignalPipe
 * writes one byte to it and drainSignalPipe empties it. setProcessTitle uses the argument area and
 * socket path stored by the two remember calls, so those must run first.
 */
#include "keeper/self_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vostra {

SignalPipe gSignalPipe;

namespace {

int gArgc = 0;
char** gArgv = nullptr;
// Only a view is kept, so the caller's string must outlive every later setProcessTitle call.
std::string_view gTitleSocketPath;

bool configure(int fd) {
  int flags = fcntl(fd, F_GETFL);
  // Keeps the existing status flags and adds O_NONBLOCK.
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  return fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

}  // namespace

bool makeSignalPipe() {
  int fds[2];
  if (pipe(fds) != 0) return false;
  // On failure both ends are closed and gSignalPipe keeps its -1 values.
  if (!configure(fds[0]) || !configure(fds[1])) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  gSignalPipe.read_fd = fds[0];
  gSignalPipe.write_fd = fds[1];
  return true;
}

void pokeSignalPipe() {
  // The handler may interrupt code that is about to read errno. The write result is ignored
  // because a full non-blocking pipe already holds a wake-up byte.
  int saved = errno;
  if (gSignalPipe.write_fd >= 0) {
    char byte = 0;
    [[maybe_unused]] ssize_t written = write(gSignalPipe.write_fd, &byte, 1);
  }
  errno = saved;
}

void drainSignalPipe() {
  if (gSignalPipe.read_fd < 0) return;
  char scratch[64];
  // The loop ends at EAGAIN once the pipe is empty, or at end of file or an error.
  while (read(gSignalPipe.read_fd, scratch, sizeof(scratch)) > 0) {
  }
}

void rememberArgumentArea(int argc, char** argv) {
  gArgc = argc;
  gArgv = argv;
}

void rememberTitleSocketPath(std::string_view socket_path) { gTitleSocketPath = socket_path; }

void setProcessTitle(std::string_view role) {
  if (gArgc <= 0 || gArgv == nullptr) return;
  char* low = nullptr;
  char* high = nullptr;
  // The area runs from the lowest argument start to one past the highest terminator. For "a" at p
  // and "bc" at p+2, low is p, high is p+5 and area is 5.
  for (int i = 0; i < gArgc; ++i) {
    char* arg = gArgv[i];
    if (arg == nullptr) continue;
    char* end = arg + std::strlen(arg) + 1;
    if (low == nullptr || arg < low) low = arg;
    if (high == nullptr || end > high) high = end;
  }
  if (low == nullptr) return;
  std::size_t area = static_cast<std::size_t>(high - low);
  if (area < 2) return;

  char title[256];
  std::size_t length = 0;
  bool fits = true;
  for (std::string_view piece : {std::string_view("vostra: "), role, std::string_view(" "), gTitleSocketPath}) {
    // Assembly stops before a piece that would reach 256 bytes. The area is still cleared below,
    // but nothing is copied into it.
    if (length + piece.size() >= sizeof(title)) {
      fits = false;
      break;
    }
    std::memcpy(title + length, piece.data(), piece.size());
    length += piece.size();
  }
  std::memset(low, 0, area);
  if (!fits) return;
  // At most area-1 bytes are copied, so the last byte stays zero from the memset. With area 5 and
  // a 20-byte title, 4 bytes are copied.
  std::size_t copy = length < area - 1 ? length : area - 1;
  std::memcpy(low, title, copy);
}

}  // namespace vostra
