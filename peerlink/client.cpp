/*
 * Reads a printed address into a ConnInfo and builds a one-peer overlay node that reaches the
 * server through a single relay region. parseAddr turns "mk" plus base64url into a CBOR map and
 * copies keys, region ID and any inline relay regions; connect expands the region, configures the
 * engine with a network map holding only the server, starts the netstack and, if asked, announces.
 * Engine callbacks update replies_, endpoints_ and advertisements_ under mu_, and announce,
 * meowReplies, waitEndpoints and advertisements read them under the same mutex.
 */
#include "peerlink/client.h"

#include <sodium.h>

#include "peerlink/backend.h"
#include "peerlink/cbor.h"
#include "peerlink/support/format.h"

namespace murkel {

namespace {

constexpr Duration pingEvery = std::chrono::milliseconds(500);

// A missing field and a field of the wrong CBOR type both give an empty string, so parseAddr
// cannot tell them apart.
std::string text(const cbor::Item* item) {
  const auto* value = item ? std::get_if<std::string>(&item->value) : nullptr;
  return value ? *value : "";
}

// A missing or non-integer field gives 0.
std::int64_t integer(const cbor::Item* item) {
  const auto* value = item ? std::get_if<std::int64_t>(&item->value) : nullptr;
  return value ? *value : 0;
}

// An absent key succeeds and leaves the key as it was, so a required key must be checked
// separately. A present field must be a byte string; otherwise UnmarshalBinary decides, and its
// error is passed through.
template <class Key>
Error readKey(const cbor::Item* item, Key& key) {
  if (item == nullptr) return {};
  const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&item->value);
  if (bytes == nullptr) return Error::make("key is not a byte string");
  return key.UnmarshalBinary(*bytes);
}

}  // namespace

Result<ConnInfo> parseAddr(const std::string& address) {
  if (!address.starts_with("mk")) return failWith(errorf("address %q does not start with \"mk\"", address));
  const std::string encoded = address.substr(2);
  // Base64 decodes to fewer bytes than it has characters, so this size is enough; the buffer is
  // trimmed to the decoded length afterwards.
  std::vector<std::uint8_t> bytes(encoded.size());
  std::size_t length = 0;
  // With no ignore set and no end pointer, any character outside the URL-safe alphabet fails the
  // whole address.
  if (sodium_base642bin(bytes.data(), bytes.size(), encoded.data(), encoded.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0) {
    return failWith(errorf("address %q is not base64url", address));
  }
  bytes.resize(length);
  const std::optional<cbor::Item> root = cbor::read(bytes);
  if (!root || !std::holds_alternative<cbor::Item::Pairs>(root->value)) {
    return failWith(errorf("address %q does not hold a CBOR map", address));
  }
  ConnInfo info;
  // "p" is the only required key; missing "k" or "q" leave those fields as ConnInfo constructs
  // them.
  if (root->find("p") == nullptr) return failWith(Error::make("address has no node key"));
  if (Error err = readKey(root->find("p"), info.ServerPublic)) return failWith(err);
  if (Error err = readKey(root->find("k"), info.ServerDiscoPublic)) return failWith(err);
  if (Error err = readKey(root->find("q"), info.PresharedKey)) return failWith(err);
  // A missing "i" gives 0. If there are also no inline regions, Expand then does no lookup, Region
  // stays empty, and connect fails with "address names no relay region".
  info.RegionID = integer(root->find("i"));
  // A non-array "r" counts as an empty list, not an error. Region and node IDs are not read here;
  // Expand fills in any that are 0.
  if (const cbor::Item* regions = root->find("r")) {
    const auto* list = std::get_if<std::vector<cbor::Item>>(&regions->value);
    for (const cbor::Item& item : list ? *list : std::vector<cbor::Item>{}) {
      overlay::DERPRegion region;
      const cbor::Item* nodes = item.find("N");
      const auto* nodeList = nodes ? std::get_if<std::vector<cbor::Item>>(&nodes->value) : nullptr;
      for (const cbor::Item& n : nodeList ? *nodeList : std::vector<cbor::Item>{}) {
        overlay::DERPNode node;
        node.Name = text(n.find("n"));
        node.HostName = text(n.find("h"));
        node.CertName = text(n.find("t"));
        node.IPv4 = text(n.find("4"));
        node.IPv6 = text(n.find("6"));
        node.STUNPort = integer(n.find("s"));
        node.DERPPort = integer(n.find("d"));
        const cbor::Item* insecure = n.find("x");
        // True only when "x" is present, is a boolean, and that boolean is true.
        node.InsecureForTests = insecure && std::get_if<bool>(&insecure->value) && std::get<bool>(insecure->value);
        region.Nodes.push_back(node);
      }
      info.Region.push_back(region);
    }
  }
  return info;
}

Result<std::unique_ptr<PeerClient>> PeerClient::connect(const Context& ctx, const std::string& address,
                                                        Options options) {
  Result<ConnInfo> info = parseAddr(address);
  if (!info) return failWith(info.error());
  std::unique_ptr<PeerClient> client(new PeerClient);
  client->info_ = *info;
  std::vector<ExpandOption> expandOptions;
  if (!options.derpMapURL.empty()) expandOptions.push_back(DERPMapURL{options.derpMapURL});
  if (options.derpMapCache) expandOptions.push_back(options.derpMapCache);
  // Expand fetches the relay map only when the address gave a region ID but no inline regions.
  if (Error err = client->info_.Expand(ctx, expandOptions)) return failWith(err);
  if (client->info_.Region.empty()) return failWith(Error::make("address names no relay region"));
  // Only the first region is used: it becomes the home relay, the only region in the engine's
  // relay map, and the region sendRaw relays through.
  overlay::DERPRegion home = client->info_.Region.front();
  client->region_ = home.RegionID;

  client->key_ = options.key.IsZero() ? overlay::PrivateKey::generate() : options.key;
  client->discoPrivate_ = overlay::PrivateKey::generate();
  const Logf logf = options.logf ? options.logf : Logf::discard();
  // The callbacks capture this raw pointer, not the owning unique_ptr.
  PeerClient* raw = client.get();
  overlay::Engine::Options engineOptions;
  engineOptions.logf = logf;
  engineOptions.relayClientName = "murkel-client";
  engineOptions.discoPrivate = client->discoPrivate_;
  engineOptions.onRelayPacket = [raw](std::int64_t, const overlay::NodePublicKey&, std::span<const std::uint8_t> p) {
    // A relayed packet counts as a ping answer only if it starts with meowReply. Such packets
    // return true; all others return false.
    if (p.size() < 5 || !std::equal(meowReply.begin(), meowReply.end(), p.begin())) return false;
    std::lock_guard lock(raw->mu_);
    ++raw->replies_;
    raw->changed_.notify_all();
    return true;
  };
  Result<std::shared_ptr<overlay::Engine>> engine = overlay::Engine::create(std::move(engineOptions));
  if (!engine) return failWith(engine.error());
  client->engine_ = *engine;
  client->stack_ = std::make_shared<overlay::Netstack>(logf);
  client->engine_->attachNetstack(client->stack_);
  // Each advertisement replaces the stored endpoint list and appends its raw packet to
  // advertisements_.
  client->engine_->setEndpointsCallback(
      [raw](const overlay::NodePublicKey&, const std::vector<AddrPort>& endpoints, std::span<const std::uint8_t> packet) {
        std::lock_guard lock(raw->mu_);
        raw->endpoints_ = endpoints;
        raw->advertisements_.emplace_back(packet.begin(), packet.end());
        raw->changed_.notify_all();
      });

  const NodePublic serverKey = client->info_.ServerPublic;
  client->nodeAddressOfServer_ = nodeAddress(serverKey);
  const Prefix serverPrefix(client->nodeAddressOfServer_, 128);
  // forgedSource replaces our own address everywhere it is used below: netstack local addresses,
  // the self node, and the tunnel and router configs.
  const IPAddr own = options.forgedSource.value_or(nodeAddress(client->nodeKey()));
  overlay::Node server;
  server.ID = 1;
  server.Key = serverKey;
  server.DiscoKey = client->info_.ServerDiscoPublic;
  server.Addresses = {serverPrefix};
  server.AllowedIPs = {serverPrefix};
  server.HomeDERP = home.RegionID;
  overlay::NetworkMap map;
  map.NodeKey = client->nodeKey();
  map.SelfNode.Key = client->nodeKey();
  map.SelfNode.Addresses = {Prefix(own, 128)};
  map.Peers = {server};
  const overlay::Key32 psk = client->info_.PresharedKey.raw();

  client->engine_->setPrivateKey(client->key_);
  overlay::DERPMap relayMap;
  relayMap.Regions[home.RegionID] = home;
  client->engine_->setDERPMap(relayMap);
  client->engine_->setNetworkMap(map);
  client->engine_->setCallbacks(
      [serverKey, serverPrefix, psk](const overlay::NodePublicKey& key) -> std::optional<overlay::PeerConfig> {
        if (key != serverKey) return std::nullopt;
        return overlay::PeerConfig{{serverPrefix}, psk};
      },
      nullptr,
      [server](const IPAddr& ip) -> std::optional<std::pair<overlay::Node, bool>> {
        if (ip != server.Addresses.front().addr()) return std::nullopt;
        return std::pair{server, false};
      },
      nullptr);
  client->stack_->setLocalAddresses({own});
  client->stack_->setProcessLocalIPs(true);
  if (Error err = client->stack_->start()) return failWith(err);
  if (Error err = client->engine_->reconfig(overlay::TunnelConfig{client->key_, {Prefix(own, 128)}},
                                            overlay::RouterConfig{{Prefix(own, 128)}})) {
    return failWith(err);
  }
  // The ping goes last, once keys, relay map and network map are in place.
  if (options.announce) {
    if (Error err = client->announce(ctx)) return failWith(err);
  }
  return client;
}

// The null checks matter because a failed connect destroys a client whose stack or engine may
// never have been set. The netstack is closed before the engine.
PeerClient::~PeerClient() {
  if (stack_) stack_->close();
  if (engine_) engine_->close();
}

Error PeerClient::sendRaw(std::span<const std::uint8_t> payload) {
  // The payload goes straight to the server's key through the home relay, not through the tunnel.
  return engine_->sendRelay(region_, info_.ServerPublic, payload);
}

int PeerClient::meowReplies() const {
  std::lock_guard lock(mu_);
  return replies_;
}

Error PeerClient::announce(const Context& ctx) {
  const std::vector<std::uint8_t> ping = makeMeowPing(nodeKey(), overlay::discoPublicOf(discoPrivate_));
  std::unique_lock lock(mu_);
  // Any reply counted after this point ends the loop, even one that answers an earlier ping. With
  // a 2 s deadline, about four pings go out, 500 ms apart.
  const int before = replies_;
  while (replies_ == before) {
    lock.unlock();
    if (Error err = sendRaw(ping)) return err;
    // The lock is released while waiting so onRelayPacket can increment replies_. The count is
    // checked before ctx ends the loop, so a reply that arrives during the last wait still
    // succeeds.
    const bool done = ctx.waitUntil(Clock::now() + pingEvery);
    lock.lock();
    if (replies_ != before) break;
    if (done) return errorf("no answer to the ping: %w", ctx.err());
  }
  return {};
}

Result<std::shared_ptr<overlay::TCPConn>> PeerClient::dialTCP(const Context& ctx, std::uint16_t port) {
  return stack_->DialTCP(ctx, AddrPort{nodeAddressOfServer_, port});
}

Result<std::shared_ptr<overlay::UDPConn>> PeerClient::dialUDP(std::uint16_t port) {
  return stack_->DialUDP(AddrPort{nodeAddressOfServer_, port});
}

// Polls every 20 ms rather than waiting on changed_. Returns nullopt if the context ends before
// any advertisement arrives.
std::optional<std::vector<AddrPort>> PeerClient::waitEndpoints(const Context& ctx) {
  std::unique_lock lock(mu_);
  while (!endpoints_ && !ctx.done()) {
    lock.unlock();
    ctx.waitUntil(Clock::now() + std::chrono::milliseconds(20));
    lock.lock();
  }
  return endpoints_;
}

std::vector<std::vector<std::uint8_t>> PeerClient::advertisements() const {
  std::lock_guard lock(mu_);
  return advertisements_;
}

}  // namespace murkel
