#include "peerlink/proxy.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <stdexcept>
#include <thread>

#include "helpers.h"
#include "peerlink/overlay/netstack.h"
#include "peerlink/support/format.h"

namespace murkel {
namespace {

using namespace std::chrono_literals;
using overlay::Netstack;
using overlay::Packet;

// Two stacks joined by an ordered, asynchronous wire, as the relay joins them.
class StackPair {
 public:
  explicit StackPair(Logf serverLogf = Logf::discard()) {
    client = std::make_shared<Netstack>(Logf::discard());
    server = std::make_shared<Netstack>(std::move(serverLogf));
    client->setLocalAddresses({clientAddr});
    server->setLocalAddresses({serverAddr});
    for (auto* stack : {&client, &server}) {
      (*stack)->setProcessLocalIPs(true);
      EXPECT_FALSE((*stack)->start());
    }
    client->setOutput([this](const Packet& p) { post(server, p); });
    server->setOutput([this](const Packet& p) { post(client, p); });
    wire_ = std::thread([this] { run(); });
  }
  ~StackPair() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
      cv_.notify_all();
    }
    wire_.join();
    client->close();
    server->close();
  }

  // A connected pair: the client's end and the server's end.
  std::pair<std::shared_ptr<overlay::TCPConn>, std::shared_ptr<Conn>> connect() {
    auto accepted = std::make_shared<std::promise<std::shared_ptr<Conn>>>();
    server->setFlowCallbacks(
        [accepted](const AddrPort&, const AddrPort&) -> Netstack::StreamHandler {
          return [accepted](std::shared_ptr<Conn> conn) { accepted->set_value(conn); };
        },
        nullptr);
    auto [ctx, cancel] = withTimeout(Context::background(), testing::kWait);
    ScopedCancel done(cancel);
    auto dialed = client->DialTCP(ctx, AddrPort{serverAddr, 80});
    // Thrown, so that a failed connection ends the test instead of hanging it.
    if (!dialed) throw std::runtime_error("dial: " + dialed.error().text());
    auto future = accepted->get_future();
    if (future.wait_for(testing::kWait) != std::future_status::ready) throw std::runtime_error("nothing accepted");
    return {*dialed, future.get()};
  }

  // Sees every packet as it goes on the wire and may change it; false drops it.
  using Tap = std::function<bool(Packet& packet, bool toServer)>;
  void setTap(Tap tap) {
    std::lock_guard lock(mu_);
    tap_ = std::move(tap);
  }

  const IPAddr clientAddr = *IPAddr::parse("fd7a:115c:a1e0::2");
  const IPAddr serverAddr = *IPAddr::parse("fd7a:115c:a1e0::1");
  std::shared_ptr<Netstack> client, server;

 private:
  void post(const std::shared_ptr<Netstack>& to, Packet packet) {
    std::lock_guard lock(mu_);
    if (tap_ && !tap_(packet, to == server)) return;
    queue_.emplace_back(to, std::move(packet));
    cv_.notify_all();
  }
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto [to, packet] = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      to->deliver(packet);
      lock.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<std::shared_ptr<Netstack>, Packet>> queue_;
  Tap tap_;
  bool stop_ = false;
  std::thread wire_;
};

using testing::readToEnd;

// Waits until the connection's own FIN is answered, by an acknowledgement or a reset.
void waitFinAnswered(overlay::TCPConn& conn) {
  overlay::Waiter changed;
  conn.EventRegister(&changed);
  const auto until = Clock::now() + testing::kWait;
  while (conn.State() == overlay::stateLastAck && changed.waitUntil(until)) {
  }
  conn.EventUnregister(&changed);
}

void send(Conn& conn, const std::string& text) {
  ASSERT_FALSE(writeAll(conn, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
}

std::pair<std::shared_ptr<FdConn>, std::shared_ptr<FdConn>> socketPair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  return {std::make_shared<FdConn>(fds[0], "a", "b"), std::make_shared<FdConn>(fds[1], "b", "a")};
}

// A stream with no half-close: a unix socket behind a plain Conn face.
class WholeConn : public Conn {
 public:
  explicit WholeConn(std::shared_ptr<FdConn> inner) : inner_(std::move(inner)) {}
  Result<std::size_t> Read(std::span<std::uint8_t> b) override { return inner_->Read(b); }
  Result<std::size_t> Write(std::span<const std::uint8_t> d) override { return inner_->Write(d); }
  Error Close() override { return inner_->Close(); }
  std::string LocalAddr() const override { return ""; }
  std::string RemoteAddr() const override { return ""; }
  Error SetReadDeadline(Deadline) override { return {}; }
  Error SetWriteDeadline(Deadline) override { return {}; }

 private:
  std::shared_ptr<FdConn> inner_;
};

TEST(Proxy, UnixSideClosesFirstAndTheOtherDirectionKeepsFlowing) {
  StackPair pair;
  auto [client, overlaySide] = pair.connect();
  auto [unixSide, unixPeer] = socketPair();
  auto proxy = std::async(std::launch::async, [&] { ProxyConns(overlaySide, unixSide); });

  send(*unixPeer, "from unix");
  ASSERT_FALSE(unixPeer->CloseWrite());
  EXPECT_EQ(readToEnd(*client), "from unix");  // the client sees end of file

  // A big transfer the other way still gets through, past the window.
  std::string big(3 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  std::thread writer([&] {
    send(*client, big);
    ASSERT_FALSE(client->CloseWrite());
  });
  EXPECT_EQ(readToEnd(*unixPeer), big);
  writer.join();
  ASSERT_EQ(proxy.wait_for(testing::kWait), std::future_status::ready);
  EXPECT_FALSE(client->Close());
}

TEST(Proxy, DestinationWithoutHalfCloseIsClosedWhole) {
  StackPair pair;
  auto [client, overlaySide] = pair.connect();
  auto [unixSide, unixPeer] = socketPair();
  auto proxy = std::async(std::launch::async, [&] { ProxyConns(overlaySide, std::make_shared<WholeConn>(unixSide)); });
  send(*client, "bye");
  ASSERT_FALSE(client->CloseWrite());
  EXPECT_EQ(readToEnd(*unixPeer), "bye");
  // Closed whole: the copy towards the client ends too, without the unix peer closing.
  EXPECT_EQ(readToEnd(*client), "");
  ASSERT_EQ(proxy.wait_for(testing::kWait), std::future_status::ready);
}

// Acknowledged, the FIN ends the wait long before it would run out;
// withheld, the wait runs out.
TEST(Proxy, CloseWaitsForTheAckOfItsFinOnlyUpToTheWait) {
  struct Case {
    bool withhold;
    Duration wait;
  };
  const Case cases[] = {{false, testing::kWait}, {true, 1000ms}};
  for (const Case& c : cases) {
    StackPair pair;
    pair.client->setWithholdFinAcks(c.withhold);
    auto [client, overlaySide] = pair.connect();
    auto* server = dynamic_cast<overlay::TCPConn*>(overlaySide.get());
    ASSERT_NE(server, nullptr);
    ASSERT_FALSE(client->CloseWrite());
    EXPECT_EQ(readToEnd(*overlaySide), "");
    ASSERT_FALSE(server->CloseWrite());
    const auto start = Clock::now();
    closeProxyConnTimeout(overlaySide, c.wait);
    const auto took = Clock::now() - start;
    if (c.withhold) {
      EXPECT_GE(took, c.wait);
    } else {
      EXPECT_LT(took, c.wait);
    }
    EXPECT_EQ(server->State(), overlay::stateClose);
    EXPECT_TRUE(overlaySide->Close().is(ErrorKind::Closed));
  }
}

TEST(Proxy, ProxyConnsGivesAnUnacknowledgedFinFiveSeconds) {
  StackPair pair;
  pair.client->setWithholdFinAcks(true);
  auto [client, overlaySide] = pair.connect();
  auto [unixSide, unixPeer] = socketPair();
  auto proxy = std::async(std::launch::async, [&] { ProxyConns(overlaySide, unixSide); });
  ASSERT_FALSE(client->CloseWrite());  // the overlay side ends first, so its FIN goes out last
  EXPECT_EQ(readToEnd(*unixPeer), "");
  // The wait begins once both copies have ended, after this.
  const auto start = Clock::now();
  ASSERT_FALSE(unixPeer->CloseWrite());
  EXPECT_EQ(readToEnd(*client), "");
  EXPECT_EQ(proxy.wait_for(3s), std::future_status::timeout);
  ASSERT_EQ(proxy.wait_for(testing::kWait), std::future_status::ready);
  EXPECT_GE(Clock::now() - start, 5s);
}

// A connection closed at once by the accepting side still answers the
// peer's closing packets instead of resetting it.
TEST(Stack, ClosedConnectionAcknowledgesThePeersFin) {
  StackPair pair;
  auto [client, serverSide] = pair.connect();
  ASSERT_FALSE(serverSide->Close());
  EXPECT_EQ(readToEnd(*client), "");
  ASSERT_FALSE(client->CloseWrite());
  waitFinAnswered(*client);
  EXPECT_EQ(client->State(), overlay::stateClose);
  std::uint8_t byte;
  auto after = client->Read(std::span(&byte, 1));
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().is(ErrorKind::EndOfFile)) << after.error().text();
}

// Once both sides have closed in order, the reader's window updates for the
// last bytes are not answered with a reset: it reads them and then its end
// of file.
TEST(Stack, WindowUpdateAfterAnOrderlyCloseIsNotReset) {
  StackPair pair;
  auto [client, serverSide] = pair.connect();
  send(*serverSide, "last words");
  ASSERT_FALSE(dynamic_cast<HalfCloser&>(*serverSide).CloseWrite());
  ASSERT_FALSE(client->CloseWrite());
  EXPECT_EQ(readToEnd(*serverSide), "");
  ASSERT_FALSE(serverSide->Close());

  std::uint8_t buffer[64];
  auto n = client->Read(buffer);  // announces what it consumed
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), *n), "last words");
  std::this_thread::sleep_for(100ms);  // time for an answer to that announcement
  EXPECT_EQ(readToEnd(*client), "");
}

// Segments as the client's end would send them, fed straight into the
// server's stack.
struct ForgedSegments {
  ForgedSegments(StackPair& stacks, const overlay::TCPConn& client) : pair(stacks) {
    std::string host, port, error;
    EXPECT_TRUE(splitHostPort(client.LocalAddr(), host, port, error)) << error;
    from = AddrPort{*IPAddr::parse(host), static_cast<std::uint16_t>(std::stoi(port))};
  }
  void send(std::uint64_t seq, const std::string& data, std::uint8_t flags = 0) {
    pair.server->deliver(Packet{overlay::protoTCP, from, AddrPort{pair.serverAddr, 80}, flags,
                                std::vector<std::uint8_t>(data.begin(), data.end()), seq});
  }
  StackPair& pair;
  AddrPort from;
};

// Each byte reaches the reader once and in order, however often and in
// whatever order its segments come; the end counts once all before it came.
TEST(Stack, RepeatedAndEarlySegmentsReachTheReaderOnceInOrder) {
  StackPair pair;
  auto [client, serverSide] = pair.connect();
  ForgedSegments peer(pair, *client);
  peer.send(6, "world");
  peer.send(11, "", overlay::flagFIN);
  peer.send(6, "world");
  peer.send(0, "hello ");
  peer.send(0, "hello ");
  peer.send(3, "lo wo");
  peer.send(11, "", overlay::flagFIN);
  EXPECT_EQ(readToEnd(*serverSide), "hello world");
}

// A peer that sends past the receive window, in order or ahead of a gap, is
// reset instead of filling the node's memory.
TEST(Stack, DataPastTheWindowResetsTheConnection) {
  const std::string segment(16 * 1024, 'x');
  for (bool inOrder : {true, false}) {
    SCOPED_TRACE(inOrder ? "in order" : "ahead of a gap");
    StackPair pair;
    auto [client, serverSide] = pair.connect();
    ForgedSegments peer(pair, *client);
    // 1,064,960 bytes, nothing read: past the 1 MiB window. Ahead of the
    // gap at 0 every segment ends inside the window, but together they
    // overlap to more than it.
    for (std::uint64_t i = 0; i < 65; ++i) peer.send(inOrder ? i * segment.size() : i + 1, segment);
    std::uint8_t buffer[16];
    auto read = serverSide->Read(buffer);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().is(ErrorKind::Reset)) << read.error().text();
    auto reset = client->Read(buffer);
    ASSERT_FALSE(reset);
    EXPECT_TRUE(reset.error().is(ErrorKind::Reset)) << reset.error().text();
  }
}

// Held ahead of a gap, a segment costs more than its bytes: thousands of
// one-byte segments, far fewer bytes than the 1 MiB window, reset the
// connection all the same.
TEST(Stack, TinySegmentsAheadOfAGapResetTheConnection) {
  StackPair pair;
  auto [client, serverSide] = pair.connect();
  ForgedSegments peer(pair, *client);
  for (std::uint64_t i = 0; i < 8200; ++i) peer.send(1 + 2 * i, "x");
  peer.send(0, "x");
  std::uint8_t buffer[16];
  auto read = serverSide->Read(buffer);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().is(ErrorKind::Reset)) << read.error().text();
}

// A connection closed here is remembered while its peer's FIN is due, but
// only so many are: past that the oldest peer's FIN gets a reset.
TEST(Stack, ClosedConnectionsAwaitingAFinAreRememberedUpToABound) {
  StackPair pair;
  std::vector<std::shared_ptr<overlay::TCPConn>> clients;
  for (int i = 0; i < 1025; ++i) {
    auto [client, serverSide] = pair.connect();
    ASSERT_FALSE(serverSide->Close());
    EXPECT_EQ(readToEnd(*client), "");
    clients.push_back(client);
  }
  const struct {
    std::size_t index;
    ErrorKind after;
  } cases[] = {{0, ErrorKind::Reset}, {1024, ErrorKind::EndOfFile}};
  for (const auto& c : cases) {
    overlay::TCPConn& client = *clients[c.index];
    ASSERT_FALSE(client.CloseWrite());
    waitFinAnswered(client);
    EXPECT_EQ(client.State(), overlay::stateClose) << c.index;
    std::uint8_t byte;
    auto read = client.Read(std::span(&byte, 1));
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().is(c.after)) << c.index << ": " << read.error().text();
  }
}

std::string readSome(Conn& conn) {
  std::uint8_t buffer[64];
  auto n = conn.Read(buffer);
  if (!n) return "error: " + n.error().text();
  return std::string(reinterpret_cast<char*>(buffer), *n);
}

// The client's node vanishes mid-connection: nothing of it reaches the
// wire any more. Counts the server's probes and resets meanwhile.
struct VanishedClient {
  explicit VanishedClient(StackPair& pair) {
    pair.setTap([this](Packet& packet, bool toServer) {
      if (!toServer && packet.flags == overlay::flagPROBE) ++probes;
      if (!toServer && packet.flags == overlay::flagRST) ++resets;
      return false;
    });
  }
  std::atomic<int> probes{0}, resets{0};
};

constexpr overlay::Keepalive quickKeepalive{5ms, 5ms, 3};

// After `count` unanswered probes the connection ends, for its reader and
// its writer; the peer is told with a reset in case it still listens.
TEST(Keepalive, APeerThatStopsAnsweringIsCut) {
  StackPair pair;
  pair.server->setKeepalive(quickKeepalive);
  auto [client, serverSide] = pair.connect();
  send(*client, "last words");
  EXPECT_EQ(readSome(*serverSide), "last words");
  VanishedClient gone(pair);
  ASSERT_FALSE(serverSide->SetReadDeadline(Clock::now() + testing::kWait));  // only against a hang
  std::uint8_t buffer[16];
  auto read = serverSide->Read(buffer);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), "connection timed out");
  EXPECT_TRUE(read.error().is(ErrorKind::Reset));
  auto write = serverSide->Write(buffer);
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().text(), "connection timed out");
  EXPECT_EQ(gone.probes, quickKeepalive.count);
  EXPECT_EQ(gone.resets, 1);
}

// The proxy of a connection whose peer vanished ends, and with it its
// threads and its unix connection.
TEST(Keepalive, TheProxyOfAVanishedPeerEnds) {
  StackPair pair;
  pair.server->setKeepalive(quickKeepalive);
  auto [client, overlaySide] = pair.connect();
  auto [unixSide, unixPeer] = socketPair();
  auto proxy = std::async(std::launch::async, [&] { ProxyConns(overlaySide, unixSide); });
  send(*client, "x");
  std::uint8_t byte;
  ASSERT_TRUE(unixPeer->Read(std::span(&byte, 1)));
  VanishedClient gone(pair);
  ASSERT_FALSE(unixPeer->SetReadDeadline(Clock::now() + testing::kWait));  // only against a hang
  EXPECT_EQ(readToEnd(*unixPeer), "");  // the overlay side ended
  ASSERT_FALSE(unixPeer->CloseWrite());
  const bool ended = proxy.wait_for(testing::kWait) == std::future_status::ready;
  if (!ended) overlaySide->Close();  // lets the proxy end, and the test with it
  EXPECT_TRUE(ended);
  EXPECT_EQ(gone.probes, quickKeepalive.count);
}

// An idle connection outlives the keepalive time while its peer answers the
// probes; so does one with an older stack, which says nothing of probes in
// its handshake and answers none: it is never probed. Either end probes.
TEST(Keepalive, IdlePeersStayConnected) {
  constexpr overlay::Keepalive settings{20ms, 20ms, 60};
  // An end's probes are at least 20 ms apart: this many of them span more
  // than the time unanswered probes take to end a connection.
  constexpr int enough = static_cast<int>((settings.idle + settings.count * settings.interval) / 20ms) + 1;
  for (const bool serverProbes : {true, false}) {
    SCOPED_TRACE(serverProbes ? "the server probes" : "the client probes");
    StackPair pair;
    (serverProbes ? pair.server : pair.client)->setKeepalive(settings);
    std::mutex mu;
    std::condition_variable counted;
    bool older = true;
    std::uint16_t olderPort = 0;
    int olderProbes = 0, probes = 0;
    pair.setTap([&](Packet& packet, bool toServer) {
      std::lock_guard lock(mu);
      const std::uint16_t clientPort = toServer ? packet.src.port : packet.dst.port;
      if ((packet.flags & overlay::flagSYN) && older) {
        packet.payload.clear();
        olderPort = clientPort;
      }
      if (packet.flags != overlay::flagPROBE || toServer == serverProbes) return true;
      if (clientPort == olderPort) {
        ++olderProbes;
        return false;  // an older stack ignores it
      }
      ++probes;
      counted.notify_all();
      return true;
    });
    auto [olderClient, olderServer] = pair.connect();
    {
      std::lock_guard lock(mu);
      older = false;
    }
    auto [client, serverSide] = pair.connect();
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(counted.wait_for(lock, testing::kWait, [&] { return probes >= enough; }));
      EXPECT_EQ(olderProbes, 0);
    }
    for (auto [a, b] : {std::pair<Conn*, Conn*>{client.get(), serverSide.get()},
                        {olderClient.get(), olderServer.get()}}) {
      send(*a, "still here");
      EXPECT_EQ(readSome(*b), "still here");
      send(*b, "and here");
      EXPECT_EQ(readSome(*a), "and here");
    }
  }
}

// What a stack hands to its flow callbacks, and the lines it logs.
class Arrivals {
 public:
  void setUp(Netstack& stack) {
    stack.setFlowCallbacks(
        [this](const AddrPort&, const AddrPort&) -> Netstack::StreamHandler {
          return [this](std::shared_ptr<Conn> conn) { add(tcp_, std::move(conn)); };
        },
        [this](const AddrPort&, const AddrPort&) -> Netstack::PacketHandler {
          return [this](std::shared_ptr<ConnPacketConn> conn) { add(udp_, std::move(conn)); };
        });
  }
  Logf logf() {
    return Logf([this](std::string_view f, std::span<const Arg> args) {
      std::lock_guard lock(mu_);
      lines_.push_back(formatArgs(f, args));
    });
  }
  // The next connection or flow handed over; thrown when none comes.
  std::shared_ptr<Conn> nextTCP() { return next(tcp_); }
  std::shared_ptr<ConnPacketConn> nextUDP() { return next(udp_); }
  std::size_t handedOver() {
    std::lock_guard lock(mu_);
    return handedOver_;
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  template <class T>
  void add(std::deque<std::shared_ptr<T>>& queue, std::shared_ptr<T> conn) {
    std::lock_guard lock(mu_);
    queue.push_back(std::move(conn));
    ++handedOver_;
    cv_.notify_all();
  }
  template <class T>
  std::shared_ptr<T> next(std::deque<std::shared_ptr<T>>& queue) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, testing::kWait, [&] { return !queue.empty(); })) throw std::runtime_error("nothing handed over");
    auto conn = std::move(queue.front());
    queue.pop_front();
    return conn;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Conn>> tcp_;
  std::deque<std::shared_ptr<ConnPacketConn>> udp_;
  std::size_t handedOver_ = 0;
  std::vector<std::string> lines_;
};

// Anyone who reaches the node can open connections and flows: past the
// bound the stack refuses new ones, those it holds keep working, and
// closing one makes room for the next.
TEST(Stack, InboundConnectionsAndFlowsAreBounded) {
  Arrivals arrivals;
  StackPair pair(arrivals.logf());
  arrivals.setUp(*pair.server);
  const AddrPort web{pair.serverAddr, 80}, dns{pair.serverAddr, 53};
  const auto dial = [&] {
    auto [ctx, cancel] = withTimeout(Context::background(), testing::kWait);
    ScopedCancel done(cancel);
    return pair.client->DialTCP(ctx, web);
  };

  std::vector<std::shared_ptr<overlay::TCPConn>> clients;
  std::vector<std::shared_ptr<Conn>> servers;
  for (std::size_t i = 0; i < overlay::inboundFlowLimit; ++i) {
    auto conn = dial();
    ASSERT_TRUE(conn) << i << ": " << conn.error().text();
    clients.push_back(*conn);
    servers.push_back(arrivals.nextTCP());
  }
  for (int extra = 0; extra < 2; ++extra) {
    auto refused = dial();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(ErrorKind::Refused)) << refused.error().text();
  }
  for (std::size_t i : {std::size_t{0}, overlay::inboundFlowLimit - 1}) {
    send(*clients[i], "still here");
    EXPECT_EQ(readSome(*servers[i]), "still here");
  }
  ASSERT_FALSE(servers[0]->Close());
  auto admitted = dial();
  ASSERT_TRUE(admitted) << admitted.error().text();
  send(**admitted, "in its place");
  EXPECT_EQ(readSome(*arrivals.nextTCP()), "in its place");
  EXPECT_FALSE(dial());

  // UDP flows the same way; a dropped flow's datagram is simply lost.
  std::vector<std::shared_ptr<overlay::UDPConn>> flows;
  std::vector<std::shared_ptr<ConnPacketConn>> served;
  for (std::size_t i = 0; i <= overlay::inboundFlowLimit; ++i) {
    auto flow = pair.client->DialUDP(dns);
    ASSERT_TRUE(flow);
    send(**flow, "question " + std::to_string(i));
    flows.push_back(*flow);
    if (i < overlay::inboundFlowLimit) served.push_back(arrivals.nextUDP());
  }
  // The wire keeps order: once this datagram is through, the extra flow's was handled.
  const std::size_t before = arrivals.handedOver();
  send(*flows[0], "again");
  EXPECT_EQ(readSome(*served[0]), "question 0");
  EXPECT_EQ(readSome(*served[0]), "again");
  EXPECT_EQ(arrivals.handedOver(), before);
  ASSERT_FALSE(served[0]->Close());
  send(*flows.back(), "second try");
  EXPECT_EQ(readSome(*arrivals.nextUDP()), "second try");

  const std::vector<std::string> lines = arrivals.lines();
  const auto count = [&](const std::string& start, const std::string& end) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.starts_with(start) && l.ends_with(end); });
  };
  EXPECT_EQ(count("netstack: refused tcp [fd7a:115c:a1e0::2]:", " -> [fd7a:115c:a1e0::1]:80: 256 inbound connections open"), 3);
  EXPECT_EQ(count("netstack: dropped udp [fd7a:115c:a1e0::2]:", " -> [fd7a:115c:a1e0::1]:53: 256 inbound flows open"), 1);
}

// A packet connection whose reads and writes succeed or fail on demand.
class FakePacketConn : public ConnPacketConn {
 public:
  Result<std::size_t> Read(std::span<std::uint8_t> b) override {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, testing::kWait, [&] { return closed || !incoming.empty() || failNext; })) {
      return failWith(errTimeout());
    }
    if (closed) return failWith(errClosed());
    if (failNext) {
      failNext = false;
      return failWith(errTimeout());
    }
    incoming.pop_front();
    return b.size();
  }
  Result<std::size_t> Write(std::span<const std::uint8_t> d) override { return d.size(); }
  Result<std::pair<std::size_t, AddrPort>> ReadFrom(std::span<std::uint8_t> b) override {
    auto n = Read(b);
    if (!n) return failWith(n.error());
    return std::pair{*n, AddrPort{}};
  }
  Result<std::size_t> WriteTo(std::span<const std::uint8_t> d, const AddrPort&) override { return d.size(); }
  Error Close() override {
    static std::atomic<int> closedSoFar{0};
    std::lock_guard lock(mu);
    closes++;
    if (!closed) closedAs = ++closedSoFar;
    closed = true;
    cv.notify_all();
    return {};
  }
  std::string LocalAddr() const override { return ""; }
  std::string RemoteAddr() const override { return ""; }
  Error SetReadDeadline(Deadline) override { return {}; }
  Error SetWriteDeadline(Deadline) override { return {}; }

  void push(bool fail) {
    std::lock_guard lock(mu);
    if (fail) {
      failNext = true;
    } else {
      incoming.push_back(1);
    }
    cv.notify_all();
  }
  bool isClosed() {
    std::lock_guard lock(mu);
    return closed;
  }

  std::mutex mu;
  std::condition_variable cv;
  std::deque<int> incoming;
  bool failNext = false, closed = false;
  int closes = 0;
  int closedAs = 0;  // its place among the first closes of all of them
};

// Closes no sooner than `idle` after `lastUse`, and reads blocked on it
// then get the closed error.
void expectClosedNoSooner(FakePacketConn& inner, ConnPacketConn& conn, Clock::time_point lastUse, Duration idle) {
  std::uint8_t buffer[8];
  auto read = conn.Read(buffer);
  const auto closedBy = Clock::now();
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().is(ErrorKind::Closed)) << read.error().text();
  EXPECT_TRUE(inner.isClosed());
  EXPECT_GE(closedBy - lastUse, idle);
}

// Traffic keeps a flow open past its idle time; then it closes.
TEST(IdlePacketConn, SuccessfulWritesKeepItOpen) {
  constexpr Duration idle = 600ms;
  auto inner = std::make_shared<FakePacketConn>();
  auto lastUse = Clock::now();
  auto conn = newIdlePacketConn(inner, idle);
  std::uint8_t buffer[8];
  for (int i = 0; i < 6; ++i) {  // every 150 ms, past the idle time in all
    std::this_thread::sleep_for(150ms);
    const auto start = Clock::now();
    ASSERT_TRUE(conn->Write(std::span(buffer)));
    // Surely counted only when done within the idle time of the last
    // counted use: a busy machine may have slept past it.
    if (Clock::now() - lastUse >= idle) break;
    lastUse = start;
  }
  expectClosedNoSooner(*inner, *conn, lastUse, idle);
  EXPECT_TRUE(conn->Close().is(ErrorKind::Closed));
  EXPECT_EQ(inner->closes, 1);
}

// Flows close in the order their idle times run out: one used before a
// second was made closes first, although a read of it failed later.
TEST(IdlePacketConn, FailedReadsDoNotCount) {
  constexpr Duration idle = 600ms;
  auto inner = std::make_shared<FakePacketConn>();
  auto conn = newIdlePacketConn(inner, idle);
  std::uint8_t buffer[8];
  const auto lastUse = Clock::now();
  ASSERT_TRUE(conn->Write(std::span(buffer)));
  auto later = std::make_shared<FakePacketConn>();
  auto laterConn = newIdlePacketConn(later, idle);
  inner->push(true);
  EXPECT_FALSE(conn->Read(buffer));
  expectClosedNoSooner(*inner, *conn, lastUse, idle);
  EXPECT_FALSE(later->Read(buffer));
  EXPECT_LT(inner->closedAs, later->closedAs) << "the failed read put off the close";
}

TEST(IdlePacketConn, SecondCloseReturnsTheClosedError) {
  auto inner = std::make_shared<FakePacketConn>();
  auto conn = newIdlePacketConn(inner, 200ms);
  EXPECT_FALSE(conn->Close());
  EXPECT_TRUE(conn->Close().is(ErrorKind::Closed));
  // The stopped timer does not close it again: by the time a flow made
  // later with the same idle time has closed, it would have.
  auto later = std::make_shared<FakePacketConn>();
  auto laterConn = newIdlePacketConn(later, 200ms);
  std::uint8_t buffer[8];
  EXPECT_FALSE(later->Read(buffer));
  EXPECT_TRUE(later->isClosed());
  EXPECT_EQ(inner->closes, 1);
}

// A handler that drops its flow without closing it still frees the flow
// once it has been idle, so the stack can take new datagrams of that pair.
TEST(IdlePacketConn, DroppedFlowIsClosedWhenIdle) {
  auto inner = std::make_shared<FakePacketConn>();
  newIdlePacketConn(inner, 100ms).reset();
  std::uint8_t buffer[8];
  EXPECT_FALSE(inner->Read(buffer));
  EXPECT_TRUE(inner->isClosed());
}

}  // namespace
}  // namespace murkel
