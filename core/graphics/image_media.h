// Reading a shared-memory object that was opened and measured.
#pragma once

#include "core/graphics/image_loading.h"

namespace vostra {

// Appends the bytes of `range` of the object open on `fd` (called `name` in
// the log) to the load. An object that shrank since it was measured ends
// the read short, which fails with InvalidData.
LoadStatus appendSharedMemoryRange(LoadingImage& loading, int fd, ByteRange range, const char* name);

}  // namespace vostra
