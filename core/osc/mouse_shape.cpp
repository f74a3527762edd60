/*
 * Maps OSC 22 pointer-shape names to the MouseShape numbers declared in the header through one
 * constant table in which several spellings share a shape; for example "pointer" and "hand" both
 * give MouseShapes::pointer. A lookup first rejects any name whose length lies outside the lengths
 * of the table's shortest and longest names, then scans the table in order with an exact,
 * case-sensitive compare. A compile-time check keeps those two bounds true for every entry.
 */
#include "core/osc/mouse_shape.h"

#include <array>

namespace vostra {

namespace {

struct NamedShape {
  std::string_view name;
  MouseShape shape;
};

// The declared size must match the number of entries: with fewer initializers the trailing slots
// would hold empty names of length 0, and the length check below would then fail the build.
constexpr std::array<NamedShape, 56> kNames = {{
    {"default", MouseShapes::default_},
    {"left_ptr", MouseShapes::default_},
    {"context-menu", MouseShapes::context_menu},
    {"help", MouseShapes::help},
    {"question_arrow", MouseShapes::help},
    {"pointer", MouseShapes::pointer},
    {"hand", MouseShapes::pointer},
    {"progress", MouseShapes::progress},
    {"left_ptr_watch", MouseShapes::progress},
    {"wait", MouseShapes::wait},
    {"watch", MouseShapes::wait},
    {"cell", MouseShapes::cell},
    {"crosshair", MouseShapes::crosshair},
    {"cross", MouseShapes::crosshair},
    {"text", MouseShapes::text},
    {"xterm", MouseShapes::text},
    {"vertical-text", MouseShapes::vertical_text},
    {"alias", MouseShapes::alias},
    {"dnd-link", MouseShapes::alias},
    {"copy", MouseShapes::copy},
    {"dnd-copy", MouseShapes::copy},
    {"move", MouseShapes::move},
    {"dnd-move", MouseShapes::move},
    {"no-drop", MouseShapes::no_drop},
    {"dnd-no-drop", MouseShapes::no_drop},
    {"not-allowed", MouseShapes::not_allowed},
    {"crossed_circle", MouseShapes::not_allowed},
    {"grab", MouseShapes::grab},
    {"hand1", MouseShapes::grab},
    {"grabbing", MouseShapes::grabbing},
    {"all-scroll", MouseShapes::all_scroll},
    {"fleur", MouseShapes::all_scroll},
    {"col-resize", MouseShapes::col_resize},
    {"row-resize", MouseShapes::row_resize},
    {"n-resize", MouseShapes::n_resize},
    {"top_side", MouseShapes::n_resize},
    {"e-resize", MouseShapes::e_resize},
    {"right_side", MouseShapes::e_resize},
    {"s-resize", MouseShapes::s_resize},
    {"bottom_side", MouseShapes::s_resize},
    {"w-resize", MouseShapes::w_resize},
    {"left_side", MouseShapes::w_resize},
    {"ne-resize", MouseShapes::ne_resize},
    {"top_right_corner", MouseShapes::ne_resize},
    {"nw-resize", MouseShapes::nw_resize},
    {"top_left_corner", MouseShapes::nw_resize},
    {"se-resize", MouseShapes::se_resize},
    {"bottom_right_corner", MouseShapes::se_resize},
    {"sw-resize", MouseShapes::sw_resize},
    {"bottom_left_corner", MouseShapes::sw_resize},
    {"ew-resize", MouseShapes::ew_resize},
    {"ns-resize", MouseShapes::ns_resize},
    {"nesw-resize", MouseShapes::nesw_resize},
    {"nwse-resize", MouseShapes::nwse_resize},
    {"zoom-in", MouseShapes::zoom_in},
    {"zoom-out", MouseShapes::zoom_out},
}};

// The four-letter names such as "help" set the lower bound and "bottom_right_corner" sets the
// upper one. A new name outside 4 to 19 characters needs these bounds moved, or the static_assert
// fails.
constexpr std::size_t kShortestName = 4;
constexpr std::size_t kLongestName = 19;

constexpr bool lengthsInRange() {
  for (const NamedShape& entry : kNames) {
    if (entry.name.size() < kShortestName || entry.name.size() > kLongestName) return false;
  }
  return true;
}
static_assert(lengthsInRange());

}  // namespace

std::optional<MouseShape> mouseShapeFromName(std::string_view name) {
  // Cheap reject before the scan, so "" or an overlong argument never touches the table. "Pointer"
  // still passes this test and then fails the case-sensitive compare.
  if (name.size() < kShortestName || name.size() > kLongestName) return std::nullopt;
  for (const NamedShape& entry : kNames) {
    if (entry.name == name) return entry.shape;
  }
  return std::nullopt;
}

}  // namespace vostra
