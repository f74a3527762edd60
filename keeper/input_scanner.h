// Tells keystrokes from terminal replies and mouse-wheel reports in what an
// attached client sends, so that only typing moves the session's size.
#pragma once

#include <cstdint>
#include <span>

namespace vostra {

enum class InputScanState : std::uint8_t {
  ground = 0,
  escape = 1,
  ss3 = 2,
  csi = 3,
  x10_mouse = 4,
  osc = 5,
  osc_escape = 6,
  string = 7,  // DCS, SOS, PM, APC
  string_escape = 8,
};

// Kept per client from one data frame to the next.
struct InputScanner {
  std::uint64_t string_bytes = 0;
  std::uint16_t first_param = 0;
  InputScanState state = InputScanState::ground;
  std::uint8_t private_marker = 0;
  bool non_digit_seen = false;
  bool param_seen = false;
  std::uint8_t x10_countdown = 0;
};

// A string longer than this is given up, so that typing counts again.
inline constexpr std::uint64_t kMaxScannedStringBytes = 8'192;

// Advances over the payload; true when it held at least one keystroke.
bool scanClientInput(InputScanner& scanner, std::span<const std::uint8_t> payload);

}  // namespace vostra
