/*
 * Reads, writes, removes and copies extended attributes, keeping the platform split to a few small
 * helpers. On macOS the calls take option flags such as XATTR_NOFOLLOW, while on Linux the
 * l-prefixed calls skip a final link and user names gain a "user." prefix. The shared get and copy
 * routines ask for a size first, then read into a buffer of that size, and ask again when the
 * value or list grew in between.
 */
#include "platform/extended_attributes.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <vector>

namespace vostra {

#if defined(__APPLE__)

std::string platformUserAttributeName(std::string_view name) { return std::string(name); }

int platformMissingAttributeErrno() { return ENOATTR; }

int platformRemoveAttributeNoFollow(const char* path, const char* name) {
  return removexattr(path, name, XATTR_NOFOLLOW) == 0 ? 0 : errno;
}

int platformSetAttributeNoFollow(const char* path, const char* name, std::string_view value) {
  return setxattr(path, name, value.data(), value.size(), 0, XATTR_NOFOLLOW) == 0 ? 0 : errno;
}

static ssize_t getNoFollow(const char* path, const char* name, void* buffer, size_t size) {
  return getxattr(path, name, buffer, size, 0, XATTR_NOFOLLOW);
}

static ssize_t listOpen(int fd, char* buffer, size_t size) { return flistxattr(fd, buffer, size, 0); }
static ssize_t getOpen(int fd, const char* name, void* buffer, size_t size) {
  return fgetxattr(fd, name, buffer, size, 0, 0);
}
static int setOpen(int fd, const char* name, const void* value, size_t size) {
  return fsetxattr(fd, name, value, size, 0, 0);
}

#else

std::string platformUserAttributeName(std::string_view name) {
  std::string full = "user.";
  full += name;
  return full;
}

int platformMissingAttributeErrno() { return ENODATA; }

int platformRemoveAttributeNoFollow(const char* path, const char* name) {
  if (lremovexattr(path, name) == 0) return 0;
  const int error = errno;
  // Linux allows user attributes on files and folders only: a symbolic link
  // is refused, so it cannot carry the attribute either.
  struct stat info;
  // Example: removing "user.x" from a link fails with EPERM; such a link cannot carry the
  // attribute, so the result is reported as missing.
  if (error == EPERM && std::string_view(name).starts_with("user.") && lstat(path, &info) == 0 &&
      S_ISLNK(info.st_mode)) {
    return ENODATA;
  }
  return error;
}

int platformSetAttributeNoFollow(const char* path, const char* name, std::string_view value) {
  return lsetxattr(path, name, value.data(), value.size(), 0) == 0 ? 0 : errno;
}

static ssize_t getNoFollow(const char* path, const char* name, void* buffer, size_t size) {
  return lgetxattr(path, name, buffer, size);
}

static ssize_t listOpen(int fd, char* buffer, size_t size) { return flistxattr(fd, buffer, size); }
static ssize_t getOpen(int fd, const char* name, void* buffer, size_t size) {
  return fgetxattr(fd, name, buffer, size);
}
static int setOpen(int fd, const char* name, const void* value, size_t size) {
  return fsetxattr(fd, name, value, size, 0);
}

#endif

std::optional<std::string> platformGetAttributeNoFollow(const char* path, const char* name, int* error) {
  for (;;) {
    // A null buffer with size 0 asks only for the value's current length.
    ssize_t size = getNoFollow(path, name, nullptr, 0);
    if (size < 0) break;
    std::string value(static_cast<size_t>(size), '\0');
    ssize_t got = getNoFollow(path, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<size_t>(got));
      return value;
    }
    if (errno != ERANGE) break;  // grew in between: ask again
  }
  if (error) *error = errno;
  return std::nullopt;
}

int platformCopyAttributes(int from, int to) {
  std::vector<char> names;
  for (;;) {
    ssize_t size = listOpen(from, nullptr, 0);
    // A source without attribute support has nothing to copy, so that counts as success.
    if (size < 0) return errno == ENOTSUP ? 0 : errno;
    names.resize(static_cast<size_t>(size));
    // An empty list needs no second call; names holds zero-terminated names back to back.
    ssize_t got = size == 0 ? 0 : listOpen(from, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != ERANGE) return errno;
  }
  std::vector<char> value;
  for (size_t at = 0; at < names.size();) {
    const char* name = names.data() + at;
    size_t length = 0;
    while (at + length < names.size() && names[at + length] != '\0') ++length;
    at += length + 1;
    ssize_t size = getOpen(from, name, nullptr, 0);
    // An attribute removed since the list was read, or one that cannot be read, is skipped rather
    // than ending the copy.
    if (size < 0) continue;
    value.resize(static_cast<size_t>(size));
    ssize_t got = size == 0 ? 0 : getOpen(from, name, value.data(), value.size());
    if (got < 0) continue;
    // Attributes of other namespaces (security labels and the like) may be
    // refused by the destination; the copy is still a faithful one.
    (void)setOpen(to, name, value.data(), static_cast<size_t>(got));
  }
  return 0;
}

}  // namespace vostra
