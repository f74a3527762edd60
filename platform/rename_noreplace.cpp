#include "platform/rename_noreplace.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace vostra {

int platformRenameNoReplace(const char* from, const char* to) {
#if defined(__APPLE__)
  return renamex_np(from, to, RENAME_EXCL);
#else
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // File systems without the flag: a hard link fails the same way when the
  // destination exists.
  if (link(from, to) != 0) return -1;
  unlink(from);
  return 0;
#endif
}

}  // namespace vostra
