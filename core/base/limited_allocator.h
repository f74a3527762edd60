// An allocator that refuses any single request above a byte limit, so that
// sizes read from untrusted data cannot ask the parent for more.
#pragma once

#include <cstdint>

#include "core/base/allocator.h"

namespace vostra {

struct LimitedAllocator {
  Allocator parent;
  std::uint64_t limit = 0;  // per request, not a running total
  // Set by the first request refused for its size; the parent's own
  // failures leave it clear, so callers can tell the two apart.
  bool exceeded = false;

  Allocator allocator();
};

}  // namespace vostra
