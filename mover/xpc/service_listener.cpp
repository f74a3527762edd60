/*
 * Runs the service's end of the socket. listen prepares a folder and a socket file that only this
 * user can reach, resume accepts connections and hands each one to a detached thread running
 * serve, and stop ends the serving. stop writes a byte to a pipe to wake resume's poll, and it
 * shuts down every open connection so that serving threads leave their blocking reads. mutex_
 * guards stopping_ and connections_; each serve thread removes its own socket when it finishes and
 * signals idle_ once the set is empty, which resume and the destructor wait for. On a connection,
 * requests are handled one at a time.
 */
#include "mover/xpc/service_listener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/base/log.h"
#include "mover/paths.h"
#include "mover/xpc/message.h"
#include "platform/peer_credentials.h"
#include "platform/socket_no_signal.h"

namespace brovik {

namespace {

constexpr int listenBacklog = 16;
constexpr std::string_view noAnswerText = "The service did not answer.";

// Shared by serve and the reply callback, which may run after serve has moved on. socket turns -1
// once serve is done with the request, replied marks that an answer went out, and sent records
// whether writing it succeeded.
struct ReplyState {
  std::mutex mutex;
  int socket = -1;
  bool replied = false;
  bool sent = true;
};

std::string systemText(const std::string& what, int code) { return what + ": " + std::strerror(code); }

void setCloseOnExec(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// Missing ancestors are created first, recursively, each with mode 0700; a folder that already
// exists keeps its mode, which listen checks afterwards.
std::expected<void, std::string> makePrivateFolder(const std::string& folder) {
  struct stat info;
  if (stat(folder.c_str(), &info) != 0) {
    if (errno != ENOENT) return std::unexpected(systemText("cannot use the folder " + folder, errno));
    std::string parent = deletingLastPathComponent(folder);
    // The recursion stops at "/", whose parent is itself, and at a bare name, whose parent is "".
    if (!parent.empty() && parent != folder) {
      if (stat(parent.c_str(), &info) != 0) {
        if (auto made = makePrivateFolder(parent); !made) return made;
      }
    }
    // EEXIST is accepted in case the folder appeared after the first stat; the stat that follows
    // checks what it is.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(systemText("cannot create the folder " + folder, errno));
    }
    if (stat(folder.c_str(), &info) != 0) return std::unexpected(systemText("cannot use the folder " + folder, errno));
  }
  if (!S_ISDIR(info.st_mode)) return std::unexpected(folder + " is not a folder");
  return {};
}

bool fillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A successful connect means a live service; any failure to connect is taken to mean a stale
// socket file.
bool someoneListens(const sockaddr_un& address) {
  int probe = socket(AF_UNIX, SOCK_STREAM, 0);
  if (probe < 0) return false;
  bool live = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(probe);
  return live;
}

}  // namespace

std::expected<std::unique_ptr<ServiceListener>, std::string> ServiceListener::listen(const std::string& socketPath) {
  sockaddr_un address;
  if (!fillAddress(socketPath, address)) return std::unexpected("the socket path " + socketPath + " is too long");
  // The folder comes from the absolute form of the path, so a bare socket name lands in the
  // working directory.
  std::string folder = deletingLastPathComponent(standardizedPath(socketPath, currentDirectory()));
  if (auto made = makePrivateFolder(folder); !made) return std::unexpected(made.error());
  struct stat info;
  if (stat(folder.c_str(), &info) != 0) return std::unexpected(systemText("cannot use the folder " + folder, errno));
  // Only the socket's own folder is checked, and any group or other bit fails: mode 0755 is
  // refused.
  if (info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
    return std::unexpected("the folder " + folder + " must belong to this user and have mode 0700");
  }

  if (lstat(socketPath.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) return std::unexpected(socketPath + " exists and is not a socket");
    if (someoneListens(address)) return std::unexpected("a service already listens on " + socketPath);
    // Only a socket that nobody answers on is unlinked, so a running service keeps its path.
    unlink(socketPath.c_str());
  }

  int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  if (listening < 0) return std::unexpected(systemText("cannot make a socket", errno));
  setCloseOnExec(listening);
  // Never reachable by others, not even between bind and chmod.
  mode_t previous = umask(0177);
  int bound = bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // bind's errno is saved before the calls that follow can change it.
  int bindError = errno;
  umask(previous);
  if (bound != 0 || chmod(socketPath.c_str(), 0600) != 0 || ::listen(listening, listenBacklog) != 0 ||
      lstat(socketPath.c_str(), &info) != 0) {
    int error = bound != 0 ? bindError : errno;
    // Only a file that this call bound is removed.
    if (bound == 0) unlink(socketPath.c_str());
    close(listening);
    return std::unexpected(systemText("cannot listen on " + socketPath, error));
  }
  int wake[2];
  if (pipe(wake) != 0) {
    int error = errno;
    unlink(socketPath.c_str());
    close(listening);
    return std::unexpected(systemText("cannot make a pipe", error));
  }
  setCloseOnExec(wake[0]);
  setCloseOnExec(wake[1]);
  return std::unique_ptr<ServiceListener>(new ServiceListener(socketPath, listening, wake[0], wake[1], info.st_ino));
}

ServiceListener::ServiceListener(std::string socketPath, int socket, int wakeRead, int wakeWrite, ino_t inode)
    : socketPath_(std::move(socketPath)), socket_(socket), wakeRead_(wakeRead), wakeWrite_(wakeWrite), inode_(inode) {}

ServiceListener::~ServiceListener() {
  stop();
  {
    std::unique_lock lock(mutex_);
    // Serving threads use this object's members, so it is torn down only after every one of them
    // has finished.
    idle_.wait(lock, [this] { return connections_.empty(); });
  }
  // Only our own socket file: a later service may have taken the path.
  struct stat info;
  if (lstat(socketPath_.c_str(), &info) == 0 && info.st_ino == inode_) unlink(socketPath_.c_str());
  close(socket_);
  close(wakeRead_);
  close(wakeWrite_);
}

void ServiceListener::stop() {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  stopping_ = true;
  char byte = 0;
  (void)!write(wakeWrite_, &byte, 1);
  // Shutting a connection down makes its thread's readMessage see end of file, so the thread
  // finishes.
  for (int connection : connections_) shutdown(connection, SHUT_RDWR);
}

std::expected<void, std::string> ServiceListener::resume() {
  std::expected<void, std::string> outcome;
  for (;;) {
    pollfd fds[2] = {{socket_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      outcome = std::unexpected(systemText("cannot wait for connections", errno));
      break;
    }
    // The wake pipe is checked first, so a stop takes priority over pending connections.
    if (fds[1].revents != 0) break;
    if (fds[0].revents == 0) continue;
    int connection = accept(socket_, nullptr, nullptr);
    if (connection < 0) {
      // Interrupted or aborted accepts and a lack of descriptors keep the loop going; any other
      // error ends serving.
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EMFILE || errno == ENFILE) {
        if (errno == EMFILE || errno == ENFILE) VOSTRA_LOG_WARNING("mover", "too many open files to accept");
        continue;
      }
      outcome = std::unexpected(systemText("cannot accept a connection", errno));
      break;
    }
    setCloseOnExec(connection);
    vostra::platformSocketNoSignal(connection);
    // The socket's mode keeps others out; this keeps them out even when the
    // socket file was opened up by hand.
    std::optional<uid_t> peer = vostra::platformPeerUid(connection);
    if (!peer || *peer != geteuid()) {
      VOSTRA_LOG_WARNING("mover", "refused a connection from uid %ld", peer ? static_cast<long>(*peer) : -1L);
      close(connection);
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      // The check happens under the lock, so no connection can be added after stop has shut the
      // others down.
      if (stopping_) {
        close(connection);
        break;
      }
      connections_.insert(connection);
    }
    try {
      // If no thread can be started, the connection is closed and removed from the set again.
      std::thread(&ServiceListener::serve, this, connection, *peer).detach();
    } catch (const std::system_error&) {
      VOSTRA_LOG_WARNING("mover", "no thread for a new connection");
      std::lock_guard lock(mutex_);
      close(connection);
      connections_.erase(connection);
    }
  }
  // Whatever ended the loop, resume stops the listener and waits for every serving thread before
  // it returns.
  stop();
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return connections_.empty(); });
  return outcome;
}

void ServiceListener::serve(int socket, uid_t peerUid) {
  ServiceConnection connection(socket, peerUid);
  // Without a delegate, when the delegate refuses the connection or when there is no exported
  // object, the connection is closed without reading anything.
  if (delegate_ && delegate_->shouldAcceptNewConnection(connection) && connection.exportedObject()) {
    std::string payload;
    for (;;) {
      ReadResult result = readMessage(socket, payload);
      if (result != ReadResult::message) {
        if (result == ReadResult::malformed) VOSTRA_LOG_WARNING("mover", "dropped a connection: malformed message");
        break;
      }
      std::optional<Request> request = decodeRequest(payload);
      if (!request || request->selector != moveToApplicationsSelector) {
        VOSTRA_LOG_WARNING("mover", "dropped a connection: unknown request");
        break;
      }
      // The reply is honoured while the request runs; one that never comes
      // is answered for the object, so the caller is not left waiting.
      auto state = std::make_shared<ReplyState>();
      state->socket = socket;
      connection.exportedObject()->moveToApplications(
          request->argument, [state](std::optional<std::string> installedPath, std::optional<std::string> errorText) {
            std::lock_guard replyLock(state->mutex);
            // A late callback finds socket at -1 and writes nothing, so its reply cannot land
            // after the next request's or on a reused descriptor.
            if (state->replied || state->socket < 0) return;  // a request is answered once
            state->replied = true;
            state->sent = writeMessage(state->socket, encodeReply({std::move(installedPath), std::move(errorText)}));
          });
      bool sent;
      {
        std::lock_guard replyLock(state->mutex);
        // Once moveToApplications returns without having replied, the caller gets noAnswerText and
        // any reply the object gives later is dropped.
        if (!state->replied) {
          state->replied = true;
          state->sent = writeMessage(socket, encodeReply({std::nullopt, std::string(noAnswerText)}));
        }
        state->socket = -1;
        sent = state->sent;
      }
      // A failed write means the peer is gone, so the connection ends.
      if (!sent) break;
    }
  }
  std::lock_guard lock(mutex_);
  // Closing and erasing under mutex_ keeps stop from shutting down a descriptor number that has
  // already been closed and perhaps reused.
  close(socket);
  connections_.erase(socket);
  // Only the thread that leaves the set empty wakes resume and the destructor.
  if (connections_.empty()) idle_.notify_all();
}

}  // namespace brovik
