// A run of bytes or code points inside one page, named by its offset from
// the start of the page memory so that pages hold no pointers.
#pragma once

#include <cstdint>

namespace vostra {

struct PageSlice {
  std::uint32_t offset = 0;
  // Bytes for strings, code points for grapheme clusters. Pages stay below
  // 2^32 bytes, so 32 bits always hold it.
  std::uint32_t len = 0;

  bool operator==(const PageSlice&) const = default;
};

}  // namespace vostra
