#include "platform/rename_noreplace.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostra {

int platformRenameNoReplace(const char* from, const char* to) {
#if defined(__APPLE__)
  return renamex_np(from, to, RENAME_EXCL);
#else
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // File systems without the flag: a hard link fails the same way when the
  // destination exists. Folders cannot be linked; rename never replaces a
  // folder that is not empty, so only an existing destination needs a look.
  struct stat source;
  if (lstat(from, &source) != 0) return -1;
  if (S_ISDIR(source.st_mode)) {
    struct stat existing;
    if (lstat(to, &existing) == 0) {
      errno = EEXIST;
      return -1;
    }
    return rename(from, to);
  }
  if (link(from, to) != 0) return -1;
  unlink(from);
  return 0;
#endif
}

}  // namespace vostra
