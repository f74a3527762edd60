// The overlay node behind a started Server: it owns the engine and its
// userspace stack, keeps the node's keys and address, and admits clients
// itself. There is no coordination server: a client announces itself with
// a "meow" ping through the relay, and the node gives it an address and a
// place in the network map it builds, answers, and tells it its endpoints.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "peerlink/address.h"
#include "peerlink/overlay/dialer.h"
#include "peerlink/overlay/engine.h"
#include "peerlink/overlay/netstack.h"
#include "peerlink/support/logger.h"
#include "peerlink/support/netaddr.h"
#include "peerlink/support/worker.h"

namespace murkel {

// The engine's private overlay range, fd7a:115c:a1e0::/48.
constexpr std::array<std::uint8_t, 6> overlayPrefixBytes = {0xFD, 0x7A, 0x11, 0x5C, 0xA1, 0xE0};
const Prefix& overlayRange();
// The prefix of all addresses, ::/0.
const Prefix& allAddresses();

// The overlay range followed by the first 10 bytes of the node key.
IPAddr nodeAddress(const overlay::NodePublicKey& key);

overlay::PrivateKey discoPrivateForNode(const overlay::PrivateKey& node);
DiscoPublic DiscoPublicForNode(const overlay::PrivateKey& node);

// Pings waiting to be answered; more are dropped, and their nodes ping again.
inline constexpr std::size_t pendingPingLimit = 64;

// The 5-byte answer to a ping.
inline constexpr std::array<std::uint8_t, 5> meowReply = {'m', 'e', 'o', 'w', 0x02};

struct MeowPing {
  overlay::Key32 keyField;
  DiscoPublic disco;
};
// A ping of at least 69 bytes, type 0x01, with a disco key that is not all-zero.
std::optional<MeowPing> ParseMeowPing(std::span<const std::uint8_t> packet);
// The ping a client sends: "meow", 0x01, its node key, its disco key.
std::vector<std::uint8_t> makeMeowPing(const overlay::NodePublicKey& node, const DiscoPublic& disco);

class locoBackend : public std::enable_shared_from_this<locoBackend> {
 public:
  static std::shared_ptr<locoBackend> newLocoBackend(const overlay::PrivateKey& priv, const PresharedKey& presharedKey);
  ~locoBackend();

  Error createEngine(Logf logf);
  Result<std::shared_ptr<overlay::Netstack>> newNetstack(Logf logf);
  Error Start();
  overlay::Status Status() const;
  void Close();

  // Engine callbacks.
  bool onRelayPacket(std::int64_t region, const overlay::NodePublicKey& from, std::span<const std::uint8_t> payload);
  bool onMeow(const overlay::NodePublicKey& key, const DiscoPublic& disco);
  void onEngineStatus(const overlay::EngineStatus* status, const Error& err);
  void advertiseEndpoints();
  std::optional<overlay::PeerConfig> peerConfig(const overlay::NodePublicKey& key);
  std::optional<overlay::NodePublicKey> peerByIP(const IPAddr& addr);
  std::optional<std::pair<overlay::Node, bool>> peerForIP(const IPAddr& addr);

  DiscoPublic discoPublic();
  std::optional<overlay::NetworkMap> networkMap() const;

  overlay::PrivateKey priv;
  NodePublic pub;
  IPAddr addr;
  Prefix addrPrefix;
  std::shared_ptr<overlay::Netstack> ns;
  std::shared_ptr<overlay::Engine> engine;
  std::shared_ptr<overlay::Dialer> dialer;
  overlay::DERPMap dm;
  Logf logf;
  murkel::PresharedKey presharedKey;
  bool isServer = true;
  std::optional<std::set<overlay::NodePublicKey>> allowedClients;

 private:
  locoBackend();
  overlay::Node serverNodeLocked();
  std::int64_t homeRegion() const;

  mutable std::mutex mu_;
  std::map<overlay::NodePublicKey, overlay::Node> clients_;
  std::optional<overlay::NetworkMap> nm_;
  std::vector<AddrPort> eps_;
  // Orders the hand-over of network maps to the engine, which happens
  // outside mu_ so that the engine may call back in.
  std::mutex applyMu_;
  std::once_flag discoOnce_;
  DiscoPublic discoPublic_;
  std::once_flag closeOnce_;
  // Pings are answered here, one at a time, whatever the relay brings.
  Worker worker_;
  // Nodes with a ping waiting on worker_: one place in its queue each.
  std::mutex pingsMu_;
  std::set<overlay::NodePublicKey> pingsQueued_;
};

}  // namespace murkel
