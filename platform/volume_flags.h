// Flags of the volume (mounted file system) that holds a path.
#pragma once

#include <optional>

namespace vostra {

// Whether the volume holding `path` is mounted read-only; nullopt when the
// volume cannot be asked.
std::optional<bool> platformVolumeIsReadOnly(const char* path);

}  // namespace vostra
