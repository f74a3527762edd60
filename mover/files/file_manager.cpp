/*
 * Carries out the mover's file operations with POSIX calls. Internal helpers throw SystemError
 * carrying errno, and each public DefaultFileManager method catches it and rethrows a Failure
 * whose text names the item by its last path component. A move first tries a rename that refuses
 * to replace anything. Only across volumes does it copy the tree with exclusive creation, remove a
 * partial copy on failure and then delete the original. trashItem puts an item into the trash
 * folder under the first free numbered name.
 */
#include "mover/files/file_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/base/log.h"
#include "mover/failure.h"
#include "mover/paths.h"
#include "platform/extended_attributes.h"
#include "platform/file_times.h"
#include "platform/rename_noreplace.h"
#include "platform/volume_flags.h"

namespace brovik {

namespace {

// A failure below the item named in the user's message: its errno.
struct SystemError {
  int code;
};

// Names tried in the Trash before giving up: "Host.app", "Host 2.app", ...
constexpr int maximumTrashNames = 10000;

std::string quoted(std::string_view path) {
  std::string text = "\"";
  text += lastPathComponent(path);
  text += '"';
  return text;
}

// Closes the descriptor on every way out of a scope, including a throw from check. It cannot be
// copied, so it is closed once, and a negative value is never closed.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

class Directory {
 public:
  explicit Directory(const std::string& path) : directory_(opendir(path.c_str())) {}
  ~Directory() {
    if (directory_) closedir(directory_);
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  bool isOpen() const { return directory_ != nullptr; }

  // The next name other than "." and ".."; nullopt at the end.
  std::optional<std::string> next() {
    while (dirent* entry = readdir(directory_)) {
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") return std::string(name);
    }
    return std::nullopt;
  }

 private:
  DIR* directory_;
};

// Must follow the failing call directly, before anything else can overwrite errno.
void check(bool ok) {
  if (!ok) throw SystemError{errno};
}

void copyContents(int from, int to) {
  char buffer[128 * 1024];
  for (;;) {
    ssize_t got = read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    check(got >= 0);
    if (got == 0) return;
    // write may take only part of the buffer, so the rest is written until the whole chunk is out;
    // an interrupted read or write is retried.
    for (ssize_t written = 0; written < got;) {
      ssize_t put = write(to, buffer + written, static_cast<size_t>(got - written));
      if (put < 0 && errno == EINTR) continue;
      check(put >= 0);
      written += put;
    }
  }
}

// Attributes, mode and times of a copied file or folder, applied last so
// that a read-only source folder can still be filled first.
void finishCopy(int from, int to, const struct stat& info) {
  int error = vostra::platformCopyAttributes(from, to);
  if (error != 0) throw SystemError{error};
  // The mask keeps the permission, set-id and sticky bits and drops the file-type bits of st_mode.
  check(fchmod(to, info.st_mode & 07777) == 0);
  struct timespec times[2] = {vostra::platformAccessTime(info), vostra::platformModificationTime(info)};
  check(futimens(to, times) == 0);
}

// Every item is created exclusively, so an item already at `to` fails the
// copy with EEXIST untouched; `created` is set once `to` itself is made.
void copyTree(const std::string& from, const std::string& to, bool* created = nullptr) {
  struct stat info;
  check(lstat(from.c_str(), &info) == 0);
  if (S_ISLNK(info.st_mode)) {
    // One byte more than the recorded length, since readlink writes no terminating NUL; the string
    // is then cut to the length readlink reports.
    std::string target(static_cast<size_t>(info.st_size) + 1, '\0');
    ssize_t length = readlink(from.c_str(), target.data(), target.size());
    check(length >= 0);
    target.resize(static_cast<size_t>(length));
    check(symlink(target.c_str(), to.c_str()) == 0);
    if (created) *created = true;
    struct timespec times[2] = {vostra::platformAccessTime(info), vostra::platformModificationTime(info)};
    (void)utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return;
  }
  if (S_ISREG(info.st_mode)) {
    FileDescriptor source(open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    check(source.get() >= 0);
    // Readable and writable by the owner only while it is filled; finishCopy gives it the source's
    // mode afterwards.
    FileDescriptor copy(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    check(copy.get() >= 0);
    if (created) *created = true;
    copyContents(source.get(), copy.get());
    finishCopy(source.get(), copy.get(), info);
    return;
  }
  if (!S_ISDIR(info.st_mode)) throw SystemError{ENOTSUP};  // sockets, devices, pipes
  // Owner-only and writable while its entries are copied in, whatever the mode of the source
  // folder.
  check(mkdir(to.c_str(), 0700) == 0);
  if (created) *created = true;
  {
    Directory entries(from);
    check(entries.isOpen());
    while (std::optional<std::string> name = entries.next()) {
      // Children get no created flag: once `to` exists, a failure anywhere below it removes the
      // whole tree from `to` down.
      copyTree(appendingPathComponent(from, *name), appendingPathComponent(to, *name));
    }
  }
  // A folder's attributes, mode and times are set only after all its entries, since adding entries
  // changes its times and a read-only mode would refuse them.
  FileDescriptor source(open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  check(source.get() >= 0);
  FileDescriptor copy(open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  check(copy.get() >= 0);
  finishCopy(source.get(), copy.get(), info);
}

void removeTree(const std::string& path) {
  struct stat info;
  check(lstat(path.c_str(), &info) == 0);
  if (!S_ISDIR(info.st_mode)) {
    check(unlink(path.c_str()) == 0);
    return;
  }
  // A folder copied from a read-only original may be read-only itself.
  if ((info.st_mode & S_IRWXU) != S_IRWXU) (void)chmod(path.c_str(), (info.st_mode & 07777) | S_IRWXU);
  {
    Directory entries(path);
    check(entries.isOpen());
    while (std::optional<std::string> name = entries.next()) removeTree(appendingPathComponent(path, *name));
  }
  check(rmdir(path.c_str()) == 0);
}

// Copies; on failure removes what it made, never what was there before. No
// look ahead for an item at `to`: one could arrive right after it, and the
// exclusive creation refuses it anyway.
void copyOrRollBack(const std::string& from, const std::string& to) {
  bool created = false;
  try {
    copyTree(from, to, &created);
  } catch (const SystemError&) {
    // When `to` already existed, exclusive creation fails before created is set, so the item that
    // was there is left alone.
    if (created) {
      try {
        removeTree(to);
      } catch (const SystemError& cleanup) {
        VOSTRA_LOG_WARNING("mover", "could not remove the partial copy %s: %s", to.c_str(),
                           strerror(cleanup.code));
      }
    }
    throw;
  }
}

// Lists depth first, each folder before its contents. Links to folders are not followed, and a
// folder that cannot be opened adds nothing below it.
void enumerateInto(const std::string& folder, std::vector<std::string>& items) {
  Directory entries(folder);
  if (!entries.isOpen()) return;
  while (std::optional<std::string> name = entries.next()) {
    std::string item = appendingPathComponent(folder, *name);
    items.push_back(item);
    struct stat info;
    if (lstat(item.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) enumerateInto(item, items);
  }
}

// Examples: ("Host.app", 2) gives "Host 2.app", ("Host", 3) gives "Host 3", and (".hidden", 2)
// gives ".hidden 2" because a leading dot is not an extension.
std::string numberedName(const std::string& name, int number) {
  if (number == 1) return name;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name + " " + std::to_string(number);
  return name.substr(0, dot) + " " + std::to_string(number) + name.substr(dot);
}

}  // namespace

Failure removalFailure(const std::string& path, int code) {
  return systemFailure(quoted(path) + " couldn't be removed", code);
}

// stat follows links, so a link to a folder counts as the folder, and a file in the way fails with
// EEXIST. Missing parents are made first. EEXIST from mkdir is accepted when the folder appeared
// in the meantime.
void DefaultFileManager::createDirectory(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return;
    throw systemFailure("The folder " + quoted(path) + " couldn't be created", EEXIST);
  }
  std::string parent = deletingLastPathComponent(path);
  if (!parent.empty() && parent != path) createDirectory(parent);
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
    throw systemFailure("The folder " + quoted(path) + " couldn't be created", errno);
  }
}

bool DefaultFileManager::fileExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Both paths are followed through links and compared by device and inode; false when either cannot
// be found.
bool DefaultFileManager::isSameItem(const std::string& first, const std::string& second) {
  struct stat a, b;
  return stat(first.c_str(), &a) == 0 && stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// Only a path that is itself a link is resolved, and then realpath follows every link on the way;
// any other path comes back unchanged.
std::string DefaultFileManager::resolvingSymbolicLink(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char* real = realpath(path.c_str(), nullptr);
  if (!real) {
    int code = errno;
    // A link that leads nowhere is refused later as no bundle; one that the
    // system still follows (a target path past PATH_MAX) must not be taken
    // for the bundle, or the link would be installed in its place.
    if (stat(path.c_str(), &info) != 0) return path;
    throw systemFailure(quoted(path) + " couldn't be resolved", code);
  }
  std::string resolved = real;
  std::free(real);
  return resolved;
}

bool DefaultFileManager::isWritable(const std::string& path) { return access(path.c_str(), W_OK) == 0; }

// The trash folder is made owner-only when missing, but its parent is not created. Names are tried
// from "Host.app" up to "Host 10000.app" with a rename that refuses to replace; EEXIST or
// ENOTEMPTY means the name is taken, and any other error stops at once. Returns the path the item
// landed at.
std::string DefaultFileManager::trashItem(const std::string& path) {
  std::string what = quoted(path) + " couldn't be moved to the Trash";
  if (mkdir(trashFolder_.c_str(), 0700) != 0 && errno != EEXIST) throw systemFailure(what, errno);
  std::string name = lastPathComponent(path);
  for (int number = 1; number <= maximumTrashNames; ++number) {
    std::string landed = appendingPathComponent(trashFolder_, numberedName(name, number));
    if (vostra::platformRenameNoReplace(path.c_str(), landed.c_str()) == 0) return landed;
    if (errno != EEXIST && errno != ENOTEMPTY) throw systemFailure(what, errno);
  }
  throw systemFailure(what, EEXIST);
}

void DefaultFileManager::removeItem(const std::string& path) {
  try {
    removeTree(path);
  } catch (const SystemError& error) {
    throw removalFailure(path, error.code);
  }
}

void DefaultFileManager::moveItem(const std::string& from, const std::string& to) {
  std::string what = quoted(from) + " couldn't be moved to " + quoted(deletingLastPathComponent(to));
  if (vostra::platformRenameNoReplace(from.c_str(), to.c_str()) == 0) return;
  // Only a move to another volume (EXDEV) falls back to copying. Example message: "Host.app"
  // couldn't be moved to "Applications", followed by the system text.
  if (errno != EXDEV) throw systemFailure(what, errno);
  try {
    copyOrRollBack(from, to);
  } catch (const SystemError& error) {
    throw systemFailure(what, error.code);
  }
  // The copy is whole and in place; a source that cannot be removed only
  // leaves a spare copy behind.
  try {
    removeTree(from);
  } catch (const SystemError& error) {
    VOSTRA_LOG_WARNING("mover", "moved %s to %s but could not remove the original: %s", from.c_str(),
                       to.c_str(), strerror(error.code));
  }
}

// Leaves the source in place. A failed copy removes what it made and reports the errno that
// stopped it.
void DefaultFileManager::copyItem(const std::string& from, const std::string& to) {
  try {
    copyOrRollBack(from, to);
  } catch (const SystemError& error) {
    throw systemFailure(quoted(from) + " couldn't be copied to " + quoted(deletingLastPathComponent(to)),
                        error.code);
  }
}

std::optional<std::vector<std::string>> DefaultFileManager::enumerate(const std::string& root) {
  struct stat info;
  // A link to a folder is not enumerated, and the root itself is not in the list.
  if (lstat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  // The folder is opened here only to test it, so an unreadable root gives nullopt rather than an
  // empty list.
  if (!Directory(root).isOpen()) return std::nullopt;
  std::vector<std::string> items;
  enumerateInto(root, items);
  return items;
}

std::optional<bool> DefaultFileManager::volumeIsReadOnly(const std::string& path) {
  return vostra::platformVolumeIsReadOnly(path.c_str());
}

}  // namespace brovik
