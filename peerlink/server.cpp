/*
 * Runs the server side of the overlay node. Server::Listen checks its arguments, starts the node
 * on first use through startLocked, and registers one listener per port in the shared Core. For
 * each new TCP or UDP flow, the node's stack asks Core for a handler. A flow to the node's own
 * address goes to that port's listener, or else to OnTCP or OnUDP; a flow to any other address
 * goes to the forwarding callbacks. Every change to the listener maps rebuilds the packet filter
 * under filterMu then listenerMu, and installs it after listenerMu is released.
 */
#include "peerlink/server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sodium.h>

#include <charconv>

#include "peerlink/proxy.h"
#include "peerlink/support/format.h"

namespace murkel {

namespace {

// Used when UDPIdleTimeout is left at zero.
constexpr Duration defaultUDPIdleTimeout = std::chrono::minutes(2);

// Built once, on the first call, and then shared by every later call.
const Prefix& nat64Prefix() {
  static const Prefix prefix = *Prefix::parse("64:ff9b::/96");
  return prefix;
}

// A forwarded flow's destination: a NAT64 address stands for the IPv4
// address in its last 32 bits.
AddrPort forwardTarget(const AddrPort& dst) {
  if (!nat64Prefix().contains(dst.addr)) return dst;
  const auto& b = dst.addr.bytes16();
  return AddrPort{IPAddr::from4(b[12], b[13], b[14], b[15]), dst.port};
}

// Empty text gives 0, which Listen treats as "pick a port". All-digit text is parsed and must not
// exceed 65535, so "8080" gives 8080 and "70000" fails. Any other text is looked up as a service
// name for the network's protocol.
Result<std::uint16_t> resolvePort(const std::string& network, const std::string& text) {
  if (text.empty()) return 0;
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    unsigned long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also fails when the digits overflow unsigned long, so an overlong digit string is
    // rejected here as well.
    if (ec != std::errc() || value > 65535) return failWith(errorf("address %s: invalid port", text));
    return static_cast<std::uint16_t>(value);
  }
  // "tcp6" and "udp6" look up the same services as "tcp" and "udp".
  const std::string protocol = network.starts_with("udp") ? "udp" : "tcp";
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_socktype = protocol == "udp" ? SOCK_DGRAM : SOCK_STREAM;
  // AI_PASSIVE with a null host asks for a wildcard address, so only the port of the first result
  // is used.
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (::getaddrinfo(nullptr, text.c_str(), &hints, &found) != 0 || found == nullptr) {
    return failWith(errorf("lookup %s/%s: unknown port", protocol, text));
  }
  // sin6_port is in network byte order and is converted to host order.
  const auto port = ntohs(reinterpret_cast<const sockaddr_in6*>(found->ai_addr)->sin6_port);
  ::freeaddrinfo(found);
  return static_cast<std::uint16_t>(port);
}

Error serverClosed() { return Error::make("murkel: Listen: server closed", ErrorKind::Closed); }

// Each port of 32,768 to 60,999 once, from a random start; the first one
// without a listener.
std::optional<std::uint16_t> pickUnusedPort(const std::map<std::uint16_t, std::shared_ptr<listener>>& listeners) {
  // A random start spreads the choices of successive Listen calls, and the modulo wraps the scan.
  // Example: start 28000 tries 60768 up to 60999 first, then 32768 onwards.
  const std::uint32_t start = randombytes_uniform(dynamicPortCount);
  for (std::uint32_t i = 0; i < dynamicPortCount; ++i) {
    const auto port = static_cast<std::uint16_t>(firstDynamicPort + (start + i) % dynamicPortCount);
    if (!listeners.contains(port)) return port;
  }
  return std::nullopt;
}

}  // namespace

// State shared by the Server, every listener (each holds it by shared_ptr) and the stack's flow
// callbacks (by weak_ptr). It can therefore outlive the Server while a listener remains.
struct Server::Core {
  std::shared_ptr<locoBackend> lb;
  // A copy of the owner's settings, which may not change once started.
  std::function<StreamHandler(std::uint16_t)> onTCP;
  std::function<StreamHandler(const AddrPort&)> onTCPForward;
  std::function<PacketHandler(std::uint16_t)> onUDP;
  std::function<PacketHandler(const AddrPort&)> onUDPForward;
  std::optional<std::vector<PortRange>> servedTCPPorts, servedUDPPorts;
  Duration udpIdleTimeout{};

  std::mutex listenerMu;
  // Keyed by port. Each listener's own closed_ flag is also guarded by listenerMu.
  std::map<std::uint16_t, std::shared_ptr<listener>> tcpListeners, udpListeners;
  bool closed = false;  // guarded by listenerMu: no listener is added once set
  // Orders filter installations, which happen outside listenerMu.
  std::mutex filterMu;

  overlay::Filter buildFilterLocked();
  void installFilter(overlay::Filter filter);
  void rebuildFilter();
  std::shared_ptr<listener> listenerForPort(const std::string& kind, std::uint16_t port);
  Error closeLocked(listener& l);

  StreamHandler tcpHandlerForFlow(const AddrPort& src, const AddrPort& dst);
  PacketHandler udpHandlerForFlow(const AddrPort& src, const AddrPort& dst);
};

// Caller holds listenerMu. When ServedTCPPorts is unset, TCP to the node's prefix is admitted on
// every port; otherwise it is admitted on the served ranges plus each TCP listener's port. UDP
// follows the same rule when OnUDP is set. Without OnUDP, only UDP listener ports are admitted,
// and with none of them no UDP match is added. Example: ServedTCPPorts {80-80} plus a TCP listener
// on 33000 admit node ports 80 and 33000.
overlay::Filter Server::Core::buildFilterLocked() {
  using overlay::FilterMatch;
  using overlay::NetPortRange;
  const Prefix node = lb->addrPrefix;
  const std::vector<Prefix> everyone = {allAddresses()};
  std::vector<FilterMatch> matches;

  std::vector<PortRange> tcpPorts;
  if (!servedTCPPorts) {
    tcpPorts.push_back(PortRange::all());
  } else {
    tcpPorts = *servedTCPPorts;
    for (const auto& [port, l] : tcpListeners) tcpPorts.push_back({port, port});
  }
  FilterMatch tcp{{overlay::protoTCP}, everyone, {}};
  for (const PortRange& ports : tcpPorts) tcp.Dsts.push_back(NetPortRange{node, ports});
  matches.push_back(std::move(tcp));

  std::vector<PortRange> udpPorts;
  if (!onUDP) {
    for (const auto& [port, l] : udpListeners) udpPorts.push_back({port, port});
  } else if (!servedUDPPorts) {
    udpPorts.push_back(PortRange::all());
  } else {
    udpPorts = *servedUDPPorts;
    for (const auto& [port, l] : udpListeners) udpPorts.push_back({port, port});
  }
  if (!udpPorts.empty()) {
    FilterMatch udp{{overlay::protoUDP}, everyone, {}};
    for (const PortRange& ports : udpPorts) udp.Dsts.push_back(NetPortRange{node, ports});
    matches.push_back(std::move(udp));
  }
  // Forwarding admits any destination address and port. The lines below also mark every address as
  // local, so forwarded flows reach the stack.
  if (onTCPForward) {
    matches.push_back(FilterMatch{{overlay::protoTCP}, everyone, {NetPortRange{allAddresses(), PortRange::all()}}});
  }
  if (onUDPForward) {
    matches.push_back(FilterMatch{{overlay::protoUDP}, everyone, {NetPortRange{allAddresses(), PortRange::all()}}});
  }
  std::vector<Prefix> localNets = {node};
  if (onTCPForward || onUDPForward) localNets.push_back(allAddresses());
  return overlay::Filter(std::move(matches), std::move(localNets), {overlayRange()}, lb->logf);
}

void Server::Core::installFilter(overlay::Filter filter) {
  lb->engine->setFilter(std::make_shared<const overlay::Filter>(std::move(filter)));
}

// filterMu is held through the install so filters go in in the order they were built. Without it,
// an older filter could replace a newer one.
void Server::Core::rebuildFilter() {
  std::lock_guard order(filterMu);
  std::unique_lock lock(listenerMu);
  overlay::Filter filter = buildFilterLocked();
  lock.unlock();
  installFilter(std::move(filter));
}

// Returns a copy of the shared_ptr, so the listener stays alive after listenerMu is released.
std::shared_ptr<listener> Server::Core::listenerForPort(const std::string& kind, std::uint16_t port) {
  std::lock_guard lock(listenerMu);
  auto& listeners = kind == "udp" ? udpListeners : tcpListeners;
  auto it = listeners.find(port);
  return it == listeners.end() ? nullptr : it->second;
}

// Caller holds listenerMu. A second close of the same listener returns errClosed. Setting closedc_
// under the listener's own mutex wakes any thread in Accept or handle.
Error Server::Core::closeLocked(listener& l) {
  if (l.closed_) return errClosed();
  l.closed_ = true;
  auto& listeners = l.udp_ ? udpListeners : tcpListeners;
  // The entry is erased only when it points to this listener, so another listener registered on
  // the same port is left in place.
  if (auto it = listeners.find(l.addr_.port); it != listeners.end() && it->second.get() == &l) listeners.erase(it);
  std::lock_guard lock(l.mu_);
  l.closedc_ = true;
  l.changed_.notify_all();
  return {};
}

StreamHandler Server::Core::tcpHandlerForFlow(const AddrPort&, const AddrPort& dst) {
  // Only flows to the node's own address go to a listener or OnTCP. A listener on the port takes
  // precedence over OnTCP. A null handler is returned when nothing applies.
  if (dst.addr == lb->addr) {
    if (auto l = listenerForPort("tcp", dst.port)) return [l](std::shared_ptr<Conn> conn) { l->handle(std::move(conn)); };
    return onTCP ? onTCP(dst.port) : nullptr;
  }
  return onTCPForward ? onTCPForward(forwardTarget(dst)) : nullptr;
}

PacketHandler Server::Core::udpHandlerForFlow(const AddrPort&, const AddrPort& dst) {
  PacketHandler handler;
  if (dst.addr == lb->addr) {
    if (auto l = listenerForPort("udp", dst.port)) {
      handler = [l](std::shared_ptr<ConnPacketConn> conn) { l->handle(std::move(conn)); };
    } else if (onUDP) {
      handler = onUDP(dst.port);
    }
  } else if (onUDPForward) {
    handler = onUDPForward(forwardTarget(dst));
  }
  if (!handler) return nullptr;
  // Every UDP flow that gets a handler is wrapped, so it closes itself after this idle timeout.
  const Duration timeout = udpIdleTimeout == Duration::zero() ? defaultUDPIdleTimeout : udpIdleTimeout;
  return [handler, timeout](std::shared_ptr<ConnPacketConn> conn) {
    handler(newIdlePacketConn(std::move(conn), timeout));
  };
}

std::shared_ptr<locoBackend> Server::backend() const {
  // atomic_load lets this run without startMu_. It returns none before a start or after a failed
  // one.
  auto core = std::atomic_load(&core_);
  return core ? core->lb : nullptr;
}

Result<std::shared_ptr<listener>> Server::Listen(const Context& ctx, const std::string& network,
                                                 const std::string& address) {
  // The network, the address split and the port are all checked before the node starts, so a bad
  // argument never starts it.
  if (network != "tcp" && network != "udp" && network != "tcp6" && network != "udp6") {
    return failWith(errorf("murkel: Listen: unsupported network %q", network));
  }
  std::string host, portText, splitError;
  if (!splitHostPort(address, host, portText, splitError)) {
    return failWith(errorf("murkel: Listen: %w", Error::make(splitError)));
  }
  Result<std::uint16_t> port = resolvePort(network, portText);
  if (!port) return failWith(errorf("murkel: Listen: %w", port.error()));
  const bool udp = network.starts_with("udp");

  std::shared_ptr<Core> core;
  {
    // startMu_ serialises starts, so only the first Listen starts the node and later calls reuse
    // core_.
    std::lock_guard lock(startMu_);
    if (closed_) return failWith(serverClosed());
    if (!core_) {
      if (Error err = startLocked(ctx)) return failWith(err);
    }
    core = core_;
  }

  // An empty or unspecified host means the node's address; any other host must equal that address.
  if (!host.empty()) {
    const std::optional<IPAddr> ip = IPAddr::parse(host);
    if (!ip) return failWith(errorf("murkel: Listen: invalid host %q in address %q", host, address));
    if (!ip->isUnspecified() && *ip != core->lb->addr) {
      return failWith(errorf("murkel: Listen: host %v is not the server's address %v", ip->String(),
                             core->lb->addr.String()));
    }
  }

  // Same lock order as rebuildFilter.
  std::lock_guard order(core->filterMu);
  std::unique_lock lock(core->listenerMu);
  // The Server may have been closed since the start was checked.
  if (core->closed) return failWith(serverClosed());
  auto& listeners = udp ? core->udpListeners : core->tcpListeners;
  std::uint16_t chosen = *port;
  if (chosen == 0) {
    const std::optional<std::uint16_t> unused = pickUnusedPort(listeners);
    if (!unused) return failWith(Error::make("murkel: Listen: no unused ports"));
    chosen = *unused;
  } else if (listeners.contains(chosen)) {
    return failWith(errorf("murkel: Listen: %s port %d already in use", network, chosen));
  }
  // The listener's address is always the node's address, even when the host was left unspecified.
  auto l = std::make_shared<listener>(core, udp, AddrPort{core->lb->addr, chosen});
  listeners.emplace(chosen, l);
  // The filter is rebuilt and installed before returning, so the new port is admitted by the time
  // the caller gets the listener.
  overlay::Filter filter = core->buildFilterLocked();
  lock.unlock();
  core->installFilter(std::move(filter));
  return l;
}

// Caller holds startMu_. The settings are copied into a new Core, so changes to the public fields
// after this are not seen.
Error Server::startLocked(const Context& ctx) {
  if (core_) return Error::make("murkel: Server.Start called twice");
  if (UDPIdleTimeout < Duration::zero()) return Error::make("murkel: Server.UDPIdleTimeout must not be negative");

  // An all-zero key is replaced by a fresh one. The preshared key stays empty when
  // DisablePresharedKey is set.
  const overlay::PrivateKey key = Key.IsZero() ? overlay::PrivateKey::generate() : Key;
  murkel::PresharedKey psk;
  if (!DisablePresharedKey) psk = PresharedKey.IsZero() ? NewPresharedKey() : PresharedKey;

  overlay::DERPRegion region;
  if (Region) {
    region = *Region;
  } else {
    ConnInfo info;
    // A RegionID of 0 is passed to Expand as -1.
    info.RegionID = RegionID == 0 ? -1 : RegionID;
    std::vector<ExpandOption> options = {expandForServer{}};
    if (!DERPMapURL.empty()) options.emplace_back(murkel::DERPMapURL{DERPMapURL});
    if (DERPMapCache) options.emplace_back(DERPMapCache);
    if (Error err = info.Expand(ctx, options)) return err;
    // The first region Expand produced is used.
    region = info.Region.front();
  }
  if (region.RegionID == 0) return errorf("missing RegionID in %v", overlay::regionJSON(region));

  auto core = std::make_shared<Core>();
  core->onTCP = OnTCP;
  core->onTCPForward = OnTCPForward;
  core->onUDP = OnUDP;
  core->onUDPForward = OnUDPForward;
  core->servedTCPPorts = ServedTCPPorts;
  core->servedUDPPorts = ServedUDPPorts;
  core->udpIdleTimeout = UDPIdleTimeout;

  std::shared_ptr<locoBackend> lb = locoBackend::newLocoBackend(key, psk);
  lb->logf = Logf ? Logf : murkel::Logf::to(generalLogger());
  lb->dm.Regions[region.RegionID] = region;
  if (!AllowedClients.empty()) lb->allowedClients.emplace(AllowedClients.begin(), AllowedClients.end());
  lb->isServer = true;

  // From here on, every failure closes the backend before returning.
  if (Error err = lb->createEngine(lb->logf)) {
    lb->Close();
    return errorf("createEngine: %w", err);
  }
  Result<std::shared_ptr<overlay::Netstack>> stack = lb->newNetstack(lb->logf);
  if (!stack) {
    lb->Close();
    return errorf("newNetstack: %w", stack.error());
  }
  (*stack)->setProcessLocalIPs(true);
  (*stack)->setProcessSubnets(true);
  // The stack belongs to the backend that Core holds, so capturing Core strongly would keep Core
  // alive through its own stack. A flow arriving after Core is gone gets no handler.
  std::weak_ptr<Core> weak = core;
  (*stack)->setFlowCallbacks(
      [weak](const AddrPort& src, const AddrPort& dst) -> StreamHandler {
        auto self = weak.lock();
        return self ? self->tcpHandlerForFlow(src, dst) : nullptr;
      },
      [weak](const AddrPort& src, const AddrPort& dst) -> overlay::Netstack::PacketHandler {
        auto self = weak.lock();
        return self ? self->udpHandlerForFlow(src, dst) : nullptr;
      });
  lb->ns = *stack;

  // Overlay peers are dialled through the stack; UDP through it is not
  // offered, and says so instead of stopping the process.
  lb->dialer = std::make_shared<overlay::Dialer>(lb->logf);
  // Captured weakly for the same reason. An address is dialled through the stack only when it
  // belongs to a known peer.
  std::weak_ptr<locoBackend> weakBackend = lb;
  lb->dialer->setUseNetstackForIP([weakBackend](const IPAddr& ip) {
    auto backend = weakBackend.lock();
    return backend && backend->peerByIP(ip).has_value();
  });
  lb->dialer->setNetstackDialTCP([weakStack = std::weak_ptr(*stack)](const Context& dialCtx, const AddrPort& to)
                                     -> Result<std::shared_ptr<Conn>> {
    auto ns = weakStack.lock();
    if (!ns) return failWith(errClosed());
    auto conn = ns->DialTCP(dialCtx, to);
    if (!conn) return failWith(conn.error());
    return std::shared_ptr<Conn>(*conn);
  });
  // A UDP dial through the stack always fails with this error.
  lb->dialer->setNetstackDialUDP([](const Context&, const AddrPort&) -> Result<std::shared_ptr<Conn>> {
    return failWith(Error::make("unreachable from murkel"));
  });

  core->lb = lb;
  // Published before the start so backend() sees the node. It is cleared on failure so a later
  // Listen can try starting again.
  std::atomic_store(&core_, core);
  // The first filter is installed before the backend starts.
  core->rebuildFilter();
  if (Error err = lb->Start()) {
    std::atomic_store(&core_, std::shared_ptr<Core>());
    lb->Close();
    return err;
  }
  return {};
}

// closed_ under startMu_ stops a later Listen from starting the node. core->closed under
// listenerMu catches a Listen that already got the core.
void Server::Close() {
  std::shared_ptr<Core> core;
  {
    std::lock_guard lock(startMu_);
    closed_ = true;
    core = core_;
  }
  if (!core) return;
  {
    std::lock_guard lock(core->listenerMu);
    core->closed = true;
    for (auto* listeners : {&core->tcpListeners, &core->udpListeners}) {
      for (auto it = listeners->begin(); it != listeners->end();) {
        // Closing erases the listener's entry, which may hold its last
        // reference: keep it alive and step past it first.
        std::shared_ptr<listener> l = it->second;
        ++it;
        // The return value is ignored: an already-closed listener just returns errClosed.
        core->closeLocked(*l);
      }
    }
  }
  // The backend is closed after all listeners, outside listenerMu.
  core->lb->Close();
}

// Offers are taken in arrival order. Setting taken and notifying releases the handle call that is
// blocked on this offer.
Result<std::shared_ptr<Conn>> listener::Accept() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return closedc_ || !conns_.empty(); });
  // Once closed, Accept fails even with queued offers; their handle callers close those
  // connections.
  if (closedc_) return failWith(errClosed());
  std::shared_ptr<Offer> offer = conns_.front();
  conns_.pop_front();
  offer->taken = true;
  changed_.notify_all();
  return offer->conn;
}

// Blocks the stack's caller until Accept takes the connection or the listener closes. On close,
// the offer is removed from the queue and the connection is closed outside the lock. If the
// listener is already closed on entry, nothing is queued and the connection is closed at once.
void listener::handle(std::shared_ptr<Conn> conn) {
  auto offer = std::make_shared<Offer>(Offer{conn});
  std::unique_lock lock(mu_);
  if (!closedc_) {
    conns_.push_back(offer);
    changed_.notify_all();
    changed_.wait(lock, [&] { return offer->taken || closedc_; });
  }
  if (offer->taken) return;
  std::erase(conns_, offer);
  lock.unlock();
  conn->Close();
}

// Closing rebuilds the filter, so the port stops being admitted unless a served range or an unset
// served-port list still covers it.
Error listener::Close() {
  std::lock_guard order(s_->filterMu);
  std::unique_lock lock(s_->listenerMu);
  if (Error err = s_->closeLocked(*this)) return err;
  overlay::Filter filter = s_->buildFilterLocked();
  lock.unlock();
  s_->installFilter(std::move(filter));
  return {};
}

}  // namespace murkel
