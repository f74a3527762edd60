// Application program commands (and SOS and PM strings, which take the same
// road): the first bytes decide whether a string is kitty graphics ("G"), a
// glyph registration ("25a1;"), a capture for the host, or ignored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base/allocator.h"
#include "core/base/list.h"
#include "core/graphics/kitty_command.h"

namespace vostra {

struct StreamHandler;

enum class ApcState : std::uint8_t { inactive = 0, ignore = 1, identify = 2, kitty_graphics = 3, glyph = 4, captured = 5 };

inline constexpr std::uint64_t kApcMaxKittyBytesDefault = 68157440;
inline constexpr std::uint64_t kApcMaxGlyphBytesDefault = 1048576;

// A byte list with the allocator it came from.
struct ApcBytes {
  Allocator allocator;
  ByteList bytes;

  // Appends within `max` bytes; OutOfMemory past it or when it cannot grow.
  Status append(const std::uint8_t* data, std::size_t n, std::uint64_t max) {
    return bytes.appendSlice(allocator, data, n, max);
  }
  void free() { bytes.deinit(allocator); }
};

struct ApcCapture {
  ApcBytes list;
  std::uint64_t max = 0;
  bool truncated = false;
  // Set by a failed growth: nothing more is appended, so a capture never
  // has bytes missing from its middle.
  bool failed = false;

  // Appends what fits under `max`; a cut or a failed growth sets truncated.
  void boundedAppend(const std::uint8_t* data, std::size_t n);
};

struct ApcHandler {
  struct Identify {
    std::uint8_t identifier_len;
    std::uint8_t identifier[4];
  };
  struct Glyph {
    ApcBytes payload;
    std::uint64_t max;
  };

  union {
    Identify identify;
    KittyCommandParser kitty;
    Glyph glyph;
    ApcCapture captured;
  };
  ApcState state = ApcState::inactive;
  std::uint64_t max_capture_bytes = 0;
  std::uint64_t max_kitty_bytes = kApcMaxKittyBytesDefault;
  std::uint64_t max_glyph_bytes = kApcMaxGlyphBytesDefault;
  bool kitty_enabled = true;
  bool glyph_enabled = true;

  ApcHandler() : identify{} {}
  ApcHandler(const ApcHandler&) = delete;
  ApcHandler& operator=(const ApcHandler&) = delete;

  void start();
  void put(const Allocator& allocator, std::uint8_t byte);
  // The run of payload bytes before the first ESC, CAN or SUB, fed as put
  // would; returns its length.
  std::size_t putSlice(StreamHandler& handler, const std::uint8_t* bytes, std::size_t length);
  // Frees the buffer of the current state; the caller sets the next state.
  void reset();
  // Clears the state record to inactive (after reset).
  void clear();

 private:
  void becomeIgnore();
  void startCapture(const Allocator& allocator, const std::uint8_t* identifier, std::size_t identifier_len,
                    const std::uint8_t* extra, std::size_t extra_len);
  void kittyFailed(Error error);
  void glyphFailed(Error error);
};

}  // namespace vostra
