/*
 * Decides whether a packet may open a new inbound flow. Its destination must lie in a local net,
 * and then some match must list its protocol, contain its source, and have a destination range
 * that covers its address and port.
 */
#include "peerlink/overlay/filter.h"

#include <algorithm>

namespace murkel::overlay {

namespace {

bool anyContains(const std::vector<Prefix>& prefixes, const IPAddr& ip) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const Prefix& p) { return p.contains(ip); });
}

}  // namespace

bool Filter::allows(const Packet& packet) const {
  if (anyContains(localNets_, packet.dst.addr)) {
    for (const FilterMatch& match : matches_) {
      if (std::find(match.IPProto.begin(), match.IPProto.end(), packet.proto) == match.IPProto.end()) continue;
      if (!anyContains(match.Srcs, packet.src.addr)) continue;
      for (const NetPortRange& dst : match.Dsts) {
        if (dst.Net.contains(packet.dst.addr) && dst.Ports.contains(packet.dst.port)) return true;
      }
    }
  }
  // A refused packet is logged only when its source or destination is in logIPs_.
  if (anyContains(logIPs_, packet.src.addr) || anyContains(logIPs_, packet.dst.addr)) {
    logf_("filter: dropped %s %v -> %v", packet.proto == protoTCP ? "tcp" : "udp", packet.src.String(),
          packet.dst.String());
  }
  return false;
}

}  // namespace murkel::overlay
