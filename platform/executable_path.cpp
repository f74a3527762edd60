/*
 * Finds the running executable's path through dyld on macOS and by reading the /proc/self/exe link
 * elsewhere.
 */
#include "platform/executable_path.h"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#include <cstdint>
#else
#include <unistd.h>
#endif

#include <vector>

namespace vostra {

std::optional<std::string> platformExecutablePath() {
#if defined(__APPLE__)
  uint32_t size = 0;
  // This first call only reports the size needed.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::nullopt;
  return std::string(buffer.data());
#else
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::nullopt;
    // readlink adds no terminator and cuts silently, so a result that fills the buffer may be cut;
    // the buffer then doubles and the read repeats.
    if (static_cast<size_t>(length) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(length));
    buffer.resize(buffer.size() * 2);
  }
#endif
}

}  // namespace vostra
