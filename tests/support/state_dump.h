// Everything that bytes fed to a Stream can change, written as text, for the
// differential tests: two feeds of the same bytes (bulk against byte by byte,
// cut into other reads, through the live feed) must leave equal dumps.
#pragma once

#include <string>

#include "core/screen/terminal.h"
#include "core/stream/stream.h"

namespace vostra::testing {

// Both screens rendered with the VT formatter, history included, then what
// the rendering does not carry: every cell's resolved style, hyperlink,
// protection and prompt mark, row flags, cursor and saved cursor, charsets,
// kitty keyboard stacks, images, and the Terminal's title, working
// directory, palette, dynamic colours, modes, margins, tab stops and flags.
std::string terminalState(const Terminal& terminal);

// The parser with the sequence it is reading, the UTF-8 decoder, the states
// of the OSC, DCS and APC collectors and the handler's error flag.
std::string streamState(const Stream& stream);

}  // namespace vostra::testing
