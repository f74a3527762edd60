// Socket calls in the form both Linux and macOS offer: descriptors made
// close-on-exec (and non-blocking when asked) with fcntl, and sends that
// never raise SIGPIPE.
#pragma once

#include <sys/socket.h>
#include <cstddef>
#include <sys/types.h>

namespace murkel {

// socket(2), close-on-exec; -1 with errno on failure.
int openSocket(int domain, int type, bool nonBlocking = false);
// accept(2), close-on-exec.
int acceptSocket(int listener);
void setNonBlocking(int fd, bool on);
// send(2) that reports a closed peer as EPIPE instead of a signal.
ssize_t sendNoSignal(int fd, const void* data, std::size_t size, bool dontWait = false);

}  // namespace murkel
