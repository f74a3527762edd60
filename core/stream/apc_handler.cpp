/*
 * Collects the body of an APC string and routes it by its opening bytes: a first byte 'G' starts a
 * kitty graphics parser, "25a1;" starts a glyph payload, and any other opening becomes a bounded
 * capture reported through unhandledSequence. ApcHandler's state selects which per-state member is
 * live, so reset must run while state still names it. putSlice takes bytes up to the first ESC,
 * CAN or SUB. It feeds the identifier byte by byte and the rest in bulk, and apcEnd runs or
 * reports the finished string before returning the handler to inactive.
 */
#include "core/stream/apc_handler.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/base/reply_buffer.h"
#include "core/graphics/glyph_command.h"
#include "core/graphics/glyph_protocol.h"
#include "core/graphics/kitty_graphics.h"
#include "core/stream/stream_handler.h"

namespace vostra {

namespace {

constexpr std::string_view kGlyphIdentifier = "25a1";
constexpr std::size_t kScanBlock = 16;

// Bytes of 0x80 and above are string data here, as every other byte is.
bool stopsApcRun(std::uint8_t byte) { return byte == 0x1B || byte == 0x18 || byte == 0x1A; }

// The length of the run before the first stop byte, 16 bytes at a time.
std::size_t apcRunLength(const std::uint8_t* bytes, std::size_t length) {
  std::size_t i = 0;
  // Each block ORs all 16 tests with no early exit, and a block holding a stop byte is left to the
  // byte loop below to locate it exactly: with a stop at 20 in 40 bytes, block 0 passes, block 16
  // breaks with i at 16, and the byte loop ends at 20.
  for (; i + kScanBlock <= length; i += kScanBlock) {
    bool stop = false;
    for (std::size_t k = 0; k < kScanBlock; ++k) stop |= stopsApcRun(bytes[i + k]);
    if (stop) break;
  }
  while (i < length && !stopsApcRun(bytes[i])) ++i;
  // Equals length when no stop byte is present.
  return i;
}

void logApcError(const char* text, Error error) {
  VOSTRA_LOG_WARNING(kScopeApc, "%s%s", text, errorText(error).data());
}

// A reply assembled in a ReplyBuffer through the formatters' byte sink.
class ReplyBufferWriter final : public Writer {
 public:
  explicit ReplyBufferWriter(ReplyBuffer& buffer) : buffer_(buffer) {}
  Status write(std::string_view bytes) override { return buffer_.append(bytes).status(); }

 private:
  ReplyBuffer& buffer_;
};

// A finished glyph string: split into its command, run against the
// Terminal, answered through write_pty. A string that is no command is
// logged and answered with nothing.
void runGlyphString(StreamHandler& handler, const ApcBytes& text) {
  auto command = GlyphCommand::split(asText(text.bytes));
  if (!command) {
    logApcError("glyph protocol error: ", command.error());
    return;
  }
  ReplyBuffer reply(handler.allocator());
  ReplyBufferWriter writer(reply);
  // Without write_pty the command still runs but gets no writer, so no reply is built.
  const bool answers = handler.callbacks.write_pty != nullptr;
  if (auto status = runGlyphCommand(*handler.terminal, *command, answers ? &writer : nullptr); !status) {
    const std::string_view name = errorText(status.error());
    VOSTRA_LOG_WARNING(kScopeStreamTerminal, "error writing the glyph protocol reply err=%.*s",
                       static_cast<int>(name.size()), name.data());
    return;
  }
  if (!reply.empty()) handler.writeReply(reply.data(), reply.size());
}

}  // namespace

void ApcCapture::boundedAppend(const std::uint8_t* data, std::size_t n) {
  if (n == 0) return;
  // After an allocation failure every later byte is dropped and only marks the capture truncated.
  if (failed) {
    truncated = true;
    return;
  }
  const std::uint64_t room = list.bytes.len >= max ? 0 : max - list.bytes.len;
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(room, n));
  // A partial take still marks truncation: with max 10, 8 bytes held and 5 offered, room is 2, so
  // 2 are kept and truncated is set.
  if (room < n) truncated = true;
  if (!list.append(data, take, max)) {
    truncated = true;
    failed = true;
  }
}

// Frees only the member that state names and leaves state unchanged, so it must run before clear
// or before a new state is set.
void ApcHandler::reset() {
  switch (state) {
    case ApcState::kitty_graphics:
      kitty.deinit();
      break;
    case ApcState::glyph:
      glyph.payload.free();
      break;
    case ApcState::captured:
      captured.list.free();
      break;
    default:
      break;
  }
}

void ApcHandler::clear() {
  identify = Identify{};
  state = ApcState::inactive;
}

void ApcHandler::becomeIgnore() {
  identify = Identify{};
  state = ApcState::ignore;
}

void ApcHandler::start() {
  reset();
  identify = Identify{};
  state = ApcState::identify;
}

void ApcHandler::startCapture(const Allocator& allocator, const std::uint8_t* identifier, std::size_t identifier_len,
                              const std::uint8_t* extra, std::size_t extra_len) {
  if (max_capture_bytes == 0) {
    becomeIgnore();
    return;
  }
  // The identifier lives in the union the capture is about to take over.
  std::uint8_t saved[4];
  std::memcpy(saved, identifier, identifier_len);
  captured = ApcCapture{};
  captured.list.allocator = allocator;
  captured.max = max_capture_bytes;
  state = ApcState::captured;
  // The identifier goes in first so the captured bytes hold the string from its start.
  captured.boundedAppend(saved, identifier_len);
  captured.boundedAppend(extra, extra_len);
}

void ApcHandler::kittyFailed(Error error) {
  logApcError("kitty graphics protocol error: ", error);
  kitty.deinit();
  becomeIgnore();
}

void ApcHandler::glyphFailed(Error error) {
  logApcError("glyph protocol error: ", error);
  glyph.payload.free();
  becomeIgnore();
}

void ApcHandler::put(const Allocator& allocator, std::uint8_t byte) {
  switch (state) {
    case ApcState::inactive:
    case ApcState::ignore:
      return;
    case ApcState::identify: {
      const std::uint8_t n = identify.identifier_len;
      // 'G' opens kitty graphics only as the very first byte.
      if (n == 0 && byte == 'G') {
        if (!kitty_enabled) {
          becomeIgnore();
          return;
        }
        // Constructed in place because the parser shares storage with the other states' members.
        new (&kitty) KittyCommandParser(KittyCommandParser::init(allocator, max_kitty_bytes));
        state = ApcState::kitty_graphics;
        return;
      }
      if (byte == ';') {
        const bool is_glyph =
            n == 4 && std::memcmp(identify.identifier, kGlyphIdentifier.data(), kGlyphIdentifier.size()) == 0;
        if (is_glyph) {
          if (!glyph_enabled) {
            becomeIgnore();
            return;
          }
          glyph = Glyph{};
          glyph.payload.allocator = allocator;
          glyph.max = max_glyph_bytes;
          state = ApcState::glyph;
          return;
        }
        startCapture(allocator, identify.identifier, n, &byte, 1);
        return;
      }
      // Four identifier bytes without ';' cannot be the glyph identifier, so the fifth byte starts
      // a capture.
      if (n == 4) {
        startCapture(allocator, identify.identifier, 4, &byte, 1);
        return;
      }
      identify.identifier[n] = byte;
      identify.identifier_len = static_cast<std::uint8_t>(n + 1);
      // A byte that differs from "25a1" at its position rules out the glyph protocol, so capture
      // starts at once: "25b" starts capturing at 'b'. With capture disabled the handler stays
      // here until ';' or a fifth byte, where startCapture turns it into ignore.
      if (max_capture_bytes != 0 && byte != static_cast<std::uint8_t>(kGlyphIdentifier[n])) {
        startCapture(allocator, identify.identifier, n + 1u, nullptr, 0);
      }
      return;
    }
    case ApcState::kitty_graphics:
      // Any parser error drops the command and ignores the rest of the string.
      if (auto status = kitty.put(byte); !status) kittyFailed(status.error());
      return;
    case ApcState::glyph:
      if (auto status = glyph.payload.append(&byte, 1, glyph.max); !status) glyphFailed(status.error());
      return;
    case ApcState::captured:
      captured.boundedAppend(&byte, 1);
      return;
  }
}

std::size_t ApcHandler::putSlice(StreamHandler& handler, const std::uint8_t* bytes, std::size_t length) {
  const std::size_t run = apcRunLength(bytes, length);
  std::size_t i = 0;
  const Allocator allocator = handler.allocator();
  while (i < run && state == ApcState::identify) put(allocator, bytes[i++]);
  switch (state) {
    case ApcState::kitty_graphics:
      if (auto status = kitty.putSlice({bytes + i, run - i}); !status) kittyFailed(status.error());
      break;
    case ApcState::glyph:
      if (auto status = glyph.payload.append(bytes + i, run - i, glyph.max); !status) glyphFailed(status.error());
      break;
    case ApcState::captured:
      captured.boundedAppend(bytes + i, run - i);
      break;
    default:
      break;
  }
  return run;
}

// A kitty command runs whether its string was terminated or cut off.
void StreamHandler::kittyGraphicsEnd() {
  // Copied first because the command is freed with this allocator after apc.reset has
  // deinitialised the parser.
  const Allocator allocator = apc.kitty.allocator;
  Result<KittyCommand> command = apc.kitty.complete();
  if (!command) {
    logApcError("kitty graphics protocol error: ", command.error());
    return;
  }
  // Cleared before executing, so apcEnd's own reset afterwards finds the inactive state and frees
  // nothing a second time; on a parse failure state stays kitty_graphics and apcEnd's reset frees
  // the parser.
  apc.reset();
  apc.clear();
  kittyGraphicsExecute(KittyHost{terminal, this, callbacks.write_pty}, *command);
  command->deinit(allocator);
}

void StreamHandler::apcEnd(bool ended_by_st) {
  switch (apc.state) {
    case ApcState::kitty_graphics:
      kittyGraphicsEnd();
      break;
    case ApcState::glyph:
      runGlyphString(*this, apc.glyph.payload);
      break;
    case ApcState::captured:
      // A captured string is reported only when ended by ST and a callback is set, and its
      // truncated flag goes along.
      if (ended_by_st && unhandledSequence != nullptr) {
        const ByteList& bytes = apc.captured.list.bytes;
        const UnhandledSequence sequence{bytes.items, bytes.len, apc.captured.truncated, UnhandledSequence::Kind::apc};
        unhandledSequence(this, &sequence);
      }
      break;
    default:
      break;
  }
  // Reset reads state to know what to free, so it precedes clear.
  apc.reset();
  apc.clear();
}

}  // namespace vostra
