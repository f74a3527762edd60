#include "peerlink/overlay/relayserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>
#include <new>
#include <system_error>

#include "peerlink/overlay/relayproto.h"
#include "peerlink/support/format.h"
#include "peerlink/support/sockets.h"

namespace murkel::overlay {

namespace {

// Bytes queued for one node before senders to it wait.
constexpr std::size_t queueLimit = 4 << 20;
// A node that does not drain its queue for this long loses packets.
constexpr Duration stalledFor = std::chrono::seconds(5);
// Waits before accepting again while descriptors or memory run short.
constexpr Duration acceptBackoffFirst = std::chrono::milliseconds(10);
constexpr Duration acceptBackoffLimit = std::chrono::seconds(1);

// Runs `start`, which starts threads: a process out of threads or memory
// makes that throw, and the exception comes back as an error.
Error guardThreadStarts(const std::function<void()>& start) {
  try {
    start();
    return {};
  } catch (const std::system_error& e) {
    return errorf("cannot start a thread: %s", e.code().message());
  } catch (const std::bad_alloc&) {
    return Error::make("cannot start a thread: out of memory");
  }
}

}  // namespace

struct RelayServer::Client {
  explicit Client(int socket) : fd(socket) {}
  ~Client() { ::close(fd); }

  // Queues a frame for the writer; waits while the queue is full.
  void post(Frame frame) {
    std::unique_lock lock(mu);
    if (!room.wait_for(lock, stalledFor, [&] { return closed || queued < queueLimit; }) || closed) return;
    const std::size_t size = frame.body.size();
    queue.push_back(std::move(frame));  // first, as it may run out of memory
    queued += size;
    ready.notify_one();
  }
  void writeLoop() {
    std::unique_lock lock(mu);
    for (;;) {
      ready.wait(lock, [&] { return closed || !queue.empty(); });
      if (closed) return;
      Frame frame = std::move(queue.front());
      queue.pop_front();
      queued -= frame.body.size();
      room.notify_all();
      lock.unlock();
      const Error err = writeFrame(fd, frame.type, frame.body);
      lock.lock();
      if (err) {
        closed = true;
        room.notify_all();
        ::shutdown(fd, SHUT_RDWR);
        return;
      }
    }
  }
  void shut() {
    std::lock_guard lock(mu);
    closed = true;
    ready.notify_all();
    room.notify_all();
    ::shutdown(fd, SHUT_RDWR);
  }

  const int fd;
  Key32 key{};
  std::mutex mu;
  std::condition_variable ready, room;
  std::deque<Frame> queue;
  std::size_t queued = 0;
  bool closed = false;
};

// A connection that has not proven its node key yet. The accept loop
// serves it, so that connections which never answer hold no threads.
struct RelayServer::Pending {
  std::shared_ptr<Client> client;
  Key32 challenge{};
  // The client-info frame so far. A head announcing more than this holds
  // is refused, so a connection costs the same whatever it announces.
  std::array<std::uint8_t, frameHeadSize + maxClientInfoBody> received{};
  std::size_t receivedSize = 0;
  Clock::time_point deadline;
};

RelayServer::RelayServer(Logf logf, Duration handshakeTimeout)
    : logf_(std::move(logf)), handshakeTimeout_(handshakeTimeout), key_(PrivateKey::generate()) {}

RelayServer::~RelayServer() { close(); }

Error RelayServer::start(std::uint16_t port) {
  if (::pipe(wake_) != 0) return errorf("relay server: pipe: %s", std::strerror(errno));
  for (int fd : wake_) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  listener_ = openSocket(AF_INET, SOCK_STREAM, true);
  if (listener_ < 0) return errorf("relay server: socket: %s", std::strerror(errno));
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0) {
    return errorf("relay server: listen on 127.0.0.1:%d: %s", port, std::strerror(errno));
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  return guardThreadStarts([this] { acceptThread_ = std::thread([this] { acceptLoop(); }); });
}

void RelayServer::close() {
  std::vector<std::shared_ptr<Client>> clients;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    changed_.notify_all();
  }
  // Shutting a listener down wakes a waiting accept on Linux only: the
  // pipe wakes the loop everywhere.
  if (wake_[1] >= 0) {
    const char byte = 0;
    while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  {
    std::lock_guard lock(mu_);
    clients.assign(live_.begin(), live_.end());
  }
  for (auto& client : clients) client->shut();
  clients.clear();
  {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return live_.empty(); });
    clients_.clear();
  }
  for (int* fd : {&listener_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

std::size_t RelayServer::clientCount() const {
  std::lock_guard lock(mu_);
  return clients_.size();
}

void RelayServer::failAccepts(int times, int error) {
  std::lock_guard lock(mu_);
  failAccepts_ = times;
  failAcceptsWith_ = error;
}

void RelayServer::failThreadStart(int nth) {
  std::lock_guard lock(mu_);
  failThreadStart_ = nth;
}

void RelayServer::failAllocation(int nth) { failAllocation_ = nth; }

void RelayServer::allocating() {
  // No lock: it stands on the path of every forwarded packet.
  if (failAllocation_.load(std::memory_order_relaxed) > 0 && failAllocation_.fetch_sub(1) == 1) {
    throw std::bad_alloc();
  }
}

void RelayServer::logOutOfMemory() noexcept {
  try {
    logf_("relay: dropping a connection: out of memory");
  } catch (const std::bad_alloc&) {
    // No memory for the line either: the connection is dropped all the same.
  }
}

Error RelayServer::startThreads(const std::function<void()>& start) {
  return guardThreadStarts([&] {
    {
      std::lock_guard lock(mu_);
      if (failThreadStart_ > 0 && --failThreadStart_ == 0) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
    }
    start();
  });
}

void RelayServer::forget(const std::shared_ptr<Client>& client) {
  std::lock_guard lock(mu_);
  if (auto it = clients_.find(client->key); it != clients_.end() && it->second == client) clients_.erase(it);
  live_.erase(client);
  // The last use of the server for this connection: close() may return now.
  if (live_.empty()) changed_.notify_all();
}

bool RelayServer::pause(Duration wait) {
  std::unique_lock lock(mu_);
  return !changed_.wait_for(lock, wait, [&] { return closed_; });
}

void RelayServer::acceptLoop() {
  Duration backoff = acceptBackoffFirst;
  std::vector<Pending> pending;
  std::vector<pollfd> ready;
  for (;;) {
    ready.assign({{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}});
    int timeout = -1;
    for (const Pending& handshake : pending) {
      ready.push_back({handshake.client->fd, POLLIN, 0});
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(handshake.deadline - Clock::now()).count();
      const int wait = static_cast<int>(std::clamp<long long>(left, 0, std::numeric_limits<int>::max()));
      timeout = timeout < 0 ? wait : std::min(timeout, wait);
    }
    if (::poll(ready.data(), ready.size(), timeout) < 0 && errno != EINTR) return;
    if (ready[1].revents != 0) return;
    // From the back, so that the last one can fill a finished one's place.
    // Out of memory, the connection at hand is dropped and the rest go on.
    for (std::size_t i = pending.size(); i-- > 0;) {
      try {
        if (!continueHandshake(pending[i], ready[2 + i].revents != 0)) continue;
      } catch (const std::bad_alloc&) {
        logOutOfMemory();
      }
      pending[i] = std::move(pending.back());
      pending.pop_back();
    }
    if (ready[0].revents == 0) continue;
    int fd = -1, error = 0;
    {
      std::lock_guard lock(mu_);
      if (failAccepts_ > 0) {
        --failAccepts_;
        error = failAcceptsWith_;
      } else {
        fd = acceptSocket(listener_);
        error = errno;
      }
    }
    if (fd < 0) {
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        // Out of descriptors or memory for now: connections that end give
        // them back, so wait a little and try again.
        logf_("relay: accept: %s; trying again in %d ms", std::strerror(error),
              std::chrono::duration_cast<std::chrono::milliseconds>(backoff).count());
        if (!pause(backoff)) return;
        backoff = std::min(backoff * 2, acceptBackoffLimit);
        continue;
      }
      // A connection that went away before it was taken, or a signal.
      if (error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED || error == EINTR || error == EPROTO) {
        continue;
      }
      logf_("relay: accept: %s; no longer accepting", std::strerror(error));
      return;
    }
    backoff = acceptBackoffFirst;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::shared_ptr<Client> client;
    try {
      client = std::make_shared<Client>(fd);
      // Its place in the poll list now, so that the next round needs no memory.
      ready.reserve(2 + pending.size() + 1);
      Pending handshake;
      handshake.client = client;
      handshake.deadline = Clock::now() + handshakeTimeout_;
      if (greet(handshake)) pending.push_back(std::move(handshake));
    } catch (const std::bad_alloc&) {
      logOutOfMemory();
      if (!client) ::close(fd);
    }
  }
}

bool RelayServer::greet(Pending& handshake) {
  allocating();
  // The greeting fits in a new connection's send buffer: it goes out
  // without waiting, or the node is gone.
  setNonBlocking(handshake.client->fd, true);
  randombytes_buf(handshake.challenge.data(), handshake.challenge.size());
  const Key32 serverPublic = key_.publicRaw();
  std::vector<std::uint8_t> hello(serverPublic.begin(), serverPublic.end());
  hello.insert(hello.end(), handshake.challenge.begin(), handshake.challenge.end());
  if (Error err = writeFrame(handshake.client->fd, FrameType::serverKey, hello)) {
    logf_("relay: refusing a node: %v", err);
    return false;
  }
  return true;
}

bool RelayServer::continueHandshake(Pending& handshake, bool readable) {
  const int fd = handshake.client->fd;
  const auto& received = handshake.received;
  std::size_t& size = handshake.receivedSize;
  if (readable) {
    // The frame's head first, then as much body as it announces, which the
    // check of the head keeps within the buffer.
    const std::size_t want = size < frameHeadSize ? frameHeadSize : frameHeadSize + frameBodyLength(received);
    const ssize_t n = ::recv(fd, handshake.received.data() + size, want - size, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      logf_("relay: refusing a node: %v", n == 0 ? errEndOfFile() : errorf("relay read: %s", std::strerror(errno)));
      return true;
    }
    size += static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    if (size >= frameHeadSize) {
      const std::size_t length = frameBodyLength(received);
      if (received[0] != static_cast<std::uint8_t>(FrameType::clientInfo)) {
        logf_("relay: refusing a node: %v", Error::make("expected client info"));
        return true;
      }
      if (length > maxClientInfoBody) {
        logf_("relay: refusing a node: %v", errorf("client info of %d bytes is too large", length));
        return true;
      }
      if (size == frameHeadSize + length) {
        admit(handshake);
        return true;
      }
    }
  }
  if (Clock::now() < handshake.deadline) return false;
  logf_("relay: refusing a node: no handshake within %d ms",
        std::chrono::duration_cast<std::chrono::milliseconds>(handshakeTimeout_).count());
  return true;
}

void RelayServer::admit(Pending& handshake) {
  const std::span<const std::uint8_t> body =
      std::span(handshake.received).subspan(frameHeadSize, handshake.receivedSize - frameHeadSize);
  Result<Key32> proven = openClientInfo(body, key_, handshake.challenge);
  if (!proven) {
    logf_("relay: refusing a node: %v", proven.error());
    return;
  }
  // A copy: the pending entry keeps the connection open until the accept
  // loop is done with it, log lines included.
  std::shared_ptr<Client> client = handshake.client;
  client->key = *proven;
  setNonBlocking(client->fd, false);
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    live_.insert(client);
  }
  // Out of threads, the relay drops this connection and serves the
  // others: they give their threads back as they end.
  Error err;
  try {
    allocating();
    err = startThreads([&] { std::thread([this, client] { run(client); }).detach(); });
  } catch (const std::bad_alloc&) {
    // No thread serves it: forgotten here, or close() would wait for it.
    forget(client);
    throw;
  }
  if (err) {
    forget(client);
    logf_("relay: dropping a connection: %v", err);
  }
}

void RelayServer::run(std::shared_ptr<Client> client) {
  std::thread writer;
  // Out of memory on either thread, this connection ends; the others go on.
  try {
    if (Error err = startThreads([&] {
          writer = std::thread([this, client] {
            try {
              client->writeLoop();
            } catch (const std::bad_alloc&) {
              logOutOfMemory();
              client->shut();
            }
          });
        })) {
      logf_("relay: dropping a connection: %v", err);
    } else {
      serve(client);
    }
  } catch (const std::bad_alloc&) {
    logOutOfMemory();
  }
  client->shut();
  if (writer.joinable()) writer.join();
  forget(client);
}

void RelayServer::serve(const std::shared_ptr<Client>& client) {
  std::shared_ptr<Client> replaced;
  {
    std::lock_guard lock(mu_);
    if (auto it = clients_.find(client->key); it != clients_.end()) replaced = it->second;
    clients_[client->key] = client;
  }
  if (replaced) replaced->shut();
  client->post(Frame{FrameType::serverInfo, {}});
  logf_("relay: node %v connected", NodePublicKey::fromRaw(client->key).ShortString());

  for (;;) {
    Result<Frame> frame = readFrame(client->fd);
    if (!frame) break;
    if (frame->type != FrameType::sendPacket || frame->body.size() < 32) continue;
    Key32 to;
    std::copy_n(frame->body.begin(), 32, to.begin());
    forward(client->key, to, std::span(frame->body).subspan(32));
  }
}

void RelayServer::forward(const Key32& from, const Key32& to, std::span<const std::uint8_t> payload) {
  std::shared_ptr<Client> target;
  {
    std::lock_guard lock(mu_);
    if (auto it = clients_.find(to); it != clients_.end()) target = it->second;
  }
  if (!target) return;  // unknown destinations are dropped, as a relay does
  allocating();
  std::vector<std::uint8_t> body(from.begin(), from.end());
  body.insert(body.end(), payload.begin(), payload.end());
  target->post(Frame{FrameType::recvPacket, std::move(body)});
}

}  // namespace murkel::overlay
