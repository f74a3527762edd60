/*
 * A userspace TCP-like and UDP flow layer carried as Packet records with a fixed 46-byte header.
 * Netstack::deliver routes each incoming packet by FlowKey (protocol, local, remote) to
 * TCPConn::onSegment or UDPConn::onDatagram. Otherwise it admits a new inbound flow and hands it
 * to the flow callbacks on a detached thread, while every outgoing packet leaves through send to
 * the output function. A TCPConn numbers bytes by stream offset, bounds unread data with a 1 MiB
 * window announced by WND packets, and holds out-of-order segments until their gap fills. It also
 * follows FIN and FINACK through the close states and can probe an idle peer. The stack's mu_
 * guards the flow maps and each connection's mu_ its own state; a connection sends while holding
 * its lock, so the stack calls into connections only after releasing its own.
 */
#include "peerlink/overlay/netstack.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "peerlink/support/format.h"

namespace murkel::overlay {

namespace {

// Layout: protocol 1, source address 16, destination address 16, source port 2, destination port
// 2, flags 1, sequence 8; decode reads the ports at 33 and 35, flags at 37 and sequence at 38.
constexpr std::size_t headerBytes = 1 + 16 + 16 + 2 + 2 + 1 + 8;
// Write splits its data into segments of at most 16 KiB.
constexpr std::size_t segmentBytes = 16 * 1024;
// Bytes a sender may have in flight before the receiver has read them.
constexpr std::uint64_t receiveWindow = 1 << 20;
// The receiver announces what it consumed once this much has been read.
constexpr std::uint64_t windowStep = receiveWindow / 4;
// Datagrams a UDP flow holds for its reader before it drops new ones.
constexpr std::size_t udpQueueLimit = 512;
// How long a connection closed here still answers its peer's closing packets.
constexpr Duration closedFlowMemory = std::chrono::seconds(60);
// How many such connections are remembered; past it the oldest is
// forgotten, and its peer's last packets are answered with a reset.
constexpr std::size_t closedFlowLimit = 1024;
// What a segment held ahead of a gap costs besides its bytes (its entry and
// its buffer), counted against the window: tiny segments must not make the
// held data cost many times its size.
constexpr std::size_t earlySegmentCost = 128;

void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// Most significant byte first, so 1 becomes seven zero bytes followed by 0x01.
void put64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (56 - 8 * i)));
}

// The payload of a WND packet: the receiver's consumed byte count.
std::vector<std::uint8_t> count64(std::uint64_t value) {
  std::vector<std::uint8_t> out;
  put64(out, value);
  return out;
}

// Reads at most 8 bytes big-endian; a shorter span yields the value of the bytes present, so
// {0x01, 0x00} gives 256 and an empty one gives 0.
std::uint64_t read64(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8 && i < bytes.size(); ++i) value = value << 8 | bytes[i];
  return value;
}

Error refusedError(const AddrPort& to) {
  return Error::make("dial tcp " + to.String() + ": connection refused", ErrorKind::Refused);
}

Error resetError() { return Error::make("connection reset by peer", ErrorKind::Reset); }

// The peer stopped answering; the connection is as dead as a reset one.
Error timedOutError() { return Error::make("connection timed out", ErrorKind::Reset); }

// What this stack says in its SYN and in its answer to one.
std::vector<std::uint8_t> synOptions() { return {synAnswersProbes}; }

// The first payload byte of a SYN or SYN|ACK carries the flag bits; an empty payload means the
// peer does not answer probes, so no keepalive is started for it.
bool answersProbes(const Packet& syn) { return !syn.payload.empty() && (syn.payload[0] & synAnswersProbes); }

// Expects "idle,interval,count" in milliseconds: all three positive, the count at most 1000, and
// nothing after them. %n records where parsing stopped, so "30000,5000,3" passes and
// "30000,5000,3x" is refused.
std::optional<Keepalive> parseKeepalive(const char* text) {
  if (text == nullptr) return std::nullopt;
  long long values[3];
  int consumed = 0;
  if (std::sscanf(text, "%lld,%lld,%lld%n", &values[0], &values[1], &values[2], &consumed) != 3 ||
      text[consumed] != '\0' || values[0] <= 0 || values[1] <= 0 || values[2] <= 0 || values[2] > 1000) {
    return std::nullopt;
  }
  return Keepalive{std::chrono::milliseconds(values[0]), std::chrono::milliseconds(values[1]),
                   static_cast<int>(values[2])};
}

}  // namespace

Keepalive keepaliveFromEnvironment() {
  // Read once per process through the static; a missing or invalid value gives the default
  // Keepalive.
  static const Keepalive settings = parseKeepalive(std::getenv("MURKEL_TCP_KEEPALIVE")).value_or(Keepalive{});
  return settings;
}

std::vector<std::uint8_t> Packet::encode() const {
  std::vector<std::uint8_t> out;
  out.reserve(headerBytes + payload.size());
  out.push_back(proto);
  out.insert(out.end(), src.addr.bytes16().begin(), src.addr.bytes16().end());
  out.insert(out.end(), dst.addr.bytes16().begin(), dst.addr.bytes16().end());
  put16(out, src.port);
  put16(out, dst.port);
  out.push_back(flags);
  put64(out, seq);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Input shorter than the header or with a protocol other than TCP or UDP is refused; everything
// after the header is the payload.
std::optional<Packet> Packet::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < headerBytes) return std::nullopt;
  Packet packet;
  packet.proto = bytes[0];
  if (packet.proto != protoTCP && packet.proto != protoUDP) return std::nullopt;
  std::array<std::uint8_t, 16> address;
  std::copy_n(bytes.begin() + 1, 16, address.begin());
  packet.src.addr = IPAddr::from16(address);
  std::copy_n(bytes.begin() + 17, 16, address.begin());
  packet.dst.addr = IPAddr::from16(address);
  packet.src.port = static_cast<std::uint16_t>(bytes[33] << 8 | bytes[34]);
  packet.dst.port = static_cast<std::uint16_t>(bytes[35] << 8 | bytes[36]);
  packet.flags = bytes[37];
  packet.seq = read64(bytes.subspan(38, 8));
  packet.payload.assign(bytes.begin() + headerBytes, bytes.end());
  return packet;
}

void Waiter::notify() {
  std::lock_guard lock(mu_);
  // The flag keeps a notify that comes before the wait from being lost.
  pending_ = true;
  cv_.notify_all();
}

bool Waiter::waitUntil(Clock::time_point until) {
  std::unique_lock lock(mu_);
  // False on timeout; a successful wait consumes the pending flag, so one notify wakes one
  // waitUntil.
  if (!cv_.wait_until(lock, until, [&] { return pending_; })) return false;
  pending_ = false;
  return true;
}

// Only inbound connections hold one of the stack's inbound places, which is given back exactly
// once by Close or the destructor.
TCPConn::TCPConn(std::shared_ptr<Netstack> stack, AddrPort local, AddrPort remote, int state, bool inbound)
    : stack_(std::move(stack)), local_(local), remote_(remote), state_(state), holdsPlace_(inbound) {}

TCPConn::~TCPConn() {
  if (holdsPlace_) stack_->freePlace(protoTCP);
}

void TCPConn::setStateLocked(int state) {
  state_ = state;
  // Registered waiters hold raw pointers, so a waiter must be unregistered before it is destroyed.
  for (Waiter* waiter : waiters_) waiter->notify();
  changed_.notify_all();
}

// Runs under the connection's mu_ and then takes the stack's lock inside send, which is why the
// stack never calls a connection while holding its own lock.
void TCPConn::sendLocked(std::uint8_t flags, std::vector<std::uint8_t> payload, std::uint64_t seq) {
  stack_->send(Packet{protoTCP, local_, remote_, flags, std::move(payload), seq});
}

// Buffered in-order data stays, so Read still returns it before reporting resetBy_; early segments
// can never be completed and are dropped.
void TCPConn::resetLocked(Error why) {
  early_.clear();
  earlyCost_ = 0;
  reset_ = true;
  resetBy_ = std::move(why);
  setStateLocked(stateClose);
}

void TCPConn::startKeepalive() {
  std::lock_guard lock(mu_);
  startKeepaliveLocked();
}

void TCPConn::startKeepaliveLocked() {
  // Started at most once per connection, with the stack's keepalive settings as they are at that
  // moment.
  if (keepaliveTimer_) return;
  keepalive_ = stack_->keepalive();
  heard_ = Clock::now();
  // The timer finds the connection through its stack, so that one closed
  // meanwhile is not kept in memory until the timer runs.
  keepaliveTimer_ = Timer::afterFunc(keepalive_.idle, [stack = std::weak_ptr(stack_), local = local_, remote = remote_] {
    if (auto owner = stack.lock()) {
      if (auto conn = owner->findTCP(local, remote)) conn->checkKeepalive();
    }
  });
}

void TCPConn::checkKeepalive() {
  std::unique_lock lock(mu_);
  // Nothing is awaited from the peer any more.
  if (!keepaliveTimer_ || closed_ || reset_ || state_ == stateTimeWait || state_ == stateClose) return;
  const Clock::time_point now = Clock::now();
  // Before the first probe the deadline is idle after the peer was last heard; after it, interval
  // after the last probe. With idle 30 s, interval 5 s and count 3, a silent peer gets probes at
  // 30, 35 and 40 s and is reset at 45 s.
  const Clock::time_point due = probes_ == 0 ? heard_ + keepalive_.idle : probedAt_ + keepalive_.interval;
  if (now < due) {
    // Any segment from the peer moves heard_ and zeroes probes_, so an early timer only re-arms
    // for the time left.
    keepaliveTimer_->reset(due - now);
    return;
  }
  if (probes_ < keepalive_.count) {
    ++probes_;
    probedAt_ = now;
    sendLocked(flagPROBE);
    keepaliveTimer_->reset(keepalive_.interval);
    return;
  }
  // The reset tells a peer whose answers alone were lost.
  sendLocked(flagRST);
  resetLocked(timedOutError());
  lock.unlock();
  // Once the flow is removed, the peer's later packets meet deliver's no-flow path and are
  // answered with a reset.
  stack_->forget(protoTCP, local_, remote_);
}

void TCPConn::appendLocked(std::span<const std::uint8_t> bytes) {
  rx_.append(bytes.begin(), bytes.end());
  // received_ is the offset of the next byte expected in order.
  received_ += bytes.size();
}

// False means the peer broke the window and the connection must be reset. With nothing consumed, a
// segment at 1,048,000 of 1000 bytes ends at 1,049,000, past the 1,048,576-byte window. True
// covers data that is taken, held early or ignored as a duplicate.
bool TCPConn::takeSegmentLocked(const Packet& packet) {
  const std::uint64_t end = packet.seq + packet.payload.size();
  // The FIN's position is the end of its own segment, and only the first FIN seen sets it.
  if ((packet.flags & flagFIN) && !finAt_) finAt_ = end;
  if (packet.payload.empty() || rxEnded_ || end <= received_) return true;  // nothing new
  // A peer that ignores the window is reset rather than buffered without end.
  if (end > consumed_ + receiveWindow) return false;
  if (packet.seq > received_) {
    const std::size_t cost = packet.payload.size() + earlySegmentCost;
    if (earlyCost_ + cost > receiveWindow) return false;
    // try_emplace keeps the first copy at a sequence, so a repeated early segment is not charged
    // twice.
    if (early_.try_emplace(packet.seq, packet.payload).second) earlyCost_ += cost;
    return true;
  }
  // Overlap with bytes already received is skipped: with received_ 100, a segment at 50 of 100
  // bytes appends its last 50.
  appendLocked(std::span(packet.payload).subspan(received_ - packet.seq));
  // Drains held segments the stream has reached. With received_ 200 and one held at 200 of 50
  // bytes, it is appended and received_ becomes 250, and its 178-byte cost is given back.
  while (!early_.empty() && early_.begin()->first <= received_) {
    auto node = early_.extract(early_.begin());
    earlyCost_ -= node.mapped().size() + earlySegmentCost;
    const std::uint64_t nodeEnd = node.key() + node.mapped().size();
    if (nodeEnd > received_) appendLocked(std::span(node.mapped()).subspan(received_ - node.key()));
  }
  changed_.notify_all();
  return true;
}

int TCPConn::State() const {
  std::lock_guard lock(mu_);
  return state_;
}

void TCPConn::EventRegister(Waiter* waiter) {
  std::lock_guard lock(mu_);
  waiters_.insert(waiter);
}

void TCPConn::EventUnregister(Waiter* waiter) {
  std::lock_guard lock(mu_);
  waiters_.erase(waiter);
}

void TCPConn::onSegment(const Packet& packet) {
  std::unique_lock lock(mu_);
  // Every packet from the peer, whatever its kind, counts as a sign of life for the keepalive.
  heard_ = Clock::now();
  probes_ = 0;
  if (packet.flags & flagRST) {
    resetLocked(resetError());
    lock.unlock();
    stack_->forget(protoTCP, local_, remote_);
    return;
  }
  // A SYN|ACK matters only while the connection waits for one; repeats are ignored.
  if ((packet.flags & flagSYN) && (packet.flags & flagACK)) {
    if (state_ == stateSynSent) {
      answered_ = true;
      setStateLocked(stateEstablished);
      if (answersProbes(packet)) startKeepaliveLocked();
    }
    return;
  }
  if (packet.flags & flagPROBE) {
    // A probe is answered with PROBE|ACK; the answer itself does nothing beyond refreshing heard_
    // above.
    if (!(packet.flags & flagACK) && !reset_) sendLocked(flagPROBE | flagACK);
    return;
  }
  if (packet.flags & flagWND) {
    // max() keeps a late, reordered window update from moving the sender's view back.
    peerConsumed_ = std::max(peerConsumed_, read64(packet.payload));
    changed_.notify_all();
    return;
  }
  if (!takeSegmentLocked(packet)) {
    sendLocked(flagRST);
    // The buffer is dropped as well, so the reader sees the reset at once instead of data the peer
    // has invalidated.
    rx_.clear();
    rxOffset_ = 0;
    resetLocked(resetError());
    lock.unlock();
    stack_->forget(protoTCP, local_, remote_);
    return;
  }
  // The peer's FIN counts once everything before it has arrived.
  if (finAt_ && received_ >= *finAt_ && !rxEnded_) {
    rxEnded_ = true;
    // When the stack withholds FIN acknowledgements none is sent, but the state still advances.
    if (!stack_->withholdFinAcks()) sendLocked(flagFINACK);
    // Established becomes CloseWait, FinWait1 becomes Closing and FinWait2 becomes TimeWait; in
    // other states only waiters are woken.
    switch (state_) {
      case stateEstablished: setStateLocked(stateCloseWait); break;
      case stateFinWait1: setStateLocked(stateClosing); break;
      case stateFinWait2: setStateLocked(stateTimeWait); break;
      default: changed_.notify_all(); break;
    }
  }
  // An acknowledged FIN moves FinWait1 to FinWait2, Closing to TimeWait and LastAck to Close.
  if (packet.flags & flagFINACK) {
    switch (state_) {
      case stateFinWait1: setStateLocked(stateFinWait2); break;
      case stateClosing: setStateLocked(stateTimeWait); break;
      case stateLastAck: setStateLocked(stateClose); break;
      default: break;
    }
  }
}

Error TCPConn::waitEstablished(const Context& ctx) {
  // The callback keeps the connection alive: it may run after this returns.
  const std::uint64_t id = ctx.onDone([self = shared_from_this()] {
    std::lock_guard inner(self->mu_);
    self->changed_.notify_all();
  });
  std::unique_lock lock(mu_);
  // The onDone callback's notify is what wakes this wait when the context ends before any answer.
  changed_.wait(lock, [&] { return state_ != stateSynSent || ctx.done(); });
  // A reset that follows the answer (the peer closed at once) is for the
  // reader to see; only one in place of the answer refuses the connection.
  const bool refused = state_ == stateClose && !answered_;
  // Established also covers an answer followed by a reset, which the reader sees as a reset.
  const bool established = state_ != stateSynSent && answered_;
  lock.unlock();
  ctx.removeOnDone(id);
  if (refused) return refusedError(remote_);
  // A context that ended without reporting an error still yields a timeout.
  if (!established) return ctx.err() ? ctx.err() : errTimeout();
  return {};
}

Result<std::size_t> TCPConn::Read(std::span<std::uint8_t> buffer) {
  std::unique_lock lock(mu_);
  for (;;) {
    // A closed connection refuses reads even with data buffered. Buffered data is otherwise
    // returned before any reset or end-of-stream error.
    if (closed_) return failWith(errClosed());
    if (rxOffset_ < rx_.size()) break;
    if (reset_) return failWith(resetBy_);
    if (rxEnded_) return failWith(errEndOfFile());
    if (buffer.empty()) return 0;
    if (readDeadline_) {
      // A timeout is reported only if there is still nothing to return; any other wakeup loops and
      // re-checks.
      if (changed_.wait_until(lock, *readDeadline_) == std::cv_status::timeout && rxOffset_ >= rx_.size() &&
          !rxEnded_ && !reset_ && !closed_) {
        return failWith(errTimeout());
      }
    } else {
      changed_.wait(lock);
    }
  }
  const std::size_t n = std::min(buffer.size(), rx_.size() - rxOffset_);
  std::memcpy(buffer.data(), rx_.data() + rxOffset_, n);
  rxOffset_ += n;
  // The buffer is emptied once fully read; when it is not, a read prefix past 1 MiB is erased so
  // the buffer does not keep growing at the front.
  if (rxOffset_ == rx_.size()) {
    rx_.clear();
    rxOffset_ = 0;
  } else if (rxOffset_ > (1 << 20)) {
    rx_.erase(0, rxOffset_);
    rxOffset_ = 0;
  }
  consumed_ += n;
  // Consumption is announced every 256 KiB read, or whenever the reader has drained the buffer, so
  // a sender blocked on the window learns of the room.
  if (consumed_ - consumedAnnounced_ >= windowStep || (rx_.empty() && consumed_ != consumedAnnounced_)) {
    consumedAnnounced_ = consumed_;
    if (!reset_) sendLocked(flagWND, count64(consumed_));
  }
  return n;
}

Result<std::size_t> TCPConn::Write(std::span<const std::uint8_t> data) {
  std::unique_lock lock(mu_);
  std::size_t written = 0;
  while (written < data.size()) {
    for (;;) {
      if (closed_) return failWith(errClosed());
      if (reset_) return failWith(resetBy_);
      if (finSent_) return failWith(Error::make("write after CloseWrite", ErrorKind::Closed));
      // A writer may have at most the receive window sent beyond what the peer reported consumed.
      if (sent_ - peerConsumed_ < receiveWindow) break;
      if (writeDeadline_) {
        if (changed_.wait_until(lock, *writeDeadline_) == std::cv_status::timeout &&
            sent_ - peerConsumed_ >= receiveWindow) {
          // A deadline that passes after some data went out returns the partial count rather than
          // an error.
          if (written > 0) return written;
          return failWith(errTimeout());
        }
      } else {
        changed_.wait(lock);
      }
    }
    const std::uint64_t room = receiveWindow - (sent_ - peerConsumed_);
    // With peerConsumed_ 0 and sent_ 1,040,000, room is 8,576 bytes, so the segment is the smaller
    // of that, 16,384 and what is left to write.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({segmentBytes, room, data.size() - written}));
    sendLocked(0, std::vector<std::uint8_t>(data.begin() + written, data.begin() + written + n), sent_);
    sent_ += n;
    written += n;
  }
  return written;
}

Error TCPConn::CloseWrite() {
  std::lock_guard lock(mu_);
  if (closed_) return errClosed();
  if (reset_) return resetBy_;
  if (finSent_) return {};
  finSent_ = true;
  // The FIN carries sequence sent_, so it counts only after all written data has arrived.
  sendLocked(flagFIN, {}, sent_);
  if (state_ == stateEstablished) setStateLocked(stateFinWait1);
  if (state_ == stateCloseWait) setStateLocked(stateLastAck);
  return {};
}

Error TCPConn::Close() {
  bool awaitingPeerFin, freesPlace;
  {
    std::lock_guard lock(mu_);
    if (closed_) return errClosed();
    closed_ = true;
    freesPlace = std::exchange(holdsPlace_, false);
    // A FIN is sent only from states where the peer still expects data from us, and at most once.
    if (!finSent_ && !reset_ && (state_ == stateEstablished || state_ == stateCloseWait)) {
      finSent_ = true;
      sendLocked(flagFIN, {}, sent_);
    }
    setStateLocked(stateClose);
    // If our FIN went out but the peer's has not arrived, the stack remembers the flow so that the
    // peer's closing packets are still answered.
    awaitingPeerFin = finSent_ && !rxEnded_;
  }
  // The stack is called after this connection's lock is released.
  stack_->forgetClosed(local_, remote_, awaitingPeerFin);
  if (freesPlace) stack_->freePlace(protoTCP);
  return {};
}

Error TCPConn::SetReadDeadline(Deadline when) {
  std::lock_guard lock(mu_);
  readDeadline_ = when;
  // The notify lets a blocked Read re-check against the new deadline.
  changed_.notify_all();
  return {};
}

Error TCPConn::SetWriteDeadline(Deadline when) {
  std::lock_guard lock(mu_);
  writeDeadline_ = when;
  changed_.notify_all();
  return {};
}

UDPConn::UDPConn(std::shared_ptr<Netstack> stack, AddrPort local, AddrPort remote, bool inbound)
    : stack_(std::move(stack)), local_(local), remote_(remote), holdsPlace_(inbound) {}

UDPConn::~UDPConn() {
  if (holdsPlace_) stack_->freePlace(protoUDP);
}

void UDPConn::onDatagram(std::vector<std::uint8_t> payload) {
  std::lock_guard lock(mu_);
  // New datagrams are dropped, not queued, once 512 wait or the flow is closed.
  if (closed_ || queue_.size() >= udpQueueLimit) return;
  queue_.push_back(std::move(payload));
  changed_.notify_all();
}

Result<std::pair<std::size_t, AddrPort>> UDPConn::ReadFrom(std::span<std::uint8_t> buffer) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (closed_) return failWith(errClosed());
    if (!queue_.empty()) break;
    if (readDeadline_) {
      if (changed_.wait_until(lock, *readDeadline_) == std::cv_status::timeout && queue_.empty() && !closed_) {
        return failWith(errTimeout());
      }
    } else {
      changed_.wait(lock);
    }
  }
  std::vector<std::uint8_t> datagram = std::move(queue_.front());
  queue_.pop_front();
  // A datagram longer than the buffer is cut to it, and the rest is discarded.
  const std::size_t n = std::min(buffer.size(), datagram.size());
  std::memcpy(buffer.data(), datagram.data(), n);
  return std::pair{n, remote_};
}

Result<std::size_t> UDPConn::Read(std::span<std::uint8_t> buffer) {
  auto result = ReadFrom(buffer);
  if (!result) return failWith(result.error());
  return result->first;
}

Result<std::size_t> UDPConn::WriteTo(std::span<const std::uint8_t> data, const AddrPort& to) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return failWith(errClosed());
  }
  // A flow only sends to the peer it was made for.
  if (to != remote_) return failWith(errorf("write udp %v: flow is connected to %v", to.String(), remote_.String()));
  stack_->send(Packet{protoUDP, local_, remote_, 0, {data.begin(), data.end()}});
  return data.size();
}

Result<std::size_t> UDPConn::Write(std::span<const std::uint8_t> data) { return WriteTo(data, remote_); }

Error UDPConn::Close() {
  bool freesPlace;
  {
    std::lock_guard lock(mu_);
    if (closed_) return errClosed();
    closed_ = true;
    freesPlace = std::exchange(holdsPlace_, false);
    changed_.notify_all();
  }
  stack_->forget(protoUDP, local_, remote_);
  if (freesPlace) stack_->freePlace(protoUDP);
  return {};
}

Error UDPConn::SetReadDeadline(Deadline when) {
  std::lock_guard lock(mu_);
  readDeadline_ = when;
  changed_.notify_all();
  return {};
}

Error UDPConn::SetWriteDeadline(Deadline) { return {}; }  // sends never wait

void Netstack::setOutput(std::function<void(const Packet&)> output) {
  std::lock_guard lock(mu_);
  output_ = std::move(output);
}

void Netstack::setAdmit(Admit admit) {
  std::lock_guard lock(mu_);
  admit_ = std::move(admit);
}

void Netstack::setFlowCallbacks(TCPFlowCallback tcp, UDPFlowCallback udp) {
  std::lock_guard lock(mu_);
  onTCP_ = std::move(tcp);
  onUDP_ = std::move(udp);
}

void Netstack::setLocalAddresses(std::vector<IPAddr> addresses) {
  std::lock_guard lock(mu_);
  local_ = std::move(addresses);
}

void Netstack::setProcessLocalIPs(bool on) {
  std::lock_guard lock(mu_);
  processLocalIPs_ = on;
}

void Netstack::setProcessSubnets(bool on) {
  std::lock_guard lock(mu_);
  processSubnets_ = on;
}

void Netstack::setWithholdFinAcks(bool on) {
  std::lock_guard lock(mu_);
  withholdFinAcks_ = on;
}

void Netstack::setKeepalive(Keepalive keepalive) {
  std::lock_guard lock(mu_);
  keepalive_ = keepalive;
}

Keepalive Netstack::keepalive() const {
  std::lock_guard lock(mu_);
  return keepalive_;
}

bool Netstack::withholdFinAcks() const {
  std::lock_guard lock(mu_);
  return withholdFinAcks_;
}

// Counters are updated atomically, so places are freed without the stack's lock.
void Netstack::freePlace(std::uint8_t proto) { (proto == protoTCP ? inboundTCP_ : inboundUDP_).fetch_sub(1); }

Error Netstack::start() {
  std::lock_guard lock(mu_);
  if (closed_) return Error::make("netstack is closed");
  started_ = true;
  return {};
}

void Netstack::close() {
  std::map<FlowKey, std::shared_ptr<TCPConn>> tcp;
  std::map<FlowKey, std::shared_ptr<UDPConn>> udp;
  {
    // The maps are taken out under the lock and the connections are ended outside it, because a
    // reset connection calls back into forget, which takes this lock.
    std::lock_guard lock(mu_);
    closed_ = true;
    tcp.swap(tcp_);
    udp.swap(udp_);
  }
  // Open connections end as if the peer had reset them.
  for (auto& [key, conn] : tcp) conn->onSegment(Packet{protoTCP, key.remote, key.local, flagRST, {}});
  for (auto& [key, conn] : udp) conn->Close();
}

void Netstack::send(const Packet& packet) {
  std::function<void(const Packet&)> output;
  {
    std::lock_guard lock(mu_);
    // Packets are dropped after close; the output function is copied and then called without the
    // lock.
    if (closed_) return;
    output = output_;
  }
  if (output) output(packet);
}

std::shared_ptr<TCPConn> Netstack::findTCP(const AddrPort& local, const AddrPort& remote) const {
  std::lock_guard lock(mu_);
  auto it = tcp_.find(FlowKey{protoTCP, local, remote});
  return it == tcp_.end() ? nullptr : it->second;
}

void Netstack::forget(std::uint8_t proto, const AddrPort& local, const AddrPort& remote) {
  std::lock_guard lock(mu_);
  const FlowKey key{proto, local, remote};
  if (proto == protoTCP) {
    tcp_.erase(key);
  } else {
    udp_.erase(key);
  }
}

// Removes the live flow and, if the peer's FIN is still awaited, remembers the flow for 60 s.
// Expired entries are pruned first; at 1024 entries the one expiring soonest is evicted, and
// re-closing a known flow only refreshes its time.
void Netstack::forgetClosed(const AddrPort& local, const AddrPort& remote, bool awaitingPeerFin) {
  std::lock_guard lock(mu_);
  const FlowKey key{protoTCP, local, remote};
  tcp_.erase(key);
  if (!awaitingPeerFin) return;
  const Clock::time_point now = Clock::now();
  std::erase_if(closedTCP_, [&](const auto& entry) { return entry.second < now; });
  if (closedTCP_.size() >= closedFlowLimit && !closedTCP_.contains(key)) {
    closedTCP_.erase(std::min_element(closedTCP_.begin(), closedTCP_.end(),
                                      [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  closedTCP_[key] = now + closedFlowMemory;
}

void Netstack::deliver(const Packet& packet) {
  // The key is from this side's view: the packet's destination is local and its source remote.
  const FlowKey key{packet.proto, packet.dst, packet.src};
  std::shared_ptr<TCPConn> tcp;
  std::shared_ptr<UDPConn> udp;
  Admit admit;
  bool closedFin = false, ackClosedFin = false;
  {
    std::lock_guard lock(mu_);
    if (!started_ || closed_) return;
    const bool local = std::find(local_.begin(), local_.end(), packet.dst.addr) != local_.end();
    // Packets for this node's own addresses and for other destinations are each enabled by
    // separate switches.
    if (!(local ? processLocalIPs_ : processSubnets_)) return;
    if (packet.proto == protoTCP) {
      if (auto it = tcp_.find(key); it != tcp_.end()) tcp = it->second;
      if (!tcp && tcpPending_.contains(key)) return;  // a repeated SYN while its flow is being set up
      // A pure SYN bypasses the closed-flow memory and is taken as a new flow.
      if (auto it = closedTCP_.find(key); !tcp && it != closedTCP_.end() && packet.flags != flagSYN) {
        // Closed here while the peer still sends: its FIN is acknowledged,
        // acknowledgements and probes are dropped (a peer left waiting
        // times out), and data is answered with a reset.
        if (packet.flags & flagFIN) {
          closedTCP_.erase(it);
          closedFin = true;
          ackClosedFin = !withholdFinAcks_;
        } else if (packet.payload.empty() || (packet.flags & flagWND)) {
          return;
        } else {
          // The memory is dropped, and the data falls through to the no-flow path, which answers
          // it with a reset.
          closedTCP_.erase(it);
        }
      }
    } else if (auto it = udp_.find(key); it != udp_.end()) {
      udp = it->second;
    }
    admit = admit_;
  }
  if (closedFin) {
    // The peer's FIN is acknowledged on the closed flow's behalf, unless FIN acknowledgements are
    // withheld.
    if (ackClosedFin) send(Packet{protoTCP, packet.dst, packet.src, flagFINACK, {}});
    return;
  }
  if (tcp) return tcp->onSegment(packet);
  if (udp) return udp->onDatagram(packet.payload);

  // Any UDP datagram without a flow may open one; for TCP only a packet whose flags are exactly
  // SYN may.
  const bool opensFlow = packet.proto == protoUDP || packet.flags == flagSYN;
  if (opensFlow && admit && !admit(packet)) return;
  if (packet.proto == protoTCP) {
    if (!opensFlow) {
      // A flow closed here in order still gets the peer's last window
      // updates and acknowledgements; they need no answer. Anything else,
      // a probe included, is refused with a reset.
      if (packet.flags == flagWND || packet.flags == flagFINACK || packet.flags == (flagPROBE | flagACK)) return;
      // A reset is never answered with another reset.
      if (!(packet.flags & flagRST)) send(Packet{protoTCP, packet.dst, packet.src, flagRST, {}});
      return;
    }
    // The pending mark and the place are taken under one lock, so a repeated SYN racing this one
    // cannot open a second flow.
    bool refused = false, full = false;
    {
      std::lock_guard lock(mu_);
      // Checked again because the lock was released since the first check.
      if (tcpPending_.contains(key)) return;
      if (!onTCP_) {
        refused = true;  // nobody takes TCP flows
      } else if (inboundTCP_ >= inboundFlowLimit) {
        refused = full = true;
      } else {
        tcpPending_.insert(key);
        ++inboundTCP_;
      }
    }
    if (full) {
      logf_("netstack: refused tcp %v -> %v: %d inbound connections open", packet.src.String(), packet.dst.String(),
            inboundFlowLimit);
    }
    if (refused) {
      send(Packet{protoTCP, packet.dst, packet.src, flagRST, {}});
      return;
    }
    // The flow callback may block, so it runs on its own thread, and deliver returns at once.
    std::thread([self = shared_from_this(), packet] { self->acceptTCP(packet); }).detach();
    return;
  }
  std::shared_ptr<UDPConn> conn;
  {
    std::lock_guard lock(mu_);
    if (!onUDP_) return;
    if (inboundUDP_ < inboundFlowLimit) {
      ++inboundUDP_;
      // The flow is registered before its callback runs, so datagrams arriving meanwhile are
      // queued on it.
      conn = std::make_shared<UDPConn>(shared_from_this(), packet.dst, packet.src, true);
      udp_.emplace(key, conn);
    }
  }
  if (!conn) {
    // The datagram is dropped without any answer when inbound UDP flows are at the limit.
    logf_("netstack: dropped udp %v -> %v: %d inbound flows open", packet.src.String(), packet.dst.String(),
          inboundFlowLimit);
    return;
  }
  conn->onDatagram(packet.payload);
  std::thread([self = shared_from_this(), packet, conn] { self->acceptUDP(packet, conn); }).detach();
}

void Netstack::acceptTCP(Packet syn) {
  const FlowKey key{protoTCP, syn.dst, syn.src};
  TCPFlowCallback callback;
  {
    std::lock_guard lock(mu_);
    callback = onTCP_;
  }
  StreamHandler handler = callback ? callback(syn.src, syn.dst) : nullptr;
  // With no handler the pending mark and the place are released, and the SYN is answered with a
  // reset.
  if (!handler) {
    {
      std::lock_guard lock(mu_);
      tcpPending_.erase(key);
    }
    freePlace(protoTCP);
    send(Packet{protoTCP, syn.dst, syn.src, flagRST, {}});
    return;
  }
  // From here the connection holds the place.
  auto conn = std::make_shared<TCPConn>(shared_from_this(), syn.dst, syn.src, stateEstablished, true);
  {
    std::lock_guard lock(mu_);
    tcpPending_.erase(key);
    // If the stack closed meanwhile, the connection is dropped and its destructor gives back the
    // place.
    if (closed_) return;
    tcp_.emplace(key, conn);
  }
  // The SYN|ACK is sent only once the flow is registered, so the peer's first data finds it.
  send(Packet{protoTCP, syn.dst, syn.src, flagSYN | flagACK, synOptions()});
  if (answersProbes(syn)) conn->startKeepalive();
  handler(conn);
}

void Netstack::acceptUDP(Packet first, std::shared_ptr<UDPConn> conn) {
  UDPFlowCallback callback;
  {
    std::lock_guard lock(mu_);
    callback = onUDP_;
  }
  PacketHandler handler = callback ? callback(first.src, first.dst) : nullptr;
  if (!handler) {
    // Close removes the flow and gives back its place.
    conn->Close();
    return;
  }
  handler(conn);
}

// Runs under the stack's lock. The source is the first local address of the target's family. The
// port is drawn from 32768 to 60999, redrawn up to 1000 times while it collides with an existing
// flow.
Result<AddrPort> Netstack::localFor(const AddrPort& to, std::uint8_t proto) {
  if (!started_ || closed_) return failWith(errorf("dial %s %v: netstack is not running", proto == protoTCP ? "tcp" : "udp", to.String()));
  auto from = std::find_if(local_.begin(), local_.end(), [&](const IPAddr& a) { return a.is4() == to.addr.is4(); });
  if (from == local_.end()) return failWith(errorf("dial %v: no local address of that family", to.String()));
  AddrPort local{*from, 0};
  for (int tries = 0; tries < 1000; ++tries) {
    local.port = static_cast<std::uint16_t>(32768 + randombytes_uniform(28232));
    const FlowKey key{proto, local, to};
    if (proto == protoTCP ? !tcp_.contains(key) : !udp_.contains(key)) break;
  }
  return local;
}

Result<std::shared_ptr<TCPConn>> Netstack::DialTCP(const Context& ctx, const AddrPort& to) {
  std::shared_ptr<TCPConn> conn;
  AddrPort local;
  {
    std::lock_guard lock(mu_);
    Result<AddrPort> chosen = localFor(to, protoTCP);
    if (!chosen) return failWith(chosen.error());
    local = *chosen;
    conn = std::make_shared<TCPConn>(shared_from_this(), local, to, stateSynSent);
    // The flow is registered before the SYN goes out, so a SYN|ACK arriving at once finds it.
    tcp_.emplace(FlowKey{protoTCP, local, to}, conn);
  }
  send(Packet{protoTCP, local, to, flagSYN, synOptions()});
  if (Error err = conn->waitEstablished(ctx)) {
    // A dial that failed or timed out is removed, so later packets for it are answered as for an
    // unknown flow.
    forget(protoTCP, local, to);
    return failWith(err);
  }
  return conn;
}

Result<std::shared_ptr<UDPConn>> Netstack::DialUDP(const AddrPort& to) {
  std::lock_guard lock(mu_);
  Result<AddrPort> local = localFor(to, protoUDP);
  if (!local) return failWith(local.error());
  auto conn = std::make_shared<UDPConn>(shared_from_this(), *local, to);
  // Dialled flows do not hold an inbound place.
  udp_.emplace(FlowKey{protoUDP, *local, to}, conn);
  return conn;
}

}  // namespace murkel::overlay
