/*
 * Opens a folder descriptor for name lookups only, choosing O_PATH, else O_SEARCH, else plain
 * read-only where neither flag exists.
 */
#include "platform/lookup_folder.h"

#include <fcntl.h>

namespace vostra {

int platformOpenLookupFolder(int at, const char* name) {
#if defined(O_PATH)
  constexpr int kLookupOnly = O_PATH;
#elif defined(O_SEARCH)
  constexpr int kLookupOnly = O_SEARCH;
#else
  constexpr int kLookupOnly = O_RDONLY;
#endif
  return openat(at, name, kLookupOnly | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace vostra
