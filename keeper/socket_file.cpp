#include "keeper/socket_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "keeper/limits.h"
#include "platform/lookup_folder.h"
#include "platform/open_file_path.h"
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

// Look-ups that fail here fail the same way when the system resolves the
// path, so nothing can be connected to or made there.
bool systemFailsToo(int error) { return error == EACCES || error == ENOTDIR || error == ENAMETOOLONG; }

// Whether only "." names and slashes are left from `from` on.
bool onlyDotsLeft(std::string_view rest, std::size_t from) {
  for (std::size_t i = from; i < rest.size(); ++i) {
    if (rest[i] == '/') continue;
    if (rest[i] != '.' || (i + 1 < rest.size() && rest[i + 1] != '/')) return false;
  }
  return true;
}

// The folder `levels` above the one `fd` holds, named as it really is, or
// by the name it was reached by when the system cannot tell.
std::string resolvedName(int fd, const std::string& name, int levels) {
  char real[PATH_MAX];
  if (platformOpenFilePath(fd, real, sizeof(real)) == 0) return real;
  std::string up = name.empty() ? "." : name;
  for (int i = 0; i < levels; ++i) up += up.back() == '/' ? ".." : "/..";
  return up;
}

SocketFolderCheck verdictAt(SocketFolder verdict, std::string at_fault, int error = 0) {
  SocketFolderCheck check;
  check.verdict = verdict;
  check.at_fault = std::move(at_fault);
  check.error = error;
  return check;
}

// Closes the descriptor it holds on every way out.
struct FolderDescriptor {
  int fd = -1;
  ~FolderDescriptor() { reset(-1); }
  void reset(int other) {
    if (fd >= 0) close(fd);
    fd = other;
  }
};

}  // namespace

SocketFolderCheck checkSocketFolder(std::string_view path) {
  // The folder is resolved here the way the system resolves it, a name at a
  // time, so that every folder entered and every link followed is judged
  // once, however long the path grows through its links.
  std::string rest(socketDirectory(path));
  const bool absolute = rest.starts_with('/');
  std::string name = absolute ? "/" : "";  // the current folder as the path and its links name it
  FolderDescriptor folder;
  folder.reset(platformOpenLookupFolder(AT_FDCWD, absolute ? "/" : "."));
  if (folder.fd < 0) return verdictAt(SocketFolder::unchecked, absolute ? "/" : ".", errno);
  int links_left = kLinksFollowed;
  // Folders on the way that do not stand yet: they will be made private,
  // so the nearest folder that stands is judged in their place.
  int missing = 0;
  // rest[0, from_links) is the text of links being followed.
  std::size_t from_links = 0;
  std::size_t next = 0;
  while (next < rest.size()) {
    const std::size_t start = next;
    std::size_t end = std::min(rest.find('/', next), rest.size());
    const std::string entry_name = rest.substr(next, end - next);
    next = end + 1;
    if (entry_name.empty() || entry_name == ".") continue;
    if (missing > 0) {
      missing += entry_name == ".." ? -1 : 1;
      continue;
    }
    // `name` names the entry while it is looked at: built in place, as
    // copying it for every name would cost the square of a long path.
    const std::size_t folder_name_size = name.size();
    if (!name.empty() && name.back() != '/') name += '/';
    name += entry_name;
    struct stat info;
    if (fstatat(folder.fd, entry_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) {
        // Making the folders follows no link to a missing folder, so one
        // there stays missing, free for others to make before we use it.
        if (start < from_links) return verdictAt(SocketFolder::missing, std::move(name));
        missing = 1;
        name.resize(folder_name_size);
        continue;
      }
      if (systemFailsToo(errno)) return {};
      return verdictAt(SocketFolder::unchecked, std::move(name), errno);
    }
    if (S_ISLNK(info.st_mode)) {
      if (isOtherUser(info.st_uid)) return verdictAt(SocketFolder::foreign_link, std::move(name));
      if (links_left-- == 0) return verdictAt(SocketFolder::unchecked, std::move(name), ELOOP);
      char target[PATH_MAX];
      ssize_t length = readlinkat(folder.fd, entry_name.c_str(), target, sizeof(target));
      if (length < 0 || static_cast<std::size_t>(length) == sizeof(target)) {
        return verdictAt(SocketFolder::unchecked, std::move(name), length < 0 ? errno : ENAMETOOLONG);
      }
      if (length == 0) return {};  // an empty link leads nowhere
      // The target is looked up from the link's folder, or from the root.
      from_links = static_cast<std::size_t>(length) + 1 + (from_links > next ? from_links - next : 0);
      rest = std::string(target, static_cast<std::size_t>(length)) + "/" +
             (next < rest.size() ? rest.substr(next) : std::string());
      next = 0;
      name.resize(folder_name_size);
      if (target[0] == '/') {
        folder.reset(platformOpenLookupFolder(AT_FDCWD, "/"));
        if (folder.fd < 0) return verdictAt(SocketFolder::unchecked, "/", errno);
        name = "/";
      }
      continue;
    }
    if (!S_ISDIR(info.st_mode)) return {};  // not a folder: the system fails there too
    const SocketFolder verdict = judgeFolder(info, onlyDotsLeft(rest, next));
    if (verdict != SocketFolder::safe) return verdictAt(verdict, std::move(name));
    folder.reset(platformOpenLookupFolder(folder.fd, entry_name.c_str()));
    if (folder.fd < 0) return verdictAt(SocketFolder::unchecked, std::move(name), errno);
  }
  // The folders the socket really lies in, up to the root: those above
  // where a relative path starts among them.
  bool socket_folder = missing == 0;
  for (int level = 0;; ++level) {
    struct stat info;
    if (fstat(folder.fd, &info) != 0) {
      return verdictAt(SocketFolder::unchecked, resolvedName(folder.fd, name, level), errno);
    }
    const SocketFolder verdict = judgeFolder(info, socket_folder);
    if (verdict != SocketFolder::safe) return verdictAt(verdict, resolvedName(folder.fd, name, level));
    FolderDescriptor parent;
    parent.reset(platformOpenLookupFolder(folder.fd, ".."));
    struct stat above;
    if (parent.fd < 0 || fstat(parent.fd, &above) != 0) {
      return verdictAt(SocketFolder::unchecked, resolvedName(folder.fd, name, level), errno);
    }
    if (above.st_dev == info.st_dev && above.st_ino == info.st_ino) return {};  // the root
    std::swap(folder.fd, parent.fd);
    socket_folder = false;
  }
}

// The lock file's name beside the socket "name": ".vostra.name.lock", a
// name of our own, since it is removed after use.
constexpr std::string_view kLockPrefix = ".vostra.";
constexpr std::string_view kLockSuffix = ".lock";

namespace {

// A lock file of ours, as we make it: another user's file, or anything but
// a plain file, might be held or planted by someone else.
CreationLockOutcome judgeLockFile(const struct stat& info) {
  if (info.st_uid != geteuid()) return CreationLockOutcome::foreign_file;
  if (!S_ISREG(info.st_mode)) return CreationLockOutcome::not_a_file;
  return CreationLockOutcome::held;
}

long long monotonicMillis() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// flock(LOCK_EX) given up at `deadline`, tried again at short intervals: a
// timer signal to break a blocking wait could be blocked or ignored by
// whoever started us. False with errno, EWOULDBLOCK when the time ran out.
bool lockUntil(int fd, long long deadline) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    const long long left = deadline - monotonicMillis();
    if (left <= 0) {
      errno = EWOULDBLOCK;
      return false;
    }
    struct timespec pause {};
    pause.tv_nsec = static_cast<long>(std::min<long long>(left, kCreationLockRetryMillis)) * 1'000'000;
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

CreationLockOutcome SocketCreationLock::acquire(std::string_view path) {
  release();
  char directory[kPathBuffer];
  std::string_view pieces[] = {kLockPrefix, lastComponent(path), kLockSuffix};
  std::size_t length = 0;
  for (std::string_view piece : pieces) {
    if (length + piece.size() + 1 > sizeof(name_)) {
      errno = ENAMETOOLONG;
      return CreationLockOutcome::failed;
    }
    std::memcpy(name_ + length, piece.data(), piece.size());
    length += piece.size();
  }
  name_[length] = '\0';
  if (!copyCString(socketDirectory(path), directory, sizeof(directory))) {
    errno = ENAMETOOLONG;
    return CreationLockOutcome::failed;
  }
  directory_fd_ = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_fd_ < 0) return CreationLockOutcome::failed;
  const long long deadline = monotonicMillis() + kCreationLockWaitMillis;
  CreationLockOutcome outcome = CreationLockOutcome::failed;
  for (;;) {
    struct stat named;
    if (fstatat(directory_fd_, name_, &named, AT_SYMLINK_NOFOLLOW) == 0) {
      outcome = judgeLockFile(named);
      if (outcome != CreationLockOutcome::held) break;
    } else if (errno != ENOENT) {
      outcome = CreationLockOutcome::failed;
      break;
    }
    // Without blocking, so that a FIFO or a device put at the name in the
    // meantime cannot hold the open up.
    fd_ = openat(directory_fd_, name_, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    struct stat held;
    if (fd_ < 0 || fstat(fd_, &held) != 0) {
      outcome = CreationLockOutcome::failed;
      break;
    }
    outcome = judgeLockFile(held);
    if (outcome != CreationLockOutcome::held) break;
    if (!lockUntil(fd_, deadline)) {
      outcome = errno == EWOULDBLOCK ? CreationLockOutcome::busy : CreationLockOutcome::failed;
      break;
    }
    // The holder before us removed the file it locked: ours must still be
    // the one at the name, or another process may hold the lock on a new one.
    if (fstatat(directory_fd_, name_, &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      return CreationLockOutcome::held;
    }
    close(fd_);
    fd_ = -1;
  }
  int saved = errno;
  // Not ours to remove: only a file we locked is removed on release.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  release();
  errno = saved;
  return outcome;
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
