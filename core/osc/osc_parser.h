// Collects one OSC string and turns it into an OscCommand at its end. While
// the number is read a small state machine follows the numbers we know; the
// ';' after a known number opens a capture for the rest of the string, whose
// text the command's own parser reads when the string ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/base/allocator.h"
#include "core/base/error.h"
#include "core/osc/osc_command.h"

namespace vostra {

// The number states are named by the digits read so far (n104 is "104").
enum class OscState : std::uint8_t {
  start = 0, invalid = 1, unknown = 2, unknown_truncated = 3,
  n0 = 4, n1 = 5, n2 = 6, n3 = 7, n4 = 8, n5 = 9, n6 = 10, n7 = 11, n8 = 12, n9 = 13,
  n30 = 14, n300 = 15, n3008 = 16,
  n10 = 17, n11 = 18, n12 = 19, n13 = 20, n14 = 21, n15 = 22, n16 = 23, n17 = 24, n18 = 25, n19 = 26,
  n21 = 27, n22 = 28, n52 = 29, n55 = 30, n66 = 31, n72 = 32, n75 = 33, n750 = 34, n7501 = 35,
  n77 = 36, n99 = 37, n104 = 38, n105 = 39,
  n110 = 40, n111 = 41, n112 = 42, n113 = 43, n114 = 44, n115 = 45, n116 = 46, n117 = 47, n118 = 48, n119 = 49,
  n133 = 50, n552 = 51, n777 = 52, n1337 = 53, n5522 = 54,
};
inline constexpr std::size_t kOscStateCount = 55;

// "start", "invalid", "unknown", "unknown_truncated", or the digits.
std::string_view formatOscState(OscState state);

struct OscParser {
  static constexpr std::size_t kInlineCapacity = 2048;

  // Configuration, set by the owner and kept by reset.
  Allocator allocator;
  bool allocator_present = false;
  std::uint64_t max_bytes = 0;          // Limit of an allocating capture.
  std::uint64_t max_unknown_bytes = 0;  // 0: strings of unrecognised numbers are dropped.

  // One string's state, cleared by reset.
  std::uint8_t* capture_buffer = nullptr;  // The allocating capture's buffer.
  std::size_t capture_capacity = 0;        // Of the allocating buffer, or of the inline one.
  std::size_t capture_used = 0;
  bool capture_allocating = false;
  std::uint64_t capture_limit = 0;
  bool capture_present = false;
  // Set when an OSC 8 or 133 string outgrew its capture; their parsers then
  // keep the part of the command that does not need the lost text.
  bool capture_cut = false;
  OscCommand command;
  OscState state = OscState::start;
  std::uint8_t inline_buffer[kInlineCapacity];

  // Sets the four configuration fields and clears the rest.
  void configure(const Allocator* allocator_or_null, std::uint64_t max_bytes_value,
                 std::uint64_t max_unknown_bytes_value);

  // Frees what the last command owned and any allocated capture, then
  // returns to the start state. Called at the start of every OSC string.
  void reset();

  // One byte of the string (0x20 to 0xFF).
  void put(std::uint8_t byte);

  // The bulk form of put: takes the bytes up to, not including, the first
  // byte below 0x20 and returns how many it took.
  std::size_t putSlice(std::span<const std::uint8_t> bytes);

  // The string ended with `terminator` (BEL, ESC, CAN or SUB). Returns the
  // parsed command, valid until the next reset, or nullptr.
  OscCommand* end(std::optional<std::uint8_t> terminator);

  // Leaves a number state for `unknown` (or `invalid` when unknown numbers
  // are not kept), carrying the digits read so far and `byte`.
  void fallBackToUnknown(std::optional<std::uint8_t> byte);

  // Appends what the capture limit allows; WriteFailed when not all fit.
  Status writeCapture(std::span<const std::uint8_t> bytes);

  // The command parsers that end() runs by state. Each returns the filled
  // command, or nullptr (most after setting the state to invalid).
  OscCommand* parseChangeWindowTitle();
  OscCommand* parseChangeWindowIcon();
  OscCommand* parseReportPwd();
  OscCommand* parseMouseShape();
  OscCommand* parseHyperlink();
  OscCommand* parseSemanticPrompt();
  OscCommand* parseOsc9();
  OscCommand* parseRxvtExtension();
  OscCommand* parseOsc1337();
  OscCommand* parseColorOperation(std::optional<std::uint8_t> terminator);
  OscCommand* parseKittyColorProtocol(std::optional<std::uint8_t> terminator);
  OscCommand* parseDragAndDrop(std::optional<std::uint8_t> terminator);
  OscCommand* parseKittyTextSizing();
  OscCommand* parseClipboard(std::optional<std::uint8_t> terminator);
  OscCommand* parseContextSignal();
  OscCommand* parseKittyClipboard(std::optional<std::uint8_t> terminator);
  OscCommand* parseProgramStatus(std::optional<std::uint8_t> terminator);
  OscCommand* parseKittyNotification(std::optional<std::uint8_t> terminator);

  // Appends one byte within the capture limit, growing an allocating
  // capture; false when it does not fit. The limit rule is the caller's.
  bool appendCaptureByte(std::uint8_t byte);
  // Appends the NUL that some payloads carry after their text.
  bool appendNul() { return capture_present && appendCaptureByte(0); }
  // What happens when a byte does not fit the capture.
  void applyLimitRule();

  // The captured text so far.
  std::uint8_t* captureData() { return capture_allocating ? capture_buffer : inline_buffer; }
  std::string_view capture() const {
    const std::uint8_t* data = capture_allocating ? capture_buffer : inline_buffer;
    return {reinterpret_cast<const char*>(data), capture_used};
  }
};

}  // namespace vostra
