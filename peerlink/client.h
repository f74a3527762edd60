// The client side of a murkel server, as the tests and the test client
// program use it: it reads a printed address, finds the relay, announces
// itself with a "meow" ping, and dials ports of the server's node address
// through its own overlay node.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peerlink/address.h"
#include "peerlink/derpmap.h"
#include "peerlink/overlay/engine.h"
#include "peerlink/overlay/netstack.h"
#include "peerlink/support/context.h"
#include "peerlink/support/logger.h"

namespace murkel {

// Reads a printed address back ("mk" and base64url of the CBOR map).
Result<ConnInfo> parseAddr(const std::string& address);

class PeerClient {
 public:
  struct Options {
    Logf logf;
    std::string derpMapURL;  // empty: the default
    std::shared_ptr<DERPMapCache> derpMapCache;
    overlay::PrivateKey key;  // all-zero: a fresh one
    // Send the ping and wait for its answer while connecting.
    bool announce = true;
    // For tests: packets leave with this source address instead of our own.
    std::optional<IPAddr> forgedSource;
  };

  static Result<std::unique_ptr<PeerClient>> connect(const Context& ctx, const std::string& address, Options options);
  ~PeerClient();

  // Sends the ping until an answer comes or the context ends.
  Error announce(const Context& ctx);
  Result<std::shared_ptr<overlay::TCPConn>> dialTCP(const Context& ctx, std::uint16_t port);
  Result<std::shared_ptr<overlay::UDPConn>> dialUDP(std::uint16_t port);
  // The server's endpoints from its advertisement, once one came.
  std::optional<std::vector<AddrPort>> waitEndpoints(const Context& ctx);
  // The raw advertisement packets received so far.
  std::vector<std::vector<std::uint8_t>> advertisements() const;
  // Relays any payload to the server.
  Error sendRaw(std::span<const std::uint8_t> payload);
  int meowReplies() const;

  IPAddr serverAddress() const { return nodeAddressOfServer_; }
  NodePublic nodeKey() const { return overlay::nodePublicOf(key_); }
  const overlay::PrivateKey& discoPrivate() const { return discoPrivate_; }
  const ConnInfo& info() const { return info_; }

 private:
  PeerClient() = default;

  ConnInfo info_;
  overlay::PrivateKey key_, discoPrivate_;
  IPAddr nodeAddressOfServer_;
  std::int64_t region_ = 0;
  std::shared_ptr<overlay::Engine> engine_;
  std::shared_ptr<overlay::Netstack> stack_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  int replies_ = 0;
  std::optional<std::vector<AddrPort>> endpoints_;
  std::vector<std::vector<std::uint8_t>> advertisements_;
};

}  // namespace murkel
