/*
 * Finds the user and process id at the other end of a unix socket. It uses SO_PEERCRED where that
 * option exists, otherwise getpeereid for the user and LOCAL_PEERPID for the process.
 */
#include "platform/peer_credentials.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vostra {

#if defined(SO_PEERCRED)
namespace {

// One getsockopt call fills both the user and the process id, so both public calls share this
// helper.
std::optional<struct ucred> peerCredentials(int socket) {
  struct ucred credentials {};
  socklen_t length = sizeof credentials;
  if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return credentials;
}

}  // namespace
#endif

std::optional<uid_t> platformPeerUid(int socket) {
#if defined(SO_PEERCRED)
  std::optional<struct ucred> credentials = peerCredentials(socket);
  if (!credentials) return std::nullopt;
  return credentials->uid;
#else
  uid_t uid;
  gid_t gid;
  if (getpeereid(socket, &uid, &gid) != 0) return std::nullopt;
  return uid;
#endif
}

std::optional<pid_t> platformPeerPid(int socket) {
#if defined(SO_PEERCRED)
  std::optional<struct ucred> credentials = peerCredentials(socket);
  if (!credentials) return std::nullopt;
  return credentials->pid;
#elif defined(LOCAL_PEERPID)
  pid_t pid = 0;
  socklen_t length = sizeof pid;
  if (getsockopt(socket, SOL_LOCAL, LOCAL_PEERPID, &pid, &length) != 0) return std::nullopt;
  return pid;
#else
  (void)socket;
  // Without either option the process id cannot be asked for, though the user id still can.
  return std::nullopt;
#endif
}

}  // namespace vostra
