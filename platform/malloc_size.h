// The usable size of a block from malloc (malloc_size on macOS,
// malloc_usable_size elsewhere).
#pragma once

#include <cstddef>

namespace vostra {
std::size_t platformMallocSize(void* memory);
}
