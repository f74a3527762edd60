/*
 * Keeps one bit per column to record tab stops. Columns below kInlineColumns live in the fixed
 * inline_bits array, and the rest live in heap_bits, which init sizes from the width. get, set and
 * unset pick the array from the column. A column past the heap part reads as false and is never
 * written. init allocates and then calls reset to lay the default stops, and deinit must be given
 * the same allocator.
 */
#include "core/screen/tabstops.h"

#include <algorithm>
#include <cstring>

namespace vostra {

namespace {

// Big enough sets are allocated with a small minimum so that a width just
// past the inline part still gets a whole word.
constexpr std::size_t kMinimumHeapBytes = 8;

// Returns the bytes needed for columns kInlineColumns through cols-1, rounded up. For example, 513
// columns give (0)/8+1 = 1 byte, 520 give 7/8+1 = 1, and 521 give 8/8+1 = 2.
std::size_t heapBytesFor(std::uint64_t cols) {
  if (cols <= TabStops::kInlineColumns) return 0;
  return static_cast<std::size_t>((cols - (TabStops::kInlineColumns + 1)) / 8 + 1);
}

}  // namespace

Result<TabStops> TabStops::init(Allocator alloc, std::uint64_t cols) {
  TabStops stops;
  stops.cols = cols;
  const std::size_t needed = heapBytesFor(cols);
  if (needed > 0) {
    // The heap part is never shorter than kMinimumHeapBytes, so 513 columns still get 8 bytes.
    const std::size_t len = std::max(needed, kMinimumHeapBytes);
    stops.heap_bits = alloc.allocArray<std::uint8_t>(len);
    if (stops.heap_bits == nullptr) return fail(Error::OutOfMemory);
    stops.heap_len = len;
  }
  stops.reset();
  return stops;
}

// Zeroing heap_len makes any later get, set or unset treat every heap column as past the end.
void TabStops::deinit(Allocator alloc) {
  alloc.freeArray(heap_bits, heap_len);
  heap_bits = nullptr;
  heap_len = 0;
}

bool TabStops::get(std::uint64_t col) const {
  if (col < kInlineColumns) return (inline_bits[col / 8] >> (col % 8)) & 1;
  // kInlineColumns is a multiple of 8, so col % 8 still picks the right bit. Columns 512 to 519
  // map to heap byte 0, and column 520 maps to byte 1.
  const std::uint64_t index = col / 8 - kInlineColumns / 8;
  if (index >= heap_len) return false;
  return (heap_bits[index] >> (col % 8)) & 1;
}

void TabStops::set(std::uint64_t col) {
  if (col < kInlineColumns) {
    inline_bits[col / 8] |= static_cast<std::uint8_t>(1u << (col % 8));
    return;
  }
  const std::uint64_t index = col / 8 - kInlineColumns / 8;
  if (index < heap_len) heap_bits[index] |= static_cast<std::uint8_t>(1u << (col % 8));
}

void TabStops::unset(std::uint64_t col) {
  if (col < kInlineColumns) {
    inline_bits[col / 8] &= static_cast<std::uint8_t>(~(1u << (col % 8)));
    return;
  }
  const std::uint64_t index = col / 8 - kInlineColumns / 8;
  if (index < heap_len) heap_bits[index] &= static_cast<std::uint8_t>(~(1u << (col % 8)));
}

void TabStops::clearAll() {
  std::memset(inline_bits, 0, sizeof(inline_bits));
  if (heap_bits != nullptr) std::memset(heap_bits, 0, heap_len);
}

void TabStops::reset() {
  // With 80 columns this sets 8, 16, up to 72. With 9 columns, the test 9 < 9 fails and no stop is
  // set.
  clearAll();
  // The last column never holds a default stop, nor does column 0.
  for (std::uint64_t col = kInterval; col + 1 < cols; col += kInterval) set(col);
}

}  // namespace vostra
