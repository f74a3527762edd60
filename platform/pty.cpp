/*
 * Forks a child on a new pseudo-terminal with forkpty, giving it the window size passed in.
 */
#include "platform/pty.h"

#if defined(__APPLE__)
#include <util.h>
#else
#include <pty.h>
#endif

namespace vostra {

pid_t platformForkPty(int* master, const struct winsize* size) {
  return forkpty(master, nullptr, nullptr, const_cast<struct winsize*>(size));
}

}  // namespace vostra
