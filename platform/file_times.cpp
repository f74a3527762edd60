/*
 * Takes the access and modification times out of a stat record, from st_atimespec and st_mtimespec
 * on macOS and from st_atim and st_mtim elsewhere.
 */
#include "platform/file_times.h"

namespace vostra {

#if defined(__APPLE__)
struct timespec platformAccessTime(const struct stat& info) { return info.st_atimespec; }
struct timespec platformModificationTime(const struct stat& info) { return info.st_mtimespec; }
#else
struct timespec platformAccessTime(const struct stat& info) { return info.st_atim; }
struct timespec platformModificationTime(const struct stat& info) { return info.st_mtim; }
#endif

}  // namespace vostra
