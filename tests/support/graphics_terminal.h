// A real Terminal fed through a real Stream with a 10,000,000-byte image
// limit and a recording write_pty, and the checks every graphics test
// shares: the storage's invariants and the payload encoders.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/screen/image_storage.h"
#include "tests/support/bytes.h"
#include "tests/support/fed_terminal.h"

namespace vostra::testing {

inline constexpr std::uint64_t kGraphicsLimit = 10'000'000;

// An APC string: ESC _ body ESC \.
std::string apc(std::string_view body);
std::string zlibCompress(std::string_view bytes);

TerminalOptions graphicsOptions(std::uint16_t cols = 80, std::uint16_t rows = 24, ImageMediaConfig media = {},
                                std::optional<std::uint64_t> scrollback = std::nullopt);

class GraphicsTerminal : public RecordingTerminal {
 public:
  explicit GraphicsTerminal(const TerminalOptions& options = graphicsOptions()) : RecordingTerminal(options) {}

  ImageStorage& storage() { return terminal.active->images; }
  // Feeds and returns what was replied meanwhile.
  std::string send(std::string_view bytes, bool bytewise = false);
  // The active-area row of a placement's pin, none when it is gone or in
  // the history.
  std::optional<std::uint32_t> placementRow(std::uint32_t image_id, std::uint32_t placement_id);
  const Placement* placement(std::uint32_t image_id, std::uint32_t placement_id);
};

// One row of a reply table: bytes fed first (their replies ignored), then
// the input and the exact reply it gets.
struct ReplyCase {
  std::string setup;
  std::string input;
  std::string reply;
};
// Runs each case on a fresh Terminal, fed whole and one byte at a time,
// and checks the storage's invariants afterwards.
void expectReplies(const std::vector<ReplyCase>& cases, const TerminalOptions& options = graphicsOptions());

// An empty string when the storage keeps its invariants, else what broke.
std::string storageProblem(const Terminal& terminal, const Screen& screen);

}  // namespace vostra::testing
