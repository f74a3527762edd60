/*
 * Joins two connections by copying each direction on its own thread, then closes both, giving
 * overlay TCP endpoints a bounded wait for their FIN to be acknowledged. idlePacketConn wraps a
 * packet connection and closes it once no read or write has succeeded for its timeout. Its timer
 * callback holds the wrapper alive until that close or an explicit Close.
 */
#include "peerlink/proxy.h"

#include <array>
#include <thread>

#include "peerlink/overlay/netstack.h"

namespace murkel {

namespace {

constexpr std::size_t copyBufferBytes = 32 * 1024;

// Half-closing lets the peer see end of stream while the opposite direction keeps flowing; a
// connection without CloseWrite is closed fully instead.
void copyThenHalfClose(Conn& from, Conn& to) {
  std::array<std::uint8_t, copyBufferBytes> buffer;
  for (;;) {
    Result<std::size_t> n = from.Read(buffer);
    if (!n) break;  // end of stream or any error ends the copy
    if (writeAll(to, std::span(buffer).first(*n))) break;
  }
  if (auto* halfCloser = dynamic_cast<HalfCloser*>(&to)) {
    halfCloser->CloseWrite();
  } else {
    to.Close();
  }
}

}  // namespace

void ProxyConns(std::shared_ptr<Conn> a, std::shared_ptr<Conn> b) {
  constexpr Duration finAckWait = std::chrono::seconds(5);
  // Capturing a and b by reference holds because every thread is joined before the function
  // returns; closing waits for both copies to finish.
  std::thread bToA([&] { copyThenHalfClose(*b, *a); });
  std::thread aToB([&] { copyThenHalfClose(*a, *b); });
  bToA.join();
  aToB.join();
  // Both closes run at once, so the whole wait stays near one finAckWait.
  std::thread closeA([&] { closeProxyConnTimeout(a, finAckWait); });
  std::thread closeB([&] { closeProxyConnTimeout(b, finAckWait); });
  closeA.join();
  closeB.join();
}

void closeProxyConnTimeout(const std::shared_ptr<Conn>& conn, Duration wait) {
  auto* endpoint = dynamic_cast<overlay::TCPConn*>(conn.get());
  if (endpoint == nullptr) {
    conn->Close();
    return;
  }
  overlay::Waiter hangUp;
  endpoint->EventRegister(&hangUp);
  // One deadline for the whole loop, so repeated events cannot stretch the wait.
  const Clock::time_point until = Clock::now() + wait;
  for (;;) {
    const int state = endpoint->State();
    // Our FIN is still unacknowledged only in these two states.
    if (state != overlay::stateLastAck && state != overlay::stateClosing) break;
    if (!hangUp.waitUntil(until)) break;
  }
  endpoint->EventUnregister(&hangUp);
  endpoint->Close();
}

std::shared_ptr<idlePacketConn> idlePacketConn::make(std::shared_ptr<ConnPacketConn> inner, Duration timeout) {
  auto conn = std::make_shared<idlePacketConn>(std::move(inner), timeout);
  std::lock_guard lock(conn->mu_);
  conn->deadline_ = Clock::now() + timeout;
  // The timer keeps the flow until it is closed: a flow its owner dropped
  // must still close once idle, or the stack would keep it for good.
  conn->timer_ = Timer::afterFunc(timeout, [conn] { conn->checkIdle(); });
  return conn;
}

// A timer that fires before the current deadline is rearmed for the time left: with a 30 s timeout
// and a deadline moved to 50 s, a firing at 30 s rearms for 20 s.
void idlePacketConn::checkIdle() {
  std::shared_ptr<Timer> timer;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    const Clock::time_point now = Clock::now();
    if (deadline_ > now) {
      timer_->reset(deadline_ - now);
      return;
    }
    closed_ = true;
    timer = std::move(timer_);  // lets go of the flow
  }
  inner_->Close();
}

// The closed_ check matters: Close and checkIdle move timer_ out, leaving it null, so rearming
// after them would dereference nothing.
void idlePacketConn::touch() {
  std::lock_guard lock(mu_);
  if (closed_) return;
  deadline_ = Clock::now() + timeout_;
  timer_->reset(timeout_);
}

// Only successful calls count as activity; failures leave the deadline alone.
Result<std::size_t> idlePacketConn::Read(std::span<std::uint8_t> buffer) {
  auto result = inner_->Read(buffer);
  if (result) touch();
  return result;
}

Result<std::size_t> idlePacketConn::Write(std::span<const std::uint8_t> data) {
  auto result = inner_->Write(data);
  if (result) touch();
  return result;
}

Result<std::pair<std::size_t, AddrPort>> idlePacketConn::ReadFrom(std::span<std::uint8_t> buffer) {
  auto result = inner_->ReadFrom(buffer);
  if (result) touch();
  return result;
}

Result<std::size_t> idlePacketConn::WriteTo(std::span<const std::uint8_t> data, const AddrPort& to) {
  auto result = inner_->WriteTo(data, to);
  if (result) touch();
  return result;
}

// A second Close returns errClosed, and a later checkIdle sees closed_ and does nothing.
Error idlePacketConn::Close() {
  std::shared_ptr<Timer> timer;
  {
    std::lock_guard lock(mu_);
    if (closed_) return errClosed();
    closed_ = true;
    timer_->stop();
    timer = std::move(timer_);  // lets go of the flow
  }
  return inner_->Close();
}

}  // namespace murkel
