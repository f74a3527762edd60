// OSC 52 (and OSC 1337 Copy): "?" reads the clipboard and is answered with
// its text in base64, an empty text clears it, anything else is base64 text
// to write. Without the host's clipboard callbacks nothing is decoded.
#include <array>

#include "core/base/log.h"
#include "core/base/reply_buffer.h"
#include "core/osc/osc_handler.h"
#include "core/simd/simd.h"
#include "core/simd/strict_base64.h"

namespace vostra {

namespace {

constexpr std::string_view kScopeStreamTerminal = "stream_terminal";
// The only type a read requests, and the type every decoded write is stored under.
constexpr std::string_view kTextPlain = "text/plain";
// What a read accepts as text, in the host's order of items.
constexpr std::array<std::string_view, 5> kTextMimeTypes = {"text/plain", "text/plain;charset=utf-8", "UTF8_STRING",
                                                            "TEXT", "STRING"};

// Any letter other than 's' or 'p', 'c' included, selects the standard clipboard. letterOf maps
// back, so an unknown letter such as 'q' is answered as 'c'.
ClipboardKind kindOf(char letter) {
  switch (letter) {
    case 's': return ClipboardKind::selection;
    case 'p': return ClipboardKind::primary;
    default: return ClipboardKind::standard;
  }
}

char letterOf(ClipboardKind kind) {
  switch (kind) {
    case ClipboardKind::selection: return 's';
    case ClipboardKind::primary: return 'p';
    default: return 'c';
  }
}

// Lives on the stack of clipboardContents while clipboard_read runs. replied records that the
// callback already answered, so no second, empty reply follows.
struct OscReadContext {
  const OscHost* host;
  ClipboardKind kind;
  bool terminator_is_bel;
  bool replied;
};

// Builds ESC ] 52 ; letter ; base64(data) followed by BEL or ST, so empty data yields just the
// prefix and terminator. Without write_pty nothing is sent and success is returned.
Status writeOsc52Reply(const OscReadContext& context, std::string_view data) {
  const OscHost& host = *context.host;
  if (host.write_pty == nullptr) return {};
  ReplyBuffer out(host.allocator());
  const char letter[2] = {letterOf(context.kind), ';'};
  out.append("\x1b]52;").append(std::string_view(letter, 2)).base64(data).terminator(context.terminator_is_bel);
  if (out.ok()) host.writeReply(out.view());
  return out.status();
}

// Answers with the first item, in the host's order, whose MIME type is in kTextMimeTypes; a
// non-data result or no matching item gives an empty reply. replied is set only after a successful
// write, so a failed write lets clipboardContents try its own empty reply.
void osc52ReadReply(void* opaque, const ClipboardReadResult& result) {
  auto& context = *static_cast<OscReadContext*>(opaque);
  if (context.replied) {
    VOSTRA_LOG_WARNING(kScopeStreamTerminal, "clipboard read replied more than once, ignoring");
    return;
  }
  std::string_view data;
  if (result.tag == ClipboardReadResult::Tag::data) {
    for (const ClipboardItem& item : result.items) {
      if (std::find(kTextMimeTypes.begin(), kTextMimeTypes.end(), item.mime) == kTextMimeTypes.end()) continue;
      data = item.data;
      break;
    }
  }
  if (auto status = writeOsc52Reply(context, data); !status) {
    logOscFailure("error replying to clipboard read", status.error());
    return;
  }
  context.replied = true;
}

void clipboardWriteDone(void*, const ClipboardWriteResult&) {}

// Decodes into a buffer sized by the base64 upper bound and hands the host one text/plain item
// pointing into it. The buffer is freed once clipboard_write returns, so the item's bytes are
// valid only during that call.
void writeClipboard(const OscHost& host, const ClipboardContentsCommand& command) {
  const std::string_view text = command.data;
  const Allocator allocator = host.allocator();
  const std::size_t size = brastel_simd_base64_max_length(text.data(), text.size());
  std::uint8_t* buffer = nullptr;
  if (size != 0) {
    buffer = static_cast<std::uint8_t*>(allocator.alloc(size, 1));
    if (buffer == nullptr) {
      logOscFailure("error handling clipboard operation", Error::OutOfMemory);
      return;
    }
  }
  // Trailing padding may be present or absent. Any other malformed input drops the whole write
  // with a warning.
  const auto decoded = decodeBase64Strict(text, {buffer, size}, Base64Padding::optional);
  if (!decoded) {
    VOSTRA_LOG_WARNING(kScopeStreamTerminal, "OSC 52 clipboard write is not valid base64, ignoring");
  } else {
    const ClipboardItem item{kTextPlain, {reinterpret_cast<const char*>(buffer), *decoded}};
    ClipboardWriteRequest request;
    request.items = std::span<const ClipboardItem>(&item, 1);
    request.reply_context = host.handler;
    request.reply = &clipboardWriteDone;
    request.kind = kindOf(command.kind);
    host.clipboard_write(host.handler, &request);
  }
  allocator.free(buffer, size);
}

}  // namespace

void clipboardContents(const OscHost& host, const ClipboardContentsCommand& command) {
  if (command.data == "?") {
    // Without a read callback no reply at all is sent.
    if (host.clipboard_read == nullptr) return;
    OscReadContext context{&host, kindOf(command.kind), command.terminator_is_bel, false};
    const std::string_view mime_types[] = {kTextPlain};
    ClipboardReadRequest request;
    request.mime_types = mime_types;
    request.reply_context = &context;
    request.reply = &osc52ReadReply;
    request.kind = context.kind;
    host.clipboard_read(host.handler, &request);
    // If the host did not answer during clipboard_read, an empty reply is written so the read
    // still gets an answer.
    if (context.replied) return;
    if (auto status = writeOsc52Reply(context, {}); !status) {
      logOscFailure("error replying to clipboard read", status.error());
    }
    return;
  }
  if (host.clipboard_write == nullptr) return;
  // An empty payload sends a write request with no items set, which clears the clipboard of that
  // kind.
  if (command.data.empty()) {
    ClipboardWriteRequest request;
    request.reply_context = host.handler;
    request.reply = &clipboardWriteDone;
    request.kind = kindOf(command.kind);
    host.clipboard_write(host.handler, &request);
    return;
  }
  writeClipboard(host, command);
}

}  // namespace vostra
