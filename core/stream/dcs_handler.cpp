/*
 * Answers two device control string queries. DECRQSS ("DCS $ q") and XTGETTCAP ("DCS + q") are
 * picked in hook, their bytes are gathered by put, and they are answered in unhook. DcsHandler's
 * state selects which union member is live. The decrqss member holds up to two bytes inline. The
 * xtgettcap member owns a growing heap buffer, which put frees on overflow, and unhook or deinit
 * free otherwise. Replies are built in bounded ReplyBuffers and go out through
 * StreamHandler::writeReply; a reply that overflows is reported through actionFailed instead.
 */
#include "core/stream/dcs_handler.h"

#include <algorithm>
#include <cstring>

#include "core/base/reply_buffer.h"
#include "core/stream/stream_handler.h"
#include "core/stream/xtgettcap_answers.h"

namespace vostra {

namespace {

// Terminal names that are empty or longer than 128 bytes get no reply; the limit bounds the reply
// at 11 + 256 + 2 = 269 bytes.
constexpr std::size_t kTerminalNameMax = 128;
// Shared cap for both the DECRQSS payload and the framed reply; an overflow of either becomes an
// OutOfSpace failure rather than a truncated answer.
constexpr std::size_t kDecrqssReplyMax = 255;
// "\x1bP1+r544E=" + two hex digits per name byte + "\x1b\\".
constexpr std::size_t kTerminalNameReplyMax = 11 + 2 * kTerminalNameMax + 2;

void logDcsError(const char* text, Error error) { VOSTRA_LOG_INFO(kScopeDcs, "%s%s", text, errorText(error).data()); }

// Maps the collected intermediate and final bytes to a setting. One byte selects m, r or s, and
// exactly " q" selects the cursor style; any other count or byte gives none.
DecrqssSetting decrqssSetting(const std::uint8_t* bytes, std::uint8_t count) {
  if (count == 1) {
    switch (bytes[0]) {
      case 'm':
        return DecrqssSetting::sgr;
      case 'r':
        return DecrqssSetting::decstbm;
      case 's':
        return DecrqssSetting::decslrm;
      default:
        return DecrqssSetting::none;
    }
  }
  if (count == 2 && bytes[0] == ' ' && bytes[1] == 'q') return DecrqssSetting::decscusr;
  return DecrqssSetting::none;
}

// Writes one SGR colour term with its leading ';'. For example, foreground palette 3 gives ";33",
// palette 12 gives ";94" (bright range, index minus 8), and palette 200 gives ";38:5:200". RGB
// uses the colon form with an empty colour-space slot. A colour tagged none writes nothing.
void appendColor(ReplyBuffer& payload, const StyleColor& color, bool background) {
  switch (color.tag) {
    case StyleColor::Tag::none:
      break;
    case StyleColor::Tag::palette: {
      const std::uint8_t i = color.palette;
      if (i < 8) {
        payload.append(background ? ";4" : ";3").decimal(i);
      } else if (i < 16) {
        payload.append(background ? ";10" : ";9").decimal(i - 8);
      } else {
        payload.append(background ? ";48:5:" : ";38:5:").decimal(i);
      }
      break;
    }
    case StyleColor::Tag::rgb:
      payload.append(background ? ";48:2::" : ";38:2::").decimal(color.rgb.r).append(':');
      payload.decimal(color.rgb.g).append(':').decimal(color.rgb.b);
      break;
  }
}

// Builds the DECRQSS answer from the current screen and terminal state; the setting none leaves
// the payload empty.
void writeDecrqss(StreamHandler& handler, DecrqssSetting setting) {
  const Terminal& t = *handler.terminal;
  ReplyBuffer payload(kDecrqssReplyMax);
  switch (setting) {
    case DecrqssSetting::none:
      break;
    case DecrqssSetting::sgr: {
      const Style& pen = handler.screen().cursor.style;
      // The leading '0' resets attributes, so the reply reproduces the pen exactly when replayed.
      payload.append('0');
      if (pen.has(Style::kBold)) payload.append(";1");
      if (pen.has(Style::kFaint)) payload.append(";2");
      if (pen.has(Style::kItalic)) payload.append(";3");
      switch (pen.underline()) {
        case UnderlineStyle::none:
          break;
        case UnderlineStyle::single:
          payload.append(";4");
          break;
        default:
          payload.append(";4:").decimal(static_cast<std::uint8_t>(pen.underline()));
          break;
      }
      if (pen.has(Style::kOverline)) payload.append(";53");
      if (pen.has(Style::kBlink)) payload.append(";5");
      if (pen.has(Style::kInverse)) payload.append(";7");
      if (pen.has(Style::kInvisible)) payload.append(";8");
      if (pen.has(Style::kStrikethrough)) payload.append(";9");
      appendColor(payload, pen.fg_color, false);
      appendColor(payload, pen.bg_color, true);
      payload.append('m');
      break;
    }
    case DecrqssSetting::decscusr: {
      const bool blink = t.mode(Mode::cursor_blink);
      unsigned n = 1;
      switch (handler.screen().cursor.shape) {
        case CursorShape::block:
        case CursorShape::block_hollow:
          n = 1;
          break;
        case CursorShape::underline:
          n = 3;
          break;
        case CursorShape::bar:
          n = 5;
          break;
      }
      // Blinking shapes use the odd code and steady ones the next even code. For example, a
      // blinking bar gives "5 q" and a steady underline gives "4 q"; the hollow block reports as a
      // block.
      payload.decimal(blink ? n : n + 1).append(" q");
      break;
    }
    case DecrqssSetting::decstbm:
      // Region bounds are stored zero-based and reported one-based, so rows 0..23 answer "1;24r".
      payload.decimal(t.scrolling_region.top + 1u).append(';').decimal(t.scrolling_region.bottom + 1u).append('r');
      break;
    case DecrqssSetting::decslrm:
      // Without left/right margin mode the payload stays empty, so the reply carries the '0'
      // status.
      if (t.mode(Mode::left_right_margins)) {
        payload.decimal(t.scrolling_region.left + 1u).append(';').decimal(t.scrolling_region.right + 1u).append('s');
      }
      break;
  }
  ReplyBuffer reply(kDecrqssReplyMax);
  // An empty payload marks the request as not recognised ('0'); anything else is '1'.
  reply.append("\x1bP").append(payload.size() == 0 ? '0' : '1').append("$r").append(payload.view()).append("\x1b\\");
  if (!payload.ok() || !reply.ok()) {
    handler.actionFailed(VtAction::dcs_unhook, Error::OutOfSpace);
    return;
  }
  handler.writeReply(reply.data(), reply.size());
}

void answerTerminalName(StreamHandler& handler) {
  // No reply when no terminal name is configured.
  if (!handler.terminal_name) return;
  const std::string_view name = *handler.terminal_name;
  if (name.empty() || name.size() > kTerminalNameMax) return;
  ReplyBuffer reply(kTerminalNameReplyMax);
  reply.append("\x1bP1+r544E=");
  // Each name byte is sent as two uppercase hex digits, the form XTGETTCAP replies use.
  for (const char c : name) reply.hexUpper(static_cast<unsigned char>(c), 2);
  reply.append("\x1b\\");
  if (!reply.ok()) {
    handler.actionFailed(VtAction::dcs_unhook, Error::OutOfSpace);
    return;
  }
  handler.writeReply(reply.data(), reply.size());
}

// Splits the request on ';' and answers each key on its own. Empty pieces from ";;" or a leading
// ';' fail the lookup's length check, and a trailing ';' ends the loop because start reaches the
// size. The "544E" key is answered from the configured name rather than the table.
void answerXtgettcap(StreamHandler& handler, std::string_view request) {
  std::size_t start = 0;
  while (start < request.size()) {
    std::size_t end = request.find(';', start);
    if (end == std::string_view::npos) end = request.size();
    const std::string_view piece = request.substr(start, end - start);
    start = end + 1;
    if (piece == "544E") {
      answerTerminalName(handler);
    } else if (const auto reply = xtgettcapLookup(piece)) {
      handler.writeReply(*reply);
    }
  }
}

}  // namespace

// Keys outside 4..14 characters are rejected before the linear scan of the answer table; the first
// exact match wins.
std::optional<std::string_view> xtgettcapLookup(std::string_view key) {
  if (key.size() < 4 || key.size() > 14) return std::nullopt;
  for (const XtgettcapAnswer& answer : xtgettcapAnswers) {
    if (answer.key.size() == key.size() && answer.key == key) return answer.reply;
  }
  return std::nullopt;
}

void DcsHandler::hook(StreamHandler& handler, const DcsCommand& command) {
  // Starting in ignore means any unknown hook, or a failed allocation, silently swallows bytes
  // until unhook.
  state = DcsState::ignore;
  if (command.intermediates.size() == 1 && command.final == 'q') {
    if (command.intermediates[0] == '$') {
      decrqss = Decrqss{{0, 0}, 0};
      state = DcsState::decrqss;
      return;
    }
    if (command.intermediates[0] == '+') {
      const Allocator allocator = handler.allocator();
      auto* bytes = static_cast<std::uint8_t*>(allocator.alloc(kXtgettcapFirstCapacity, 1));
      if (bytes == nullptr) {
        logDcsError("error initializing DCS hook, will ignore hook err=", Error::OutOfMemory);
        return;
      }
      xtgettcap = Xtgettcap{allocator, bytes, kXtgettcapFirstCapacity, 0};
      state = DcsState::xtgettcap;
      return;
    }
  }
  const CommandText text = command.format();
  VOSTRA_LOG_INFO(kScopeDcs, "unknown DCS hook: %.*s", static_cast<int>(text.length), text.bytes);
}

void DcsHandler::put(std::uint8_t byte) {
  std::optional<Error> failure;
  switch (state) {
    case DcsState::inactive:
    case DcsState::ignore:
      return;
    case DcsState::decrqss:
      // DECRQSS never needs more than two bytes; a third byte fails and drops the whole request.
      if (decrqss.count == 2) {
        failure = Error::OutOfMemory;
        break;
      }
      decrqss.bytes[decrqss.count++] = byte;
      return;
    case DcsState::xtgettcap: {
      Xtgettcap& request = xtgettcap;
      // The buffer is bounded by max_bytes. Growth doubles capacity but is clamped to that bound,
      // e.g. 128, 256, 512, … up to 1048576 by default.
      if (request.length >= max_bytes) {
        failure = Error::OutOfMemory;
        break;
      }
      if (request.length == request.capacity) {
        const std::uint64_t grown = std::min<std::uint64_t>(request.capacity * 2, max_bytes);
        void* memory = request.allocator.remap(request.bytes, request.capacity, grown, 1);
        if (memory == nullptr) {
          failure = Error::WriteFailed;
          break;
        }
        request.bytes = static_cast<std::uint8_t*>(memory);
        request.capacity = grown;
      }
      request.bytes[request.length++] = byte;
      return;
    }
  }
  // Reached only through a break above. The xtgettcap buffer is freed before leaving that state,
  // because the union member is no longer tracked afterwards.
  logDcsError("error putting byte into DCS handler err=", *failure);
  if (state == DcsState::xtgettcap) xtgettcap.allocator.free(xtgettcap.bytes, xtgettcap.capacity);
  state = DcsState::ignore;
}

void DcsHandler::unhook(StreamHandler& handler) {
  switch (state) {
    case DcsState::inactive:
    case DcsState::ignore:
      state = DcsState::inactive;
      return;
    case DcsState::decrqss: {
      const DecrqssSetting setting = decrqssSetting(decrqss.bytes, decrqss.count);
      state = DcsState::inactive;
      writeDecrqss(handler, setting);
      return;
    }
    case DcsState::xtgettcap: {
      // Copied before the state changes so the buffer pointer and allocator stay usable; the copy
      // is what gets freed below.
      const Xtgettcap request = xtgettcap;
      state = DcsState::inactive;
      // Uppercasing in place lets lowercase hex such as "544e" match the uppercase table keys.
      for (std::uint64_t i = 0; i < request.length; ++i) {
        std::uint8_t& byte = request.bytes[i];
        if (byte >= 'a' && byte <= 'z') byte = static_cast<std::uint8_t>(byte - 'a' + 'A');
      }
      // Without a write_pty callback nothing is answered, but the buffer is still freed.
      if (handler.callbacks.write_pty != nullptr) {
        answerXtgettcap(handler, std::string_view(reinterpret_cast<const char*>(request.bytes), request.length));
      }
      request.allocator.free(request.bytes, request.capacity);
      return;
    }
  }
}

void DcsHandler::deinit() {
  if (state == DcsState::xtgettcap) xtgettcap.allocator.free(xtgettcap.bytes, xtgettcap.capacity);
  // Saved because resetting to a default DcsHandler would restore kDcsMaxBytesDefault and lose a
  // configured limit.
  const std::uint64_t max = max_bytes;
  *this = DcsHandler{};
  max_bytes = max;
}

}  // namespace vostra
