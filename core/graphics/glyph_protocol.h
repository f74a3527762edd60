// Runs a glyph protocol command against a Terminal and writes its reply:
// "\x1b_25a1;" + body + "\x1b\\".
#pragma once

#include "core/base/error.h"
#include "core/graphics/glyph_command.h"
#include "core/screen/terminal.h"
#include "core/screen/writer.h"

namespace vostra {

// The command always takes effect; its reply goes to `reply` when one is
// given. Fails only with the writer's error.
Status runGlyphCommand(Terminal& terminal, const GlyphCommand& command, Writer* reply);

}  // namespace vostra
