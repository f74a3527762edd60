/*
 * Finds a bundle's identifier by reading its Contents/Info.plist whole and handing the text to
 * propertyListString, and works out which bundle folder the running executable belongs to from the
 * path of that executable.
 */
#include "mover/bundle/bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mover/bundle/property_list.h"
#include "mover/paths.h"
#include "platform/executable_path.h"

namespace brovik {

namespace {

// Info.plist files are a few kilobytes; anything far larger is not one.
constexpr size_t maximumInfoPlistSize = 4 * 1024 * 1024;

// Reads the whole file or nothing: nullopt when it cannot be opened, when a read fails, or when
// the content would pass maximumInfoPlistSize. Reads interrupted by a signal are retried.
std::optional<std::string> readSmallFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[16384];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || content.size() + static_cast<size_t>(got) > maximumInfoPlistSize) {
      close(fd);
      if (got == 0) return content;
      return std::nullopt;
    }
    content.append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace

std::optional<std::string> bundleIdentifier(const std::string& bundlePath) {
  struct stat info;
  if (stat(bundlePath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  std::optional<std::string> plist = readSmallFile(bundlePath + "/Contents/Info.plist");
  if (!plist) return std::nullopt;
  return propertyListString(*plist, "CFBundleIdentifier");
}

// Example: "/A/Host.app/Contents/XPCServices/S.xpc/Contents/MacOS/S" gives
// "/A/Host.app/Contents/XPCServices/S.xpc"; "/usr/bin/tool" gives "/usr/bin".
std::string bundlePathForExecutable(const std::string& executablePath) {
  std::string macOS = deletingLastPathComponent(executablePath);
  std::string contents = deletingLastPathComponent(macOS);
  std::string bundle = deletingLastPathComponent(contents);
  if (lastPathComponent(macOS) == "MacOS" && lastPathComponent(contents) == "Contents" &&
      pathExtension(bundle) == "xpc") {
    return bundle;
  }
  return macOS;
}

std::string mainBundlePath() {
  std::optional<std::string> executable = vostra::platformExecutablePath();
  // With no executable path known, the name added under the working directory is stripped again,
  // so the result is the working directory.
  return bundlePathForExecutable(executable ? *executable : currentDirectory() + "/BrovikMover");
}

}  // namespace brovik
