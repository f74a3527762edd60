/*
 * Writes log lines and fatal messages straight to file descriptors. print builds the whole line
 * first and writes it while holding the logger's mutex, so lines printed through one logger never
 * interleave.
 */
#include "peerlink/support/logger.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace murkel {

namespace {

void writeAll(int fd, std::string_view text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // Gives up without reporting on any other error or on a zero-length write; EINTR retries the
    // same chunk.
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string localTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(text, length);
}

void LineLogger::setOutput(int fd) {
  std::lock_guard lock(mutex_);
  fd_ = fd;
}

bool LineLogger::discards() const {
  std::lock_guard lock(mutex_);
  return fd_ < 0;
}

void LineLogger::print(std::string_view message) {
  std::string line = prefix_ + localTimestamp();
  line += message;
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) writeAll(fd_, line);
}

void fatal(std::string_view message) {
  std::string line(message);
  line += '\n';
  writeAll(STDERR_FILENO, line);
  std::_Exit(1);
}

LineLogger& generalLogger() {
  // Allocated and never deleted, so the logger stays usable while static destructors run.
  static LineLogger* const logger = new LineLogger("", STDERR_FILENO);
  return *logger;
}

Logf Logf::to(LineLogger& logger) {
  // The sink holds a reference, so the logger must outlive every Logf made from it; checking
  // discards() first skips formatting for dropped lines.
  return Logf([&logger](std::string_view text, std::span<const Arg> args) {
    if (!logger.discards()) logger.print(formatArgs(text, args));
  });
}

Logf Logf::discard() {
  return Logf([](std::string_view, std::span<const Arg>) {});
}

}  // namespace murkel
