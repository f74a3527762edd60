/*
 * Measures each relay region by how long a TCP connect to each of its relay nodes takes. getReport
 * starts one thread per node, and each runs dialTCP under a three-second context. The fastest
 * successful connect per region is kept, and failures are only logged. dialTCP resolves the host
 * and tries each address in turn through connectOne, which polls a connecting socket until it is
 * writable, the deadline passes or the context ends.
 */
#include "peerlink/overlay/latency.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "peerlink/support/format.h"
#include "peerlink/support/lookup.h"
#include "peerlink/support/netaddr.h"
#include "peerlink/support/sockets.h"

namespace murkel::overlay {

namespace {

// A relay that has not answered by then is too far away to be chosen.
constexpr Duration probeTimeout = std::chrono::seconds(3);

// The connect may return EINPROGRESS, and then the poll loop waits for the outcome. Refusals keep
// ErrorKind::Refused so that callers can tell them from other failures. On every error path the
// descriptor is closed before returning.
Result<int> connectOne(const Context& ctx, const ResolvedAddress& to, Clock::time_point until) {
  const int fd = openSocket(to.family, SOCK_STREAM, true);
  if (fd < 0) return failWith(errorf("socket: %s", std::strerror(errno)));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to.address), to.length) != 0 && errno != EINPROGRESS) {
    const int saved = errno;
    ::close(fd);
    return failWith(Error::make(std::string("connect: ") + std::strerror(saved),
                                saved == ECONNREFUSED ? ErrorKind::Refused : ErrorKind::Other));
  }
  for (;;) {
    if (ctx.done()) {
      ::close(fd);
      return failWith(ctx.err());
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) {
      ::close(fd);
      return failWith(errTimeout());
    }
    pollfd p{fd, POLLOUT, 0};
    // Polling in slices of at most 50 ms lets a cancelled context be noticed promptly even with a
    // far deadline. EINTR and a timeout both go round the loop again.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long>(left, 50)));
    if (ready < 0 && errno != EINTR) {
      ::close(fd);
      return failWith(errorf("poll: %s", std::strerror(errno)));
    }
    if (ready <= 0) continue;
    int soError = 0;
    socklen_t length = sizeof soError;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length);
    if (soError != 0) {
      ::close(fd);
      return failWith(Error::make(std::string("connect: ") + std::strerror(soError),
                                  soError == ECONNREFUSED ? ErrorKind::Refused : ErrorKind::Other));
    }
    // The returned descriptor is left blocking for its user.
    setNonBlocking(fd, false);
    return fd;
  }
}

}  // namespace

std::pair<std::string, std::uint16_t> relayNodeEndpoint(const DERPNode& node) {
  std::string host = !node.IPv4.empty() ? node.IPv4 : !node.IPv6.empty() ? node.IPv6 : node.HostName;
  // Ports outside 1..65535, such as 0 or 70000, fall back to 443.
  const std::uint16_t port = node.DERPPort > 0 && node.DERPPort <= 65535 ? static_cast<std::uint16_t>(node.DERPPort) : 443;
  return {host, port};
}

Result<int> dialTCP(const Context& ctx, const std::string& host, std::uint16_t port) {
  Result<std::vector<ResolvedAddress>> addresses = lookupTCP(ctx, host, port);
  if (!addresses) return failWith(addresses.error());
  // The overall budget is ten probe timeouts (30 s), narrowed to the context's deadline when that
  // comes sooner; all resolved addresses share it.
  Clock::time_point until = Clock::now() + probeTimeout * 10;
  if (auto deadline = ctx.deadline()) until = std::min(until, *deadline);
  Error last = errorf("dial tcp %s: no address", host);
  for (const ResolvedAddress& address : *addresses) {
    Result<int> fd = connectOne(ctx, address, until);
    if (fd) return fd;
    // Only the last address's error is returned, wrapped with host and port.
    last = errorf("dial tcp %s:%d: %w", host, port, fd.error());
  }
  return failWith(last);
}

Error LatencyChecker::startStandalone(const std::string& localAddress) {
  std::string host, port, error;
  if (!splitHostPort(localAddress, host, port, error)) return Error::make(error);
  // An empty host is accepted, as in ":41641", but "example:1" is refused because the host must
  // parse as an IP address.
  if (!host.empty() && !IPAddr::parse(host)) return errorf("invalid local address %q", localAddress);
  started_ = true;
  return {};
}

Result<LatencyReport> LatencyChecker::getReport(const Context& ctx, const DERPMap& map) {
  if (!started_) return failWith(Error::make("latency checker not started"));
  struct Probe {
    std::int64_t region;
    std::string host;
    std::uint16_t port;
  };
  std::vector<Probe> probes;
  for (const auto& [id, region] : map.Regions) {
    for (const DERPNode& node : region.Nodes) {
      // STUN-only nodes take no relay connections, so they are not probed; nodes without any
      // address or host name are skipped too.
      if (node.STUNOnly) continue;
      auto [host, port] = relayNodeEndpoint(node);
      if (!host.empty()) probes.push_back({id, host, port});
    }
  }
  auto [probeCtx, cancel] = withTimeout(ctx, probeTimeout);
  ScopedCancel cancelOnReturn(cancel);
  std::mutex mutex;
  LatencyReport report;
  std::vector<std::thread> threads;
  for (const Probe& probe : probes) {
    // The lambda captures by reference, which holds only because every thread is joined before
    // getReport returns. Each probe gets its own copy of the probe and its context.
    threads.emplace_back([&, probe, context = probeCtx] {
      const auto start = Clock::now();
      Result<int> fd = dialTCP(context, probe.host, probe.port);
      if (!fd) {
        logf_("latency: region %d %s:%d: %v", probe.region, probe.host, probe.port, fd.error());
        return;
      }
      const Duration took = Clock::now() - start;
      ::close(*fd);
      std::lock_guard lock(mutex);
      auto [it, fresh] = report.RegionLatency.emplace(probe.region, took);
      // A region with several nodes keeps its fastest connect time.
      if (!fresh && took < it->second) it->second = took;
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Only the caller's context is checked here, so the probe timeout alone yields a partial report,
  // not an error.
  if (ctx.done()) return failWith(ctx.err());
  return report;
}

}  // namespace murkel::overlay
