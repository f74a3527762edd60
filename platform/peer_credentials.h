// Who is at the other end of a connected unix-domain socket.
#pragma once

#include <sys/types.h>

#include <optional>

namespace vostra {

// The effective user id of the peer of `socket` (as it was when the peer
// connected); nullopt when the system cannot tell.
std::optional<uid_t> platformPeerUid(int socket);

// The process id of the peer of `socket` (the process that connected);
// nullopt when the system cannot tell.
std::optional<pid_t> platformPeerPid(int socket);

}  // namespace vostra
