// Stand-in for a page-list operation that has not landed yet; the real one
// replaces it at link time.
#include "core/page/page_list.h"

namespace vostra {
__attribute__((weak)) Status PageList::resize(const ResizeOptions&) { return fail(Error::OutOfMemory); }
}  // namespace vostra
