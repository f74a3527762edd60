/*
 * Decides whether a chunk of client input holds a keystroke or only reports sent back by the
 * terminal. scanClientInput keeps its place in InputScanner between calls, so a sequence split
 * across payloads is still judged as one. Plain bytes, ESC pairs and SS3 keys count as typed. CSI
 * sequences are judged by their final byte and marker, and OSC and other strings count as nothing.
 */
#include "keeper/input_scanner.h"

namespace vostra {

namespace {

constexpr std::uint8_t ESC = 0x1b;
constexpr std::uint8_t BEL = 0x07;

bool isPrivateMarker(std::uint8_t byte) { return byte == '<' || byte == '=' || byte == '>' || byte == '?'; }

// Counts one string byte; past the limit the string is given up.
void countStringByte(InputScanner& s) {
  // Past kMaxScannedStringBytes the string is dropped, and the bytes after it are scanned as
  // ground input, where they count as typed.
  if (s.string_bytes >= kMaxScannedStringBytes) {
    s.state = InputScanState::ground;
    return;
  }
  ++s.string_bytes;
}

// Whether a finished CSI sequence was typed rather than reported.
bool csiFinalIsKeystroke(InputScanner& s, std::uint8_t final) {
  switch (final) {
    case 'I': case 'O': case 'R': case 'c': case 'n': case 't': case 'y':
      return false;
    case 'u':
      return s.private_marker != '?';
    case 'M':
    case 'm':
      // With the '<' marker the first parameter decides: 0 gives 0 & 0xC0 = 0, typed; 64 gives
      // 0x40, not typed; 192 gives 0xC0, typed.
      if (s.private_marker == '<') return (s.first_param & 0xC0) != 0x40;
      // A bare CSI M is followed by three raw bytes, which x10_mouse passes over without reading
      // them as escapes.
      if (final == 'M' && s.private_marker == 0 && !s.param_seen) {
        s.state = InputScanState::x10_mouse;
        s.x10_countdown = 3;
      }
      return true;
    default:
      return true;
  }
}

}  // namespace

bool scanClientInput(InputScanner& s, std::span<const std::uint8_t> payload) {
  bool keystroke = false;
  for (std::uint8_t b : payload) {
    switch (s.state) {
      case InputScanState::ground:
        if (b == ESC) {
          s.state = InputScanState::escape;
        } else {
          keystroke = true;
        }
        break;
      case InputScanState::escape:
        if (b == '[') {
          s.state = InputScanState::csi;
          s.first_param = 0;
          s.private_marker = 0;
          s.non_digit_seen = false;
          s.param_seen = false;
        } else if (b == ']') {
          s.state = InputScanState::osc;
          s.string_bytes = 0;
        } else if (b == 'P' || b == 'X' || b == '^' || b == '_') {
          s.state = InputScanState::string;
          s.string_bytes = 0;
        } else if (b == 'O') {
          s.state = InputScanState::ss3;
        } else if (b == ESC) {
          keystroke = true;
        } else {
          keystroke = true;
          s.state = InputScanState::ground;
        }
        break;
      case InputScanState::ss3:
        keystroke = true;
        s.state = b == ESC ? InputScanState::escape : InputScanState::ground;
        break;
      case InputScanState::csi:
        if (b == ESC) {
          s.state = InputScanState::escape;
        } else if (b >= 0x40 && b <= 0x7E) {
          s.state = InputScanState::ground;
          if (csiFinalIsKeystroke(s, b)) keystroke = true;
        } else if (s.private_marker == 0 && !s.param_seen && isPrivateMarker(b)) {
          s.private_marker = b;
        } else {
          s.param_seen = true;
          if (!s.non_digit_seen) {
            if (b >= '0' && b <= '9') {
              std::uint32_t value = s.first_param * 10u + (b - '0');
              // Digits of the first parameter saturate at 65535, and the first non-digit, such as
              // ';', freezes the value.
              s.first_param = value > 65535 ? 65535 : static_cast<std::uint16_t>(value);
            } else {
              s.non_digit_seen = true;
            }
          }
        }
        break;
      case InputScanState::x10_mouse:
        if (--s.x10_countdown == 0) s.state = InputScanState::ground;
        break;
      case InputScanState::osc:
        if (b == BEL) {
          s.state = InputScanState::ground;
        } else if (b == ESC) {
          s.state = InputScanState::osc_escape;
        } else {
          countStringByte(s);
        }
        break;
      case InputScanState::osc_escape:
        // An ESC inside an OSC that is not followed by a backslash goes back into the OSC rather
        // than starting a new sequence.
        s.state = b == '\\' ? InputScanState::ground : InputScanState::osc;
        break;
      case InputScanState::string:
        if (b == ESC) {
          s.state = InputScanState::string_escape;
        } else {
          countStringByte(s);
        }
        break;
      case InputScanState::string_escape:
        s.state = b == '\\' ? InputScanState::ground : InputScanState::string;
        break;
    }
  }
  return keystroke;
}

}  // namespace vostra
