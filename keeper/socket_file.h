// The session's socket file: created complete under a temporary name and
// renamed into place, found by connecting, and removed at exit only while it
// is still the one this daemon bound.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "keeper/limits.h"

namespace vostra {

// What may stand at the socket path when a new socket is moved onto it.
enum class ReplacePolicy {
  // A new session: only a dead socket is replaced; a live one fails with
  // EADDRINUSE (another session won), anything else with ENOTSOCK.
  stale_socket,
  // The daemon re-creating its own file: any socket is replaced; anything
  // else fails with ENOTSOCK.
  any_socket,
};

// The directory of a socket path: up to its last '/', "/" for "/name", "."
// without a '/'.
std::string_view socketDirectory(std::string_view path);
// The temporary name ".vostra.<pid>.tmp" in that directory. False when it
// does not fit `capacity` bytes with its NUL.
bool temporarySocketName(std::string_view path, pid_t pid, char* out, std::size_t capacity);

// A listening, non-blocking, close-on-exec socket bound at `path`, or -1 with
// errno set. Paths too long for a socket address are bound from inside their
// directory; the working directory is the same afterwards.
int createListenSocket(std::string_view path, ReplacePolicy policy);

// A socket connected to the session at `path`, or -1 with errno set. A
// session served by another user is refused with EPERM. With a timeout, the
// socket's sends and receives (the connect too, where the system waits for
// a full backlog) give up with EAGAIN after that many milliseconds without
// progress.
int connectSession(std::string_view path, int timeout_millis = 0);

// Whether the folders of a socket path are safe to keep sessions in: other
// users must not be able to remove or swap the files in the socket's folder,
// nor rename any folder on the way to it, nor point a link on the way
// elsewhere.
enum class SocketFolder {
  safe,
  // A folder owned by another user (root excepted).
  foreign_owner,
  // A symbolic link owned by another user (root excepted): they may replace
  // it, even in a sticky folder.
  foreign_link,
  // The socket's folder writable by the group or by others, or a folder
  // above it writable by others, without the sticky bit that would keep
  // them from removing or renaming our entries.
  open_to_others,
  // A folder that a link on the way leads to and that does not exist:
  // making the missing folders does not make it, and another user may.
  missing,
  // A folder or link that could not be looked at (`error`; ELOOP: more
  // links on the way than the system follows), though the system might
  // resolve the path through it.
  unchecked,
};
struct SocketFolderCheck {
  SocketFolder verdict = SocketFolder::safe;
  // The folder or link at fault: as the path (or a link on it) names it, or
  // as resolved when only the resolved path shows it.
  std::string at_fault;
  int error = 0;
};
// Resolves the socket's folder as the system does and judges every folder
// entered and every link followed on the way, then every folder from the
// one reached up to the root; a socket folder still to be made is judged by
// the nearest folder that stands, and refused where a link leads to it. A
// look-up that fails as the system's own would (no search permission, not a
// folder, a name too long) passes: connecting or creating then reports it.
SocketFolderCheck checkSocketFolder(std::string_view path);

enum class CreationLockOutcome {
  held,
  // Another process held the lock for kCreationLockWaitMillis.
  busy,
  // The lock file belongs to another user, who could hold it for ever.
  foreign_file,
  // Something other than a plain file stands at the lock file's name.
  not_a_file,
  // errno tells why.
  failed,
};

// Serialises the creation of sessions at one socket path between processes:
// an exclusive flock on ".vostra.<name>.lock" beside the socket, held from
// the look at what stands at the path to the rename onto it. The lock file
// is removed on release; a waiter that then finds another file (or none) at
// the lock's name locks again.
class SocketCreationLock {
 public:
  SocketCreationLock() = default;
  SocketCreationLock(const SocketCreationLock&) = delete;
  SocketCreationLock& operator=(const SocketCreationLock&) = delete;
  ~SocketCreationLock() { release(); }

  // Waits at most kCreationLockWaitMillis for the lock, using no signal.
  CreationLockOutcome acquire(std::string_view path);
  void release();
  // The lock file's name in the socket's folder, once acquire has run.
  const char* fileName() const { return name_; }

 private:
  int directory_fd_ = -1;
  int fd_ = -1;
  char name_[kPathBuffer] = {};
};

// Creates the missing directories on the way to the socket file, mode 0700.
bool makeParentDirs(std::string_view path);

// Changes back into a directory saved with open("."), closes it and keeps
// errno. Does nothing for a negative descriptor.
void restoreCwd(int saved_fd);

// The identity of the file the daemon bound, to tell it from a file that
// someone else put at the path.
struct SocketIdentity {
  bool recorded = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Looks the path up (following symbolic links).
bool lookUpSocketIdentity(std::string_view path, SocketIdentity& identity);
void recordSocketIdentity(std::string_view path, SocketIdentity& identity);
bool isOwnSocketFile(std::string_view path, const SocketIdentity& identity);
// Async-signal-safe: unlinks the path when it is still the recorded file.
void removeOwnSocketFile(std::string_view path, const SocketIdentity& identity);

}  // namespace vostra
