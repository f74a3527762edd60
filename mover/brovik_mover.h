// The mover service: installs a copy of the containing application into the
// Applications folder and clears its quarantine.
#pragma once

#include <string>

#include "mover/brovik_mover_protocol.h"
#include "mover/files/file_manager.h"
#include "mover/xpc/service_listener.h"

namespace brovik {

// Where the service looks; the defaults are those of a real installation.
struct MoverSettings {
  // The service's own bundle, three levels below the containing application.
  std::string mainBundlePath;
  // The shared Applications folder, tried first when writable.
  std::string systemApplicationsFolder = "/Applications";
  // The user's Applications folder (normally "~/Applications").
  std::string userApplicationsFolder;
  FileManager* fileManager = nullptr;
};

// The user's home directory: HOME, else the password database's entry.
std::string homeDirectory();

// Settings of a real installation for the running program: its own bundle,
// "/Applications" and "~/Applications".
MoverSettings defaultMoverSettings(FileManager& fileManager);

class BrovikMover final : public BrovikMoverProtocol, public ServiceListenerDelegate {
 public:
  explicit BrovikMover(MoverSettings settings) : settings_(std::move(settings)) {}

  // A relative path counts from the process's working directory.
  void moveToApplications(const std::string& path, MoveReply reply) override;

  // Every connection the listener lets through is served.
  bool shouldAcceptNewConnection(ServiceConnection& connection) override;

  // Installs the bundle at `path` and returns the installed bundle's path;
  // throws Failure.
  static std::string move(const std::string& path, const MoverSettings& settings);

  // Removes the quarantine attribute from the item itself (a symbolic link,
  // not its target); throws Failure unless it is gone or was never there.
  static void clearQuarantine(const std::string& path);

 private:
  MoverSettings settings_;
};

}  // namespace brovik
