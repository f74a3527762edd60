// Renders a Terminal as the bytes that rebuild its picture and state on a
// freshly reset terminal: cursor visibility, the colours its programs
// changed, modes, both screens, margins, tab stops, working directory,
// keyboard settings, charsets, pen and cursor.
#pragma once

#include <optional>

#include "core/screen/terminal.h"
#include "keeper/byte_buffer.h"

namespace vostra {

// Nothing when memory runs out. The Terminal's mode word is swapped for the
// duration of the call and put back before it returns.
std::optional<ByteBuffer> renderReplaySnapshot(Terminal& terminal);

// The mode word the replay renders from: the mouse modes rebuilt from the
// tracking and format settings, so that exactly one of each group is set.
std::uint64_t replayModeWord(const Terminal& terminal);

}  // namespace vostra
