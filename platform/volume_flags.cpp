/*
 * Checks the read-only flag that statvfs reports for the volume holding a path.
 */
#include "platform/volume_flags.h"

#include <sys/statvfs.h>

namespace vostra {

std::optional<bool> platformVolumeIsReadOnly(const char* path) {
  struct statvfs info;
  if (statvfs(path, &info) != 0) return std::nullopt;
  return (info.f_flag & ST_RDONLY) != 0;
}

}  // namespace vostra
