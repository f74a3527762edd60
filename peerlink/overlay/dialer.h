// Outgoing connections of a node: to overlay peers through the node's own
// stack, to anything else through the system's network.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "peerlink/support/conn.h"
#include "peerlink/support/context.h"
#include "peerlink/support/logger.h"
#include "peerlink/support/netaddr.h"

namespace murkel::overlay {

class Dialer {
 public:
  using UseNetstackFunc = std::function<bool(const IPAddr&)>;
  using TCPDialFunc = std::function<Result<std::shared_ptr<Conn>>(const Context&, const AddrPort&)>;
  using UDPDialFunc = std::function<Result<std::shared_ptr<Conn>>(const Context&, const AddrPort&)>;

  explicit Dialer(Logf logf) : logf_(std::move(logf)) {}

  void setUseNetstackForIP(UseNetstackFunc use);
  void setNetstackDialTCP(TCPDialFunc dial);
  void setNetstackDialUDP(UDPDialFunc dial);

  // network "tcp" or "udp". Outside the overlay only TCP is dialled.
  Result<std::shared_ptr<Conn>> Dial(const Context& ctx, const std::string& network, const AddrPort& to);

 private:
  const Logf logf_;
  std::mutex mu_;
  UseNetstackFunc useNetstack_;
  TCPDialFunc dialTCP_;
  UDPDialFunc dialUDP_;
};

}  // namespace murkel::overlay
