// Stream.nextSlice: the same effect as Stream.next on every byte, with the
// common cases taken in bulk: text decoded up to the next ESC and printed run
// by run, C0 controls executed inside the decoding loop, CSI parameters read
// in a tight loop, and OSC and APC payloads handed over as runs.
#include <algorithm>
#include <bit>
#include <cstring>

#include "core/stream/parser_table.h"
#include "core/simd/simd.h"
#include "core/stream/stream.h"

namespace vostra {

namespace {

constexpr std::size_t kChunk = 4096;
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kBel = 0x07;

bool isPrintable(std::uint32_t code_point) { return code_point >= 0x20 && (code_point < 0x80 || code_point > 0x9F); }

// The end of the run of bytes 0x20 to 0x7F from `from`, eight at a time: a
// byte is in the range when its top bit is clear and adding 0x60 sets it
// (no carry crosses bytes while every top bit is clear, so the first byte
// out of the range is told exactly).
std::size_t asciiTextEnd(const std::uint8_t* bytes, std::size_t from, std::size_t length) {
  constexpr std::uint64_t kTopBits = 0x8080808080808080ull;
  constexpr std::uint64_t kAdd = 0x6060606060606060ull;
  std::size_t i = from;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    const std::uint64_t outside = ~(~word & (word + kAdd)) & kTopBits;
    if (outside != 0) {
      if constexpr (std::endian::native == std::endian::little) return i + std::countr_zero(outside) / 8;
      break;
    }
  }
  while (i < length && bytes[i] - 0x20u < 0x60u) ++i;
  return i;
}

// The end of the run of U+0020 to U+007F from `from`, eight code points at a
// time (a loop the compiler turns into vector compares).
std::size_t asciiRunEnd(const std::uint32_t* code_points, std::size_t from, std::size_t count) {
  std::size_t i = from;
  for (; i + 8 <= count; i += 8) {
    bool outside = false;
    for (std::size_t k = 0; k < 8; ++k) outside |= code_points[i + k] - 0x20u > 0x5Fu;
    if (outside) break;
  }
  while (i < count && code_points[i] - 0x20u <= 0x5Fu) ++i;
  return i;
}

// Whether `byte` ends a CSI in `state` by dispatching it and returning to
// ground, as the parser's table says.
bool dispatchesCsi(std::uint8_t byte, ParserState state) {
  const Transition t = transitionTable[byte][static_cast<std::size_t>(state)];
  return t.action == TransitionAction::csi_dispatch && t.next == ParserState::ground;
}

constexpr Transition kEscapeBracket = transitionTable['['][static_cast<std::size_t>(ParserState::escape)];
static_assert(kEscapeBracket.next == ParserState::csi_entry && kEscapeBracket.action == TransitionAction::none);

// A digit or ';' takes csi_entry to csi_param with the parameter action that
// csi_param itself performs on it.
constexpr bool entersParamsAsParam(std::uint8_t byte) {
  const Transition t = transitionTable[byte][static_cast<std::size_t>(ParserState::csi_entry)];
  return t.next == ParserState::csi_param && t.action == TransitionAction::param;
}
static_assert(entersParamsAsParam('0') && entersParamsAsParam('9') && entersParamsAsParam(';'));

// The number of one to three digits at `bytes` and the byte after it, read
// from one four-byte load without a branch on the number's length: `length`
// is 0 when the number is longer, shorter or not there at all.
struct ShortNumber {
  std::uint16_t value;
  std::uint8_t after;
  unsigned length;
};
ShortNumber shortNumber(const std::uint8_t* bytes) {
  std::uint32_t word;
  std::memcpy(&word, bytes, 4);
  // Digits become 0 to 9; a byte is out of that range when it, or it plus
  // 0x76, has its top bit set (a carry only reaches bytes past the first
  // one out of the range).
  const std::uint32_t values = word ^ 0x30303030u;
  const std::uint32_t outside = (values | (values + 0x76767676u)) & 0x80808080u;
  const unsigned length = outside == 0 ? 4 : std::countr_zero(outside) / 8;
  if (length - 1 > 2) return {0, 0, 0};
  // The digits moved up so that the last one is in the third byte.
  const std::uint32_t digits = (values & ((1u << (8 * length)) - 1)) << (8 * (3 - length));
  const auto value = static_cast<std::uint16_t>((digits & 0xFF) * 100 + (digits >> 8 & 0xFF) * 10 + (digits >> 16));
  return {value, static_cast<std::uint8_t>(word >> (8 * length)), length};
}

// At most this many parameters take the short-CSI path (well inside the
// parser's limit).
constexpr std::size_t kShortCsiParams = 16;

}  // namespace

// The commonest CSIs of coloured and redrawn output, short numbers joined by
// ';' and a final byte ("38;2;R;G;B m", "0;1;38;5;N m", "3;1 H"), read in one
// pass into the parser's parameters as the parameter loop would leave them,
// then dispatched. Anything else, or a sequence that might run past
// `length`, reads nothing and is left to the parameter loop.
std::size_t Stream::shortCsi(const std::uint8_t* bytes, std::size_t length) {
  if constexpr (std::endian::native != std::endian::little) return 0;
  std::size_t p = 0;
  std::uint8_t count = 0;
  while (p + 4 <= length && count < kShortCsiParams) {
    const ShortNumber number = shortNumber(bytes + p);
    if (number.length == 0) return 0;
    p += number.length + 1;
    if (number.after == ';') {
      parser.params[count++] = number.value;
      continue;
    }
    if (!dispatchesCsi(number.after, ParserState::csi_param)) return 0;
    parser.params_len = count;
    parser.param_acc = number.value;
    parser.digits_seen = true;
    finishCsi(number.after);
    return p;
  }
  return 0;
}

void Stream::nextSlice(const std::uint8_t* bytes, std::size_t length) {
  while (length > 0) {
    const std::size_t n = std::min(length, kChunk);
    std::size_t p = 0;
    // Finish a character that the previous chunk or call began.
    while (utf8_state != 0 && p < n) next(bytes[p++]);
    if (p < n && parser.state != ParserState::ground) p += sequenceLoop(bytes + p, n - p);
    if (p < n) groundLoop(bytes + p, n - p);
    bytes += n;
    length -= n;
  }
}

void Stream::executeDecoded(const std::uint32_t* code_points, std::size_t count) {
  std::size_t i = 0;
  while (i < count) {
    const std::uint32_t code_point = code_points[i];
    if (isPrintable(code_point)) {
      std::size_t end = asciiRunEnd(code_points, i + 1, count);
      while (end < count && isPrintable(code_points[end])) ++end;
      handler.printSlice(code_points + i, end - i);
      i = end;
      continue;
    }
    if (code_point < 0x20) {
      handler.execute(static_cast<std::uint8_t>(code_point));
    } else {
      warnIgnoringDecodedC1Slice(code_point);
    }
    ++i;
  }
}

std::size_t Stream::groundLoop(const std::uint8_t* bytes, std::size_t length) {
  std::uint32_t code_points[kChunk];
  std::size_t p = 0;
  while (p < length) {
    while (p < length && bytes[p] == kEsc && parser.state == ParserState::ground) {
      enterEscape();
      ++p;
      p += sequenceLoop(bytes + p, length - p);
    }
    if (p == length) break;
    if (parser.state != ParserState::ground) {
      // Only reachable when a sequence loop stopped short of the chunk's end.
      p += sequenceLoop(bytes + p, length - p);
      continue;
    }
    p += asciiLoop(bytes + p, length - p);
    if (p == length || bytes[p] == kEsc) continue;
    std::size_t written = 0;
    const std::size_t consumed =
        brastel_simd_decode_utf8_until_control_seq(bytes + p, length - p, code_points, &written);
    executeDecoded(code_points, written);
    p += consumed;
    if (p == length) break;
    if (bytes[p] == kEsc) continue;
    // The unfinished start of a character at the chunk's end: load it into
    // the per-byte decoder, which the next chunk or call finishes.
    while (p < length) next(bytes[p++]);
  }
  return p;
}

std::size_t Stream::asciiLoop(const std::uint8_t* bytes, std::size_t length) {
  std::size_t p = 0;
  while (p < length) {
    const std::uint8_t byte = bytes[p];
    if (byte - 0x20u < 0x60u) {
      const std::size_t end = asciiTextEnd(bytes, p + 1, length);
      handler.printAscii(bytes + p, end - p);
      p = end;
    } else if (byte == '\r' && p + 1 < length && bytes[p + 1] == '\n') {
      handler.carriageReturnLineFeed();
      p += 2;
    } else if (byte < 0x20 && byte != kEsc) {
      handler.execute(byte);
      ++p;
    } else {
      break;
    }
  }
  return p;
}

std::size_t Stream::csiParamSlice(const std::uint8_t* bytes, std::size_t length) {
  // Locals for the loop; stored back once.
  std::uint16_t acc = parser.param_acc;
  bool digits = parser.digits_seen;
  std::uint8_t count = parser.params_len;
  std::uint32_t separators = parser.params_sep;
  std::size_t p = 0;
  while (p < length) {
    const std::uint8_t byte = bytes[p];
    const unsigned digit = byte - static_cast<unsigned>('0');
    if (digit <= 9) {
      // Saturates at 65,535 like the per-byte step (65,535 x 10 + 9 fits).
      acc = static_cast<std::uint16_t>(std::min(acc * 10u + digit, 65535u));
      digits = true;
    } else if (byte == ';' || byte == ':') {
      if (count < kMaxParams) {
        parser.params[count] = acc;
        if (byte == ':') separators |= std::uint32_t{1} << count;
        ++count;
        acc = 0;
        digits = false;
      }
    } else {
      break;
    }
    ++p;
  }
  parser.param_acc = acc;
  parser.digits_seen = digits;
  parser.params_len = count;
  parser.params_sep = separators;
  return p;
}

void Stream::finishCsi(std::uint8_t final) {
  CsiCommand command;
  if (!parser.finishCsi(final, command)) return;
  // SGR, most of the sequences in coloured output, skips the dispatch table.
  if (final == 'm') {
    handler.csiSgr(command);
  } else {
    handler.csiDispatch(command);
  }
}

std::size_t Stream::dataSlice(const std::uint8_t* bytes, std::size_t length) {
  switch (parser.state) {
    case ParserState::csi_param:
      return csiParamSlice(bytes, length);
    case ParserState::osc_string:
      return oscPutSlice(bytes, length);
    case ParserState::sos_pm_apc_string:
      return handler.apc.putSlice(handler, bytes, length);
    default:
      return 0;
  }
}

std::size_t Stream::sequenceLoop(const std::uint8_t* bytes, std::size_t length) {
  std::size_t p = 0;
  while (p < length && parser.state != ParserState::ground) {
    switch (parser.state) {
      case ParserState::escape:
        if (bytes[p] != '[') {
          next(bytes[p++]);
          break;
        }
        // ESC [ enters csi_entry, which clears the sequence.
        ++p;
        parser.clear();
        parser.state = ParserState::csi_entry;
        if (p == length) break;
        [[fallthrough]];
      case ParserState::csi_entry: {
        // A final byte dispatches straight away; parameters take the
        // short-CSI path or else the parameter loop.
        const std::uint8_t byte = bytes[p];
        if (byte - static_cast<unsigned>('0') > 9 && byte != ';') {
          ++p;
          if (dispatchesCsi(byte, ParserState::csi_entry)) {
            finishCsi(byte);
          } else {
            next(byte);
          }
          break;
        }
        if (const std::size_t n = shortCsi(bytes + p, length - p)) {
          p += n;
          break;
        }
        parser.state = ParserState::csi_param;
        [[fallthrough]];
      }
      case ParserState::csi_param: {
        p += csiParamSlice(bytes + p, length - p);
        if (p == length) break;
        // A final byte dispatches straight away; anything else takes the
        // parser's own step.
        const std::uint8_t byte = bytes[p++];
        if (dispatchesCsi(byte, ParserState::csi_param)) {
          finishCsi(byte);
        } else {
          next(byte);
        }
        break;
      }
      case ParserState::sos_pm_apc_string: {
        p += handler.apc.putSlice(handler, bytes + p, length - p);
        if (p == length) break;
        // ESC ends the string; CAN and SUB take the parser's own step.
        const std::uint8_t byte = bytes[p++];
        if (byte == kEsc) {
          parser.enterEscape();
          handler.apcEnd(true);
        } else {
          next(byte);
        }
        break;
      }
      case ParserState::osc_string: {
        p += oscPutSlice(bytes + p, length - p);
        if (p == length) break;
        const std::uint8_t byte = bytes[p++];
        if (byte == kBel || byte == kEsc) {
          const OscCommand* command = parser.osc.end(byte);
          if (byte == kBel) {
            parser.state = ParserState::ground;
          } else {
            parser.enterEscape();
          }
          if (command != nullptr) handler.oscDispatch(*command);
        } else {
          next(byte);
        }
        break;
      }
      default:
        next(bytes[p++]);
        break;
    }
  }
  return p;
}

}  // namespace vostra
