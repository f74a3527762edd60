// The engine stand-in's userspace TCP/IP stack. Packets travel inside the
// encrypted tunnel over a relay, which delivers them whole and in order, so
// the stack needs no retransmission: TCP here is a handshake, data with a
// receive window, and FIN/RST with the TCP states (Linux's numbers) that
// callers watch while a connection closes. Data and FIN carry their offset
// in the stream, so that a segment that comes twice or early still reaches
// the reader once and in order. A peer that stops answering (its node
// vanished) is noticed by keepalive probes, and its connections end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "peerlink/support/conn.h"
#include "peerlink/support/context.h"
#include "peerlink/support/logger.h"
#include "peerlink/support/netaddr.h"
#include "peerlink/support/timer.h"

namespace murkel::overlay {

constexpr std::uint8_t protoTCP = 6;
constexpr std::uint8_t protoUDP = 17;

// Inbound TCP connections a stack holds at once, and inbound UDP flows
// apart from them. Each has a handler thread and up to two receive
// windows of memory, and anyone who can reach the node can open them:
// beyond the bound a new connection is refused with a reset and a new
// flow's datagram is dropped. A place is free again once its connection
// or flow is closed, or dropped unclosed by its owner.
constexpr std::size_t inboundFlowLimit = 256;

// TCP segment flags of the stand-in.
enum SegmentFlag : std::uint8_t {
  flagSYN = 0x01,
  flagACK = 0x02,     // with SYN: the handshake answer
  flagFIN = 0x04,
  flagRST = 0x08,
  flagFINACK = 0x10,  // acknowledges the peer's FIN
  flagWND = 0x20,     // payload: 8-byte count of bytes the receiver consumed
  flagPROBE = 0x40,   // keepalive probe; answered with flagPROBE | flagACK
};

// The payload of a SYN and of its answer: one byte of options. Stacks
// that predate it send none and ignore it, and never answer probes.
enum SynOption : std::uint8_t {
  synAnswersProbes = 0x01,
};

// Keepalive of TCP connections: a connection that has heard nothing from
// its peer for `idle` sends a probe, then another every `interval` while
// none is answered; when `count` probes went unanswered, the connection
// ends with "connection timed out" (and a reset to the peer). Any packet
// of the peer's counts as an answer. Only a peer whose SYN or answer
// carried synAnswersProbes is probed, so an idle connection to an older
// stack stays open.
struct Keepalive {
  Duration idle = std::chrono::seconds(60);
  Duration interval = std::chrono::seconds(15);
  int count = 4;
};

// What new stacks start with: the defaults above, or, for tests, the
// environment variable MURKEL_TCP_KEEPALIVE as "IDLE,INTERVAL,COUNT" with
// both times in milliseconds (all three above 0, COUNT at most 1000;
// anything else is ignored).
Keepalive keepaliveFromEnvironment();

// One packet inside the tunnel.
struct Packet {
  std::uint8_t proto = 0;
  AddrPort src, dst;
  std::uint8_t flags = 0;
  std::vector<std::uint8_t> payload;
  // TCP data and FIN: the stream offset of the first payload byte (of the
  // end, for a FIN without data).
  std::uint64_t seq = 0;

  std::vector<std::uint8_t> encode() const;
  static std::optional<Packet> decode(std::span<const std::uint8_t> bytes);
};

// TCP states as Linux numbers them.
enum TCPState : int {
  stateEstablished = 1,
  stateSynSent = 2,
  stateSynRecv = 3,
  stateFinWait1 = 4,
  stateFinWait2 = 5,
  stateTimeWait = 6,
  stateClose = 7,
  stateCloseWait = 8,
  stateLastAck = 9,
  stateListen = 10,
  stateClosing = 11,
};

// A queue that holds one event: notified on every state change of an
// endpoint it is registered with.
class Waiter {
 public:
  void notify();
  // True when an event came before the time; consumes it.
  bool waitUntil(Clock::time_point until);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
};

class Netstack;

// A TCP connection of the stack; it is its own endpoint.
class TCPConn : public Conn, public HalfCloser, public std::enable_shared_from_this<TCPConn> {
 public:
  // An inbound connection holds one of the stack's places until it is closed.
  TCPConn(std::shared_ptr<Netstack> stack, AddrPort local, AddrPort remote, int state, bool inbound = false);
  ~TCPConn() override;

  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override;
  Result<std::size_t> Write(std::span<const std::uint8_t> data) override;
  // Closes the endpoint: a FIN when none was sent, then the flow is gone.
  Error Close() override;
  Error CloseWrite() override;
  std::string LocalAddr() const override { return local_.String(); }
  std::string RemoteAddr() const override { return remote_.String(); }
  Error SetReadDeadline(Deadline when) override;
  Error SetWriteDeadline(Deadline when) override;

  int State() const;
  void EventRegister(Waiter* waiter);
  void EventUnregister(Waiter* waiter);

  // From the stack: a segment of this flow.
  void onSegment(const Packet& packet);
  // Waits for the answer to this connection's SYN.
  Error waitEstablished(const Context& ctx);
  // From the stack: the peer answers probes, so keep the connection alive.
  void startKeepalive();
  // From the keepalive timer.
  void checkKeepalive();

 private:
  void setStateLocked(int state);
  void sendLocked(std::uint8_t flags, std::vector<std::uint8_t> payload = {}, std::uint64_t seq = 0);
  // False when the segment overruns the receive window.
  bool takeSegmentLocked(const Packet& packet);
  void appendLocked(std::span<const std::uint8_t> bytes);
  // Nothing more arrives; what did stays for the reader, then the error.
  void resetLocked(Error why);
  void startKeepaliveLocked();

  const std::shared_ptr<Netstack> stack_;
  const AddrPort local_, remote_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  int state_;
  std::string rx_;
  std::size_t rxOffset_ = 0;
  // Stream bytes taken in order so far, and segments that came ahead of
  // them, by offset.
  std::uint64_t received_ = 0;
  std::map<std::uint64_t, std::vector<std::uint8_t>> early_;
  std::size_t earlyCost_ = 0;  // their bytes and a fixed cost for each
  std::optional<std::uint64_t> finAt_;  // where the peer's stream ends
  bool rxEnded_ = false;
  bool reset_ = false;
  Error resetBy_;  // why, once reset_
  bool closed_ = false;
  bool finSent_ = false;
  bool answered_ = false;  // our SYN was answered
  bool holdsPlace_;
  std::uint64_t sent_ = 0, peerConsumed_ = 0;
  std::uint64_t consumed_ = 0, consumedAnnounced_ = 0;
  Deadline readDeadline_, writeDeadline_;
  std::set<Waiter*> waiters_;
  // Keepalive, once started: when the peer was last heard from, and the
  // probes sent since.
  std::shared_ptr<Timer> keepaliveTimer_;
  Keepalive keepalive_;
  Clock::time_point heard_, probedAt_;
  int probes_ = 0;
};

// A UDP flow: datagrams between one local and one remote address.
class UDPConn : public ConnPacketConn {
 public:
  // An inbound flow holds one of the stack's places until it is closed.
  UDPConn(std::shared_ptr<Netstack> stack, AddrPort local, AddrPort remote, bool inbound = false);
  ~UDPConn() override;

  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override;
  Result<std::size_t> Write(std::span<const std::uint8_t> data) override;
  Result<std::pair<std::size_t, AddrPort>> ReadFrom(std::span<std::uint8_t> buffer) override;
  Result<std::size_t> WriteTo(std::span<const std::uint8_t> data, const AddrPort& to) override;
  Error Close() override;
  std::string LocalAddr() const override { return local_.String(); }
  std::string RemoteAddr() const override { return remote_.String(); }
  Error SetReadDeadline(Deadline when) override;
  Error SetWriteDeadline(Deadline when) override;

  void onDatagram(std::vector<std::uint8_t> payload);

 private:
  const std::shared_ptr<Netstack> stack_;
  const AddrPort local_, remote_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> queue_;
  bool closed_ = false;
  bool holdsPlace_;
  Deadline readDeadline_;
};

class Netstack : public std::enable_shared_from_this<Netstack> {
 public:
  using StreamHandler = std::function<void(std::shared_ptr<Conn>)>;
  using PacketHandler = std::function<void(std::shared_ptr<ConnPacketConn>)>;
  // Called on a thread of its own for each new inbound flow; no handler
  // refuses a TCP flow with a reset and drops a UDP flow.
  using TCPFlowCallback = std::function<StreamHandler(const AddrPort& src, const AddrPort& dst)>;
  using UDPFlowCallback = std::function<PacketHandler(const AddrPort& src, const AddrPort& dst)>;
  // Whether a packet that would open a new inbound flow may pass.
  using Admit = std::function<bool(const Packet&)>;

  explicit Netstack(Logf logf) : logf_(std::move(logf)) {}

  void setOutput(std::function<void(const Packet&)> output);
  void setAdmit(Admit admit);
  void setFlowCallbacks(TCPFlowCallback tcp, UDPFlowCallback udp);
  void setLocalAddresses(std::vector<IPAddr> addresses);
  void setProcessLocalIPs(bool on);
  void setProcessSubnets(bool on);
  Error start();
  void close();

  // A packet from the tunnel, already authenticated.
  void deliver(const Packet& packet);
  Result<std::shared_ptr<TCPConn>> DialTCP(const Context& ctx, const AddrPort& to);
  // A UDP flow to the address from a fresh local port.
  Result<std::shared_ptr<UDPConn>> DialUDP(const AddrPort& to);

  // For connections that start from now on.
  void setKeepalive(Keepalive keepalive);
  Keepalive keepalive() const;

  // For tests: the stack leaves peers' FINs unacknowledged.
  void setWithholdFinAcks(bool on);

 private:
  friend class TCPConn;
  friend class UDPConn;
  struct FlowKey {
    std::uint8_t proto;
    AddrPort local, remote;
    auto operator<=>(const FlowKey&) const = default;
  };

  void send(const Packet& packet);
  std::shared_ptr<TCPConn> findTCP(const AddrPort& local, const AddrPort& remote) const;
  void forget(std::uint8_t proto, const AddrPort& local, const AddrPort& remote);
  // A connection closed here; while the peer's FIN is due, its flow is remembered.
  void forgetClosed(const AddrPort& local, const AddrPort& remote, bool awaitingPeerFin);
  bool withholdFinAcks() const;
  void freePlace(std::uint8_t proto);
  void acceptTCP(Packet syn);
  void acceptUDP(Packet first, std::shared_ptr<UDPConn> conn);
  Result<AddrPort> localFor(const AddrPort& to, std::uint8_t proto);

  const Logf logf_;
  mutable std::mutex mu_;
  bool started_ = false, closed_ = false;
  bool processLocalIPs_ = false, processSubnets_ = false;
  bool withholdFinAcks_ = false;
  Keepalive keepalive_ = keepaliveFromEnvironment();
  std::vector<IPAddr> local_;
  std::function<void(const Packet&)> output_;
  Admit admit_;
  TCPFlowCallback onTCP_;
  UDPFlowCallback onUDP_;
  std::map<FlowKey, std::shared_ptr<TCPConn>> tcp_;
  std::set<FlowKey> tcpPending_;
  std::map<FlowKey, Clock::time_point> closedTCP_;  // until when
  std::map<FlowKey, std::shared_ptr<UDPConn>> udp_;
  // Places taken by inbound flows (pending connections included). Taken
  // under mu_; given back from anywhere, a connection's last owner included.
  std::atomic<std::size_t> inboundTCP_{0}, inboundUDP_{0};
};

}  // namespace murkel::overlay
