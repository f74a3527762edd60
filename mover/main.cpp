// BrovikMover: serves requests of the containing application to install it
// into the Applications folder.

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "mover/brovik_mover.h"
#include "mover/paths.h"
#include "mover/xpc/service_listener.h"

namespace {

constexpr const char* usage =
    "usage: BrovikMover [--applications-folder DIR] [--user-applications-folder DIR] SOCKET_PATH\n";

int fail(const std::string& message) {
  std::fprintf(stderr, "BrovikMover: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace brovik;
  // Replies to callers that have gone fail with EPIPE instead.
  signal(SIGPIPE, SIG_IGN);

  DefaultFileManager fileManager(appendingPathComponent(homeDirectory(), ".Trash"));
  MoverSettings settings = defaultMoverSettings(fileManager);
  std::string socketPath;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    bool hasValue = i + 1 < argc;
    if (argument == "--applications-folder" && hasValue) {
      settings.systemApplicationsFolder = argv[++i];
    } else if (argument == "--user-applications-folder" && hasValue) {
      settings.userApplicationsFolder = argv[++i];
    } else if (!argument.starts_with("-") && socketPath.empty()) {
      socketPath = argument;
    } else {
      std::fputs(usage, stderr);
      return 2;
    }
  }
  if (socketPath.empty()) {
    std::fputs(usage, stderr);
    return 2;
  }

  static BrovikMover service(settings);
  auto listener = ServiceListener::listen(socketPath);
  if (!listener) return fail(listener.error());
  (*listener)->setDelegate(&service);
  if (auto served = (*listener)->resume(); !served) return fail(served.error());
  return 0;
}
