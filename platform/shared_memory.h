// Reading a POSIX shared-memory object. On Linux the objects are files under
// /dev/shm: anyone may put a FIFO or a device there under an object's name,
// and an object's owner may shrink it at any time, so a mapping of it can
// fault past its new end; it is read instead. macOS keeps its objects in a
// namespace of its own that holds nothing else, reports them with no file
// type, cannot read them (only map them) and fixes their size once set.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace vostra {

// Opens `name` read-only without waiting for a writer; the descriptor, or
// -1 with errno.
int platformOpenSharedMemory(const char* name);

// Whether an fstat `mode` of such a descriptor names a memory object.
bool platformIsSharedMemoryObject(mode_t mode);

// Copies up to `count` bytes from `offset` of the object into `buffer`: the
// number copied (0 at the object's end), or -1 with errno.
ssize_t platformReadSharedMemory(int fd, void* buffer, std::size_t count, std::uint64_t offset);

}  // namespace vostra
