// The frames spoken between clients and the session daemon: a type byte, a
// little-endian 32-bit payload length and the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/base/allocator.h"
#include "keeper/limits.h"

namespace vostra {

enum class FrameType : std::uint8_t {
  data = 1,
  window_size = 2,
  attach = 3,
  detach = 4,
  command = 5,
  reply = 6,
};

enum class ReplayMode : std::uint32_t { none = 0, screen = 1, scrollback = 2 };

enum class CommandStatus : std::uint8_t { ok = 0, error = 1 };

// The terminal window-size record as it travels in a window_size frame.
struct WindowSize {
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;

  bool known() const { return rows != 0 && cols != 0; }
  bool operator==(const WindowSize&) const = default;
};

inline constexpr std::size_t kWindowSizeBytes = 8;

void writeFrameHeader(std::uint8_t header[kFrameHeaderBytes], std::uint8_t type, std::uint32_t length);
std::uint32_t readFrameLength(const std::uint8_t* header);

void encodeWindowSize(const WindowSize& size, std::uint8_t out[kWindowSizeBytes]);
// The first 8 bytes of a payload of at least 8; false for a shorter one.
bool decodeWindowSize(std::span<const std::uint8_t> payload, WindowSize& size);

// The size a session may take: columns and rows beyond the maxima are cut to
// them, and the pixel size with them in proportion.
WindowSize clampWindowSize(WindowSize size);

// The replay mode an attach payload asks for: scrollback when empty, else its
// first byte (values other than 0 and 2 replay like screen).
ReplayMode replayModeFromPayload(std::span<const std::uint8_t> payload);

// One complete frame at the front of a buffer.
struct FrameView {
  std::uint8_t type = 0;
  std::span<const std::uint8_t> payload;
  std::size_t total = 0;  // header and payload
};

enum class FrameScan { need_more, frame, oversized };

// Looks at the frame starting at `bytes`: need_more while its header or
// payload is incomplete, oversized when it announces more than the limit.
FrameScan scanFrame(std::span<const std::uint8_t> bytes, FrameView& frame);

// A reply payload: the status byte and the message cut to 511 bytes.
struct ReplyPayload {
  std::uint8_t bytes[1 + kMaxReplyMessage];
  std::size_t length = 0;
  std::span<const std::uint8_t> span() const { return {bytes, length}; }
};
ReplyPayload makeReply(CommandStatus status, std::string_view message);
// Same, with the message given in pieces that are joined.
ReplyPayload makeReply(CommandStatus status, std::initializer_list<std::string_view> pieces);

// The words of a command payload (NUL-terminated words). The caller frees
// `words` with `allocator.freeArray(words, count)`.
struct CommandWords {
  std::string_view* words = nullptr;
  std::size_t count = 0;
};
enum class SplitResult { ok, empty, malformed, out_of_memory };
SplitResult splitCommandWords(std::span<const std::uint8_t> payload, Allocator allocator,
                              CommandWords& out);

}  // namespace vostra
