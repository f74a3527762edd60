// Server: murkel's public face. The owner fills in a few fields and calls
// Listen, which starts the overlay node on first use and returns a
// listener for a TCP or UDP port of the node's own overlay address.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peerlink/address.h"
#include "peerlink/backend.h"
#include "peerlink/derpmap.h"
#include "peerlink/overlay/filter.h"
#include "peerlink/support/conn.h"
#include "peerlink/support/context.h"
#include "peerlink/support/logger.h"

namespace murkel {

using overlay::PortRange;
using StreamHandler = std::function<void(std::shared_ptr<Conn>)>;
using PacketHandler = std::function<void(std::shared_ptr<ConnPacketConn>)>;

class listener;

class Server {
 public:
  Server() = default;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server() { Close(); }

  // Set before the first Listen; none may change afterwards.
  overlay::PrivateKey Key;  // all-zero: a fresh key at start
  murkel::PresharedKey PresharedKey;  // all-zero: a fresh key at start
  bool DisablePresharedKey = false;
  murkel::Logf Logf;  // none: the general logger
  std::optional<overlay::DERPRegion> Region;  // none: chosen at start
  std::int64_t RegionID = 0;  // 0: the lowest-latency region
  std::string DERPMapURL;  // empty: the default
  std::shared_ptr<murkel::DERPMapCache> DERPMapCache;  // none: the default
  std::vector<NodePublic> AllowedClients;  // empty: every node
  std::function<StreamHandler(std::uint16_t port)> OnTCP;
  std::function<StreamHandler(const AddrPort& destination)> OnTCPForward;
  std::function<PacketHandler(std::uint16_t port)> OnUDP;
  std::function<PacketHandler(const AddrPort& destination)> OnUDPForward;
  std::optional<std::vector<PortRange>> ServedTCPPorts, ServedUDPPorts;
  Duration UDPIdleTimeout{0};  // 0: 2 minutes; negative: the start fails

  // network "tcp", "udp", "tcp6" or "udp6"; address "host:port".
  Result<std::shared_ptr<listener>> Listen(const Context& ctx, const std::string& network, const std::string& address);
  // Never fails; a closed Server does not start again.
  void Close();

  // The started node, or none.
  std::shared_ptr<locoBackend> backend() const;

  struct Core;

 private:
  Error startLocked(const Context& ctx);

  std::mutex startMu_;
  bool closed_ = false;  // guarded by startMu_
  std::shared_ptr<Core> core_;
};

class listener : public std::enable_shared_from_this<listener> {
 public:
  // The next connection, or the closed-connection error once closed.
  Result<std::shared_ptr<Conn>> Accept();
  Error Close();
  // The node address and the port.
  AddrPort Addr() const { return addr_; }

  // Offers a flow to Accept; closes it when the listener closes first.
  void handle(std::shared_ptr<Conn> conn);

  listener(std::shared_ptr<Server::Core> core, bool udp, AddrPort addr) : s_(std::move(core)), udp_(udp), addr_(addr) {}

 private:
  friend class Server;
  friend struct Server::Core;
  struct Offer {
    std::shared_ptr<Conn> conn;
    bool taken = false;
  };

  const std::shared_ptr<Server::Core> s_;
  const bool udp_;
  const AddrPort addr_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Offer>> conns_;
  bool closedc_ = false;  // closed: Accept and handle give up
  bool closed_ = false;   // guarded by the Server's listenerMu
};

// The ports from which pickUnusedPort draws: 32,768 to 60,999.
constexpr std::uint16_t firstDynamicPort = 32768;
constexpr std::uint32_t dynamicPortCount = 28232;

}  // namespace murkel
