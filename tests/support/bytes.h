// Byte helpers for building inputs and printing them in failure messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vostra::testing {

// The UTF-8 encoding of one code point (no checks: tests build odd input).
std::string utf8(std::uint32_t cp);

// Printable form of bytes: ESC as \e, other controls and non-ASCII as \xNN.
std::string escaped(std::string_view bytes);

}  // namespace vostra::testing
