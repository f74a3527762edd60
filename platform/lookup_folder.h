// A descriptor of a folder used only to look names up in it (O_PATH on
// Linux, O_SEARCH on macOS): like the system's own path lookups, it needs
// no permission to read the folder.
#pragma once

namespace vostra {

// Opens the folder `name` in the folder `at` (AT_FDCWD for the working
// directory) without following a symbolic link at `name`; -1 with errno.
int platformOpenLookupFolder(int at, const char* name);

}  // namespace vostra
