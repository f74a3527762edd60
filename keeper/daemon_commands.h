// The one-shot commands the daemon answers on a connection of their own.
#pragma once

#include <span>
#include <string_view>

namespace vostra {

struct Session;
struct Client;

using DaemonCommand = void (*)(Session& session, Client& client, std::span<const std::string_view> args);

struct DaemonCommandEntry {
  std::string_view name;
  DaemonCommand run;
};

// Runs the command named `name`, or replies "unknown command '<name>'".
// Every path queues exactly one reply.
void dispatchDaemonCommand(Session& session, Client& client, std::string_view name,
                           std::span<const std::string_view> args);

}  // namespace vostra
