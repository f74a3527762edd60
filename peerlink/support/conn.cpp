/*
 * Implements FdConn, a stream socket whose reads and writes use nonblocking calls behind poll, so
 * deadlines and Close can interrupt them. It also dials unix-domain sockets and provides a
 * write-everything helper. Read and Write snapshot their deadline under mu_, then loop through
 * wait until the socket is ready. Close only shuts the socket down; the destructor closes the
 * descriptor.
 */
#include "peerlink/support/conn.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "peerlink/support/format.h"
#include "peerlink/support/sockets.h"

namespace murkel {

FdConn::~FdConn() { ::close(fd_); }

// Without a deadline, this blocks until the socket is ready; Close's shutdown makes it ready. A
// poll that times out or is interrupted loops and recomputes the time left, so an expired deadline
// ends in errTimeout.
Error FdConn::wait(short events, const Deadline& until) {
  for (;;) {
    if (closed_) return errClosed();
    int timeout = -1;
    if (until) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - Clock::now()).count();
      if (left <= 0) return errTimeout();
      // duration_cast truncates, and the +1 keeps poll from waking just before the deadline.
      // Example: 2.4 ms left gives 2, so poll waits 3 ms. The cap keeps the value within int.
      timeout = static_cast<int>(std::min<long>(left + 1, 1 << 30));
    }
    pollfd p{fd_, events, 0};
    const int ready = ::poll(&p, 1, timeout);
    if (ready > 0) return {};
    if (ready < 0 && errno != EINTR) return errorf("poll: %s", std::strerror(errno));
  }
}

Result<std::size_t> FdConn::Read(std::span<std::uint8_t> buffer) {
  // An empty buffer returns 0 without waiting.
  if (buffer.empty()) return closed_ ? failWith(errClosed()) : Result<std::size_t>(0);
  Deadline until;
  {
    std::lock_guard lock(mu_);
    // A deadline set after the call has started does not affect this call.
    until = readDeadline_;
  }
  for (;;) {
    if (Error err = wait(POLLIN, until)) return failWith(err);
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    // Checked before n because the shutdown in Close makes recv return 0, which would otherwise
    // read as end of file.
    if (closed_) return failWith(errClosed());
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) return failWith(errEndOfFile());
    // poll can report readiness for data that is gone by the time of recv, so EAGAIN retries.
    if (errno == EAGAIN || errno == EINTR) continue;
    return failWith(errorf("read unix %s->%s: %s", local_, remote_, std::strerror(errno)));
  }
}

Result<std::size_t> FdConn::Write(std::span<const std::uint8_t> data) {
  Deadline until;
  {
    std::lock_guard lock(mu_);
    until = writeDeadline_;
  }
  std::size_t written = 0;
  // Partial sends continue from written. A failure returns an error without the count already
  // sent.
  while (written < data.size()) {
    if (Error err = wait(POLLOUT, until)) return failWith(err);
    const ssize_t n = sendNoSignal(fd_, data.data() + written, data.size() - written, true);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return failWith(errorf("write unix %s->%s: %s", local_, remote_, std::strerror(errno)));
    }
  }
  return written;
}

Error FdConn::Close() {
  // exchange makes only the first Close shut the socket down; later calls get errClosed.
  if (closed_.exchange(true)) return errClosed();
  ::shutdown(fd_, SHUT_RDWR);  // wakes any thread waiting on the socket
  return {};
}

Error FdConn::CloseWrite() {
  if (closed_) return errClosed();
  if (::shutdown(fd_, SHUT_WR) != 0) return errorf("shutdown: %s", std::strerror(errno));
  return {};
}

Error FdConn::SetReadDeadline(Deadline when) {
  std::lock_guard lock(mu_);
  readDeadline_ = when;
  return {};
}

Error FdConn::SetWriteDeadline(Deadline when) {
  std::lock_guard lock(mu_);
  writeDeadline_ = when;
  return {};
}

Result<std::shared_ptr<FdConn>> dialUnix(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is zero-filled, so a path must leave at least one byte for the terminating zero.
  if (path.size() >= sizeof address.sun_path) {
    return failWith(errorf("dial unix %s: connect: %s", path, std::strerror(EINVAL)));
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = openSocket(AF_UNIX, SOCK_STREAM);
  if (fd < 0) return failWith(errorf("dial unix %s: socket: %s", path, std::strerror(errno)));
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // errno is saved because close can overwrite it.
    const int saved = errno;
    ::close(fd);
    return failWith(errorf("dial unix %s: connect: %s", path, std::strerror(saved)));
  }
  return std::make_shared<FdConn>(fd, "", path);
}

// Each Write may be partial, so data is advanced by the count returned.
Error writeAll(Conn& conn, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    Result<std::size_t> n = conn.Write(data);
    if (!n) return n.error();
    data = data.subspan(*n);
  }
  return {};
}

}  // namespace murkel
