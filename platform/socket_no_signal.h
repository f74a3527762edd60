// Writing to a socket whose peer may have gone without raising SIGPIPE.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace vostra {

// Marks `socket` so that writes to a closed peer fail with EPIPE (a no-op
// where sends carry the flag instead).
void platformSocketNoSignal(int socket);

// send() that fails with EPIPE instead of raising SIGPIPE.
ssize_t platformSendNoSignal(int socket, const void* data, std::size_t size);

}  // namespace vostra
