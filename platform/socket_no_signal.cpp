/*
 * Stops writes to a socket whose peer is gone from raising SIGPIPE, using either the SO_NOSIGPIPE
 * socket option or the MSG_NOSIGNAL send flag, whichever the system defines.
 */
#include "platform/socket_no_signal.h"

#include <sys/socket.h>

namespace vostra {

void platformSocketNoSignal([[maybe_unused]] int socket) {
#if defined(SO_NOSIGPIPE)
  int on = 1;
  setsockopt(socket, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

ssize_t platformSendNoSignal(int socket, const void* data, std::size_t size) {
#if defined(MSG_NOSIGNAL)
  return send(socket, data, size, MSG_NOSIGNAL);
#else
  return send(socket, data, size, 0);
#endif
}

}  // namespace vostra
