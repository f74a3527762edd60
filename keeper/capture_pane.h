// capture-pane: lines of the session's active screen and its history as
// text, plain or with escape sequences.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/error.h"
#include "core/screen/terminal.h"
#include "keeper/byte_buffer.h"

namespace vostra {

struct Session;
struct Client;

// Row numbers: 0 is the top row of the screen, -1 the newest history row.
struct CapturePaneOptions {
  bool vt = false;    // -e
  bool join = false;  // -J: soft-wrapped rows joined, trailing blanks kept
  std::int64_t start = 0;
  std::int64_t end = std::numeric_limits<std::int64_t>::max();

  bool operator==(const CapturePaneOptions&) const = default;
};

// The options of the command's words, or the message of the first error.
std::variant<CapturePaneOptions, std::string> parseCapturePaneArguments(std::span<const std::string_view> args);

// Rows of the page list, counted from the oldest history row.
struct CaptureRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;

  bool operator==(const CaptureRange&) const = default;
};

// The inclusive range the options name, clamped to the rows there are.
CaptureRange resolveCaptureRange(const PageList& pages, const CapturePaneOptions& options);

// Appends the text of the options' rows of the active screen, each line
// ended by a newline. OutOfMemory when the buffer cannot grow.
Status captureTerminalRows(const Terminal& terminal, const CapturePaneOptions& options, ByteBuffer& out);

// The daemon's "capture-pane" command: data frames of text, then the reply.
void capturePaneCommand(Session& session, Client& client, std::span<const std::string_view> args);

}  // namespace vostra
