// Forks a child on a new pseudo-terminal (forkpty lives in <pty.h> on Linux
// and <util.h> on macOS).
#pragma once

#include <sys/ioctl.h>
#include <sys/types.h>

namespace vostra {

// As forkpty: returns the child's pid in the parent (with *master set), 0 in
// the child, -1 with errno on failure.
pid_t platformForkPty(int* master, const struct winsize* size);

}  // namespace vostra
