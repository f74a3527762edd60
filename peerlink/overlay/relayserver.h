// A relay server for the engine stand-in: nodes connect over TCP, prove
// that they hold their node key, and send each other packets by node key.
// It listens on the loopback address only: it exists for tests and for
// running murkel-expose on one machine.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "peerlink/overlay/keys.h"
#include "peerlink/support/error.h"
#include "peerlink/support/logger.h"

namespace murkel::overlay {

class RelayServer {
 public:
  explicit RelayServer(Logf logf = Logf::discard());
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  // Listens on 127.0.0.1 at the port (0: any free one).
  Error start(std::uint16_t port = 0);
  std::uint16_t port() const { return port_; }
  void close();
  // Nodes connected and admitted now.
  std::size_t clientCount() const;

 private:
  struct Client;
  void acceptLoop();
  void serve(std::shared_ptr<Client> client);
  void forward(const Key32& from, const Key32& to, std::span<const std::uint8_t> payload);

  const Logf logf_;
  const PrivateKey key_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptThread_;
  mutable std::mutex mu_;
  bool closed_ = false;
  std::map<Key32, std::shared_ptr<Client>> clients_;
  std::vector<std::shared_ptr<Client>> all_;
  std::vector<std::thread> threads_;
};

}  // namespace murkel::overlay
