// Host-name lookups bounded by a context. The system resolver cannot be
// cancelled, so a lookup of a name runs on a thread of its own that the
// caller stops waiting for when its context ends; at most
// maxLookupsInFlight such threads exist at once.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "peerlink/support/context.h"
#include "peerlink/support/error.h"

namespace murkel {

inline constexpr std::size_t maxLookupsInFlight = 16;

struct ResolvedAddress {
  int family = 0;
  sockaddr_storage address{};
  socklen_t length = 0;
};

using Lookup = std::function<Result<std::vector<ResolvedAddress>>()>;

// Runs the lookup on a thread of its own and waits for it until the context
// ends (then the context's error). Fails at once while maxLookupsInFlight
// lookups run, abandoned ones included.
Result<std::vector<ResolvedAddress>> lookupWithin(const Context& ctx, Lookup lookup);

// The addresses of host:port for a TCP connection: an IP address at once,
// a name through the system resolver within the context.
Result<std::vector<ResolvedAddress>> lookupTCP(const Context& ctx, const std::string& host, std::uint16_t port);

// Lookup threads still running, abandoned ones included.
std::size_t lookupsInFlight();

}  // namespace murkel
