// The passwords a host asked us to remember for OSC 5522 (its `remember`
// answer): at most 32, oldest dropped first. They only tell the host, in a
// later request with the same password, that it granted access before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/allocator.h"
#include "core/base/error.h"
#include "core/base/list.h"

namespace vostra {

struct ClipboardGrant {
  std::uint8_t* password = nullptr;  // Owned, 1 to 128 bytes.
  std::size_t password_len = 0;
  bool read = false;
  bool write = false;
  std::uint8_t reserved = 0;  // A third permission nothing grants yet.

  std::string_view passwordText() const { return {reinterpret_cast<const char*>(password), password_len}; }
};

struct ClipboardGrants {
  static constexpr std::size_t kMaxGrants = 32;
  static constexpr std::size_t kMaxPassword = 128;

  List<ClipboardGrant> list;

  std::optional<std::size_t> find(std::string_view password) const;
  // Remembers `password` for reads or writes. Passwords outside 1 to 128
  // bytes are not remembered; OutOfMemory when the copy or list cannot grow.
  Status record(const Allocator& allocator, std::string_view password, bool is_write);
  // Frees every password and the list; nothing is left allocated.
  void clear(const Allocator& allocator);
};

}  // namespace vostra
