// Anonymous page mappings for terminal page memory, tagged where the system
// supports tags, and the advice calls that hand physical memory back while
// keeping the address range.
#pragma once

#include <cstddef>

namespace vostra {

// Page sizes are multiples of this, whatever the system's own page size.
inline constexpr std::size_t kPlatformPageSize = 16384;

// Maps `len` bytes readable and writable, near `hint` when possible, with
// the VM tag `tag`. nullptr on failure. Fresh mappings are zero.
void* platformMapPages(void* hint, std::size_t len, int tag);
// Unmaps; errors are ignored.
void platformUnmapPages(void* memory, std::size_t len);

// The block is no longer needed; its contents were zeroed first. Returns 0
// or the errno of the failed advice.
int platformAdviseReusable(void* memory, std::size_t len);
// Weaker fallback when the first advice fails.
int platformAdviseFree(void* memory, std::size_t len);
// The block is in use again (a no-op where the system needs no notice).
int platformAdviseReuse(void* memory, std::size_t len);
// Faults the whole block in with one call instead of one fault per page as
// it is first written; only a hint (a no-op where the system has no such
// advice).
void platformPrefault(void* memory, std::size_t len);

}  // namespace vostra
