// Renders a whole Screen, and the state around its rows, as VT sequences:
// what a terminal that receives the bytes needs to show what the Terminal
// holds. Only reads.
#pragma once

#include <cstdint>

#include "core/base/error.h"
#include "core/screen/page_formatter.h"
#include "core/screen/terminal.h"
#include "core/screen/writer.h"

namespace vostra {

struct ScreenExtras {
  static constexpr std::uint8_t cursor = 1;
  static constexpr std::uint8_t style = 2;
  static constexpr std::uint8_t hyperlink = 4;
  static constexpr std::uint8_t protection = 8;
  static constexpr std::uint8_t kitty_keyboard = 16;
  static constexpr std::uint8_t charsets = 32;
};

struct TerminalExtras {
  static constexpr std::uint16_t palette = 1;
  static constexpr std::uint16_t modes = 2;
  static constexpr std::uint16_t scrolling_region = 4;
  static constexpr std::uint16_t tabstops = 8;
  static constexpr std::uint16_t pwd = 16;
  static constexpr std::uint16_t keyboard = 32;
};

struct ScreenFormatter {
  const Screen* screen = nullptr;
  FormatOptions options;
  bool content = false;
  std::uint8_t extras = 0;  // ScreenExtras bits

  Status format(Writer& writer) const;

  static Status writeCursorPosition(Writer& writer, std::uint16_t row, std::uint16_t col);
  static Status writeOriginCursorPosition(Writer& writer, std::uint16_t row, std::uint16_t col);
};

struct TerminalFormatter {
  const Terminal* terminal = nullptr;
  FormatOptions options;
  std::uint16_t extras = 0;  // TerminalExtras bits

  Status format(Writer& writer) const;
};

}  // namespace vostra
