/*
 * Runs a node's overlay data path over a single relay connection. create binds a loopback UDP
 * endpoint and starts two threads: relayLoop dials a node of the home region, does the key
 * handshake and dispatches received frames, and writeLoop drains the outgoing_ queue onto that
 * connection once it is admitted. sendPacket seals stack packets per peer with direction keys and
 * a counter. Incoming relay payloads are split by their magic into path-discovery messages, an
 * optional outside hook and tunnel packets. Shared state sits under mu_, and changed_ wakes both
 * threads on configuration changes and on close.
 */
#include "peerlink/overlay/engine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "peerlink/overlay/latency.h"
#include "peerlink/overlay/relayproto.h"
#include "peerlink/support/format.h"
#include "peerlink/support/sockets.h"

namespace murkel::overlay {

namespace {

// Pause before each relay connection attempt after the first.
constexpr Duration relayRetry = std::chrono::seconds(1);
// Upper bound on a single TCP dial to a relay node.
constexpr Duration relayDialTimeout = std::chrono::seconds(5);
// Packets held while the relay connection is down; older ones are dropped.
// While it is up the stack's receive windows bound the queue.
constexpr std::size_t outgoingLimitOffline = 8192;
constexpr std::size_t nonceBytes = crypto_secretbox_NONCEBYTES;
// Every tunnel plaintext starts with this many bytes of big-endian counter, checked against the
// sender's receive window.
constexpr std::size_t counterBytes = 8;

// Where a sender's counters start: a sender that starts again with the same
// keys starts above every counter it used before, as long as it sent fewer
// packets than nanoseconds have passed.
std::uint64_t firstCounter() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// BLAKE2b of from followed by to, keyed with the shared secret, so one direction gets the same key
// at both ends: A's send key hash(A,B) is B's receive key.
Key32 directionKey(const Key32& shared, const Key32& from, const Key32& to) {
  std::array<std::uint8_t, 64> ends;
  std::copy(from.begin(), from.end(), ends.begin());
  std::copy(to.begin(), to.end(), ends.begin() + 32);
  Key32 key;
  crypto_generichash(key.data(), key.size(), ends.data(), ends.size(), shared.data(), shared.size());
  return key;
}

nlohmann::json prefixesJSON(const std::vector<Prefix>& prefixes) {
  nlohmann::json out = nlohmann::json::array();
  for (const Prefix& p : prefixes) out.push_back(p.String());
  return out;
}

nlohmann::json nodeJSON(const Node& node) {
  return {{"ID", node.ID},
          {"StableID", node.StableID},
          {"Name", node.Name},
          {"User", node.User},
          {"Key", node.Key.String()},
          {"DiscoKey", node.DiscoKey.String()},
          {"Addresses", prefixesJSON(node.Addresses)},
          {"AllowedIPs", prefixesJSON(node.AllowedIPs)},
          {"HomeDERP", node.HomeDERP}};
}

}  // namespace

// Closed once neither the reader nor the writer holds it.
struct Engine::RelaySocket {
  explicit RelaySocket(int descriptor) : fd(descriptor) {}
  ~RelaySocket() { ::close(fd); }
  const int fd;
};

std::string networkMapJSON(const NetworkMap& map) {
  nlohmann::json peers = nlohmann::json::array();
  for (const Node& peer : map.Peers) peers.push_back(nodeJSON(peer));
  return nlohmann::json{{"NodeKey", map.NodeKey.String()}, {"SelfNode", nodeJSON(map.SelfNode)}, {"Peers", peers}}
      .dump();
}

std::vector<std::uint8_t> encodeEndpoints(const std::vector<AddrPort>& endpoints) {
  // Layout is a type byte, a zero byte, then 18 bytes per endpoint, 16 from bytes16() and the port
  // big-endian; two endpoints give 38 bytes.
  std::vector<std::uint8_t> out = {discoCallMeMaybe, 0x00};
  for (const AddrPort& endpoint : endpoints) {
    const auto& bytes = endpoint.addr.bytes16();
    out.insert(out.end(), bytes.begin(), bytes.end());
    out.push_back(static_cast<std::uint8_t>(endpoint.port >> 8));
    out.push_back(static_cast<std::uint8_t>(endpoint.port));
  }
  return out;
}

std::optional<std::vector<AddrPort>> decodeEndpoints(std::span<const std::uint8_t> message) {
  // Rejects a wrong type byte or a tail that is not whole 18-byte entries: 38 bytes give two
  // endpoints, 21 bytes give nullopt; the second byte is not checked.
  if (message.size() < 2 || message[0] != discoCallMeMaybe || (message.size() - 2) % 18 != 0) return std::nullopt;
  std::vector<AddrPort> out;
  for (std::size_t at = 2; at < message.size(); at += 18) {
    std::array<std::uint8_t, 16> bytes;
    std::copy_n(message.begin() + at, 16, bytes.begin());
    IPAddr addr = IPAddr::from16(bytes);
    static constexpr std::array<std::uint8_t, 12> mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    // An address in the ::ffff:a.b.c.d form comes back as plain IPv4 a.b.c.d.
    if (std::equal(mapped.begin(), mapped.end(), bytes.begin())) addr = IPAddr::from4(bytes[12], bytes[13], bytes[14], bytes[15]);
    out.push_back({addr, static_cast<std::uint16_t>(message[at + 16] << 8 | message[at + 17])});
  }
  return out;
}

// Packet layout is discoMagic, the sender's public disco key, a random nonce, then the box of
// message with its MAC, the offsets onDisco reads. Zero or weak keys end the process through fatal
// instead of returning an error.
std::vector<std::uint8_t> sealDisco(const PrivateKey& senderDisco, const DiscoPublicKey& receiverDisco,
                                    std::span<const std::uint8_t> message) {
  initCrypto();
  if (senderDisco.IsZero() || receiverDisco.IsZero()) fatal("sealing a path-discovery message with a zero key");
  Key32 shared;
  if (crypto_box_beforenm(shared.data(), receiverDisco.raw().data(), senderDisco.raw().data()) != 0) {
    fatal("sealing a path-discovery message with a weak key");
  }
  std::vector<std::uint8_t> packet;
  packet.reserve(512);
  packet.insert(packet.end(), discoMagic.begin(), discoMagic.end());
  const Key32 senderPublic = senderDisco.publicRaw();
  packet.insert(packet.end(), senderPublic.begin(), senderPublic.end());
  const std::size_t nonceAt = packet.size();
  packet.resize(nonceAt + crypto_box_NONCEBYTES + crypto_box_MACBYTES + message.size());
  randombytes_buf(packet.data() + nonceAt, crypto_box_NONCEBYTES);
  crypto_box_easy_afternm(packet.data() + nonceAt + crypto_box_NONCEBYTES, message.data(), message.size(),
                          packet.data() + nonceAt, shared.data());
  sodium_memzero(shared.data(), shared.size());
  return packet;
}

// Begins with a deny-all filter, so the stack admits nothing before setFilter.
Engine::Engine(Options options)
    : logf_(options.logf ? options.logf : Logf::discard()),
      relayClientName_(std::move(options.relayClientName)),
      onRelayPacket_(std::move(options.onRelayPacket)),
      discoPrivate_(options.discoPrivate),
      filter_(std::make_shared<const Filter>(Filter::denyAll())) {}

Result<std::shared_ptr<Engine>> Engine::create(Options options) {
  initCrypto();
  if (options.discoPrivate.IsZero()) return failWith(Error::make("engine needs a disco key"));
  std::shared_ptr<Engine> engine(new Engine(std::move(options)));
  // A bind failure returns before any thread starts, so dropping the engine has no thread to end.
  if (Error err = engine->bindEndpointSocket()) return failWith(err);
  // The threads keep the engine alive until close() ends them.
  engine->relayThread_ = std::thread([self = engine] { self->relayLoop(); });
  engine->writeThread_ = std::thread([self = engine] { self->writeLoop(); });
  return engine;
}

Engine::~Engine() { close(); }

// The stand-in's only local endpoint: a UDP socket on the loopback address.
// It is what the engine reports and peers are told; the stand-in carries
// all traffic over the relay, so nothing is read from it.
Error Engine::bindEndpointSocket() {
  endpointSocket_ = openSocket(AF_INET, SOCK_DGRAM);
  if (endpointSocket_ < 0) return errorf("endpoint socket: %s", std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(endpointSocket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(endpointSocket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return errorf("endpoint socket: %s", std::strerror(errno));
  }
  // The zeroed sin_port asks the system for a port; getsockname reads the chosen one back into
  // endpoint_.
  endpoint_ = AddrPort{IPAddr::from4(127, 0, 0, 1), ntohs(address.sin_port)};
  return {};
}

void Engine::close() {
  // closeMu_ serialises whole close calls, joins included, so a second caller waits until the
  // first is done.
  std::lock_guard closing(closeMu_);
  {
    std::lock_guard lock(mu_);
    // A repeat call after a full close does nothing.
    if (closed_ && !relayThread_.joinable() && !writeThread_.joinable()) return;
    closed_ = true;
    // Shutting the relay descriptor down makes a reader blocked in readFrame fail; the notify
    // wakes both loops out of their waits.
    if (relay_) ::shutdown(relay_->fd, SHUT_RDWR);
    changed_.notify_all();
  }
  for (std::thread* thread : {&relayThread_, &writeThread_}) {
    if (!thread->joinable()) continue;
    // The last reference may go with one of the engine's own threads as it ends.
    if (thread->get_id() == std::this_thread::get_id()) {
      thread->detach();
    } else {
      thread->join();
    }
  }
  // The endpoint socket is closed only after the threads have been joined or detached.
  if (endpointSocket_ >= 0) ::close(endpointSocket_);
  endpointSocket_ = -1;
}

void Engine::setPrivateKey(const PrivateKey& key) {
  std::lock_guard lock(mu_);
  private_ = key;
  // Direction keys derive from the private key, so the cache is emptied; the notify lets relayLoop
  // stop waiting for a key.
  tunnelKeys_.clear();
  changed_.notify_all();
}

void Engine::setDERPMap(const DERPMap& map) {
  std::lock_guard lock(mu_);
  if (map.Regions.empty()) {
    home_.reset();
  } else {
    // std::map orders regions by ID, so the lowest becomes home: regions 9 and 2 give region 2.
    // relayLoop copies the home region only when it connects, so a new map takes effect at the
    // next reconnect.
    home_ = map.Regions.begin()->second;
  }
  changed_.notify_all();
}

void Engine::setNetworkMap(const NetworkMap& map) {
  std::lock_guard lock(mu_);
  netmap_ = map;
}

void Engine::setSelfNode(const Node& node) {
  std::lock_guard lock(mu_);
  self_ = node;
}

Error Engine::reconfig(const TunnelConfig& tunnel, const RouterConfig& router) {
  if (tunnel.PrivateKey.IsZero()) return Error::make("tunnel configuration without a private key");
  {
    std::lock_guard lock(mu_);
    if (closed_) return Error::make("engine closed");
    // Raw bytes are compared so a reconfig with the same key keeps the cached tunnel keys.
    if (tunnel.PrivateKey.raw() != private_.raw()) tunnelKeys_.clear();
    private_ = tunnel.PrivateKey;
    addresses_ = router.LocalAddrs;
    changed_.notify_all();
  }
  // Runs after the lock is released because it calls out to onStatus_.
  reportStatus();
  return {};
}

void Engine::setCallbacks(PeerConfigFunc peerConfig, PeerByIPFunc peerByIP, PeerForIPFunc peerForIP,
                          StatusFunc status) {
  std::lock_guard lock(mu_);
  peerConfig_ = std::move(peerConfig);
  peerByIP_ = std::move(peerByIP);
  peerForIP_ = std::move(peerForIP);
  onStatus_ = std::move(status);
}

void Engine::setEndpointsCallback(EndpointsFunc onEndpoints) {
  std::lock_guard lock(mu_);
  onEndpoints_ = std::move(onEndpoints);
}

void Engine::setFilter(std::shared_ptr<const Filter> filter) {
  std::lock_guard lock(mu_);
  // A null filter becomes deny-all, so the admit hook always has a filter to call.
  filter_ = filter ? std::move(filter) : std::make_shared<const Filter>(Filter::denyAll());
}

void Engine::attachNetstack(const std::shared_ptr<Netstack>& stack) {
  // The stack's hooks hold only a weak reference, so the stack does not keep the engine alive;
  // once the engine is gone, output is dropped and admit refuses.
  std::weak_ptr<Engine> weak = weak_from_this();
  stack->setOutput([weak](const Packet& packet) {
    if (auto engine = weak.lock()) engine->sendPacket(packet);
  });
  stack->setAdmit([weak](const Packet& packet) {
    auto engine = weak.lock();
    if (!engine) return false;
    std::shared_ptr<const Filter> filter;
    {
      std::lock_guard lock(engine->mu_);
      // Copied under the lock and used outside it; a later setFilter swaps the pointer, so a check
      // in progress keeps the filter it started with.
      filter = engine->filter_;
    }
    return filter->allows(packet);
  });
  std::lock_guard lock(mu_);
  stack_ = stack;
}

void Engine::reportStatus() {
  StatusFunc callback;
  EngineStatus status;
  {
    std::lock_guard lock(mu_);
    callback = onStatus_;
    // The loopback endpoint is the only local address reported.
    status.LocalAddrs = {endpoint_};
  }
  if (callback) callback(&status, {});
}

Status Engine::status() const {
  std::lock_guard lock(mu_);
  Status status;
  PeerStatus self;
  self.PublicKey = nodePublicOf(private_);
  for (const Prefix& prefix : addresses_) self.TailscaleIPs.push_back(prefix.addr());
  if (relayAdmitted_ && home_) {
    // Named by RegionCode, or by the number when the code is empty, and only while the relay has
    // admitted the node.
    self.Relay = home_->RegionCode.empty() ? std::to_string(home_->RegionID) : home_->RegionCode;
  }
  status.Self = self;
  if (netmap_) {
    for (const Node& peer : netmap_->Peers) {
      PeerStatus entry;
      entry.PublicKey = peer.Key;
      for (const Prefix& prefix : peer.Addresses) entry.TailscaleIPs.push_back(prefix.addr());
      status.Peers.push_back(entry);
    }
  }
  return status;
}

Error Engine::sendRelay(std::int64_t region, const NodePublicKey& to, std::span<const std::uint8_t> payload) {
  // The size check runs before locking; the queued body is the 32-byte destination key followed by
  // the payload.
  if (payload.size() > maxRelayPayload) return errorf("relay packet of %d bytes is too large", payload.size());
  std::lock_guard lock(mu_);
  if (closed_) return Error::make("engine closed");
  // Only the current home region has a connection, so a region number taken before a map change is
  // refused.
  if (!home_ || home_->RegionID != region) return errorf("no relay connection for region %d", region);
  // While not admitted the queue holds at most 8192 bodies: with 8192 queued, a new one pushes out
  // the oldest.
  if (!relayAdmitted_ && outgoing_.size() >= outgoingLimitOffline) outgoing_.pop_front();
  std::vector<std::uint8_t> body(to.raw().begin(), to.raw().end());
  body.insert(body.end(), payload.begin(), payload.end());
  outgoing_.push_back(std::move(body));
  changed_.notify_all();
  return {};
}

void Engine::writeLoop() {
  std::unique_lock lock(mu_);
  for (;;) {
    // relay_ is set before relayAdmitted_ and cleared together with it under mu_, so once this
    // wakes for sending the socket copied below is non-null.
    changed_.wait(lock, [&] { return closed_ || (relayAdmitted_ && !outgoing_.empty()); });
    if (closed_) return;
    std::vector<std::uint8_t> body = std::move(outgoing_.front());
    outgoing_.pop_front();
    const std::shared_ptr<RelaySocket> socket = relay_;
    // The copied shared_ptr keeps the descriptor open even if the reader drops relay_ during the
    // write.
    lock.unlock();
    // On failure this body is discarded, not requeued.
    if (writeFrame(socket->fd, FrameType::sendPacket, body)) ::shutdown(socket->fd, SHUT_RDWR);  // the reader reconnects
    lock.lock();
  }
}

void Engine::relayLoop() {
  std::unique_lock lock(mu_);
  bool firstTry = true;
  while (!closed_) {
    // Each attempt after the first waits relayRetry, ending early only on close.
    if (!firstTry) changed_.wait_for(lock, relayRetry, [&] { return closed_; });
    firstTry = false;
    // Needs a home region and a private key, both set through setters that notify changed_.
    changed_.wait(lock, [&] { return closed_ || (home_ && !private_.IsZero()); });
    if (closed_) return;
    // Copies so the dial and handshake run without the lock.
    const DERPRegion region = *home_;
    const PrivateKey key = private_;
    lock.unlock();

    const DERPNode* node = nullptr;
    // The first node not marked STUNOnly is used; no other node is tried when it fails.
    for (const DERPNode& candidate : region.Nodes) {
      if (!candidate.STUNOnly) {
        node = &candidate;
        break;
      }
    }
    if (node == nullptr) {
      logf_("relay: region %d has no relay node", region.RegionID);
      lock.lock();
      // With no usable node the thread waits for close and then returns.
      changed_.wait(lock, [&] { return closed_; });
      return;
    }
    auto [host, port] = relayNodeEndpoint(*node);
    auto [ctx, cancel] = withTimeout(Context::background(), relayDialTimeout);
    Result<int> dialed = dialTCP(ctx, host, port);
    cancel();
    if (!dialed) {
      logf_("relay: region %d: %v", region.RegionID, dialed.error());
      lock.lock();
      // continue keeps the lock held, as the waits at the top of the loop require.
      continue;
    }
    auto socket = std::make_shared<RelaySocket>(*dialed);
    const int on = 1;
    ::setsockopt(socket->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    lock.lock();
    // If close ran during the dial, returning drops socket, and its destructor closes the
    // descriptor.
    if (closed_) return;
    relay_ = socket;  // close() can now wake the reader
    lock.unlock();

    Error failure;
    Result<Frame> hello = readFrame(socket->fd);
    // The first frame must be serverKey with 64 bytes: the server's 32-byte key, then a 32-byte
    // challenge.
    if (!hello || hello->type != FrameType::serverKey || hello->body.size() != 64) {
      failure = hello ? Error::make("relay server sent no key") : hello.error();
    } else {
      Key32 serverKey, challenge;
      std::copy_n(hello->body.begin(), 32, serverKey.begin());
      std::copy_n(hello->body.begin() + 32, 32, challenge.begin());
      const auto name = std::span(reinterpret_cast<const std::uint8_t*>(relayClientName_.data()), relayClientName_.size());
      // The reply seals the client name with the node key against the server key and challenge;
      // the node counts as admitted only if the next frame is serverInfo.
      failure = writeFrame(socket->fd, FrameType::clientInfo, sealClientInfo(key, serverKey, challenge, name));
      if (!failure) {
        Result<Frame> admitted = readFrame(socket->fd);
        if (!admitted || admitted->type != FrameType::serverInfo) {
          failure = admitted ? Error::make("relay server refused the node") : admitted.error();
        }
      }
    }
    if (!failure) {
      lock.lock();
      // Releases writeLoop, which then sends the queued bodies, including those held while
      // offline.
      relayAdmitted_ = true;
      changed_.notify_all();
      lock.unlock();
      logf_("relay: connected to region %d", region.RegionID);
      reportStatus();
      for (;;) {
        Result<Frame> frame = readFrame(socket->fd);
        if (!frame) {
          failure = frame.error();
          break;
        }
        // Only recvPacket frames with at least a 32-byte source key are used; other frames are
        // skipped without ending the connection.
        if (frame->type != FrameType::recvPacket || frame->body.size() < 32) continue;
        Key32 from;
        std::copy_n(frame->body.begin(), 32, from.begin());
        onRelayFrame(NodePublicKey::fromRaw(from), std::span(frame->body).subspan(32));
      }
    }
    lock.lock();
    // Clearing both under the lock stops writeLoop from taking the socket again; the descriptor
    // closes once the writer also lets go.
    relay_.reset();
    relayAdmitted_ = false;
    // A failure caused by close is not logged.
    if (!closed_) logf_("relay: region %d: %v", region.RegionID, failure);
    changed_.notify_all();
  }
}

void Engine::onRelayFrame(const NodePublicKey& from, std::span<const std::uint8_t> payload) {
  // Path-discovery payloads are taken before the onRelayPacket_ hook sees them; the hook then gets
  // everything else, and only payloads it leaves that start with tunnelMagic reach onTunnel, the
  // rest being dropped.
  if (payload.size() >= discoMagic.size() && std::equal(discoMagic.begin(), discoMagic.end(), payload.begin())) {
    return onDisco(from, payload);
  }
  std::int64_t region = 0;
  {
    std::lock_guard lock(mu_);
    if (home_) region = home_->RegionID;
  }
  if (onRelayPacket_ && onRelayPacket_(region, from, payload)) return;
  if (payload.size() >= tunnelMagic.size() && std::equal(tunnelMagic.begin(), tunnelMagic.end(), payload.begin())) {
    return onTunnel(from, payload);
  }
}

void Engine::onDisco(const NodePublicKey& from, std::span<const std::uint8_t> payload) {
  // 6 bytes precede the 32-byte sender disco key, then the nonce, matching what sealDisco writes;
  // the box must at least hold a MAC.
  constexpr std::size_t headerBytes = 6 + 32 + crypto_box_NONCEBYTES;
  if (payload.size() < headerBytes + crypto_box_MACBYTES) return;
  Key32 senderRaw;
  std::copy_n(payload.begin() + 6, 32, senderRaw.begin());
  const DiscoPublicKey sender = DiscoPublicKey::fromRaw(senderRaw);
  EndpointsFunc callback;
  {
    std::lock_guard lock(mu_);
    // Only a peer of the map may speak, and only with its own disco key.
    bool known = false;
    if (netmap_) {
      // A sender must match both its node key and its disco key in the network map; without a map
      // every message is dropped before decryption.
      for (const Node& peer : netmap_->Peers) known |= peer.Key == from && peer.DiscoKey == sender;
    }
    if (!known) return;
    callback = onEndpoints_;
  }
  std::vector<std::uint8_t> message(payload.size() - headerBytes - crypto_box_MACBYTES);
  if (crypto_box_open_easy(message.data(), payload.data() + headerBytes, payload.size() - headerBytes,
                           payload.data() + 6 + 32, senderRaw.data(), discoPrivate_.raw().data()) != 0) {
    logf_("disco: message from %v does not open", from.ShortString());
    return;
  }
  auto endpoints = decodeEndpoints(message);
  if (!endpoints) return;
  logf_("disco: %v is at %d endpoints", from.ShortString(), endpoints->size());
  // The callback also receives the sealed payload as it arrived.
  if (callback) callback(from, *endpoints, payload);
}

// Cached per pair of peer key and preshared key; a miss computes the crypto_box shared key from
// the current private key.
std::optional<Engine::TunnelKeys> Engine::tunnelKeys(const NodePublicKey& peer, const Key32& presharedKey) {
  std::lock_guard lock(mu_);
  const auto cacheKey = std::pair{peer.raw(), presharedKey};
  if (auto it = tunnelKeys_.find(cacheKey); it != tunnelKeys_.end()) return it->second;
  if (private_.IsZero()) return std::nullopt;
  Key32 shared;
  if (crypto_box_beforenm(shared.data(), peer.raw().data(), private_.raw().data()) != 0) return std::nullopt;
  // A preshared key other than Key32{} is mixed in by a keyed hash, so both ends need the same
  // one.
  if (presharedKey != Key32{}) {
    Key32 mixed;
    crypto_generichash(mixed.data(), mixed.size(), shared.data(), shared.size(), presharedKey.data(), presharedKey.size());
    shared = mixed;
  }
  const Key32 own = private_.publicRaw();
  // send hashes own then peer and receive peer then own, so this node's send key is the peer's
  // receive key.
  const TunnelKeys keys{directionKey(shared, own, peer.raw()), directionKey(shared, peer.raw(), own)};
  sodium_memzero(shared.data(), shared.size());
  tunnelKeys_.emplace(cacheKey, keys);
  return keys;
}

void Engine::onTunnel(const NodePublicKey& from, std::span<const std::uint8_t> payload) {
  PeerConfigFunc peerConfig;
  std::shared_ptr<Netstack> stack;
  {
    std::lock_guard lock(mu_);
    peerConfig = peerConfig_;
    stack = stack_.lock();
  }
  if (!peerConfig || !stack) return;
  const std::optional<PeerConfig> config = peerConfig(from);
  if (!config) {
    logf_("tunnel: dropping a packet from unknown node %v", from.ShortString());
    return;
  }
  // Layout is tunnelMagic, a random secretbox nonce, then the box of the 8-byte counter and the
  // encoded packet; the minimum size guarantees the counter is there.
  const std::size_t headerBytes = tunnelMagic.size() + nonceBytes;
  if (payload.size() < headerBytes + crypto_secretbox_MACBYTES + counterBytes) return;
  const std::optional<TunnelKeys> keys = tunnelKeys(from, config->PresharedKey);
  if (!keys) return;
  std::vector<std::uint8_t> plain(payload.size() - headerBytes - crypto_secretbox_MACBYTES);
  if (crypto_secretbox_open_easy(plain.data(), payload.data() + headerBytes, payload.size() - headerBytes,
                                 payload.data() + tunnelMagic.size(), keys->receive.data()) != 0) {
    logf_("tunnel: a packet from %v does not open", from.ShortString());
    return;
  }
  std::uint64_t counter = 0;
  for (std::size_t i = 0; i < counterBytes; ++i) counter = counter << 8 | plain[i];
  bool fresh;
  {
    std::lock_guard lock(mu_);
    // A window is created per sender key on first use; a packet that fails to open returns above
    // and never reaches it.
    fresh = receiveWindows_[from.raw()].accept(counter);
  }
  if (!fresh) {
    logf_("tunnel: dropping a repeated or stale packet from %v", from.ShortString());
    return;
  }
  std::optional<Packet> packet = Packet::decode(std::span(plain).subspan(counterBytes));
  if (!packet) return;
  // The inner source address must lie in one of the peer's AllowedIPs; an empty list drops every
  // packet.
  const bool allowed = std::any_of(config->AllowedIPs.begin(), config->AllowedIPs.end(),
                                   [&](const Prefix& prefix) { return prefix.contains(packet->src.addr); });
  if (!allowed) {
    logf_("tunnel: dropping a packet from %v with source %v outside its allowed IPs", from.ShortString(),
          packet->src.addr.String());
    return;
  }
  stack->deliver(*packet);
}

void Engine::sendPacket(const Packet& packet) {
  PeerForIPFunc peerForIP;
  PeerConfigFunc peerConfig;
  std::int64_t region = 0;
  {
    std::lock_guard lock(mu_);
    peerForIP = peerForIP_;
    peerConfig = peerConfig_;
    if (home_) region = home_->RegionID;
  }
  if (!peerForIP || !peerConfig) return;
  const auto node = peerForIP(packet.dst.addr);
  if (!node || node->second) return;  // no route, or our own address
  const auto config = peerConfig(node->first.Key);
  if (!config) return;
  const std::optional<TunnelKeys> keys = tunnelKeys(node->first.Key, config->PresharedKey);
  if (!keys) return;
  std::uint64_t counter;
  {
    std::lock_guard lock(mu_);
    // A peer's counter starts at firstCounter() on its first packet and rises by one each time;
    // the post-increment hands out the value before the rise.
    counter = sendCounters_.try_emplace(node->first.Key.raw(), firstCounter()).first->second++;
  }
  std::vector<std::uint8_t> plain(counterBytes);
  // Big-endian: counter 258 becomes 00 00 00 00 00 00 01 02.
  for (std::size_t i = 0; i < counterBytes; ++i) plain[i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
  const std::vector<std::uint8_t> encoded = packet.encode();
  plain.insert(plain.end(), encoded.begin(), encoded.end());
  std::vector<std::uint8_t> sealed(tunnelMagic.begin(), tunnelMagic.end());
  sealed.resize(tunnelMagic.size() + nonceBytes + crypto_secretbox_MACBYTES + plain.size());
  std::uint8_t* nonce = sealed.data() + tunnelMagic.size();
  // Each packet gets a fresh random nonce; the counter inside the box is what the receiver checks
  // for repeats.
  randombytes_buf(nonce, nonceBytes);
  crypto_secretbox_easy(nonce + nonceBytes, plain.data(), plain.size(), nonce, keys->send.data());
  // region was read before sealing; if the home region changed meanwhile, sendRelay refuses and
  // the packet is only logged.
  if (Error err = sendRelay(region, node->first.Key, sealed)) logf_("tunnel: %v", err);
}

}  // namespace murkel::overlay
