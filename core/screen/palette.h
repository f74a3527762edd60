// The 256-colour palette and the built-in default that resets go back to.
#pragma once

#include <array>
#include <cstdint>

#include "core/page/style.h"

namespace vostra {

using Palette = std::array<RGB, 256>;

// Sixteen base colours, the 6x6x6 cube and the grey ramp.
const Palette& defaultPalette();

}  // namespace vostra
