// Helpers for building test inputs and case names and for printing bytes in
// failure messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vostra::testing {

// The UTF-8 encoding of one code point (no checks: tests build odd input).
std::string utf8(std::uint32_t cp);

// Printable form of bytes: ESC as \e, other controls and non-ASCII as \xNN.
std::string escaped(std::string_view bytes);

// "r12" from "r" and 12 (built by appending, which keeps GCC 12's string
// warnings quiet in optimised builds).
std::string withPrefix(std::string_view prefix, long long value);

// Standard base64 with '=' padding.
std::string base64(std::string_view bytes);

}  // namespace vostra::testing
