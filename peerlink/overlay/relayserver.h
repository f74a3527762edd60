// A relay server for the engine stand-in: nodes connect over TCP, prove
// that they hold their node key, and send each other packets by node key.
// It listens on the loopback address only: it exists for tests and for
// running murkel-expose on one machine. The accept loop greets each
// connection and waits for it to prove its key, up to the handshake
// timeout; an admitted node is served by two threads of its own until it
// or the server ends its connection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "peerlink/overlay/keys.h"
#include "peerlink/support/error.h"
#include "peerlink/support/logger.h"
#include "peerlink/support/timer.h"

namespace murkel::overlay {

// A connection must prove its node key within this time, so that
// connections which never do cannot hold their descriptors for good.
constexpr Duration defaultHandshakeTimeout = std::chrono::seconds(10);

class RelayServer {
 public:
  explicit RelayServer(Logf logf = Logf::discard(), Duration handshakeTimeout = defaultHandshakeTimeout);
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  // Listens on 127.0.0.1 at the port (0: any free one).
  Error start(std::uint16_t port = 0);
  std::uint16_t port() const { return port_; }
  void close();
  // Nodes connected and admitted now.
  std::size_t clientCount() const;
  // For tests: the next `times` accepts fail with the errno `error`, as
  // they do while the process is out of descriptors.
  void failAccepts(int times, int error);
  // For tests: the `nth` start of a connection's threads from now on (1:
  // the next) fails, as it does while the process is out of threads or
  // address space. Each admitted node starts its serving thread, then its
  // writer.
  void failThreadStart(int nth);
  // For tests: the `nth` allocation of the relay's own from now on (1: the
  // next) fails, as it does while the process is out of memory. For one
  // node these come in order: its greeting, its admission, then one per
  // packet it sends to a connected node.
  void failAllocation(int nth);

 private:
  struct Client;
  struct Pending;
  void acceptLoop();
  // Sends a new connection the server key and its challenge; false when
  // the connection is done with.
  bool greet(Pending& handshake);
  // Reads what has come of the node's proof, when `readable`, and admits
  // or refuses it; true when the connection is no longer pending.
  bool continueHandshake(Pending& handshake, bool readable);
  // Checks the proof and starts serving the node.
  void admit(Pending& handshake);
  // Serves one node until its connection ends, then forgets it.
  void run(std::shared_ptr<Client> client);
  void serve(const std::shared_ptr<Client>& client);
  // Starts a connection's threads through `start`; out of threads, an error.
  Error startThreads(const std::function<void()>& start);
  // Drops a connection that is no longer served.
  void forget(const std::shared_ptr<Client>& client);
  // Where the relay allocates for a connection; throws std::bad_alloc when
  // failAllocation() says so.
  void allocating();
  // Logs that a connection is dropped for want of memory, a line that may
  // itself find none.
  void logOutOfMemory() noexcept;
  // False when close() came first.
  bool pause(Duration wait);
  void forward(const Key32& from, const Key32& to, std::span<const std::uint8_t> payload);

  const Logf logf_;
  const Duration handshakeTimeout_;
  const PrivateKey key_;
  int listener_ = -1;
  // close() writes to it to wake the accept loop.
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread acceptThread_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  bool closed_ = false;
  int failAccepts_ = 0, failAcceptsWith_ = 0;
  int failThreadStart_ = 0;
  std::atomic<int> failAllocation_{0};
  // Admitted nodes by key, and every connection still served.
  std::map<Key32, std::shared_ptr<Client>> clients_;
  std::set<std::shared_ptr<Client>> live_;
};

}  // namespace murkel::overlay
