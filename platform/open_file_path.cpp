/*
 * Gets the path an open descriptor leads to, from F_GETPATH on macOS or the /proc/self/fd link
 * elsewhere, then copies it into the caller's buffer.
 */
#include "platform/open_file_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(__APPLE__)
#include <sys/param.h>
#endif

namespace vostra {

int platformOpenFilePath(int fd, char* buffer, std::size_t size) {
#if defined(__APPLE__)
  char path[MAXPATHLEN];
  if (fcntl(fd, F_GETPATH, path) == -1) return errno;
  const std::size_t length = std::strlen(path);
#else
  char link[64];
  std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  char path[4096];
  const ssize_t read = readlink(link, path, sizeof(path));
  if (read < 0) return errno;
  // readlink cuts silently, so a result that fills the whole 4096-byte buffer may be cut and is
  // refused.
  if (static_cast<std::size_t>(read) >= sizeof(path)) return ENAMETOOLONG;
  const auto length = static_cast<std::size_t>(read);
#endif
  if (length >= size) return ENAMETOOLONG;
  std::memcpy(buffer, path, length);
  buffer[length] = '\0';
  return 0;
}

}  // namespace vostra
