/*
 * The application's end of the socket protocol. connect opens a stream socket to the service's
 * path and wraps its descriptor, and moveToApplications sends one request frame and then blocks
 * until the next reply frame arrives on the same socket. MoverClient owns the descriptor: a move
 * hands it over and leaves the source at -1, which the destructor and moveToApplications both
 * treat as having no connection. Every failure comes back as text for the user rather than as an
 * exception.
 */
#include "mover/xpc/mover_client.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mover/xpc/message.h"
#include "platform/socket_no_signal.h"

namespace brovik {

std::expected<MoverClient, std::string> MoverClient::connect(const std::string& socketPath) {
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // sun_path also has to hold the terminating NUL, hence >=.
  if (socketPath.size() >= sizeof address.sun_path) {
    return std::unexpected("the socket path " + socketPath + " is too long");
  }
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return std::unexpected(std::string("cannot make a socket: ") + std::strerror(errno));
  // Close-on-exec keeps the connection out of any child process the application starts.
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  vostra::platformSocketNoSignal(fd);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // errno is saved first because close may overwrite it.
    int error = errno;
    close(fd);
    return std::unexpected("cannot connect to " + socketPath + ": " + std::strerror(error));
  }
  return MoverClient(fd);
}

MoverClient& MoverClient::operator=(MoverClient&& other) noexcept {
  if (this != &other) {
    // The descriptor this client held before is closed before the other's is taken over.
    if (socket_ >= 0) close(socket_);
    socket_ = other.socket_;
    other.socket_ = -1;
  }
  return *this;
}

MoverClient::~MoverClient() {
  if (socket_ >= 0) close(socket_);
}

std::expected<MoveResult, std::string> MoverClient::moveToApplications(const std::string& path) {
  if (socket_ < 0) return std::unexpected("not connected");
  if (!writeMessage(socket_, encodeRequest({std::string(moveToApplicationsSelector), path}))) {
    return std::unexpected(std::string("the service is gone: ") + std::strerror(errno));
  }
  std::string payload;
  // The service answers a connection's requests in order, so the next frame read is the reply to
  // this request.
  switch (readMessage(socket_, payload)) {
    case ReadResult::message: break;
    case ReadResult::closed: return std::unexpected("the service closed the connection without a reply");
    case ReadResult::malformed: return std::unexpected("the service sent a malformed reply");
    case ReadResult::failed: return std::unexpected(std::string("reading the reply failed: ") + std::strerror(errno));
  }
  std::optional<Reply> reply = decodeReply(payload);
  if (!reply) return std::unexpected("the service sent a malformed reply");
  // The reply's first string becomes installedPath and its second becomes errorText.
  return MoveResult{std::move(reply->first), std::move(reply->second)};
}

}  // namespace brovik
