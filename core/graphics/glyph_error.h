// Why a glyph registration failed, and the reason word its reply carries.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

namespace vostra {

enum class GlyphError : std::uint8_t {
  OutOfNamespace,        // the code point lies outside the Private Use Areas
  CompositeUnsupported,  // a composite glyph
  HintingUnsupported,    // glyph instructions present
  MalformedPayload,      // cp missing or invalid, bad base64, bad glyph data
  InvalidOptions,        // an option missing where required, or invalid
  UnsupportedFormat,     // fmt is colrv0 or colrv1
  PayloadTooLarge,       // decoded payload or point array too large
  OutOfMemory,
};

template <class T>
using GlyphResult = std::expected<T, GlyphError>;

inline std::unexpected<GlyphError> glyphFail(GlyphError error) { return std::unexpected<GlyphError>(error); }

enum class GlyphReason : std::uint8_t {
  out_of_namespace = 0,
  composite_unsupported = 1,
  hinting_unsupported = 2,
  malformed_payload = 3,
  payload_too_large = 4,
  out_of_memory = 5,
};

constexpr GlyphReason glyphReason(GlyphError error) {
  switch (error) {
    case GlyphError::OutOfNamespace: return GlyphReason::out_of_namespace;
    case GlyphError::CompositeUnsupported: return GlyphReason::composite_unsupported;
    case GlyphError::HintingUnsupported: return GlyphReason::hinting_unsupported;
    case GlyphError::MalformedPayload:
    case GlyphError::InvalidOptions:
    case GlyphError::UnsupportedFormat: return GlyphReason::malformed_payload;
    case GlyphError::PayloadTooLarge: return GlyphReason::payload_too_large;
    case GlyphError::OutOfMemory: return GlyphReason::out_of_memory;
  }
  return GlyphReason::malformed_payload;
}

constexpr std::string_view kGlyphReasonWords[] = {
    "out_of_namespace",  "composite_unsupported", "hinting_unsupported",
    "malformed_payload", "payload_too_large",     "out_of_memory",
};

constexpr std::string_view glyphReasonWord(GlyphReason reason) {
  return kGlyphReasonWords[static_cast<std::size_t>(reason)];
}

}  // namespace vostra
