// The service's listener: a unix-domain socket that only the service's own
// user can reach, standing in for the system's service connection. Each
// connection is served on its own thread; its requests go to the exported
// object and each is answered once.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "mover/brovik_mover_protocol.h"

namespace brovik {

class ServiceConnection {
 public:
  ServiceConnection(int socket, uid_t peerUid) : socket_(socket), peerUid_(peerUid) {}

  uid_t peerUid() const { return peerUid_; }
  void setExportedObject(BrovikMoverProtocol* object) { exportedObject_ = object; }
  BrovikMoverProtocol* exportedObject() const { return exportedObject_; }
  int socket() const { return socket_; }

 private:
  int socket_;
  uid_t peerUid_;
  BrovikMoverProtocol* exportedObject_ = nullptr;
};

class ServiceListenerDelegate {
 public:
  virtual ~ServiceListenerDelegate() = default;
  // Sets the connection's exported object and says whether to serve it.
  virtual bool shouldAcceptNewConnection(ServiceConnection& connection) = 0;
};

class ServiceListener {
 public:
  // Listens at `socketPath` with mode 0600. Missing folders above it are made
  // with mode 0700; the folder that holds it must belong to this user and be
  // closed to everyone else. A stale socket file is replaced, a live one is
  // left alone. The error is a text for the user.
  static std::expected<std::unique_ptr<ServiceListener>, std::string> listen(const std::string& socketPath);

  ~ServiceListener();
  ServiceListener(const ServiceListener&) = delete;
  ServiceListener& operator=(const ServiceListener&) = delete;

  void setDelegate(ServiceListenerDelegate* delegate) { delegate_ = delegate; }

  // Serves connections until stop(); then ends the open connections and
  // returns once their threads are done. Returns an error text when
  // accepting fails for good.
  std::expected<void, std::string> resume();

  // May be called from any thread.
  void stop();

  const std::string& socketPath() const { return socketPath_; }

 private:
  ServiceListener(std::string socketPath, int socket, int wakeRead, int wakeWrite, ino_t inode);
  void serve(int socket, uid_t peerUid);

  std::string socketPath_;
  int socket_;
  int wakeRead_;
  int wakeWrite_;
  ino_t inode_;
  ServiceListenerDelegate* delegate_ = nullptr;

  std::mutex mutex_;
  std::condition_variable idle_;
  std::set<int> connections_;
  bool stopping_ = false;
};

}  // namespace brovik
