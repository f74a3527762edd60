// Stream and packet connections as murkel uses them, and the unix-domain
// stream socket it dials.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "peerlink/support/error.h"
#include "peerlink/support/netaddr.h"
#include "peerlink/support/timer.h"

namespace murkel {

using Deadline = std::optional<Clock::time_point>;  // none: no deadline

class Conn {
 public:
  virtual ~Conn() = default;
  // At least one byte, or an error; errEndOfFile() once the peer has
  // finished sending, errClosed() after Close.
  virtual Result<std::size_t> Read(std::span<std::uint8_t> buffer) = 0;
  virtual Result<std::size_t> Write(std::span<const std::uint8_t> data) = 0;
  virtual Error Close() = 0;
  virtual std::string LocalAddr() const = 0;
  virtual std::string RemoteAddr() const = 0;
  virtual Error SetReadDeadline(Deadline when) = 0;
  virtual Error SetWriteDeadline(Deadline when) = 0;
  Error SetDeadline(Deadline when) {
    if (Error err = SetReadDeadline(when)) return err;
    return SetWriteDeadline(when);
  }
};

// A connection whose sending direction can be closed on its own.
class HalfCloser {
 public:
  virtual ~HalfCloser() = default;
  virtual Error CloseWrite() = 0;
};

// A connection that is both a stream and a packet connection: a UDP flow.
class ConnPacketConn : public Conn {
 public:
  virtual Result<std::pair<std::size_t, AddrPort>> ReadFrom(std::span<std::uint8_t> buffer) = 0;
  virtual Result<std::size_t> WriteTo(std::span<const std::uint8_t> data, const AddrPort& to) = 0;
};

// A connected stream socket; Close wakes blocked readers and writers, and
// the descriptor itself is closed when the object goes.
class FdConn : public Conn, public HalfCloser {
 public:
  FdConn(int fd, std::string local, std::string remote)
      : fd_(fd), local_(std::move(local)), remote_(std::move(remote)) {}
  ~FdConn() override;

  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override;
  Result<std::size_t> Write(std::span<const std::uint8_t> data) override;
  Error Close() override;
  Error CloseWrite() override;
  std::string LocalAddr() const override { return local_; }
  std::string RemoteAddr() const override { return remote_; }
  Error SetReadDeadline(Deadline when) override;
  Error SetWriteDeadline(Deadline when) override;

 private:
  Error wait(short events, const Deadline& until);
  const int fd_;
  const std::string local_, remote_;
  std::atomic<bool> closed_{false};
  std::mutex mu_;
  Deadline readDeadline_, writeDeadline_;
};

// Dials a unix-domain stream socket; the error reads like
// "dial unix PATH: connect: no such file or directory".
Result<std::shared_ptr<FdConn>> dialUnix(const std::string& path);

// Writes all of data; the first failure ends it.
Error writeAll(Conn& conn, std::span<const std::uint8_t> data);

}  // namespace murkel
