// The access and modification times of a stat record, whose field names
// differ between systems.
#pragma once

#include <sys/stat.h>
#include <time.h>

namespace vostra {

struct timespec platformAccessTime(const struct stat& info);
struct timespec platformModificationTime(const struct stat& info);

}  // namespace vostra
