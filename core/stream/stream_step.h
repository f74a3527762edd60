// The Stream's per-byte step over any receiver of what it finds. The Stream
// hands its finds to its handler; the parser tests record them, so both go
// one road through ground and the parser.
#pragma once

#include <cstdint>

#include "core/stream/parser.h"
#include "core/stream/parser_utf8.h"

namespace vostra {

// In ground the byte goes through the UTF-8 decoder and each code point is
// ESC (the parser takes over), a C0 control (receiver.execute), a C1
// control that arrived encoded (receiver.decodedC1; ground ignores it) or
// text (receiver.print). In any other state the parser steps and
// receiver.actions gets what it gives.
template <class Receiver>
void streamStep(Parser& parser, std::uint32_t& utf8_accumulator, std::uint8_t& utf8_state, std::uint8_t byte,
                Receiver& receiver) {
  if (parser.state != ParserState::ground) {
    receiver.actions(parser.next(byte));
    return;
  }
  for (;;) {
    std::uint32_t code_point = 0;
    const Utf8Step step = utf8DecodeStep(utf8_accumulator, utf8_state, byte, code_point);
    if (step == Utf8Step::incomplete) return;
    if (code_point == 0x1B) {
      parser.enterEscape();
    } else if (code_point < 0x20) {
      receiver.execute(static_cast<std::uint8_t>(code_point));
    } else if (code_point >= 0x80 && code_point <= 0x9F) {
      receiver.decodedC1(code_point);
    } else {
      receiver.print(code_point);
    }
    // The byte that broke the character is decoded afresh; the U+FFFD
    // cannot have left ground, so the loop stays in the decoder.
    if (step != Utf8Step::reject_again) return;
  }
}

}  // namespace vostra
