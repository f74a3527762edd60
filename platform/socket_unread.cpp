/*
 * Asks the system how many sent bytes still sit in a socket's send queue, through SIOCOUTQ or
 * SO_NWRITE.
 */
#include "platform/socket_unread.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#if defined(__linux__)
#include <linux/sockios.h>
#endif

namespace vostra {

std::optional<std::size_t> platformSocketUnread(int socket) {
  int unread = 0;
#if defined(SIOCOUTQ)
  // A negative count is treated as a failed query rather than cast to a huge size.
  if (ioctl(socket, SIOCOUTQ, &unread) != 0 || unread < 0) return std::nullopt;
#elif defined(SO_NWRITE)
  socklen_t size = sizeof unread;
  if (getsockopt(socket, SOL_SOCKET, SO_NWRITE, &unread, &size) != 0 || unread < 0) return std::nullopt;
#else
  (void)socket;
  return std::nullopt;
#endif
  return static_cast<std::size_t>(unread);
}

}  // namespace vostra
