/*
 * Builds and inspects throwaway file trees for the mover tests: temporary roots, fake application
 * bundles, quarantine attributes, immutable flags, folder chains longer than PATH_MAX, and private
 * mounts. Removal, deep creation and moving below a deep base go one folder descriptor at a time
 * with the *at calls, so no single path string has to fit within PATH_MAX. walk, by contrast, uses
 * whole paths. snapshot and quarantinedItems both build on walk's map from relative path to a kind
 * tag. The mount helpers act on the calling process's mount namespace, so
 * enterPrivateMountNamespace has to succeed before bindReadOnly or mountTmpfs if their mounts are
 * to stay private.
 */
#include "mover_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/extended_attributes.h"

namespace brovik::testing {

namespace {

// Goes through the platform layer, so the attribute name has whatever form that layer gives user
// attributes on this system.
std::string quarantineName() { return vostra::platformUserAttributeName("com.apple.quarantine"); }

// The names in the open folder, other than "." and "..".
std::vector<std::string> namesIn(int folder) {
  std::vector<std::string> names;
  // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is used
  // and the caller's folder stays open; on any failure the list is simply empty.
  int copy = dup(folder);
  if (copy < 0) return names;
  DIR* directory = fdopendir(copy);
  if (!directory) {
    close(copy);
    return names;
  }
  while (dirent* entry = readdir(directory)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(directory);
  return names;
}

bool setImmutableAt(int folder, const std::string& name, bool immutable) {
  // O_NOFOLLOW keeps a link from being followed to its target; O_NONBLOCK keeps the open from
  // waiting on a FIFO or device.
  int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    // Only the immutable bit changes; every other flag read back is written back as it was.
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  // False when the item cannot be opened or either ioctl fails, as on a file system without these
  // flags.
  return ok;
}

// Goes one folder at a time, so trees deeper than PATH_MAX are removed too.
void removeAllAt(int parent, const std::string& name) {
  struct stat info;
  // An item that is already gone is not an error: nothing is done.
  if (fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    // An immutable folder refuses removal of its entries, and one without write or search
    // permission cannot be listed or emptied, so both are lifted first.
    setImmutableAt(parent, name, false);
    fchmodat(parent, name.c_str(), 0700, 0);
    int folder = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0) {
      // namesIn reads the whole listing before any child is removed, so deleting entries never
      // disturbs a running readdir.
      for (const std::string& child : namesIn(folder)) removeAllAt(folder, child);
      close(folder);
    }
    unlinkat(parent, name.c_str(), AT_REMOVEDIR);
  } else {
    // Only regular files have the flag cleared; a link is unlinked as it stands, never its target.
    if (S_ISREG(info.st_mode)) setImmutableAt(parent, name, false);
    unlinkat(parent, name.c_str(), 0);
  }
}

// The folder `relative` below `base` opened step by step, however long the
// whole path; -1 when a step fails.
int openBelow(const std::string& base, const std::string& relative) {
  int folder = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::stringstream parts(relative);
  std::string part;
  // A failed step leaves folder at -1, which ends the loop. Empty parts from doubled or trailing
  // slashes are skipped, and an empty relative returns base itself.
  while (folder >= 0 && std::getline(parts, part, '/')) {
    if (part.empty()) continue;
    int next = openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Each step's descriptor is closed once the next one is open, so at most two are held at a
    // time.
    close(folder);
    folder = next;
  }
  return folder;
}

void walk(const std::string& root, const std::string& relative, std::map<std::string, std::string>& out) {
  // The root itself is stored under the empty key.
  std::string path = relative.empty() ? root : root + "/" + relative;
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return;
  if (S_ISLNK(info.st_mode)) {
    char target[4096];
    ssize_t length = readlink(path.c_str(), target, sizeof target);
    out[relative] = "link:" + std::string(target, length > 0 ? static_cast<size_t>(length) : 0);
  } else if (S_ISREG(info.st_mode)) {
    out[relative] = "file:" + readFile(path);
  } else if (S_ISDIR(info.st_mode)) {
    // An unreadable folder is still recorded, only without its children.
    out[relative] = "folder";
    DIR* directory = opendir(path.c_str());
    if (!directory) return;
    std::vector<std::string> names;
    while (dirent* entry = readdir(directory)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(directory);
    for (const std::string& name : names) walk(root, relative.empty() ? name : relative + "/" + name, out);
  } else {
    out[relative] = "other";
  }
}

}  // namespace

TempTree::TempTree() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/mover-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  // Canonical, so that paths the service reports compare equal.
  char* real = realpath(pattern.c_str(), nullptr);
  root_ = real;
  std::free(real);
}

// Goes through removeAllAt, so immutable items and long chains from makeDeepFolders inside the
// tree are removed too.
TempTree::~TempTree() { removeAllAt(AT_FDCWD, root_); }

void makeFolders(const std::string& path) {
  std::string partial;
  std::stringstream parts(path);
  std::string part;
  // Every prefix is made in turn, starting from "/"; mkdir failures, such as a prefix that already
  // exists, are ignored.
  while (std::getline(parts, part, '/')) {
    if (part.empty()) continue;
    partial += "/" + part;
    mkdir(partial.c_str(), 0755);
  }
}

void writeFile(const std::string& path, const std::string& content) {
  // Replaces any earlier content; the stream is a temporary, so the file is closed at the end of
  // the statement.
  std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  // A file that cannot be opened gives an empty string.
  content << in.rdbuf();
  return content.str();
}

bool exists(const std::string& path) {
  struct stat info;
  // lstat, so a dangling link still counts as existing.
  return lstat(path.c_str(), &info) == 0;
}

void removeAll(const std::string& path) { removeAllAt(AT_FDCWD, path); }

void makeBundle(const std::string& path, const std::string& identifier, const std::string& marker) {
  makeFolders(path + "/Contents/MacOS");
  makeFolders(path + "/Contents/Resources/Nested");
  // The plist names App as the executable, matching the file written below, and carries the given
  // identifier as CFBundleIdentifier.
  writeFile(path + "/Contents/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n<dict>\n"
            "\t<key>CFBundleExecutable</key>\n\t<string>App</string>\n"
            "\t<key>CFBundleIdentifier</key>\n\t<string>" +
                identifier +
                "</string>\n"
                "</dict>\n</plist>\n");
  writeFile(path + "/Contents/MacOS/App", "#!/bin/sh\n");
  // writeFile leaves the default mode, so the executable bit is set here.
  chmod((path + "/Contents/MacOS/App").c_str(), 0755);
  writeFile(path + "/Contents/Resources/.hidden", "hidden");
  writeFile(path + "/Contents/Resources/Nested/deep.txt", "deep");
  writeFile(path + "/Contents/marker", marker);
}

void quarantine(const std::string& path) {
  // The NoFollow call marks a link itself rather than its target. An error is thrown rather than
  // returned, so a test cannot go on with an unmarked item.
  int error = vostra::platformSetAttributeNoFollow(path.c_str(), quarantineName().c_str(),
                                                   "0083;676a2b10;Safari;8E3A2F7C");
  if (error != 0) throw std::runtime_error("cannot set the quarantine attribute on " + path);
}

bool isQuarantined(const std::string& path) {
  // Any value counts; only the attribute's presence is tested.
  return vostra::platformGetAttributeNoFollow(path.c_str(), quarantineName().c_str()).has_value();
}

void quarantineBundle(const std::string& path) {
  // The empty suffix marks the bundle folder itself; Contents, Contents/MacOS, Info.plist and
  // marker stay unmarked.
  for (const char* item : {"", "/Contents/Resources/.hidden", "/Contents/Resources/Nested",
                           "/Contents/Resources/Nested/deep.txt", "/Contents/MacOS/App"}) {
    quarantine(path + item);
  }
}

std::vector<std::string> quarantinedItems(const std::string& root) {
  std::map<std::string, std::string> items;
  // Walks first, then tests each path. std::map orders its keys, so the result is sorted by
  // relative path with the root first.
  walk(root, "", items);
  std::vector<std::string> marked;
  for (const auto& [relative, kind] : items) {
    std::string path = relative.empty() ? root : root + "/" + relative;
    if (isQuarantined(path)) marked.push_back(path);
  }
  return marked;
}

std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> items;
  walk(root, "", items);
  return items;
}

bool setImmutable(const std::string& path, bool immutable) { return setImmutableAt(AT_FDCWD, path, immutable); }

std::string makeDeepFolders(const std::string& base, size_t length) {
  // Each step adds 243 bytes, the name plus a slash. For length 4096 the loop makes 17 folders,
  // since 16 give only 3888 bytes, and returns a 4131-byte path.
  const std::string name(242, 'd');
  std::string relative;
  int folder = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (folder >= 0 && relative.size() < length) {
    // A failed mkdirat is ignored, so an existing folder of that name is reused; a failed openat
    // ends the loop and leads to the throw below.
    mkdirat(folder, name.c_str(), 0755);
    int next = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(folder);
    folder = next;
    relative += name + "/";
  }
  if (folder < 0) throw std::runtime_error("cannot make deep folders below " + base);
  close(folder);
  return relative;
}

void moveBelow(const std::string& from, const std::string& base, const std::string& relative) {
  size_t slash = relative.rfind('/');
  // Splits at the last slash. For "a/b/Host.app", a/b is opened below base and Host.app is the new
  // name; with no slash, npos + 1 wraps to 0, so the whole text names the item in base itself.
  int folder = openBelow(base, slash == std::string::npos ? "" : relative.substr(0, slash));
  // from is resolved against the working directory as a plain path.
  bool moved = folder >= 0 && renameat(AT_FDCWD, from.c_str(), folder, relative.substr(slash + 1).c_str()) == 0;
  if (folder >= 0) close(folder);
  if (!moved) throw std::runtime_error("cannot move " + from + " below " + base);
}

bool enterPrivateMountNamespace() {
  // unshare copies the mounts along with their propagation, so / is made private recursively
  // afterwards; without that step, mounts made here could still reach the parent namespace.
  return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool bindReadOnly(const std::string& from, const std::string& to) {
  if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  // A bind mount ignores MS_RDONLY on the first call, so read-only takes a second remount; if that
  // fails, the bind is detached rather than left writable.
  if (mount(nullptr, to.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    umount2(to.c_str(), MNT_DETACH);
    return false;
  }
  return true;
}

bool mountTmpfs(const std::string& at) { return mount("tmpfs", at.c_str(), "tmpfs", 0, "mode=0755") == 0; }

// MNT_DETACH unmounts lazily even while the mount is in use; failures are ignored.
void unmount(const std::string& at) { umount2(at.c_str(), MNT_DETACH); }

}  // namespace brovik::testing
