// The program-wide set of named errors. Operations that can fail return one
// of these as a value; they print as "error." followed by the name.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

namespace vostra {

// Append new names at the end, one per line; the order carries no meaning.
#define VOSTRA_ERRORS(X)        \
  X(OutOfMemory)                \
  X(InvalidValue)               \
  X(OutOfSpace)                 \
  X(NeedsRehash)                \
  X(StringsOutOfMemory)         \
  X(SetOutOfMemory)             \
  X(SetNeedsRehash)             \
  X(StyleSetOutOfMemory)        \
  X(StyleSetNeedsRehash)        \
  X(StringAllocOutOfMemory)     \
  X(HyperlinkSetOutOfMemory)    \
  X(HyperlinkSetNeedsRehash)    \
  X(HyperlinkMapOutOfMemory)    \
  X(GraphemeMapOutOfMemory)     \
  X(GraphemeAllocOutOfMemory)   \
  X(WriteFailed)                \
  X(InvalidCharacter)           \
  X(Overflow)                   \
  X(InvalidFormat)              \
  X(InvalidData)                \
  X(Base64Invalid)              \
  X(TooLong)                    \
  X(InvalidId)                  \
  X(InvalidText)                \
  X(InvalidState)               \
  X(Invalid)                    \
  X(InvalidBase64)              \
  X(InvalidUtf8)

enum class Error : std::uint16_t {
#define VOSTRA_ERROR_ENUM(name) name,
  VOSTRA_ERRORS(VOSTRA_ERROR_ENUM)
#undef VOSTRA_ERROR_ENUM
};

// The bare name, e.g. "OutOfMemory". Both texts end in a NUL beyond their
// views, so log lines may pass data() to "%s".
std::string_view errorName(Error error);

// What users see: "error.OutOfMemory".
std::string_view errorText(Error error);

template <class T>
using Result = std::expected<T, Error>;

// For operations that return nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(error); }

}  // namespace vostra
