// Application bundles: the folder "Name.app" with its "Contents/Info.plist".
#pragma once

#include <optional>
#include <string>

namespace brovik {

// The bundle identifier (CFBundleIdentifier) of the bundle at `bundlePath`;
// nullopt when no bundle opens there (not a folder, no readable XML
// Info.plist) or it names no identifier.
std::optional<std::string> bundleIdentifier(const std::string& bundlePath);

// The bundle the running program belongs to: for an executable at
// "S.xpc/Contents/MacOS/S" the folder "S.xpc", for any other the folder
// that holds the executable.
std::string mainBundlePath();

// The bundle folder that belongs to the executable at `executablePath`.
std::string bundlePathForExecutable(const std::string& executablePath);

}  // namespace brovik
