/*
 * Routes outgoing dials. A predicate picks the addresses that go through the overlay stack's TCP
 * or UDP dial functions, and every other address is dialled over the system's TCP. The three
 * functions are set independently under mu_ and copied together at the start of Dial, so a dial
 * runs without the lock and a setter racing with it affects only later dials.
 */
#include "peerlink/overlay/dialer.h"

#include "peerlink/overlay/latency.h"
#include "peerlink/support/format.h"

namespace murkel::overlay {

void Dialer::setUseNetstackForIP(UseNetstackFunc use) {
  std::lock_guard lock(mu_);
  useNetstack_ = std::move(use);
}

void Dialer::setNetstackDialTCP(TCPDialFunc dial) {
  std::lock_guard lock(mu_);
  dialTCP_ = std::move(dial);
}

void Dialer::setNetstackDialUDP(UDPDialFunc dial) {
  std::lock_guard lock(mu_);
  dialUDP_ = std::move(dial);
}

Result<std::shared_ptr<Conn>> Dialer::Dial(const Context& ctx, const std::string& network, const AddrPort& to) {
  UseNetstackFunc use;
  TCPDialFunc tcp;
  UDPDialFunc udp;
  {
    std::lock_guard lock(mu_);
    use = useNetstack_;
    tcp = dialTCP_;
    udp = dialUDP_;
  }
  const bool isUDP = network == "udp" || network == "udp4" || network == "udp6";
  if (!isUDP && network != "tcp" && network != "tcp4" && network != "tcp6") {
    return failWith(errorf("dial %s %v: unknown network", network, to.String()));
  }
  // With no predicate set, every address takes the system path below.
  if (use && use(to.addr)) {
    if (isUDP) {
      if (!udp) return failWith(errorf("dial udp %v: no overlay UDP dialer", to.String()));
      return udp(ctx, to);
    }
    if (!tcp) return failWith(errorf("dial tcp %v: no overlay TCP dialer", to.String()));
    return tcp(ctx, to);
  }
  if (isUDP) return failWith(errorf("dial udp %v: only TCP is dialled outside the overlay", to.String()));
  // The connected descriptor is handed to FdConn, given an empty local name and the peer's address
  // text.
  Result<int> fd = dialTCP(ctx, to.addr.String(), to.port);
  if (!fd) return failWith(fd.error());
  logf_("dialer: connected to %v", to.String());
  return std::make_shared<FdConn>(*fd, "", to.String());
}

}  // namespace murkel::overlay
