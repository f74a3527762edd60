// The X11 colour names (X.Org's rgb.txt), grouped by name length so that a
// lookup compares only names of the input's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/page/style.h"

namespace vostra {

struct X11Color {
  std::string_view name;
  RGB rgb;
};

inline constexpr std::size_t kX11ColorCount = 782;
inline constexpr std::size_t kX11MaxNameLength = 22;

extern const X11Color kX11Colors[kX11ColorCount];
// Index of the first name of each length 0 to 23; names of length n lie
// between entries n and n + 1.
extern const std::uint16_t kX11FirstOfLength[kX11MaxNameLength + 2];

}  // namespace vostra
