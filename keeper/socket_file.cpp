#include "keeper/socket_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "keeper/limits.h"
#include "platform/peer_credentials.h"
#include "platform/rename_noreplace.h"

namespace vostra {

namespace {

// Copies `text` into `out` as a C string; false when it does not fit.
bool copyCString(std::string_view text, char* out, std::size_t capacity) {
  if (text.size() + 1 > capacity) return false;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return true;
}

std::string_view lastComponent(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A unix address for a name of at most 103 bytes, passed with the record's
// full length as on macOS.
bool fillAddress(std::string_view name, struct sockaddr_un& address) {
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  if (name.size() + 1 > kSocketPathField || name.size() + 1 > sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, name.data(), name.size());
  return true;
}

socklen_t addressLength() {
  // macOS: 2 bytes of length and family plus the 104-byte path field.
  return static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + kSocketPathField);
}

int setCloexec(int fd) {
  int flags = fcntl(fd, F_GETFD);
  return flags < 0 ? -1 : fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Whether a socket at `name` has a listener (probing with a connect). The
// probe never waits: a listener whose backlog is full is alive too, and the
// creation lock is held meanwhile.
int probeLiveSocket(const char* name) {
  struct sockaddr_un address;
  if (!fillAddress(name, address)) return -1;
  int probe = socket(AF_UNIX, SOCK_STREAM, 0);
  if (probe < 0) return -1;
  int flags = fcntl(probe, F_GETFL);
  if (flags >= 0) fcntl(probe, F_SETFL, flags | O_NONBLOCK);
  int result = connect(probe, reinterpret_cast<struct sockaddr*>(&address), addressLength());
  if (result != 0 && (errno == EAGAIN || errno == EINPROGRESS)) result = 0;
  int saved = errno;
  close(probe);
  errno = saved;
  return result;
}

// Sets both send and receive timeouts of a socket.
void setSocketTimeouts(int fd, int millis) {
  struct timeval limit {};
  limit.tv_sec = millis / 1000;
  limit.tv_usec = static_cast<suseconds_t>(millis % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
}

// Moves the finished temporary socket onto the path under `policy`.
int moveIntoPlace(const char* temporary, const char* target, ReplacePolicy policy) {
  if (policy == ReplacePolicy::stale_socket) {
    if (platformRenameNoReplace(temporary, target) == 0) return 0;
    if (errno != EEXIST) return -1;
  }
  struct stat info;
  if (lstat(target, &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      errno = ENOTSOCK;
      return -1;
    }
    if (policy == ReplacePolicy::stale_socket) {
      if (probeLiveSocket(target) == 0) {
        errno = EADDRINUSE;
        return -1;
      }
      if (errno != ECONNREFUSED) return -1;
    }
  } else if (errno != ENOENT) {
    return -1;
  }
  return rename(temporary, target);
}

}  // namespace

std::string_view socketDirectory(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool temporarySocketName(std::string_view path, pid_t pid, char* out, std::size_t capacity) {
  char pidText[24];
  int pidLength = 0;
  {
    char reversed[24];
    unsigned long value = static_cast<unsigned long>(pid);
    do {
      reversed[pidLength++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    for (int i = 0; i < pidLength; ++i) pidText[i] = reversed[pidLength - 1 - i];
  }
  std::string_view pieces[] = {socketDirectory(path), "/.vostra.", std::string_view(pidText, pidLength), ".tmp"};
  std::size_t length = 0;
  for (std::string_view piece : pieces) {
    if (length + piece.size() + 1 > capacity) return false;
    std::memcpy(out + length, piece.data(), piece.size());
    length += piece.size();
  }
  out[length] = '\0';
  return true;
}

void restoreCwd(int saved_fd) {
  if (saved_fd < 0) return;
  int saved = errno;
  [[maybe_unused]] int ignored = fchdir(saved_fd);
  close(saved_fd);
  errno = saved;
}

int createListenSocket(std::string_view path, ReplacePolicy policy) {
  char temporary[kPathBuffer];
  if (!temporarySocketName(path, getpid(), temporary, sizeof(temporary))) {
    errno = ENAMETOOLONG;
    return -1;
  }
  char target[kPathBuffer];
  const char* temporaryName = temporary;
  const char* targetName = nullptr;
  int savedCwd = -1;
  if (std::strlen(temporary) >= kSocketPathField) {
    std::string_view directory = socketDirectory(path);
    std::string_view temporaryLast = lastComponent(temporary);
    char directoryName[kPathBuffer];
    if (temporaryLast.size() > kSocketPathField - 1 || !copyCString(directory, directoryName, sizeof(directoryName)) ||
        !copyCString(lastComponent(path), target, sizeof(target))) {
      errno = ENAMETOOLONG;
      return -1;
    }
    savedCwd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (savedCwd < 0) return -1;
    if (chdir(directoryName) != 0) {
      int saved = errno;
      close(savedCwd);
      errno = saved;
      return -1;
    }
    temporaryName = temporary + (temporaryLast.data() - temporary);
    targetName = target;
  } else {
    if (!copyCString(path, target, sizeof(target))) {
      errno = ENAMETOOLONG;
      return -1;
    }
    targetName = target;
  }

  unlink(temporaryName);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) {
    restoreCwd(savedCwd);
    return -1;
  }
  setCloexec(fd);

  struct sockaddr_un address;
  fillAddress(temporaryName, address);
  mode_t oldMask = umask(0177);
  int result = bind(fd, reinterpret_cast<struct sockaddr*>(&address), addressLength());
  umask(oldMask);
  if (result == 0) result = chmod(temporaryName, 0600);
  if (result == 0) result = listen(fd, 128);
  if (result == 0) {
    int flags = fcntl(fd, F_GETFL);
    result = flags < 0 ? -1 : fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
  if (result == 0) result = moveIntoPlace(temporaryName, targetName, policy);
  if (result != 0) {
    int saved = errno;
    close(fd);
    unlink(temporaryName);
    restoreCwd(savedCwd);
    errno = saved;
    return -1;
  }
  restoreCwd(savedCwd);
  return fd;
}

int connectSession(std::string_view path, int timeout_millis) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  setCloexec(fd);
  if (timeout_millis > 0) setSocketTimeouts(fd, timeout_millis);
  struct sockaddr_un address;
  int savedCwd = -1;
  int result;
  if (path.size() <= kSocketPathField - 1) {
    fillAddress(path, address);
    result = connect(fd, reinterpret_cast<struct sockaddr*>(&address), addressLength());
  } else {
    std::string_view directory = socketDirectory(path);
    std::string_view last = lastComponent(path);
    char directoryName[kPathBuffer];
    if (path.find('/') == std::string_view::npos || last.size() > kSocketPathField - 1 ||
        !copyCString(directory, directoryName, sizeof(directoryName))) {
      close(fd);
      errno = ENAMETOOLONG;
      return -1;
    }
    savedCwd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (savedCwd < 0 || chdir(directoryName) != 0) {
      int saved = errno;
      if (savedCwd >= 0) close(savedCwd);
      close(fd);
      errno = saved;
      return -1;
    }
    fillAddress(last, address);
    result = connect(fd, reinterpret_cast<struct sockaddr*>(&address), addressLength());
    restoreCwd(savedCwd);
  }
  if (result != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  // A socket planted at the path by another user must not receive our keys.
  std::optional<uid_t> peer = platformPeerUid(fd);
  if (!peer || *peer != geteuid()) {
    close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

bool makeParentDirs(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return true;
  std::string_view directory = socketDirectory(path);
  if (directory == "." || directory == "/") return true;
  char buffer[kPathBuffer];
  if (!copyCString(directory, buffer, sizeof(buffer))) return false;
  for (std::size_t i = 1; i <= directory.size(); ++i) {
    if (i < directory.size() && buffer[i] != '/') continue;
    char saved = buffer[i];
    buffer[i] = '\0';
    int result = mkdir(buffer, 0700);
    buffer[i] = saved;
    if (result != 0 && errno != EEXIST) return false;
  }
  return true;
}

namespace {

// As many symbolic links as the system follows in one lookup.
constexpr int kLinksFollowed = 40;

bool isOtherUser(uid_t owner) { return owner != geteuid() && owner != 0; }

// Whether another user can remove, rename or replace entries of a folder:
// one it belongs to (root aside), or one it may write to without the sticky
// bit. Above the socket's own folder a folder shared with a group is fine.
SocketFolder judgeFolder(const struct stat& info, bool socket_folder) {
  if (isOtherUser(info.st_uid)) return SocketFolder::foreign_owner;
  const mode_t writable = socket_folder ? (S_IWGRP | S_IWOTH) : S_IWOTH;
  if ((info.st_mode & writable) != 0 && (info.st_mode & S_ISVTX) == 0) return SocketFolder::open_to_others;
  return SocketFolder::safe;
}

// Moves `folder` to the folder above it, as written; false at "/" and ".".
bool toParentFolder(char* folder, std::size_t capacity) {
  std::string_view parent = socketDirectory(folder);
  if (parent == folder) return false;
  if (parent.data() == folder) {
    folder[parent.size()] = '\0';
    return true;
  }
  return copyCString(parent, folder, capacity);  // "."
}

// What the link at `link` points to, a relative target joined to the folder
// the link is written in; false when it cannot be read or does not fit.
bool linkTarget(const char* link, char* out, std::size_t capacity) {
  std::string_view folder = std::strchr(link, '/') == nullptr ? "" : socketDirectory(link);
  std::size_t prefix = folder.empty() || folder == "/" ? folder.size() : folder.size() + 1;
  if (prefix >= capacity) return false;
  std::memcpy(out, folder.data(), folder.size());
  if (prefix > folder.size()) out[prefix - 1] = '/';
  ssize_t length = readlink(link, out + prefix, capacity - prefix);
  if (length <= 0 || static_cast<std::size_t>(length) >= capacity - prefix) return false;
  out[prefix + static_cast<std::size_t>(length)] = '\0';
  if (out[prefix] == '/') std::memmove(out, out + prefix, static_cast<std::size_t>(length) + 1);
  return true;
}

// Judges `folder` and every folder above it as written, up to "/" (or to
// "." for a relative one); a link on the way is judged itself, then by the
// folders of what it points to. False when one is at fault: `check` names it.
bool judgeUpwards(char* folder, std::size_t capacity, bool socket_folder, int& links_left, SocketFolderCheck& check) {
  do {
    struct stat info;
    if (lstat(folder, &info) != 0) return true;
    SocketFolder verdict = SocketFolder::safe;
    if (S_ISLNK(info.st_mode)) {
      if (isOtherUser(info.st_uid)) {
        verdict = SocketFolder::foreign_link;
      } else {
        char target[PATH_MAX];
        if (links_left-- <= 0 || !linkTarget(folder, target, sizeof(target))) return true;
        if (!judgeUpwards(target, sizeof(target), socket_folder, links_left, check)) return false;
      }
    } else {
      if (!S_ISDIR(info.st_mode)) return true;
      verdict = judgeFolder(info, socket_folder);
    }
    if (verdict != SocketFolder::safe) {
      check.verdict = verdict;
      copyCString(folder, check.at_fault, sizeof(check.at_fault));
      return false;
    }
    socket_folder = false;
  } while (toParentFolder(folder, capacity));
  return true;
}

}  // namespace

SocketFolderCheck checkSocketFolder(std::string_view path) {
  SocketFolderCheck check;
  char folder[kPathBuffer];
  if (!copyCString(socketDirectory(path), folder, sizeof(folder))) return check;
  // Folders still to be made will be private; the check starts at the
  // nearest one that stands, where they would be made.
  char resolved[PATH_MAX];
  bool socket_folder = true;
  while (realpath(folder, resolved) == nullptr) {
    if (errno != ENOENT || !toParentFolder(folder, sizeof(folder))) return check;
    socket_folder = false;
  }
  // The folders that hold the path's own entries, as the user wrote them,
  // and the links among them; then the folders the socket really lies in,
  // up to the root (those above a relative path's start among them).
  int links_left = kLinksFollowed;
  if (!judgeUpwards(folder, sizeof(folder), socket_folder, links_left, check)) return check;
  links_left = kLinksFollowed;
  judgeUpwards(resolved, sizeof(resolved), socket_folder, links_left, check);
  return check;
}

// The lock file's name beside the socket "name": ".vostra.name.lock", a
// name of our own, since it is removed after use.
constexpr std::string_view kLockPrefix = ".vostra.";
constexpr std::string_view kLockSuffix = ".lock";

bool SocketCreationLock::acquire(std::string_view path) {
  release();
  char directory[kPathBuffer];
  std::string_view pieces[] = {kLockPrefix, lastComponent(path), kLockSuffix};
  std::size_t length = 0;
  for (std::string_view piece : pieces) {
    if (length + piece.size() + 1 > sizeof(name_)) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::memcpy(name_ + length, piece.data(), piece.size());
    length += piece.size();
  }
  name_[length] = '\0';
  if (!copyCString(socketDirectory(path), directory, sizeof(directory))) {
    errno = ENAMETOOLONG;
    return false;
  }
  directory_fd_ = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_fd_ < 0) return false;
  for (;;) {
    fd_ = openat(directory_fd_, name_, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) break;
    int locked;
    do {
      locked = flock(fd_, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      int saved = errno;
      close(fd_);
      fd_ = -1;
      errno = saved;
      break;
    }
    // The holder before us removed the file it locked: ours must still be
    // the one at the name, or another process may hold the lock on a new one.
    struct stat held;
    struct stat named;
    if (fstat(fd_, &held) == 0 && fstatat(directory_fd_, name_, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      return true;
    }
    close(fd_);
    fd_ = -1;
  }
  int saved = errno;
  release();
  errno = saved;
  return false;
}

void SocketCreationLock::release() {
  if (fd_ >= 0) {
    // Removed while still locked, so that nobody locks a file on its way out.
    unlinkat(directory_fd_, name_, 0);
    close(fd_);
    fd_ = -1;
  }
  if (directory_fd_ >= 0) close(directory_fd_);
  directory_fd_ = -1;
}

bool lookUpSocketIdentity(std::string_view path, SocketIdentity& identity) {
  char buffer[kPathBuffer];
  if (!copyCString(path, buffer, sizeof(buffer))) {
    errno = ENAMETOOLONG;
    return false;
  }
  struct stat info;
  if (stat(buffer, &info) != 0) return false;
  identity.recorded = true;
  identity.device = static_cast<std::uint64_t>(info.st_dev);
  identity.inode = static_cast<std::uint64_t>(info.st_ino);
  return true;
}

void recordSocketIdentity(std::string_view path, SocketIdentity& identity) {
  SocketIdentity found;
  if (lookUpSocketIdentity(path, found)) identity = found;
}

bool isOwnSocketFile(std::string_view path, const SocketIdentity& identity) {
  SocketIdentity found;
  return identity.recorded && lookUpSocketIdentity(path, found) && found.device == identity.device &&
         found.inode == identity.inode;
}

void removeOwnSocketFile(std::string_view path, const SocketIdentity& identity) {
  char buffer[kPathBuffer];
  if (!identity.recorded || !copyCString(path, buffer, sizeof(buffer))) return;
  struct stat info;
  if (stat(buffer, &info) != 0) return;
  if (static_cast<std::uint64_t>(info.st_dev) != identity.device ||
      static_cast<std::uint64_t>(info.st_ino) != identity.inode)
    return;
  unlink(buffer);
}

}  // namespace vostra
