#include "core/screen/glyph_registry.h"

namespace vostra {

void GlyphRegistry::deinit(Allocator) {
  entries = {};
  index = {};
}

}  // namespace vostra
