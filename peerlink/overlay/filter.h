// The packet filter of the engine stand-in: which packets may open a new
// inbound flow. Packets of flows that exist already are not filtered.
#pragma once

#include <cstdint>
#include <vector>

#include "peerlink/overlay/netstack.h"
#include "peerlink/support/logger.h"
#include "peerlink/support/netaddr.h"

namespace murkel::overlay {

struct PortRange {
  std::uint16_t First = 0, Last = 0;
  static constexpr PortRange all() { return {0, 65535}; }
  bool contains(std::uint16_t port) const { return port >= First && port <= Last; }
};

struct NetPortRange {
  Prefix Net;
  PortRange Ports;
};

struct FilterMatch {
  std::vector<std::uint8_t> IPProto;
  std::vector<Prefix> Srcs;
  std::vector<NetPortRange> Dsts;
};

class Filter {
 public:
  // localNets: destinations the node accepts at all; logIPs: addresses whose
  // dropped packets are logged.
  Filter(std::vector<FilterMatch> matches, std::vector<Prefix> localNets, std::vector<Prefix> logIPs, Logf logf)
      : matches_(std::move(matches)), localNets_(std::move(localNets)), logIPs_(std::move(logIPs)),
        logf_(std::move(logf)) {}

  // Refuses every new flow.
  static Filter denyAll() { return Filter({}, {}, {}, Logf::discard()); }

  bool allows(const Packet& packet) const;
  const std::vector<FilterMatch>& matches() const { return matches_; }
  const std::vector<Prefix>& localNets() const { return localNets_; }

 private:
  std::vector<FilterMatch> matches_;
  std::vector<Prefix> localNets_;
  std::vector<Prefix> logIPs_;
  Logf logf_;
};

}  // namespace murkel::overlay
