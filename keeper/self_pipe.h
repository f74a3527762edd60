// The self-pipe through which signal handlers wake a poll loop, and the
// process title that shows each process's role in process listings.
#pragma once

#include <cstddef>
#include <string_view>

namespace vostra {

// One pair per process; -1 when absent. Handlers write one byte to `write_fd`.
struct SignalPipe {
  int read_fd = -1;
  int write_fd = -1;
};
extern SignalPipe gSignalPipe;

// Creates gSignalPipe, both ends non-blocking and close-on-exec. On failure
// both stay -1 and false is returned.
bool makeSignalPipe();

// Async-signal-safe: one byte to the self-pipe when it exists.
void pokeSignalPipe();

// Reads the self-pipe empty, 64 bytes at a time.
void drainSignalPipe();

// Remembers the argument area as main received it, and the socket path that
// titles show.
void rememberArgumentArea(int argc, char** argv);
void rememberTitleSocketPath(std::string_view socket_path);

// Rewrites the argument area to "vostra: " + role + " " + socket path.
void setProcessTitle(std::string_view role);

}  // namespace vostra
