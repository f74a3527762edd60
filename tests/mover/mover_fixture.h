// Temporary trees of fake application bundles for the mover's tests.
#pragma once

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

namespace brovik::testing {

// A fresh folder under the system's temporary folder, removed (with
// everything in it) at the end.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }

 private:
  std::string root_;
};

void makeFolders(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
bool exists(const std::string& path);
// Removes the item and everything in it, however deep; nothing when absent.
void removeAll(const std::string& path);

// A bundle with an Info.plist naming `identifier`, an executable, a hidden
// file and a nested folder; `marker` goes into Contents/marker so copies can
// be told apart.
void makeBundle(const std::string& path, const std::string& identifier, const std::string& marker = "new");

// The quarantine attribute as the mover sees it.
void quarantine(const std::string& path);
bool isQuarantined(const std::string& path);

// Quarantines the bundle, its hidden file and its nested folder and file.
void quarantineBundle(const std::string& path);

// Every item at or below `root` that still carries the quarantine attribute.
std::vector<std::string> quarantinedItems(const std::string& root);

// Every item below `root` with its kind and content (for "nothing changed").
std::map<std::string, std::string> snapshot(const std::string& root);

// Sets or clears the immutable flag; false when the file system has none.
bool setImmutable(const std::string& path, bool immutable);

// Nested folders with long names below `base`, until their path relative to
// `base` (returned, ending in '/') is at least `length` bytes: deep enough
// that a path through them passes PATH_MAX.
std::string makeDeepFolders(const std::string& base, size_t length);

// Renames `from` to `relative` below `base`, however long the whole path.
void moveBelow(const std::string& from, const std::string& base, const std::string& relative);

// Moves this thread into a mount namespace of its own, so that test mounts
// stay private and vanish with the process; false when not allowed.
bool enterPrivateMountNamespace();

// Binds `from` read-only at `to` (an existing folder); false when not allowed.
bool bindReadOnly(const std::string& from, const std::string& to);
bool mountTmpfs(const std::string& at);
void unmount(const std::string& at);

}  // namespace brovik::testing
