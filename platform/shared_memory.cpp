/*
 * Opens and reads POSIX shared-memory objects read-only. On Linux it reads with pread; on macOS it
 * maps the page-aligned span around the requested bytes, copies them out and unmaps.
 */
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace vostra {

int platformOpenSharedMemory(const char* name) {
#if defined(__APPLE__)
  return shm_open(name, O_RDONLY);
#else
  return shm_open(name, O_RDONLY | O_NONBLOCK, 0);
#endif
}

bool platformIsSharedMemoryObject(mode_t mode) {
#if defined(__APPLE__)
  // macOS reports its objects with no file type bits, so a zero type counts as well.
  return S_ISREG(mode) || (mode & S_IFMT) == 0;
#else
  return S_ISREG(mode);
#endif
}

ssize_t platformReadSharedMemory(int fd, void* buffer, std::size_t count, std::uint64_t offset) {
#if defined(__APPLE__)
  struct stat info{};
  if (fstat(fd, &info) != 0) return -1;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (offset >= size || count == 0) return 0;
  // Example: with 4096-byte pages, offset 5000 and count 100 give start 4096 and a 1004-byte
  // mapping, copied from 904 bytes in.
  count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - offset));
  const auto page = static_cast<std::uint64_t>(getpagesize());
  const std::uint64_t start = offset / page * page;
  const auto length = static_cast<std::size_t>(offset + count - start);
  void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(start));
  if (map == MAP_FAILED) return -1;
  std::memcpy(buffer, static_cast<const char*>(map) + (offset - start), count);
  munmap(map, length);
  return static_cast<ssize_t>(count);
#else
  return pread(fd, buffer, count, static_cast<off_t>(offset));
#endif
}

}  // namespace vostra
