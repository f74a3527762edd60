/*
 * Returns the usable size of a malloc block through the platform's own query.
 */
#include "platform/malloc_size.h"

#if defined(__APPLE__)
#include <malloc/malloc.h>
#else
#include <malloc.h>
#endif

namespace vostra {

std::size_t platformMallocSize(void* memory) {
#if defined(__APPLE__)
  return malloc_size(memory);
#else
  return malloc_usable_size(memory);
#endif
}

}  // namespace vostra
