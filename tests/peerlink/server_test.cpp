/*
 * Tests the Server node end to end over a loopback RelayServer: each test starts a Server whose
 * Listen on TCP port 80 brings the node up, then connects PeerClient instances that find it
 * through an address built from the node key and the relay region. The Node fixture owns the
 * relay, the node key, the port 80 listener and a log capture. The capture can block each "got
 * meow" log line while holdMeows(true) is set, which lets a test pile up pings. MiddleRelay sits
 * between a client and the relay to repeat or reorder tunnel packets. EchoOnce and HookCalls serve
 * or record the flows the node hands out.
 */
#include "peerlink/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include "helpers.h"
#include "peerlink/client.h"
#include "peerlink/overlay/latency.h"
#include "peerlink/overlay/relayproto.h"
#include "peerlink/overlay/relayserver.h"
#include "peerlink/support/format.h"
#include "peerlink/support/sockets.h"

namespace murkel {
namespace {

using namespace std::chrono_literals;

using testing::countingKey;

// A view over the string's own characters with nothing copied, so it is only valid while `s`
// lives.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A relay on loopback, a started Server with a listener on TCP port 80,
// and the address a client reads (with the relay inline).
class Node : public ::testing::Test {
 protected:
  // Every test gets a running relay before it builds a Server; start reports success as a false
  // (empty) error.
  void SetUp() override { ASSERT_FALSE(relay.start()); }

  // The relay region; a client may reach the relay at another port.
  overlay::DERPRegion region(std::uint16_t port = 0) const {
    overlay::DERPRegion r;
    r.RegionID = 1;
    r.RegionCode = "loop";
    // With port 0 the region names the real relay, so a client given MiddleRelay's port goes
    // through it while the Server, using region() with no argument, still talks to the relay
    // directly.
    r.Nodes.push_back(overlay::DERPNode{.Name = "1a", .RegionID = 1, .HostName = "localhost", .IPv4 = "127.0.0.1",
                                        .DERPPort = port ? port : relay.port()});
    return r;
  }

  // Configures the server with the fixture's key and region; the Listen at the end is what starts
  // the node, and a start failure comes back as Listen's error.
  void start(Server& server) {
    server.Key = key;
    server.DisablePresharedKey = true;
    server.Region = region();
    server.Logf = Logf([this](std::string_view f, std::span<const Arg> args) {
      const std::string line = formatArgs(f, args);
      std::unique_lock lock(logMu);
      logLines.push_back(line);
      // The line is stored before the wait, so logged() can see a held "got meow" line. wait
      // releases logMu while blocked, so holdMeows and logged still run, and the logging thread
      // stays here until holdMeows(false).
      logChanged.wait(lock, [&] { return !meowsHeld || !line.starts_with("got meow"); });
    });
    auto l = server.Listen(ctx(), "tcp", ":80");
    ASSERT_TRUE(l) << l.error().text();
    // Kept so EchoOnce can serve it and ListenErrorsAndPorts can close it.
    web = *l;
  }

  // The disco key comes from DiscoPublicForNode(key) alone, so the client and the node agree on it
  // with no exchange; relayPort picks which relay the client dials.
  std::string address(std::uint16_t relayPort = 0) const {
    ConnInfo info;
    info.ServerPublic = overlay::nodePublicOf(key);
    info.ServerDiscoPublic = DiscoPublicForNode(key);
    info.Region = {region(relayPort)};
    return info.Addr();
  }

  // With announce false the client never pings the node, so the node does not know its key. forged
  // makes it send from that address instead of its own. A failed connect is recorded as a test
  // failure and gives nullptr, which callers assert on.
  std::unique_ptr<PeerClient> client(bool announce = true, std::optional<IPAddr> forged = {},
                                     std::uint16_t relayPort = 0) {
    PeerClient::Options options;
    options.announce = announce;
    options.forgedSource = forged;
    auto c = PeerClient::connect(ctx(), address(relayPort), options);
    EXPECT_TRUE(c) << c.error().text();
    return c ? std::move(*c) : nullptr;
  }

  // Each context's cancel is kept and called in TearDown, so no timer outlives the test.
  Context ctx(Duration timeout = testing::kWait) {
    auto [c, cancel] = withTimeout(Context::background(), timeout);
    cancels.push_back(cancel);
    return c;
  }

  bool logged(const std::string& line) {
    std::lock_guard lock(logMu);
    return std::find(logLines.begin(), logLines.end(), line) != logLines.end();
  }

  // While held, the node's handling of each ping stops at its first log line.
  void holdMeows(bool hold) {
    std::lock_guard lock(logMu);
    meowsHeld = hold;
    // Wakes the logging threads blocked in the hook so they check meowsHeld again.
    logChanged.notify_all();
  }

  void TearDown() override {
    for (auto& cancel : cancels) cancel();
  }

  overlay::RelayServer relay;
  const overlay::PrivateKey key = overlay::PrivateKey::generate();
  std::shared_ptr<listener> web;
  std::vector<std::function<void()>> cancels;
  std::mutex logMu;
  std::condition_variable logChanged;
  // Guarded by logMu and read inside the log hook's wait predicate.
  bool meowsHeld = false;
  std::vector<std::string> logLines;
};

// Serves one echo connection from the listener. When it goes, it closes
// the listener, so that a test that failed before connecting ends.
class EchoOnce {
 public:
  explicit EchoOnce(std::shared_ptr<listener> l) : l_(l), thread_([l] {
    // Accepts exactly one connection. If Accept fails, for example because the destructor closed
    // the listener, the thread just ends.
    auto conn = l->Accept();
    if (!conn) return;
    std::uint8_t buffer[4096];
    for (;;) {
      auto n = (*conn)->Read(buffer);
      if (!n) break;
      // A read error or end of stream ends the loop, and so does a failed write.
      if (writeAll(**conn, std::span(buffer).first(*n))) break;
    }
    // Half-closing lets the client's readToEnd see end of stream after the last echoed byte.
    dynamic_cast<HalfCloser&>(**conn).CloseWrite();
    (*conn)->Close();
  }) {}
  ~EchoOnce() {
    // The listener must close before the join, or a thread still blocked in Accept would never
    // return.
    l_->Close();
    thread_.join();
  }

 private:
  std::shared_ptr<listener> l_;
  std::thread thread_;
};

using testing::readToEnd;

// Sits between a client's engine and the relay and passes the frames on;
// the test decides what becomes of the tunnel packets the client sends.
class MiddleRelay {
 public:
  explicit MiddleRelay(std::uint16_t relayPort) : relayPort_(relayPort) {
    listener_ = openSocket(AF_INET, SOCK_STREAM);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address is zeroed apart from family and host, so port 0 makes the kernel pick a free
    // port, which getsockname then reads back.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("middle relay cannot listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  // The order matters. Shutting the listener makes acceptSocket fail and end acceptLoop, and
  // joining it stops sockets_ and pumps_ from growing. Shutting every socket ends the pumps
  // blocked in readFrame. Descriptors are closed only after all pumps have joined, so no pump
  // touches a closed number.
  ~MiddleRelay() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mu_);
      for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& pump : pumps_) pump.join();
    for (int fd : sockets_) ::close(fd);
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }
  // Every tunnel packet of the client goes on twice.
  void repeatTunnelPackets() {
    std::lock_guard lock(mu_);
    // Under mu_ because the pump threads read it.
    repeat_ = true;
  }
  // The client's next tunnel packet goes on after the one that follows it.
  void swapNextTwoTunnelPackets() {
    std::lock_guard lock(mu_);
    // Cleared by the pump that holds the next tunnel packet, so each call affects one pair of
    // packets.
    holdNext_ = true;
  }

 private:
  void acceptLoop() {
    for (;;) {
      // down is the client side; a negative result means the listener was shut down.
      const int down = acceptSocket(listener_);
      if (down < 0) return;
      auto up = overlay::dialTCP(Context::background(), "127.0.0.1", relayPort_);
      std::lock_guard lock(mu_);
      sockets_.push_back(down);
      // If the relay cannot be dialled, the client socket is still kept for closing at
      // destruction, but no pump serves it.
      if (!up) continue;
      sockets_.push_back(*up);
      // Two pumps per pair, one per direction; only the one from the client rewrites frames.
      pumps_.emplace_back([this, down, up = *up] { pump(down, up, true); });
      pumps_.emplace_back([this, down, up = *up] { pump(up, down, false); });
    }
  }

  void pump(int from, int to, bool fromClient) {
    std::optional<overlay::Frame> held;
    for (;;) {
      Result<overlay::Frame> frame = overlay::readFrame(from);
      if (!frame) break;
      const auto& body = frame->body;
      // A tunnel packet is a sendPacket frame from the client whose body is longer than 36 bytes
      // and whose bytes after the 32-byte destination key match tunnelMagic; every other frame
      // passes unchanged.
      const bool tunnel = fromClient && frame->type == overlay::FrameType::sendPacket && body.size() > 36 &&
                          std::equal(overlay::tunnelMagic.begin(), overlay::tunnelMagic.end(), body.begin() + 32);
      std::vector<overlay::Frame> out = {*frame};
      if (tunnel) {
        std::lock_guard lock(mu_);
        if (repeat_) out.push_back(*frame);
        // For packets A then B with holdNext_ set: A is held and nothing goes out. B then goes out
        // as {B, A}, so the relay sees B before A. A held frame also clears anything repeat_
        // added.
        if (holdNext_) {
          holdNext_ = false;
          held = std::move(*frame);
          out.clear();
        } else if (held) {
          out.push_back(std::move(*held));
          held.reset();
        }
      }
      for (const overlay::Frame& f : out) {
        // A failed write returns at once; only a failed read reaches the shutdown below, which
        // also ends the pump running the other way.
        if (overlay::writeFrame(to, f.type, f.body)) return;
      }
    }
    ::shutdown(to, SHUT_RDWR);
  }

  const std::uint16_t relayPort_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> sockets_;
  std::vector<std::thread> pumps_;
  // Both guarded by mu_.
  bool repeat_ = false, holdNext_ = false;
};

// A relay that passes every sealed packet on twice, or swaps two of them,
// still gets each byte to the connection once and in order.
TEST_F(Node, RepeatedOrSwappedTunnelPacketsArriveOnceInOrder) {
  // Each pass builds a fresh Server and MiddleRelay, so the repeat setting of the first pass
  // cannot reach the second.
  for (bool swap : {false, true}) {
    SCOPED_TRACE(swap ? "swapped" : "repeated");
    Server server;
    start(server);
    MiddleRelay middle(relay.port());
    if (!swap) middle.repeatTunnelPackets();
    auto c = client(true, std::nullopt, middle.port());
    ASSERT_TRUE(c);
    EchoOnce echo(web);
    auto conn = c->dialTCP(ctx(), 80);
    ASSERT_TRUE(conn) << conn.error().text();
    // Set only after dialTCP has returned, so the pair swapped comes after the connection is set
    // up.
    if (swap) middle.swapNextTwoTunnelPackets();
    ASSERT_FALSE(writeAll(**conn, bytes("hel")));
    ASSERT_FALSE(writeAll(**conn, bytes("lo")));
    ASSERT_FALSE((*conn)->CloseWrite());
    // The echo gives back both writes joined as "hello" only if the node passed each sealed packet
    // on once and in order.
    EXPECT_EQ(readToEnd(**conn), "hello");
    if (!swap) {
      // Only the repeated pass is checked for the log line, which names the client by its short
      // key string.
      EXPECT_TRUE(logged("tunnel: dropping a repeated or stale packet from " + c->nodeKey().ShortString()));
    }
  }
}

TEST_F(Node, ClientReachesAListenerAndOtherPortsAreRefused) {
  Server server;
  start(server);
  auto c = client();
  ASSERT_TRUE(c);
  EchoOnce echo(web);
  auto conn = c->dialTCP(ctx(), 80);
  ASSERT_TRUE(conn) << conn.error().text();
  ASSERT_FALSE(writeAll(**conn, bytes("hello overlay")));
  ASSERT_FALSE((*conn)->CloseWrite());
  EXPECT_EQ(readToEnd(**conn), "hello overlay");

  // The node dials its clients through its own stack; UDP that way is refused with an error.
  auto dialer = server.backend()->dialer;
  // The client's overlay address follows from its node key alone; port 7 is arbitrary.
  const AddrPort clientAt{nodeAddress(c->nodeKey()), 7};
  EXPECT_EQ(dialer->Dial(ctx(), "udp", clientAt).error().text(), "unreachable from murkel");
  auto fromNode = dialer->Dial(ctx(500ms), "tcp", clientAt);  // the client's filter takes no new flows
  ASSERT_FALSE(fromNode);
  EXPECT_TRUE(fromNode.error().is(ErrorKind::DeadlineExceeded)) << fromNode.error().text();

  // Nothing listens on port 81, so the node refuses the dial at once instead of letting it time
  // out.
  auto refused = c->dialTCP(ctx(), 81);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorKind::Refused)) << refused.error().text();

  // The full key string appears here, unlike the short form in the drop log.
  EXPECT_TRUE(logged("got meow from " + c->nodeKey().String()));
  EXPECT_TRUE(logged("disco pub key: " + DiscoPublicForNode(key).String()));
}

TEST_F(Node, PacketsFromUnknownKeysOrForgedSourcesAreDropped) {
  Server server;
  start(server);
  auto stranger = client(false);  // never announced: the node does not know its key
  ASSERT_TRUE(stranger);
  auto forger = client(true, *IPAddr::parse("fd7a:115c:a1e0::99"));
  ASSERT_TRUE(forger);
  // Both wait out their deadline, side by side.
  const Context strangerCtx = ctx(700ms), forgerCtx = ctx(700ms);
  auto strangerDial = std::async(std::launch::async, [&] { return stranger->dialTCP(strangerCtx, 80); });
  // The forger's source address is not the one nodeAddress gives for its key, so the node drops
  // its packets like the stranger's.
  auto forged = forger->dialTCP(forgerCtx, 80);
  auto dropped = strangerDial.get();
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(dropped.error().is(ErrorKind::DeadlineExceeded)) << dropped.error().text();
  ASSERT_FALSE(forged);
  EXPECT_TRUE(forged.error().is(ErrorKind::DeadlineExceeded)) << forged.error().text();
}

TEST_F(Node, PingFormsAndAnswers) {
  Server server;
  start(server);
  auto c = client(false);
  ASSERT_TRUE(c);
  // A ping is 69 bytes. Zeroing from byte 37 to the end zeroes the last 32 bytes, which the zero
  // disco key case shows to be the sender's disco key.
  const std::vector<std::uint8_t> ping = makeMeowPing(c->nodeKey(), overlay::discoPublicOf(c->discoPrivate()));
  ASSERT_EQ(ping.size(), 69u);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> packet;
    bool answered;
  };
  std::vector<std::uint8_t> zeroDisco = ping;
  std::fill(zeroDisco.begin() + 37, zeroDisco.end(), 0);
  std::vector<std::uint8_t> longer = ping;
  longer.push_back(7);
  // Shorter pings, a zero disco key and a reply-type packet get no answer; a 70-byte ping is
  // answered, so trailing bytes are tolerated.
  const Case cases[] = {
      {"68 bytes", {ping.begin(), ping.end() - 1}, false},
      {"zero disco key", zeroDisco, false},
      {"a reply", {'m', 'e', 'o', 'w', 0x02}, false},
      {"69 bytes", ping, true},
      {"70 bytes", longer, true},
  };
  for (const Case& testCase : cases) {
    const int before = c->meowReplies();
    ASSERT_FALSE(c->sendRaw(testCase.packet));
    // Answered cases wait up to the safety net; unanswered ones wait 300 ms to give a wrong answer
    // time to arrive.
    const auto until = Clock::now() + (testCase.answered ? Duration(testing::kWait) : Duration(300ms));
    while (c->meowReplies() == before && Clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(c->meowReplies(), before + (testCase.answered ? 1 : 0)) << testCase.name;
  }
  ASSERT_TRUE(server.backend()->networkMap());
  // The client never announced, yet the answered pings put it into the map, and only once although
  // two were answered.
  EXPECT_EQ(server.backend()->networkMap()->Peers.size(), 1u);
}

TEST_F(Node, ClientsGetIdsInOrderAndEndpointAdvertisements) {
  Server server;
  start(server);
  std::vector<std::unique_ptr<PeerClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(client());
    ASSERT_TRUE(clients.back());
  }
  auto map = server.backend()->networkMap();
  ASSERT_TRUE(map);
  ASSERT_EQ(map->Peers.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // The node is ID 1, so the three clients get 2, 3 and 4 in connect order, and their names
    // follow the ID.
    EXPECT_EQ(map->Peers[i].ID, i + 2);
    EXPECT_EQ(map->Peers[i].Key, clients[i]->nodeKey());
    EXPECT_EQ(map->Peers[i].Name, "client" + std::to_string(i + 2) + ".murkel.");
  }
  EXPECT_EQ(map->SelfNode.ID, 1);
  EXPECT_EQ(map->SelfNode.Name, "server.murkel.");

  // Every new client makes the node advertise to all its peers: 3, 2 and 1.
  const auto endpoints = clients[2]->waitEndpoints(ctx());
  ASSERT_TRUE(endpoints);
  ASSERT_EQ(endpoints->size(), 1u);
  EXPECT_EQ((*endpoints)[0].addr.String(), "127.0.0.1");
  const auto counts = [&] {
    std::vector<std::size_t> out;
    for (auto& c : clients) out.push_back(c->advertisements().size());
    return out;
  };
  // Waits for the expected counts, then 200 ms more so an extra advertisement would still show up.
  const auto settle = [&](std::vector<std::size_t> want) {
    const auto until = Clock::now() + testing::kWait;
    while (counts() != want && Clock::now() < until) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);  // and nothing more comes
    EXPECT_EQ(counts(), want);
  };
  settle({3, 2, 1});

  // A repeated ping is answered but changes nothing and advertises nothing.
  ASSERT_FALSE(clients[0]->announce(ctx()));
  EXPECT_EQ(server.backend()->networkMap()->Peers.size(), 3u);
  settle({3, 2, 1});

  // Endpoints reported again in another order start no advertisement; new ones do.
  const AddrPort a{IPAddr::from4(127, 0, 0, 1), 4000}, b{*IPAddr::parse("::1"), 5000};
  // b, a, b is the set {a, b} with a duplicate. It is new to the node, so each client gets one
  // more advertisement.
  overlay::EngineStatus status{{b, a, b}};
  server.backend()->onEngineStatus(&status, {});
  settle({4, 3, 2});
  // The same set in another order sends nothing, so order and duplicates do not count as a change.
  status.LocalAddrs = {a, b};
  server.backend()->onEngineStatus(&status, {});
  settle({4, 3, 2});

  // An independent NaCl implementation opens the advertisement.
  const std::vector<std::uint8_t> packet = clients[1]->advertisements().back();
  // The packet is read as 6 magic bytes, the node's 32-byte disco public key (bytes 6 to 38), a
  // 24-byte nonce (38 to 62), and the box after. The client's disco private key opens it.
  const std::string opened = testing::python(
      "import sys, nacl.public\n"
      "p = bytes.fromhex(sys.argv[1])\n"
      "box = nacl.public.Box(nacl.public.PrivateKey(bytes.fromhex(sys.argv[2])), nacl.public.PublicKey(p[6:38]))\n"
      "m = box.decrypt(p[62:], p[38:62])\n"
      "print(p[:6], p[6:38].hex() == sys.argv[3], m[0], m[1], len(m))\n"
      "print(m[2:].hex())\n",
      {hexLower(packet), hexLower(clients[1]->discoPrivate().raw()), hexLower(DiscoPublicForNode(key).raw())});
  EXPECT_EQ(opened,
            "b'MKDISC' True 3 0 38\n"
            "00000000000000000000ffff7f000001"
            "0fa0"
            "00000000000000000000000000000001"
            "1388\n");
}

// /proc/self/task has one entry per thread of this process, and the node runs in the test's own
// process.
std::size_t threadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Any node on the relay can ping: a flood waits on the node's one worker, a
// bounded number of pings at a time, and takes no threads of its own.
TEST_F(Node, PingFloodTakesNoThreads) {
  if (!std::filesystem::exists("/proc/self/task")) GTEST_SKIP() << "no per-process thread list here";
  Server server;
  start(server);
  auto c = client();
  ASSERT_TRUE(c);
  // Every ping the node starts handling now blocks at its first log line, so queued pings cannot
  // drain.
  holdMeows(true);
  const std::size_t before = threadCount();
  const std::int64_t region = server.backend()->dm.Regions.begin()->first;
  const std::vector<std::uint8_t> ping = makeMeowPing(c->nodeKey(), overlay::discoPublicOf(c->discoPrivate()));
  for (int i = 0; i < 300; ++i) {
    // Each ping comes from a fresh random key, and onRelayPacket returns true for each of the 300,
    // whether queued or dropped.
    EXPECT_TRUE(server.backend()->onRelayPacket(region, overlay::nodePublicOf(overlay::PrivateKey::generate()), ping));
  }
  const std::size_t during = threadCount();
  holdMeows(false);
  // Grants at most two extra threads, however many of the 300 pings arrived.
  EXPECT_LE(during, before + 2);

  // The queued pings are answered, the rest dropped; the node still serves.
  ASSERT_FALSE(c->announce(ctx()));
  // The map holds c plus at most pendingPingLimit + 1 of the flood's keys; the rest were dropped
  // unseen.
  EXPECT_LE(server.backend()->networkMap()->Peers.size(), 1 + pendingPingLimit + 1);
}

TEST_F(Node, AllowedClientsOnly) {
  Server server;
  const overlay::PrivateKey allowed = overlay::PrivateKey::generate();
  server.AllowedClients = {overlay::nodePublicOf(allowed)};
  start(server);
  auto stranger = client(false);
  ASSERT_TRUE(stranger);
  // The stranger's announce ends in an error within 800 ms because the node ignores it.
  EXPECT_TRUE(stranger->announce(ctx(800ms)));
  EXPECT_EQ(stranger->meowReplies(), 0);
  EXPECT_EQ(server.backend()->networkMap()->Peers.size(), 0u);
  EXPECT_TRUE(logged("ignoring meow from " + stranger->nodeKey().String() + ": not in allowedClients"));

  PeerClient::Options options;
  options.key = allowed;
  // The default options announce, so a successful connect means the allowed key was answered and
  // added.
  auto friendly = PeerClient::connect(ctx(), address(), options);
  ASSERT_TRUE(friendly) << friendly.error().text();
  EXPECT_EQ(server.backend()->networkMap()->Peers.size(), 1u);
}

TEST_F(Node, ListenErrorsAndPorts) {
  Server server;
  // A Listen that fails before start leaves backend() null.
  EXPECT_EQ(server.Listen(ctx(), "tcp4", ":80").error().text(), "murkel: Listen: unsupported network \"tcp4\"");
  EXPECT_EQ(server.backend(), nullptr);  // nothing started
  start(server);
  const std::string nodeAddr = server.backend()->addr.String();
  EXPECT_EQ(server.Listen(ctx(), "tcp", ":80").error().text(), "murkel: Listen: tcp port 80 already in use");
  EXPECT_TRUE(server.Listen(ctx(), "udp", ":80"));
  // The host must be empty, unspecified or the node's own address; any other address fails with
  // this text.
  EXPECT_EQ(server.Listen(ctx(), "tcp", "127.0.0.1:81").error().text(),
            "murkel: Listen: host 127.0.0.1 is not the server's address " + nodeAddr);
  EXPECT_TRUE(server.Listen(ctx(), "tcp6", "[" + nodeAddr + "]:82"));
  // Port names are looked up as services, so an unknown name fails with a lookup error.
  EXPECT_TRUE(server.Listen(ctx(), "tcp", "[::]:http-alt"));
  EXPECT_EQ(server.Listen(ctx(), "tcp", "::1:80").error().text(),
            "murkel: Listen: address ::1:80: too many colons in address");
  EXPECT_EQ(server.Listen(ctx(), "tcp", "bogus:80").error().text(),
            "murkel: Listen: invalid host \"bogus\" in address \"bogus:80\"");
  EXPECT_TRUE(server.Listen(ctx(), "tcp", ":no-such-service").error().text().starts_with("murkel: Listen: lookup tcp/"));

  auto first = server.Listen(ctx(), "tcp", ":0");
  auto second = server.Listen(ctx(), "tcp", ":0");
  ASSERT_TRUE(first && second);
  EXPECT_NE((*first)->Addr().port, (*second)->Addr().port);
  for (auto& l : {*first, *second}) {
    // Ports picked for :0 come from 32768 to 60999 and differ between listeners.
    EXPECT_GE(l->Addr().port, 32768);
    EXPECT_LE(l->Addr().port, 60999);
  }

  // A closed listener refuses Accept and frees its port.
  auto pending = std::async(std::launch::async, [&] { return web->Accept(); });
  // Gives the async Accept time to block, so Close usually lands while it waits.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(web->Close());
  auto accepted = pending.get();
  ASSERT_FALSE(accepted);
  EXPECT_TRUE(accepted.error().is(ErrorKind::Closed));
  // A second Close reports Closed, and port 80 can be taken again.
  EXPECT_TRUE(web->Close().is(ErrorKind::Closed));
  EXPECT_TRUE(server.Listen(ctx(), "tcp", ":80"));

  server.Close();
  // After Close, Listen fails at once instead of starting a new node.
  EXPECT_EQ(server.Listen(ctx(), "tcp", ":90").error().text(), "murkel: Listen: server closed");
  // Closing the server closed every listener it still had.
  for (auto& l : {*first, *second}) EXPECT_TRUE(l->Close().is(ErrorKind::Closed));
}

TEST_F(Node, StartErrors) {
  Server negative;
  negative.Region = region();
  // A negative idle timeout is rejected before the node starts.
  negative.UDPIdleTimeout = -1s;
  EXPECT_EQ(negative.Listen(ctx(), "tcp", ":80").error().text(), "murkel: Server.UDPIdleTimeout must not be negative");

  Server noId;
  noId.Region = overlay::DERPRegion{.RegionCode = "x"};
  // The error quotes the region as JSON, with RegionID 0.
  EXPECT_EQ(noId.Listen(ctx(), "tcp", ":80").error().text(),
            "missing RegionID in {\"Nodes\":[],\"RegionCode\":\"x\",\"RegionID\":0,\"RegionName\":\"\"}");
  EXPECT_EQ(noId.backend(), nullptr);
}

TEST_F(Node, UDPFlowsReachOnlyListenersAndIdleOut) {
  Server server;
  server.UDPIdleTimeout = 300ms;
  start(server);
  auto udp = server.Listen(ctx(), "udp", ":53");
  ASSERT_TRUE(udp);
  auto c = client();
  ASSERT_TRUE(c);

  // A port without a listener: the filter drops the datagram, nothing is accepted.
  auto stray = c->dialUDP(54);
  ASSERT_TRUE(stray);
  // The Write succeeds on the client side even though the node's filter drops the datagram.
  ASSERT_TRUE((*stray)->Write(bytes("lost")));

  auto flow = c->dialUDP(53);
  ASSERT_TRUE(flow);
  ASSERT_TRUE((*flow)->Write(bytes("question")));
  auto accepted = (*udp)->Accept();
  ASSERT_TRUE(accepted);
  auto* packets = dynamic_cast<ConnPacketConn*>(accepted->get());
  ASSERT_NE(packets, nullptr);
  std::uint8_t buffer[64];
  auto got = packets->ReadFrom(buffer);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got->first), "question");
  // The sender seen by the node is the client's overlay address from its key.
  EXPECT_EQ(got->second.addr, nodeAddress(c->nodeKey()));
  ASSERT_TRUE(packets->WriteTo(bytes("answer"), got->second));
  (*flow)->SetReadDeadline(Clock::now() + testing::kWait);
  auto answer = (*flow)->Read(buffer);
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), *answer), "answer");

  // Silent past the idle timeout, the flow is closed under a blocked reader.
  packets->SetReadDeadline(Clock::now() + testing::kWait);
  // The 300 ms idle timeout closes the flow long before the read deadline, so the read fails with
  // Closed instead of timing out.
  auto idle = packets->Read(buffer);
  ASSERT_FALSE(idle);
  EXPECT_TRUE(idle.error().is(ErrorKind::Closed));
}

// Records the owner's hook calls for flows fed straight into a node's stack.
class HookCalls {
 public:
  void record(const std::string& call) {
    std::lock_guard lock(mu_);
    calls_.push_back(call);
    changed_.notify_all();
  }
  // Opens a flow from a client address; the hook call it caused, or "" when
  // none came within the wait.
  std::string open(Server& server, std::uint8_t proto, const AddrPort& to, Duration wait = testing::kWait) {
    std::unique_lock lock(mu_);
    const std::size_t before = calls_.size();
    // Unlocked while delivering: a hook may run on this thread inside deliver, and its record call
    // would block on mu_ if it were held.
    lock.unlock();
    const AddrPort from{*IPAddr::parse("fd7a:115c:a1e0::99"), 40000};
    // TCP needs SYN to look like a new flow; UDP needs no flags.
    const std::uint8_t flags = proto == overlay::protoTCP ? overlay::flagSYN : 0;
    server.backend()->ns->deliver(overlay::Packet{proto, from, to, flags, {}});
    lock.lock();
    // Returns the newest call, or "" if no hook ran within the wait.
    if (!changed_.wait_for(lock, wait, [&] { return calls_.size() > before; })) return "";
    return calls_.back();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
};

// New flows that pass the filter reach the owner's hooks; forwarded flows
// to a NAT64 address name the IPv4 address inside it.
TEST_F(Node, FlowsWithoutAListenerReachTheHooks) {
  HookCalls hooks;
  Server server;
  // Each hook returns nullptr and only records, so the test sees which hook a flow reached and
  // nothing serves it.
  server.OnTCP = [&](std::uint16_t port) -> StreamHandler {
    hooks.record("tcp " + std::to_string(port));
    return nullptr;
  };
  server.OnTCPForward = [&](const AddrPort& to) -> StreamHandler {
    hooks.record("tcp forward " + to.String());
    return nullptr;
  };
  server.OnUDPForward = [&](const AddrPort& to) -> PacketHandler {
    hooks.record("udp forward " + to.String());
    return nullptr;
  };
  start(server);
  const IPAddr node = server.backend()->addr;
  const IPAddr nat64 = *IPAddr::parse("64:ff9b::c000:201");
  EXPECT_EQ(hooks.open(server, overlay::protoTCP, {node, 9000}), "tcp 9000");
  EXPECT_EQ(hooks.open(server, overlay::protoTCP, {nat64, 8080}), "tcp forward 192.0.2.1:8080");
  // Any other address than the node's is forwarded with its IPv6 address kept.
  EXPECT_EQ(hooks.open(server, overlay::protoTCP, {*IPAddr::parse("fd00::5"), 22}), "tcp forward [fd00::5]:22");
  EXPECT_EQ(hooks.open(server, overlay::protoUDP, {nat64, 53}), "udp forward 192.0.2.1:53");
}

// Served port lists narrow the filter for the node's own address.
TEST_F(Node, ServedPortsLimitWhatReachesTheHooks) {
  HookCalls hooks;
  Server server;
  server.OnTCP = [&](std::uint16_t port) -> StreamHandler {
    hooks.record("tcp " + std::to_string(port));
    return nullptr;
  };
  server.OnUDP = [&](std::uint16_t port) -> PacketHandler {
    hooks.record("udp " + std::to_string(port));
    return nullptr;
  };
  // Ranges are inclusive: 9000 to 9001 lets 9001 through but not 9002, and 5000 to 5000 is a
  // single port.
  server.ServedTCPPorts = {{9000, 9001}};
  server.ServedUDPPorts = {{5000, 5000}};
  start(server);  // adds the TCP listener on port 80
  const IPAddr node = server.backend()->addr;
  struct Case {
    std::uint8_t proto;
    std::uint16_t port;
    std::string call;  // "": dropped by the filter
  };
  const Case cases[] = {
      {overlay::protoTCP, 9001, "tcp 9001"},
      {overlay::protoTCP, 9002, ""},
      {overlay::protoUDP, 5000, "udp 5000"},
      {overlay::protoUDP, 5001, ""},
  };
  for (const Case& c : cases) {
    // Dropped cases wait only 200 ms, since no call is expected.
    EXPECT_EQ(hooks.open(server, c.proto, {node, c.port}, c.call.empty() ? Duration(200ms) : Duration(testing::kWait)), c.call)
        << c.port;
  }
}

TEST(NodeAddress, FromKeyBytes) {
  overlay::Key32 raw{};
  for (int i = 0; i < 10; ++i) raw[i] = static_cast<std::uint8_t>(i + 1);
  // The address is the fixed 48-bit fd7a:115c:a1e0 prefix followed by the key's first 10 bytes: 01
  // 02 gives 102, through 09 0a giving 90a.
  EXPECT_EQ(nodeAddress(overlay::NodePublicKey::fromRaw(raw)).String(), "fd7a:115c:a1e0:102:304:506:708:90a");
  // The disco key follows from the node key alone.
  const overlay::PrivateKey node = overlay::PrivateKey::fromRaw(countingKey(1));
  EXPECT_EQ(DiscoPublicForNode(node), DiscoPublicForNode(node));
  const overlay::Key32 disco = discoPrivateForNode(node).raw();
  // Low three bits of byte 0 cleared and the top bits of byte 31 set to 01, as X25519 private keys
  // are clamped.
  EXPECT_EQ(disco[0] & 0x07, 0);
  EXPECT_EQ(disco[31] & 0xC0, 0x40);
}

}  // namespace
}  // namespace murkel
