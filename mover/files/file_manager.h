// The file operations the mover needs, behind one interface so that tests
// can make any of them fail. Every failure is thrown as a Failure whose text
// names the item and gives the system's reason.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mover/failure.h"

namespace brovik {

class FileManager {
 public:
  virtual ~FileManager() = default;

  // Creates the folder and any missing folders above it; an existing folder
  // is fine.
  virtual void createDirectory(const std::string& path) = 0;

  // Whether anything is at `path`, a dangling symbolic link included.
  virtual bool fileExists(const std::string& path) = 0;

  // Whether both paths lead (through symbolic links) to one file.
  virtual bool isSameItem(const std::string& first, const std::string& second) = 0;

  // Where a symbolic link at `path` leads, as a canonical path; `path`
  // itself when it is no link, or a link that leads nowhere. A link that
  // leads somewhere but has no canonical path is a failure.
  virtual std::string resolvingSymbolicLink(const std::string& path) = 0;

  // Whether the process may write to `path` (access with W_OK).
  virtual bool isWritable(const std::string& path) = 0;

  // Moves the item into the user's Trash under a free name and returns
  // where it landed.
  virtual std::string trashItem(const std::string& path) = 0;

  // Removes the item and everything inside it; symbolic links are removed,
  // never followed.
  virtual void removeItem(const std::string& path) = 0;

  // Renames without replacing anything at `to`; across file systems, copies
  // and then removes the source. A failed copy leaves nothing at `to`.
  virtual void moveItem(const std::string& from, const std::string& to) = 0;

  // Copies the item with its contents, symbolic links as links, modes,
  // times and extended attributes. Fails when anything is at `to`; a failed
  // copy leaves nothing at `to`.
  virtual void copyItem(const std::string& from, const std::string& to) = 0;

  // Every item below `root` (not `root` itself), hidden ones included,
  // without descending into symbolic links; nullopt when `root` cannot be
  // listed. Unreadable folders further down are passed over.
  virtual std::optional<std::vector<std::string>> enumerate(const std::string& root) = 0;

  // Whether the volume holding `path` is read-only; nullopt when unknown.
  virtual std::optional<bool> volumeIsReadOnly(const std::string& path) = 0;
};

// "\"Host.app\" couldn't be removed: <system text for code>."
Failure removalFailure(const std::string& path, int code);

// Works on the real file system; trashed items go to `trashFolder`
// (normally "~/.Trash"), which is made on first use.
class DefaultFileManager : public FileManager {
 public:
  explicit DefaultFileManager(std::string trashFolder) : trashFolder_(std::move(trashFolder)) {}

  void createDirectory(const std::string& path) override;
  bool fileExists(const std::string& path) override;
  bool isSameItem(const std::string& first, const std::string& second) override;
  std::string resolvingSymbolicLink(const std::string& path) override;
  bool isWritable(const std::string& path) override;
  std::string trashItem(const std::string& path) override;
  void removeItem(const std::string& path) override;
  void moveItem(const std::string& from, const std::string& to) override;
  void copyItem(const std::string& from, const std::string& to) override;
  std::optional<std::vector<std::string>> enumerate(const std::string& root) override;
  std::optional<bool> volumeIsReadOnly(const std::string& path) override;

  const std::string& trashFolder() const { return trashFolder_; }

 private:
  std::string trashFolder_;
};

}  // namespace brovik
