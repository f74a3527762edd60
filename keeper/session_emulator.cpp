#include "keeper/session_emulator.h"

#include <new>

namespace vostra {

std::unique_ptr<SessionEmulator> makeSessionEmulator(std::uint16_t, std::uint16_t) {
  return std::unique_ptr<SessionEmulator>(new (std::nothrow) PassThroughEmulator());
}

}  // namespace vostra
