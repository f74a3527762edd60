#include "peerlink/overlay/relayserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "peerlink/overlay/relayproto.h"
#include "peerlink/support/format.h"
#include "peerlink/support/timer.h"
#include "peerlink/support/sockets.h"

namespace murkel::overlay {

namespace {

// Bytes queued for one node before senders to it wait.
constexpr std::size_t queueLimit = 4 << 20;
// A node that does not drain its queue for this long loses packets.
constexpr Duration stalledFor = std::chrono::seconds(5);

}  // namespace

struct RelayServer::Client {
  explicit Client(int socket) : fd(socket) {}
  ~Client() { ::close(fd); }

  // Queues a frame for the writer; waits while the queue is full.
  void post(Frame frame) {
    std::unique_lock lock(mu);
    if (!room.wait_for(lock, stalledFor, [&] { return closed || queued < queueLimit; }) || closed) return;
    queued += frame.body.size();
    queue.push_back(std::move(frame));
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

RelayServer::RelayServer(Logf logf) : logf_(std::move(logf)), key_(PrivateKey::generate()) {}

RelayServer::~RelayServer() { close(); }

Error RelayServer::start(std::uint16_t port) {
  listener_ = openSocket(AF_INET, SOCK_STREAM);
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
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return {};
}

void RelayServer::close() {
  std::vector<std::shared_ptr<Client>> clients;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    clients = all_;
  }
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  if (acceptThread_.joinable()) acceptThread_.join();
  for (auto& client : clients) client->shut();
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  for (std::thread& thread : threads) thread.join();
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
  std::lock_guard lock(mu_);
  clients_.clear();
  all_.clear();
}

std::size_t RelayServer::clientCount() const {
  std::lock_guard lock(mu_);
  return clients_.size();
}

void RelayServer::acceptLoop() {
  for (;;) {
    const int fd = acceptSocket(listener_);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto client = std::make_shared<Client>(fd);
    std::lock_guard lock(mu_);
    if (closed_) return;
    all_.push_back(client);
    threads_.emplace_back([this, client] { serve(client); });
    threads_.emplace_back([client] { client->writeLoop(); });
  }
}

void RelayServer::serve(std::shared_ptr<Client> client) {
  Key32 challenge;
  randombytes_buf(challenge.data(), challenge.size());
  const Key32 serverPublic = key_.publicRaw();
  std::vector<std::uint8_t> hello(serverPublic.begin(), serverPublic.end());
  hello.insert(hello.end(), challenge.begin(), challenge.end());
  client->post(Frame{FrameType::serverKey, hello});
  Result<Frame> info = readFrame(client->fd);
  Result<Key32> proven = info && info->type == FrameType::clientInfo
                             ? openClientInfo(info->body, key_, challenge)
                             : failWith(Error::make("expected client info"));
  if (!proven) {
    logf_("relay: refusing a node: %v", proven.error());
    client->shut();
    return;
  }
  client->key = *proven;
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
  client->shut();
  std::lock_guard lock(mu_);
  if (auto it = clients_.find(client->key); it != clients_.end() && it->second == client) clients_.erase(it);
}

void RelayServer::forward(const Key32& from, const Key32& to, std::span<const std::uint8_t> payload) {
  std::shared_ptr<Client> target;
  {
    std::lock_guard lock(mu_);
    if (auto it = clients_.find(to); it != clients_.end()) target = it->second;
  }
  if (!target) return;  // unknown destinations are dropped, as a relay does
  std::vector<std::uint8_t> body(from.begin(), from.end());
  body.insert(body.end(), payload.begin(), payload.end());
  target->post(Frame{FrameType::recvPacket, std::move(body)});
}

}  // namespace murkel::overlay
