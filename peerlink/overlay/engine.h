// The overlay networking engine as murkel sees it. This is a stand-in of
// our own: one relay connection to the home region (the relay protocol of
// relayproto.h), tunnel packets sealed between node keys (NaCl box,
// mixed with the pre-shared key when there is one) and numbered so that
// repeated ones are dropped, the relay-packet hook,
// peers and their allowed addresses, the packet filter, the userspace
// stack's flows, and path-discovery endpoint lists. It does not punch
// direct paths: every packet goes through the relay.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "peerlink/overlay/derpmap.h"
#include "peerlink/overlay/filter.h"
#include "peerlink/overlay/keys.h"
#include "peerlink/overlay/netstack.h"
#include "peerlink/overlay/replay_window.h"
#include "peerlink/support/error.h"
#include "peerlink/support/logger.h"
#include "peerlink/support/netaddr.h"

namespace murkel::overlay {

// The engine's 6-byte path-discovery magic, which opens every
// path-discovery message between nodes.
inline constexpr std::array<std::uint8_t, 6> discoMagic = {'M', 'K', 'D', 'I', 'S', 'C'};
// Path-discovery message type of an endpoint list.
inline constexpr std::uint8_t discoCallMeMaybe = 0x03;

// A node of the network map.
struct Node {
  std::int64_t ID = 0;
  std::string StableID;
  std::string Name;
  std::int64_t User = 0;
  NodePublicKey Key;
  DiscoPublicKey DiscoKey;
  std::vector<Prefix> Addresses;
  std::vector<Prefix> AllowedIPs;
  std::int64_t HomeDERP = 0;
};

struct NetworkMap {
  NodePublicKey NodeKey;
  Node SelfNode;
  std::vector<Node> Peers;
};

std::string networkMapJSON(const NetworkMap& map);

struct PeerConfig {
  std::vector<Prefix> AllowedIPs;
  Key32 PresharedKey{};  // all-zero: none
};

struct TunnelConfig {
  overlay::PrivateKey PrivateKey;
  std::vector<Prefix> Addresses;
};

struct RouterConfig {
  std::vector<Prefix> LocalAddrs;
};

// What the engine reports when its endpoints change.
struct EngineStatus {
  std::vector<AddrPort> LocalAddrs;
};

struct PeerStatus {
  NodePublicKey PublicKey;
  std::vector<IPAddr> TailscaleIPs;
  std::string Relay;  // name of the home relay; empty while not connected
};

struct Status {
  std::optional<PeerStatus> Self;
  std::vector<PeerStatus> Peers;
};

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  // region, sending node key, payload → true when consumed.
  using RelayHook = std::function<bool(std::int64_t, const NodePublicKey&, std::span<const std::uint8_t>)>;
  using PeerConfigFunc = std::function<std::optional<PeerConfig>(const NodePublicKey&)>;
  using PeerByIPFunc = std::function<std::optional<NodePublicKey>(const IPAddr&)>;
  // The node record, and whether it is the node itself.
  using PeerForIPFunc = std::function<std::optional<std::pair<Node, bool>>(const IPAddr&)>;
  using StatusFunc = std::function<void(const EngineStatus*, const Error&)>;
  // A peer's endpoint list, opened from a path-discovery message, and the
  // message as it came.
  using EndpointsFunc =
      std::function<void(const NodePublicKey&, const std::vector<AddrPort>&, std::span<const std::uint8_t>)>;

  struct Options {
    Logf logf;
    std::string relayClientName;
    RelayHook onRelayPacket;
    PrivateKey discoPrivate;
  };

  static Result<std::shared_ptr<Engine>> create(Options options);
  ~Engine();

  DiscoPublicKey discoPublic() const { return discoPublicOf(discoPrivate_); }

  // Socket layer.
  void setPrivateKey(const PrivateKey& key);
  // Connects to the first region of the map, the home region.
  void setDERPMap(const DERPMap& map);
  void setNetworkMap(const NetworkMap& map);
  void setSelfNode(const Node& node);
  Error reconfig(const TunnelConfig& tunnel, const RouterConfig& router);
  void setCallbacks(PeerConfigFunc peerConfig, PeerByIPFunc peerByIP, PeerForIPFunc peerForIP, StatusFunc status);
  void setEndpointsCallback(EndpointsFunc onEndpoints);
  void setFilter(std::shared_ptr<const Filter> filter);
  // The stack whose packets the engine carries.
  void attachNetstack(const std::shared_ptr<Netstack>& stack);

  Error sendRelay(std::int64_t region, const NodePublicKey& to, std::span<const std::uint8_t> payload);
  Status status() const;
  void close();

 private:
  explicit Engine(Options options);
  Error bindEndpointSocket();
  void relayLoop();
  void writeLoop();
  void onRelayFrame(const NodePublicKey& from, std::span<const std::uint8_t> payload);
  void onDisco(const NodePublicKey& from, std::span<const std::uint8_t> payload);
  void onTunnel(const NodePublicKey& from, std::span<const std::uint8_t> payload);
  void sendPacket(const Packet& packet);
  // The tunnel's keys with a peer, one per direction, so that a packet
  // cannot be turned back to its sender.
  struct TunnelKeys {
    Key32 send, receive;
  };
  std::optional<TunnelKeys> tunnelKeys(const NodePublicKey& peer, const Key32& presharedKey);
  void reportStatus();

  const Logf logf_;
  const std::string relayClientName_;
  const RelayHook onRelayPacket_;
  const PrivateKey discoPrivate_;

  std::mutex closeMu_;  // one close() at a time
  mutable std::mutex mu_;
  std::condition_variable changed_;
  bool closed_ = false;
  PrivateKey private_;
  std::optional<DERPRegion> home_;
  std::optional<NetworkMap> netmap_;
  std::optional<Node> self_;
  std::vector<Prefix> addresses_;
  PeerConfigFunc peerConfig_;
  PeerByIPFunc peerByIP_;
  PeerForIPFunc peerForIP_;
  StatusFunc onStatus_;
  EndpointsFunc onEndpoints_;
  std::shared_ptr<const Filter> filter_;
  std::weak_ptr<Netstack> stack_;
  std::map<std::pair<Key32, Key32>, TunnelKeys> tunnelKeys_;
  // Per peer: the counter of our next packet to it, and which of its
  // counters have arrived.
  std::map<Key32, std::uint64_t> sendCounters_;
  std::map<Key32, ReplayWindow> receiveWindows_;

  int endpointSocket_ = -1;
  AddrPort endpoint_;
  // The relay connection: none while not connected.
  struct RelaySocket;
  std::shared_ptr<RelaySocket> relay_;
  bool relayAdmitted_ = false;
  std::deque<std::vector<std::uint8_t>> outgoing_;  // send-packet bodies
  std::thread relayThread_, writeThread_;
};

// The tunnel packet of the stand-in: a 4-byte tag, a 24-byte nonce and,
// sealed, the sender's 8-byte big-endian counter for this peer followed by
// the packet.
inline constexpr std::array<std::uint8_t, 4> tunnelMagic = {'M', 'K', 'T', 0x02};

// The endpoint-list message in clear: type, version, then 16-byte address
// and 2-byte port of each endpoint.
std::vector<std::uint8_t> encodeEndpoints(const std::vector<AddrPort>& endpoints);
std::optional<std::vector<AddrPort>> decodeEndpoints(std::span<const std::uint8_t> message);

// The path-discovery packet: magic, sender's disco key, nonce, and the
// message sealed (secretbox under the box key of the two disco keys).
// Sealing with a zero key stops the process.
std::vector<std::uint8_t> sealDisco(const PrivateKey& senderDisco, const DiscoPublicKey& receiverDisco,
                                    std::span<const std::uint8_t> message);

}  // namespace murkel::overlay
