// The session a process runs inside. The daemon names its socket to the
// command in VOSTRA; a client asked to attach to that very session refuses,
// since its own output would come back to it as input for ever.
#pragma once

#include <string_view>

namespace vostra {

inline constexpr std::string_view kSessionVariable = "VOSTRA";

// In the command's process before it runs: VOSTRA=<socket path>, made
// absolute so that it names the same file from any working directory.
void exportSessionPath(std::string_view socket_path);

// Whether `socket_path` is the file VOSTRA in `envp` names (same device and
// inode, however either path is written).
bool runsInsideSession(std::string_view socket_path, char* const* envp);

}  // namespace vostra
