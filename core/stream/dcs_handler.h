// Device control strings: DECRQSS (DCS $ q) and XTGETTCAP (DCS + q) are
// collected between hook and unhook and answered at unhook; every other DCS
// is dropped.
#pragma once

#include <cstdint>

#include "core/base/allocator.h"
#include "core/stream/parser.h"

namespace vostra {

struct StreamHandler;

enum class DcsState : std::uint8_t { inactive = 0, ignore = 1, xtgettcap = 2, decrqss = 3 };

enum class DecrqssSetting : std::uint8_t { none = 0, sgr = 1, decscusr = 2, decstbm = 3, decslrm = 4 };

inline constexpr std::uint64_t kDcsMaxBytesDefault = 1048576;
inline constexpr std::uint64_t kXtgettcapFirstCapacity = 128;

struct DcsHandler {
  struct Xtgettcap {
    Allocator allocator;
    std::uint8_t* bytes;
    std::uint64_t capacity;
    std::uint64_t length;
  };
  struct Decrqss {
    std::uint8_t bytes[2];
    std::uint8_t count;
  };

  DcsState state = DcsState::inactive;
  union {
    Xtgettcap xtgettcap;
    Decrqss decrqss;
  };
  std::uint64_t max_bytes = kDcsMaxBytesDefault;

  DcsHandler() : xtgettcap{} {}

  void hook(StreamHandler& handler, const DcsCommand& command);
  void put(std::uint8_t byte);
  void unhook(StreamHandler& handler);
  // Frees an open XTGETTCAP buffer and leaves the handler inactive, keeping
  // its maximum.
  void deinit();
};

}  // namespace vostra
