/*
 * Thin wrappers over socket calls. Each new descriptor is marked close-on-exec, and writes to a
 * closed peer do not raise SIGPIPE where the platform offers SO_NOSIGPIPE or MSG_NOSIGNAL.
 */
#include "peerlink/support/sockets.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace murkel {

namespace {

int closeOnExec(int fd) {
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

}  // namespace

int openSocket(int domain, int type, bool nonBlocking) {
  const int fd = closeOnExec(::socket(domain, type, 0));
  if (fd < 0) return fd;
#ifdef SO_NOSIGPIPE
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  if (nonBlocking) setNonBlocking(fd, true);
  return fd;
}

int acceptSocket(int listener) { return closeOnExec(::accept(listener, nullptr, nullptr)); }

void setNonBlocking(int fd, bool on) {
  // Reads the flags and writes them back with only O_NONBLOCK changed, keeping the other status
  // flags.
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

ssize_t sendNoSignal(int fd, const void* data, std::size_t size, bool dontWait) {
  int flags = dontWait ? MSG_DONTWAIT : 0;
#ifdef MSG_NOSIGNAL
  flags |= MSG_NOSIGNAL;
#endif
  return ::send(fd, data, size, flags);
}

}  // namespace murkel
