// Glyph protocol strings and 'glyf' payloads for the glyph tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/graphics/glyph_register.h"
#include "tests/support/bytes.h"

namespace vostra::glyph_test {

using testing::base64;

// A triangle: one contour of three on-curve points, (0,0) (100,0) (100,100).
inline constexpr const char* kTriangle = "AAEAAAAAAGQAZAACAAABAQEAAABkAAAAAAAAAGQ=";

// The APC string of a glyph command, and of its reply.
inline std::string G(const std::string& body) { return "\x1b_25a1;" + body + "\x1b\\"; }
inline std::string R(const std::string& body) { return G(body); }

inline std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

inline void putU16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value & 0xFF);
}

// The contour count and four zero bounds.
inline std::string header(std::int16_t contours) {
  std::string out;
  putU16(out, static_cast<std::uint16_t>(contours));
  out.append(8, '\0');
  return out;
}

// A simple glyph without instructions.
inline std::string glyph(const std::vector<std::uint16_t>& end_points, const std::vector<std::uint8_t>& flags,
                         const std::vector<std::uint8_t>& coordinates) {
  std::string out = header(static_cast<std::int16_t>(end_points.size()));
  for (std::uint16_t e : end_points) putU16(out, e);
  putU16(out, 0);
  out.append(flags.begin(), flags.end());
  out.append(coordinates.begin(), coordinates.end());
  return out;
}

// One contour of `count` points at the origin, flags run-length coded.
inline std::string pointsGlyph(std::size_t count) {
  constexpr std::uint8_t kRepeatedOrigin = 0x39;  // on curve, repeat, x and y unchanged
  std::vector<std::uint8_t> flags;
  for (std::size_t left = count; left > 0;) {
    const std::size_t run = left < 256 ? left : 256;
    flags.push_back(kRepeatedOrigin);
    flags.push_back(static_cast<std::uint8_t>(run - 1));
    left -= run;
  }
  return glyph({static_cast<std::uint16_t>(count - 1)}, flags, {});
}

}  // namespace vostra::glyph_test
