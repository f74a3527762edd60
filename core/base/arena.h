// A scratch arena: many small allocations freed together. Blocks come from
// the allocator it was made with and are released all at once by deinit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/allocator.h"
#include "core/base/error.h"

namespace vostra {

class Arena {
 public:
  static constexpr std::size_t kBlockSize = 4096;

  explicit Arena(Allocator allocator) : allocator_(allocator) {}
  ~Arena() { deinit(); }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // nullptr when out of memory.
  void* alloc(std::size_t len, std::size_t alignment = alignof(std::max_align_t));
  // A copy of `bytes` that lives as long as the arena (empty text needs none).
  Result<std::string_view> dupe(std::string_view bytes);
  // Frees every block; the arena can be used again afterwards.
  void deinit();

  const Allocator& allocator() const { return allocator_; }

 private:
  struct Block {
    Block* previous;
    std::size_t size;  // Of the whole block, header included.
  };

  Allocator allocator_;
  Block* last_ = nullptr;
  std::size_t used_ = 0;  // Within the last block, header included.
};

}  // namespace vostra
