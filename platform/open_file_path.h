// The absolute path of an open file, for checking where a descriptor really
// leads after symbolic links were followed.
#pragma once

#include <cstddef>

namespace vostra {

// Writes the path with a terminating zero into `buffer`; returns 0, or an
// errno value (ENAMETOOLONG when it does not fit).
int platformOpenFilePath(int fd, char* buffer, std::size_t size);

}  // namespace vostra
