#include "platform/page_memory.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#if defined(__APPLE__)
#include <mach/vm_statistics.h>
#endif

namespace vostra {

void* platformMapPages(void* hint, std::size_t len, int tag) {
#if defined(__APPLE__)
  int fd = VM_MAKE_TAG(tag);
#else
  (void)tag;  // Linux has no VM tags for anonymous mappings.
  int fd = -1;
#endif
  void* p = mmap(hint, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANON, fd, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void platformUnmapPages(void* memory, std::size_t len) {
  if (len != 0) munmap(memory, len);
}

int platformAdviseReusable(void* memory, std::size_t len) {
#if defined(__APPLE__)
  return madvise(memory, len, MADV_FREE_REUSABLE) == 0 ? 0 : errno;
#else
  // The caller zeroed the block, so lazily freed pages read back as zero
  // whether or not the kernel reclaimed them.
#if defined(MADV_FREE)
  if (madvise(memory, len, MADV_FREE) == 0) return 0;
#endif
  return madvise(memory, len, MADV_DONTNEED) == 0 ? 0 : errno;
#endif
}

int platformAdviseFree(void* memory, std::size_t len) {
#if defined(MADV_FREE)
  return madvise(memory, len, MADV_FREE) == 0 ? 0 : errno;
#else
  return madvise(memory, len, MADV_DONTNEED) == 0 ? 0 : errno;
#endif
}

int platformAdviseReuse(void* memory, std::size_t len) {
#if defined(__APPLE__)
  return madvise(memory, len, MADV_FREE_REUSE) == 0 ? 0 : errno;
#else
  (void)memory;
  (void)len;
  return 0;
#endif
}

void platformPrefault(void* memory, std::size_t len) {
#if defined(MADV_POPULATE_WRITE)
  (void)madvise(memory, len, MADV_POPULATE_WRITE);
#else
  (void)memory;
  (void)len;
#endif
}

}  // namespace vostra
