// How much of what was sent on a socket its peer has not read yet.
#pragma once

#include <cstddef>
#include <optional>

namespace vostra {

// Bytes sent on the stream `socket` that the peer has not taken yet
// (counted with the system's own overhead: only changes are meaningful);
// nullopt when the system cannot tell.
std::optional<std::size_t> platformSocketUnread(int socket);

}  // namespace vostra
