// A screen's active rows as the eye sees them, for tests that compare two
// terminals which reached the same picture by different roads (a replay and
// its source).
#pragma once

#include <string>

#include "core/screen/terminal.h"

namespace vostra::testing {

struct PictureOptions {
  // A blank cell shows its background colour. Off where the road under test
  // does not carry the background of blank cells.
  bool blank_background = true;
  // A spacer head (the blank a wide character left behind when it wrapped)
  // shows as a narrow blank rather than as a spacer head.
  bool spacer_head_as_blank = false;
};

// One line per row; per cell the code point (hex; a space when empty), the
// width kind and the resolved style, where a blank keeps only what paints
// it and a spacer head never keeps the pen it was left under.
std::string rowsPicture(const Terminal& t, const Screen& screen, PictureOptions options = {});

}  // namespace vostra::testing
