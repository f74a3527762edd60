/*
 * Maps a command name to its handler by a linear search of a fixed table. Names must match
 * exactly, and entries with no handler are passed over.
 */
#include "keeper/daemon_commands.h"

#include "keeper/capture_pane.h"
#include "keeper/send_keys.h"
#include "keeper/session_daemon.h"

namespace vostra {

namespace {

constexpr DaemonCommandEntry kDaemonCommands[] = {
    {"send-keys", sendKeysCommand},
    {"capture-pane", capturePaneCommand},
};

}  // namespace

void dispatchDaemonCommand(Session& session, Client& client, std::string_view name,
                           std::span<const std::string_view> args) {
  // The first matching entry wins.
  for (const DaemonCommandEntry& entry : kDaemonCommands) {
    if (entry.run != nullptr && entry.name == name) {
      entry.run(session, client, args);
      return;
    }
  }
  queueReply(session, client, makeReply(CommandStatus::error, {"unknown command '", name, "'"}));
}

}  // namespace vostra
