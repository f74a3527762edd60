#include "mover/brovik_mover.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "core/base/log.h"
#include "mover/bundle/bundle.h"
#include "mover/failure.h"
#include "mover/paths.h"
#include "platform/extended_attributes.h"

namespace brovik {

namespace {

constexpr const char* quarantineAttribute = "com.apple.quarantine";

// What became of an older copy found at the destination.
struct OlderCopy {
  enum Kind { none, trashed, setAside } kind = none;
  std::string path;
};

bool isInside(const std::string& path, const std::string& folder) {
  std::string prefix = folder == "/" ? folder : folder + "/";
  return path.starts_with(prefix);
}

// A hidden name beside the destination that nothing else uses.
std::string asideName(const std::string& destination, FileManager& files) {
  std::random_device seed;
  std::mt19937 random(seed());
  std::string folder = deletingLastPathComponent(destination);
  std::string name = lastPathComponent(destination);
  for (;;) {
    std::string candidate =
        appendingPathComponent(folder, "." + name + ".replaced-" + std::to_string(random() % 1000000000));
    if (!files.fileExists(candidate)) return candidate;
  }
}

// Takes the older copy away from the destination without destroying it:
// into the Trash, or, when that fails, aside under a temporary name until
// the new copy is in place.
OlderCopy takeAway(const std::string& destination, FileManager& files) {
  try {
    return {OlderCopy::trashed, files.trashItem(destination)};
  } catch (const Failure&) {
    std::string aside = asideName(destination, files);
    try {
      files.moveItem(destination, aside);
    } catch (const Failure& failure) {
      // Setting aside stands in for removing the older copy, and is told
      // as that removal.
      if (failure.code == 0) throw;
      throw removalFailure(destination, failure.code);
    }
    return {OlderCopy::setAside, aside};
  }
}

// Moves or copies the source to the destination, keeping the older copy
// there safe until the new one has arrived.
std::string install(const std::string& source, const std::string& destination, FileManager& files) {
  OlderCopy older;
  if (files.fileExists(destination)) {
    // The destination may be the source itself, reached through a linked
    // folder: it is installed already.
    if (files.isSameItem(source, destination)) return source;
    older = takeAway(destination, files);
  }
  try {
    if (files.volumeIsReadOnly(source).value_or(false)) {
      files.copyItem(source, destination);
    } else {
      files.moveItem(source, destination);
    }
  } catch (const Failure& failure) {
    if (older.kind == OlderCopy::none) throw;
    try {
      files.moveItem(older.path, destination);
    } catch (const Failure&) {
      throw Failure(failure.localizedDescription() + " The older copy is at " + older.path + ".", failure.code);
    }
    throw;
  }
  if (older.kind == OlderCopy::setAside) {
    try {
      files.removeItem(older.path);
    } catch (const Failure& failure) {
      VOSTRA_LOG_WARNING("mover", "could not remove the replaced copy: %s", failure.what());
    }
  }
  return destination;
}

}  // namespace

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

MoverSettings defaultMoverSettings(FileManager& fileManager) {
  MoverSettings settings;
  settings.mainBundlePath = mainBundlePath();
  settings.userApplicationsFolder = appendingPathComponent(homeDirectory(), "Applications");
  settings.fileManager = &fileManager;
  return settings;
}

void BrovikMover::moveToApplications(const std::string& path, MoveReply reply) {
  std::optional<std::string> installed;
  std::optional<std::string> errorText;
  try {
    installed = move(path, settings_);
  } catch (const Failure& failure) {
    errorText = failure.localizedDescription();
  } catch (const std::exception& error) {
    errorText = Failure(error.what()).localizedDescription();
  } catch (...) {
    errorText = Failure(std::nullopt).localizedDescription();
  }
  reply(std::move(installed), std::move(errorText));
}

bool BrovikMover::shouldAcceptNewConnection(ServiceConnection& connection) {
  connection.setExportedObject(this);
  return true;
}

std::string BrovikMover::move(const std::string& path, const MoverSettings& settings) {
  FileManager& files = *settings.fileManager;
  std::string given = standardizedPath(path, currentDirectory());
  // A link is installed as the bundle it leads to: moving the link itself
  // would leave a copy that does not open and the real bundle quarantined,
  // so a link that cannot be resolved fails here with nothing moved.
  std::string source = files.resolvingSymbolicLink(given);
  std::string name = lastPathComponent(source);

  std::string application = settings.mainBundlePath;
  for (int level = 0; level < 3; ++level) application = deletingLastPathComponent(application);
  Failure notThisApp(lastPathComponent(given) + " isn't this app.");
  if (path.find('\0') != std::string::npos || pathExtension(source) != "app") throw notThisApp;
  std::optional<std::string> applicationIdentifier = bundleIdentifier(application);
  if (!applicationIdentifier) throw notThisApp;
  std::optional<std::string> sourceIdentifier = bundleIdentifier(source);
  if (!sourceIdentifier || *sourceIdentifier != *applicationIdentifier) throw notThisApp;

  std::string systemFolder = standardizedPath(settings.systemApplicationsFolder, "/");
  std::string userFolder = standardizedPath(settings.userApplicationsFolder, "/");
  std::string result;
  if (isInside(source, systemFolder) || isInside(source, userFolder)) {
    result = source;
  } else {
    std::string target = files.isWritable(systemFolder) ? systemFolder : userFolder;
    files.createDirectory(target);
    result = install(source, appendingPathComponent(target, name), files);
  }

  clearQuarantine(result);
  if (std::optional<std::vector<std::string>> items = files.enumerate(result)) {
    for (const std::string& item : *items) {
      try {
        clearQuarantine(item);
      } catch (const Failure&) {
        // What is inside the bundle does not decide whether it installed.
      }
    }
  }
  return result;
}

void BrovikMover::clearQuarantine(const std::string& path) {
  std::string attribute = vostra::platformUserAttributeName(quarantineAttribute);
  int error = vostra::platformRemoveAttributeNoFollow(path.c_str(), attribute.c_str());
  if (error == 0 || error == vostra::platformMissingAttributeErrno()) return;
  throw Failure("Couldn't clear the quarantine of " + lastPathComponent(path) + ": " + std::strerror(error) + ".",
                error);
}

}  // namespace brovik
