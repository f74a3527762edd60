// The kitty keyboard protocol's flag stack: a ring of eight entries that
// never fails, so a program that pushes more than it pops overwrites the
// oldest entry.
#pragma once

#include <cstdint>

namespace vostra {

struct KittyKeyboardFlags {
  static constexpr std::uint8_t kMask = 0x1F;  // the protocol's five flags
  std::uint8_t entries[8] = {};
  std::uint8_t index = 0;

  std::uint8_t current() const { return entries[index]; }

  void push(std::uint8_t flags) {
    index = (index + 1) & 7;
    entries[index] = flags & kMask;
  }

  void pop(std::uint64_t n) {
    if (n == 0) return;
    if (n >= 8) {
      *this = KittyKeyboardFlags{};
      return;
    }
    for (std::uint64_t i = 0; i < n; ++i) {
      entries[index] = 0;
      index = (index - 1) & 7;
    }
  }

  // mode 1 replaces the current flags, 2 sets the given bits, 3 clears them.
  void set(std::uint8_t flags, std::uint8_t mode) {
    flags &= kMask;
    switch (mode) {
      case 1:
        entries[index] = flags;
        break;
      case 2:
        entries[index] |= flags;
        break;
      case 3:
        entries[index] &= static_cast<std::uint8_t>(~flags);
        break;
      default:
        break;
    }
  }
};

}  // namespace vostra
