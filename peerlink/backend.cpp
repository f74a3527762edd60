/*
 * Runs the server side of a murkel link without a coordination server. It derives the node's
 * overlay address and disco key from its keys, drives the engine and userspace stack, and admits
 * clients that announce themselves with meow pings over the relay. Start needs engine (from
 * createEngine), ns (the stack newNetstack returns, which the caller stores) and a non-empty dm;
 * it hands the engine its first network map and installs the callbacks. A relay ping is queued on
 * worker_, at most one per node, and onMeow then adds the client to clients_, rebuilds nm_ and
 * pushes the new map to the engine. mu_ guards clients_, nm_ and eps_.
 */
#include "peerlink/backend.h"

#include <sodium.h>

#include <algorithm>
#include <string_view>

#include "peerlink/support/format.h"

namespace murkel {

namespace {

// The fixed label of the disco-key derivation; changing it changes every
// address.
constexpr std::string_view discoLabel = "murkel-disco-private-key-from-node-key-v1";
// The assert pins the label's length, so an accidental edit fails the build instead of silently
// changing derived keys.
static_assert(discoLabel.size() == 41);

constexpr std::string_view libraryName = "murkel";
// Every node in the built map, the server and each client, gets this user.
constexpr std::int64_t userID = 100;
constexpr std::array<std::uint8_t, 4> meowMagic = {'m', 'e', 'o', 'w'};

// A single-address prefix: /32 for IPv4, /128 for IPv6.
Prefix hostPrefix(const IPAddr& addr) { return Prefix(addr, addr.is4() ? 32 : 128); }

}  // namespace

const Prefix& overlayRange() {
  // The literal always parses, so the dereference cannot fail; the prefix is built once, on the
  // first call.
  static const Prefix range = *Prefix::parse("fd7a:115c:a1e0::/48");
  return range;
}

const Prefix& allAddresses() {
  static const Prefix all = *Prefix::parse("::/0");
  return all;
}

// Bytes 0-5 are the overlay prefix and bytes 6-15 are the first 10 key bytes; a key starting 01 02
// gives an address starting fd7a:115c:a1e0:102:.
IPAddr nodeAddress(const overlay::NodePublicKey& key) {
  std::array<std::uint8_t, 16> bytes{};
  std::copy(overlayPrefixBytes.begin(), overlayPrefixBytes.end(), bytes.begin());
  std::copy_n(key.raw().begin(), 10, bytes.begin() + 6);
  return IPAddr::from16(bytes);
}

// HMAC-SHA256 keyed with the node private key over the fixed label, so one node key always yields
// the same disco key.
overlay::PrivateKey discoPrivateForNode(const overlay::PrivateKey& node) {
  overlay::initCrypto();
  overlay::Key32 derived;
  crypto_auth_hmacsha256(derived.data(), reinterpret_cast<const unsigned char*>(discoLabel.data()), discoLabel.size(),
                         node.raw().data());
  // Clears the low three bits of the first byte and the top bit of the last byte, and sets the bit
  // below that top bit, before the bytes become a private key.
  derived[0] &= 0xF8;
  derived[31] = (derived[31] & 0x7F) | 0x40;
  return overlay::PrivateKey::fromRaw(derived);
}

DiscoPublic DiscoPublicForNode(const overlay::PrivateKey& node) {
  return overlay::discoPublicOf(discoPrivateForNode(node));
}

std::optional<MeowPing> ParseMeowPing(std::span<const std::uint8_t> packet) {
  // 69 = 4 magic bytes + 1 type byte + 32 bytes of key field + 32 bytes of disco key. Longer
  // packets are accepted, and the extra bytes are ignored.
  if (packet.size() < 69 || !std::equal(meowMagic.begin(), meowMagic.end(), packet.begin()) || packet[4] != 0x01) {
    return std::nullopt;
  }
  MeowPing ping;
  std::copy_n(packet.begin() + 5, 32, ping.keyField.begin());
  overlay::Key32 disco;
  std::copy_n(packet.begin() + 37, 32, disco.begin());
  ping.disco = overlay::DiscoPublicKey::fromRaw(disco);
  // A ping with an all-zero disco key is treated as no ping.
  if (ping.disco.IsZero()) return std::nullopt;
  return ping;
}

// Builds exactly the 69-byte layout that ParseMeowPing reads.
std::vector<std::uint8_t> makeMeowPing(const overlay::NodePublicKey& node, const DiscoPublic& disco) {
  std::vector<std::uint8_t> ping(meowMagic.begin(), meowMagic.end());
  ping.push_back(0x01);
  ping.insert(ping.end(), node.raw().begin(), node.raw().end());
  ping.insert(ping.end(), disco.raw().begin(), disco.raw().end());
  return ping;
}

locoBackend::locoBackend() : worker_(pendingPingLimit) {}

// The worker's tasks use the members: it ends before any of them goes.
locoBackend::~locoBackend() { worker_.close(); }

std::shared_ptr<locoBackend> locoBackend::newLocoBackend(const overlay::PrivateKey& priv,
                                                         const PresharedKey& presharedKey) {
  // The constructor is private, so make_shared cannot reach it. The object must live in a
  // shared_ptr because createEngine and Start call weak_from_this.
  std::shared_ptr<locoBackend> backend(new locoBackend);
  backend->priv = priv;
  backend->pub = overlay::nodePublicOf(priv);
  backend->addr = nodeAddress(backend->pub);
  backend->addrPrefix = hostPrefix(backend->addr);
  backend->presharedKey = presharedKey;
  backend->logf = Logf::to(generalLogger());
  return backend;
}

DiscoPublic locoBackend::discoPublic() {
  // The key is derived on the first call only; call_once makes any concurrent first callers wait
  // for that single derivation.
  std::call_once(discoOnce_, [&] { discoPublic_ = DiscoPublicForNode(priv); });
  return discoPublic_;
}

std::int64_t locoBackend::homeRegion() const {
  // The home region is the key of dm.Regions' first entry; an empty map ends the program.
  if (dm.Regions.empty()) fatal("no derp regions in derp map");
  return dm.Regions.begin()->first;
}

Error locoBackend::createEngine(Logf engineLogf) {
  // The callbacks hold a weak pointer, so the engine does not keep the backend alive; once the
  // backend is gone, relay packets are reported as not handled.
  std::weak_ptr<locoBackend> weak = weak_from_this();
  overlay::Engine::Options options;
  options.logf = engineLogf;
  options.relayClientName = isServer ? "murkel-server" : "murkel-client";
  options.onRelayPacket = [weak](std::int64_t region, const overlay::NodePublicKey& from,
                                 std::span<const std::uint8_t> payload) {
    auto self = weak.lock();
    return self && self->onRelayPacket(region, from, payload);
  };
  // Uses the same derivation as discoPublic(), so the engine's disco key matches the one placed in
  // the server node.
  options.discoPrivate = discoPrivateForNode(priv);
  Result<std::shared_ptr<overlay::Engine>> created = overlay::Engine::create(std::move(options));
  if (!created) {
    engineLogf("creating the engine in userspace-networking mode: %v", created.error());
    return created.error();
  }
  engine = *created;
  return {};
}

Result<std::shared_ptr<overlay::Netstack>> locoBackend::newNetstack(Logf stackLogf) {
  if (!engine) return failWith(Error::make("no engine to carry the stack"));
  auto stack = std::make_shared<overlay::Netstack>(std::move(stackLogf));
  engine->attachNetstack(stack);
  return stack;
}

// Callers hold mu_. The server is always ID 1, and its AllowedIPs hold both its host prefix and
// all addresses.
overlay::Node locoBackend::serverNodeLocked() {
  overlay::Node node;
  node.ID = 1;
  node.StableID = "1";
  node.Name = "server." + std::string(libraryName) + ".";
  node.User = userID;
  node.Key = pub;
  node.DiscoKey = discoPublic();
  node.Addresses = {addrPrefix};
  node.AllowedIPs = {addrPrefix, allAddresses()};
  node.HomeDERP = homeRegion();
  return node;
}

Error locoBackend::Start() {
  if (Error err = ns->start()) return errorf("failed to start netstack: %w", err);
  logf("disco pub key: %v", engine->discoPublic());
  engine->setPrivateKey(priv);
  if (dm.Regions.empty()) fatal("no derp regions in derp map");
  engine->setDERPMap(dm);

  // nm_ is set before the callbacks below are installed, so peerForIP can already find the server
  // node when the engine first asks.
  overlay::NetworkMap map;
  {
    std::lock_guard lock(mu_);
    map.NodeKey = pub;
    map.SelfNode = serverNodeLocked();
    nm_ = map;
  }
  engine->setNetworkMap(map);
  engine->setSelfNode(map.SelfNode);
  std::vector<IPAddr> local;
  for (const Prefix& prefix : map.SelfNode.Addresses) local.push_back(prefix.addr());
  ns->setLocalAddresses(local);
  logf("NetworkMap: %v", overlay::networkMapJSON(map));

  std::weak_ptr<locoBackend> weak = weak_from_this();
  engine->setCallbacks(
      [weak](const overlay::NodePublicKey& key) -> std::optional<overlay::PeerConfig> {
        auto self = weak.lock();
        return self ? self->peerConfig(key) : std::nullopt;
      },
      [weak](const IPAddr& ip) -> std::optional<overlay::NodePublicKey> {
        auto self = weak.lock();
        return self ? self->peerByIP(ip) : std::nullopt;
      },
      [weak](const IPAddr& ip) -> std::optional<std::pair<overlay::Node, bool>> {
        auto self = weak.lock();
        return self ? self->peerForIP(ip) : std::nullopt;
      },
      [weak](const overlay::EngineStatus* status, const Error& err) {
        if (auto self = weak.lock()) self->onEngineStatus(status, err);
      });
  // The tunnel and router are given only the node's own host prefix.
  if (Error err = engine->reconfig(overlay::TunnelConfig{priv, {addrPrefix}}, overlay::RouterConfig{{addrPrefix}})) {
    return errorf("reconfiguring the engine: %w", err);
  }
  return {};
}

overlay::Status locoBackend::Status() const {
  if (!engine) return {};
  return engine->status();
}

void locoBackend::Close() {
  // Runs once. The worker is closed before the stack and the engine that its tasks use.
  std::call_once(closeOnce_, [&] {
    worker_.close();
    if (ns) ns->close();
    if (engine) engine->close();
  });
}

bool locoBackend::onRelayPacket(std::int64_t region, const overlay::NodePublicKey& from,
                                std::span<const std::uint8_t> payload) {
  // Returns false for packets without the meow magic and for malformed pings. It returns true for
  // meow replies, which are swallowed, and for every valid ping, whether queued or not.
  if (payload.size() < meowMagic.size() || !std::equal(meowMagic.begin(), meowMagic.end(), payload.begin())) {
    return false;
  }
  if (payload.size() >= 5 && payload[4] == 0x02) return true;
  const std::optional<MeowPing> ping = ParseMeowPing(payload);
  if (!ping) return false;
  {
    std::lock_guard lock(pingsMu_);
    // One waiting task per node: a repeat ping while one is queued is absorbed here and still
    // counts as handled.
    if (!pingsQueued_.insert(from).second) return true;
  }
  const bool queued = worker_.post([this, region, from, disco = ping->disco] {
    {
      std::lock_guard lock(pingsMu_);
      // The mark is cleared when the task starts, not when it ends, so a ping that arrives during
      // onMeow can queue the next answer.
      pingsQueued_.erase(from);
    }
    // The reply goes back through the region the ping came from, and only when onMeow admitted the
    // node.
    if (onMeow(from, disco) && engine) (void)engine->sendRelay(region, from, meowReply);
  });
  // If the worker refused the task, the mark is removed so that the node's next ping can try
  // again.
  if (!queued) {
    std::lock_guard lock(pingsMu_);
    pingsQueued_.erase(from);
  }
  return true;
}

bool locoBackend::onMeow(const overlay::NodePublicKey& key, const DiscoPublic& disco) {
  // applyMu_ is held until the map has reached the engine, so concurrent admissions hand over
  // their maps in the order they were built.
  std::lock_guard apply(applyMu_);
  overlay::NetworkMap map;
  {
    std::lock_guard lock(mu_);
    logf("got meow from %v", key);
    // With allowedClients unset, every client is admitted; with it set, only the listed keys are.
    if (allowedClients && !allowedClients->contains(key)) {
      logf("ignoring meow from %v: not in allowedClients", key);
      return false;
    }
    // A known client gets answered again without a new map.
    if (clients_.contains(key)) return true;
    overlay::Node client;
    // Nothing in this class removes a client, so size()+2 gives distinct IDs: the first client is
    // 2, after the server's 1.
    client.ID = static_cast<std::int64_t>(clients_.size()) + 2;
    client.StableID = std::to_string(client.ID);
    client.Name = "client" + client.StableID + "." + std::string(libraryName) + ".";
    client.User = userID;
    client.Key = key;
    client.DiscoKey = disco;
    const Prefix clientPrefix = hostPrefix(nodeAddress(key));
    client.Addresses = {clientPrefix};
    // A client is allowed only its own host address, unlike the server node.
    client.AllowedIPs = {clientPrefix};
    client.HomeDERP = homeRegion();
    clients_.emplace(key, client);

    map.NodeKey = pub;
    map.SelfNode = serverNodeLocked();
    for (const auto& [clientKey, node] : clients_) map.Peers.push_back(node);
    // clients_ is ordered by key, so the peers are re-sorted by ID, which is admission order.
    std::sort(map.Peers.begin(), map.Peers.end(), [](const auto& a, const auto& b) { return a.ID < b.ID; });
    nm_ = map;
  }
  // Handed over outside mu_: the engine may call back into peerConfig and the others.
  engine->setNetworkMap(map);
  engine->setSelfNode(map.SelfNode);
  advertiseEndpoints();
  return true;
}

void locoBackend::onEngineStatus(const overlay::EngineStatus* status, const Error& err) {
  if (err || status == nullptr) return;
  std::vector<AddrPort> endpoints = status->LocalAddrs;
  // Sorting and removing duplicates makes the comparison with eps_ ignore order and repeats; [b,
  // a, a] becomes [a, b].
  std::sort(endpoints.begin(), endpoints.end());
  endpoints.erase(std::unique(endpoints.begin(), endpoints.end()), endpoints.end());
  {
    std::lock_guard lock(mu_);
    if (endpoints == eps_) return;
    eps_ = endpoints;
  }
  // Sealing and queueing the packets does not block: the caller's thread does it.
  if (!endpoints.empty()) advertiseEndpoints();
}

void locoBackend::advertiseEndpoints() {
  std::vector<AddrPort> endpoints;
  std::vector<overlay::Node> peers;
  {
    std::lock_guard lock(mu_);
    endpoints = eps_;
    // Copies are taken under mu_ so that the sends below run without holding it.
    if (nm_) peers = nm_->Peers;
  }
  if (endpoints.empty() || peers.empty()) return;
  const std::vector<std::uint8_t> message = overlay::encodeEndpoints(endpoints);
  const overlay::PrivateKey discoPrivate = discoPrivateForNode(priv);
  const std::int64_t region = homeRegion();
  for (const overlay::Node& peer : peers) {
    // Each peer gets the same endpoint list sealed to its own disco key and sent through the home
    // region. A failed send is logged, and the remaining sends still go out.
    const std::vector<std::uint8_t> packet = overlay::sealDisco(discoPrivate, peer.DiscoKey, message);
    if (Error err = engine->sendRelay(region, peer.Key, packet)) {
      logf("advertiseEndpoints to %v: %v", peer.Key.ShortString(), err);
    }
  }
}

std::optional<overlay::PeerConfig> locoBackend::peerConfig(const overlay::NodePublicKey& key) {
  std::lock_guard lock(mu_);
  auto it = clients_.find(key);
  if (it == clients_.end()) return std::nullopt;
  // Only admitted clients get a peer config, and they all share the one pre-shared key; the
  // server's own key gets none.
  return overlay::PeerConfig{it->second.AllowedIPs, presharedKey.raw()};
}

std::optional<overlay::NodePublicKey> locoBackend::peerByIP(const IPAddr& ip) {
  std::lock_guard lock(mu_);
  for (const auto& [key, node] : clients_) {
    // A linear scan that recomputes each client's address from its key.
    if (nodeAddress(key) == ip) return key;
  }
  return std::nullopt;
}

std::optional<std::pair<overlay::Node, bool>> locoBackend::peerForIP(const IPAddr& ip) {
  std::lock_guard lock(mu_);
  if (!nm_) return std::nullopt;
  const auto has = [&](const overlay::Node& node) {
    return std::any_of(node.Addresses.begin(), node.Addresses.end(), [&](const Prefix& p) { return p.addr() == ip; });
  };
  // The bool is true only when the address belongs to the server itself.
  if (has(nm_->SelfNode)) return std::pair{nm_->SelfNode, true};
  for (const overlay::Node& peer : nm_->Peers) {
    if (has(peer)) return std::pair{peer, false};
  }
  return std::nullopt;
}

std::optional<overlay::NetworkMap> locoBackend::networkMap() const {
  std::lock_guard lock(mu_);
  return nm_;
}

}  // namespace murkel
