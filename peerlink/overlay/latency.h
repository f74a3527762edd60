// Relay latency: how long a connection to each region's relay nodes takes.
// The stand-in measures the TCP connect time to every relay node; a region
// none of whose nodes accepts is not measured.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "peerlink/overlay/derpmap.h"
#include "peerlink/support/context.h"
#include "peerlink/support/error.h"
#include "peerlink/support/logger.h"

namespace murkel::overlay {

struct LatencyReport {
  std::map<std::int64_t, Duration> RegionLatency;
};

class LatencyChecker {
 public:
  explicit LatencyChecker(Logf logf) : logf_(std::move(logf)) {}

  // Stand-alone mode: no engine sockets to share. The local address is
  // checked ("host:port", host may be empty); nothing is bound.
  Error startStandalone(const std::string& localAddress);
  Result<LatencyReport> getReport(const Context& ctx, const DERPMap& map);

 private:
  Logf logf_;
  bool started_ = false;
};

// The address and port to reach a relay node at: its IPv4 address, else its
// IPv6 address, else its host name; the relay port, 443 when unset.
std::pair<std::string, std::uint16_t> relayNodeEndpoint(const DERPNode& node);

// Connects a TCP socket to host:port within the context; the descriptor or the error.
Result<int> dialTCP(const Context& ctx, const std::string& host, std::uint16_t port);

}  // namespace murkel::overlay
