// OSC 22 pointer shapes: the CSS cursor names and the classic X11 ones, and
// the numbers Terminal::mouse_shape stores.
#pragma once

#include <optional>
#include <string_view>

#include "core/screen/terminal.h"

namespace vostra {

// The shape numbers run from 0 to 33 without gaps. The name table in mouse_shape.cpp maps every
// accepted name onto one of these, so changing a value changes what Terminal::mouse_shape holds
// for each name that uses it.
struct MouseShapes {
  // Trailing underscore because default is a C++ keyword.
  static constexpr MouseShape default_ = 0;
  static constexpr MouseShape context_menu = 1;
  static constexpr MouseShape help = 2;
  static constexpr MouseShape pointer = 3;
  static constexpr MouseShape progress = 4;
  static constexpr MouseShape wait = 5;
  static constexpr MouseShape cell = 6;
  static constexpr MouseShape crosshair = 7;
  static constexpr MouseShape text = 8;
  static constexpr MouseShape vertical_text = 9;
  static constexpr MouseShape alias = 10;
  static constexpr MouseShape copy = 11;
  static constexpr MouseShape move = 12;
  static constexpr MouseShape no_drop = 13;
  static constexpr MouseShape not_allowed = 14;
  static constexpr MouseShape grab = 15;
  static constexpr MouseShape grabbing = 16;
  static constexpr MouseShape all_scroll = 17;
  static constexpr MouseShape col_resize = 18;
  static constexpr MouseShape row_resize = 19;
  static constexpr MouseShape n_resize = 20;
  static constexpr MouseShape e_resize = 21;
  static constexpr MouseShape s_resize = 22;
  static constexpr MouseShape w_resize = 23;
  static constexpr MouseShape ne_resize = 24;
  static constexpr MouseShape nw_resize = 25;
  static constexpr MouseShape se_resize = 26;
  static constexpr MouseShape sw_resize = 27;
  static constexpr MouseShape ew_resize = 28;
  static constexpr MouseShape ns_resize = 29;
  static constexpr MouseShape nesw_resize = 30;
  static constexpr MouseShape nwse_resize = 31;
  static constexpr MouseShape zoom_in = 32;
  static constexpr MouseShape zoom_out = 33;
};
// Ties the text shape to kMouseShapeText from terminal.h, so renumbering either one without the
// other stops the build.
static_assert(MouseShapes::text == kMouseShapeText);

// The shape of a name (case-sensitive), or none.
std::optional<MouseShape> mouseShapeFromName(std::string_view name);

}  // namespace vostra
