// Joining two stream connections, and UDP flows that close when idle.
#pragma once

#include <memory>
#include <mutex>

#include "peerlink/support/conn.h"
#include "peerlink/support/timer.h"

namespace murkel {

// Copies both ways, passes each end of stream on as a half-close, then
// closes both; returns when both are closed.
void ProxyConns(std::shared_ptr<Conn> a, std::shared_ptr<Conn> b);

// Closes one proxied connection. A TCP connection of the overlay stack
// whose own FIN is not yet acknowledged gets up to `wait` for it.
void closeProxyConnTimeout(const std::shared_ptr<Conn>& conn, Duration wait);

// A UDP flow that closes itself after `timeout` without a successful read
// or write.
class idlePacketConn : public ConnPacketConn, public std::enable_shared_from_this<idlePacketConn> {
 public:
  static std::shared_ptr<idlePacketConn> make(std::shared_ptr<ConnPacketConn> inner, Duration timeout);

  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override;
  Result<std::size_t> Write(std::span<const std::uint8_t> data) override;
  Result<std::pair<std::size_t, AddrPort>> ReadFrom(std::span<std::uint8_t> buffer) override;
  Result<std::size_t> WriteTo(std::span<const std::uint8_t> data, const AddrPort& to) override;
  Error Close() override;
  std::string LocalAddr() const override { return inner_->LocalAddr(); }
  std::string RemoteAddr() const override { return inner_->RemoteAddr(); }
  Error SetReadDeadline(Deadline when) override { return inner_->SetReadDeadline(when); }
  Error SetWriteDeadline(Deadline when) override { return inner_->SetWriteDeadline(when); }

  idlePacketConn(std::shared_ptr<ConnPacketConn> inner, Duration timeout)
      : inner_(std::move(inner)), timeout_(timeout) {}

 private:
  void checkIdle();
  void touch();

  const std::shared_ptr<ConnPacketConn> inner_;
  const Duration timeout_;
  std::shared_ptr<Timer> timer_;
  Clock::time_point deadline_;
  std::mutex mu_;
  bool closed_ = false;
};

inline std::shared_ptr<idlePacketConn> newIdlePacketConn(std::shared_ptr<ConnPacketConn> inner, Duration timeout) {
  return idlePacketConn::make(std::move(inner), timeout);
}

}  // namespace murkel
