// Tab stops: one bit per column, the first 512 columns inline so that common
// widths need no heap memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base/allocator.h"
#include "core/base/error.h"

namespace vostra {

struct TabStops {
  static constexpr std::size_t kInlineColumns = 512;
  static constexpr std::size_t kInterval = 8;

  std::uint64_t cols = 0;
  std::uint8_t* heap_bits = nullptr;  // columns 512 and up
  std::size_t heap_len = 0;
  std::uint8_t inline_bits[kInlineColumns / 8] = {};

  // Builds the set for `cols` columns with the default stops.
  static Result<TabStops> init(Allocator alloc, std::uint64_t cols);
  void deinit(Allocator alloc);

  bool get(std::uint64_t col) const;
  void set(std::uint64_t col);
  void unset(std::uint64_t col);
  // Clears every stop (TBC 3, CTC 5).
  void clearAll();
  // Clears every stop, then sets one every 8 columns (DECST8C, full reset).
  void reset();
};

}  // namespace vostra
