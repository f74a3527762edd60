// OSC 5522: the request steps every type shares, reads, and the replies.
#include "core/osc/kitty_clipboard.h"

#include <algorithm>
#include <array>

#include "core/base/log.h"
#include "core/osc/kitty_clipboard_write.h"
#include "core/osc/osc_text.h"
#include "core/simd/simd.h"
#include "core/simd/strict_base64.h"

namespace vostra {

namespace {

// Log scope for the warning about a host that answers a read twice.
constexpr std::string_view kScopeStreamTerminal = "stream_terminal";

// Longest id kept after sanitising; longer ids are cut.
constexpr std::size_t kMaxIdLength = 512;
// Longest decoded pw. A longer one is treated as absent rather than as bad metadata.
constexpr std::size_t kMaxPasswordLength = 128;
constexpr std::size_t kMaxNameLength = 256;
// MIME types a read may ask for; extra tokens are dropped.
constexpr std::size_t kMaxReadMimeTypes = 4;
// Raw bytes per DATA reply; each chunk is base64-encoded.
constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kMaxAvailableList = 4095;

// Indexed by KittyClipboardRequestType, so the order must match the enum.
constexpr std::string_view kTypeWords[] = {"read", "walias", "wdata", "write"};
// Indexed by KittyClipboardStatus, whose values run from data = 0 to ok = 8 in this same order.
constexpr std::string_view kStatusWords[] = {"DATA", "DONE", "EBUSY", "EFBIG", "EINVAL", "EIO", "ENOSYS", "EPERM", "OK"};

std::optional<KittyClipboardRequestType> requestTypeOf(std::string_view word) {
  // Every type word is 4 to 6 characters long, so other lengths are refused without comparing.
  if (word.size() < 4 || word.size() > 6) return std::nullopt;
  for (std::size_t i = 0; i < std::size(kTypeWords); ++i) {
    if (word == kTypeWords[i]) return static_cast<KittyClipboardRequestType>(i);
  }
  return std::nullopt;
}

bool isIdByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.' || c == '_';
}

// The allowed bytes of `id`, at most 512 of them.
Result<std::string_view> sanitiseId(Arena& arena, std::string_view id) {
  // Counts the allowed bytes first, so the copy needs one allocation of the exact size; for
  // example "ab/c d" keeps abcd.
  const std::size_t kept = std::min<std::size_t>(std::count_if(id.begin(), id.end(), isIdByte), kMaxIdLength);
  // No allowed bytes means an empty id, which replies leave out, and no allocation.
  if (kept == 0) return std::string_view();
  auto* out = static_cast<char*>(arena.alloc(kept, 1));
  if (out == nullptr) return fail(Error::OutOfMemory);
  std::size_t n = 0;
  for (char c : id) {
    // Past 512 allowed bytes, the rest of the id is dropped.
    if (n == kept) break;
    if (isIdByte(c)) out[n++] = c;
  }
  return std::string_view(out, n);
}

}  // namespace

// Splits on ':' and each item on its first '=', so a value may itself contain '='. An empty text
// is one item without '=', so it fails.
std::optional<KittyClipboardMetadata> parseClipboardMetadata(std::string_view text) {
  KittyClipboardMetadata metadata;
  while (true) {
    const std::size_t colon = text.find(':');
    const std::string_view item = text.substr(0, colon);
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view key = item.substr(0, equals);
    const std::string_view value = item.substr(equals + 1);
    if (key == "type") metadata.type = value;
    else if (key == "loc") metadata.loc = value;
    else if (key == "id") metadata.id = value;
    else if (key == "mime") metadata.mime = value;
    else if (key == "pw") metadata.pw = value;
    else if (key == "name") metadata.name = value;
    if (colon == std::string_view::npos) return metadata;
    text = text.substr(colon + 1);
  }
}

// Only the type is returned; the rest of the parsed metadata is dropped.
std::optional<KittyClipboardRequestType> parseClipboardRequestType(std::string_view metadata) {
  auto parsed = parseClipboardMetadata(metadata);
  if (!parsed) return std::nullopt;
  return requestTypeOf(parsed->type);
}

Status writeKittyClipboardReplyHead(const KittyClipboardReply& reply, ReplyBuffer& out) {
  // Fields go out in a fixed order: type and status, then loc, id and mime when set.
  out.append("\x1b]5522;type=").append(kTypeWords[static_cast<std::size_t>(reply.type)]);
  out.append(":status=").append(kStatusWords[static_cast<std::size_t>(reply.status)]);
  if (reply.loc_primary) out.append(":loc=primary");
  if (!reply.id.empty()) out.append(":id=").append(reply.id);
  // MIME types are base64-encoded in replies, as in requests.
  if (reply.mime) out.append(":mime=").base64(*reply.mime);
  return out.status();
}

Status writeKittyClipboardReply(const KittyClipboardReply& reply, ReplyBuffer& out) {
  writeKittyClipboardReplyHead(reply, out);
  // The payload follows ';' in base64 only when non-empty, so replies without one end right after
  // the metadata.
  if (!reply.payload.empty()) out.append(";").base64(reply.payload);
  return out.terminator(reply.terminator_is_bel).status();
}

void sendKittyClipboardReply(const OscHost& host, const KittyClipboardReply& reply) {
  if (host.write_pty == nullptr) return;
  ReplyBuffer out(host.allocator());
  // Only a fully assembled reply is written.
  if (writeKittyClipboardReply(reply, out)) host.writeReply(out.view());
}

Result<ByteList> decodeBase64Alloc(const Allocator& allocator, std::string_view text) {
  ByteList bytes;
  // Capacity comes from the upper bound on the decoded size, so the decoder writes into the list
  // without growing it.
  const std::size_t bound = brastel_simd_base64_max_length(text.data(), text.size());
  if (auto status = bytes.ensureCapacity(allocator, bound); !status) return fail(status.error());
  const auto decoded = decodeBase64Strict(text, {bytes.items, bytes.capacity});
  if (!decoded) {
    // The list is freed on bad base64, so callers own memory only on success.
    bytes.deinit(allocator);
    return fail(Error::Invalid);
  }
  bytes.len = *decoded;
  return bytes;
}

Result<std::string_view> decodeBase64Bounded(Arena& arena, std::string_view text, std::size_t max) {
  // Rejects text that is too long before any allocation: max bytes need at most (max + 2) / 3 * 4
  // characters, which is 344 for max = 256.
  if (text.size() > (max + 2) / 3 * 4) return fail(Error::Overflow);
  if (text.empty()) return std::string_view();
  const std::size_t bound = brastel_simd_base64_max_length(text.data(), text.size());
  auto* out = static_cast<std::uint8_t*>(arena.alloc(bound, 1));
  if (out == nullptr) return fail(Error::OutOfMemory);
  const auto decoded = decodeBase64Strict(text, {out, bound});
  if (!decoded) return fail(Error::InvalidBase64);
  const std::string_view result(reinterpret_cast<const char*>(out), *decoded);
  if (!isWellFormedUtf8(result)) return fail(Error::InvalidUtf8);
  // Still needed after the early check, because 344 characters can decode to 258 bytes, more than
  // 256. UTF-8 is checked first, so a long text that is not UTF-8 reports InvalidUtf8.
  if (result.size() > max) return fail(Error::Overflow);
  return result;
}

void recordClipboardGrant(const OscHost& host, std::string_view password, bool is_write) {
  // A grant that cannot be recorded only logs; the reply already decided stands.
  if (auto status = host.clipboard_grants->record(host.allocator(), password, is_write); !status) {
    logOscFailure("error recording clipboard grant", status.error());
  }
}

// --- Reads ---

namespace {

// Filled on kittyClipboardRead's stack and handed to the host's reply callback as an opaque
// pointer.
struct KittyClipboardReadContext {
  const OscHost* host;
  std::string_view id;
  std::string_view password;
  std::span<const std::string_view> mime_types;
  bool loc_primary;
  bool list_available;
  bool terminator_is_bel;
  // Set by the first reply; later replies are ignored. kittyClipboardRead sends EPERM when
  // clipboard_read returns without one.
  bool replied;
};

// A read reply with the request's id and terminator, but no mime, payload or loc.
KittyClipboardReply readReply(const KittyClipboardReadContext& context, KittyClipboardStatus status) {
  KittyClipboardReply reply;
  reply.id = context.id;
  reply.type = KittyClipboardRequestType::read;
  reply.status = status;
  reply.terminator_is_bel = context.terminator_is_bel;
  return reply;
}

KittyClipboardStatus refusalStatus(ClipboardReadResult::Tag tag) {
  switch (tag) {
    case ClipboardReadResult::Tag::denied: return KittyClipboardStatus::eperm;
    case ClipboardReadResult::Tag::unsupported: return KittyClipboardStatus::enosys;
    case ClipboardReadResult::Tag::busy: return KittyClipboardStatus::ebusy;
    // Any other non-data tag counts as an I/O error.
    default: return KittyClipboardStatus::eio;
  }
}

// The OK, the list of available types, the data of each matched item in
// chunks, and DONE: one write.
Status writeReadData(const KittyClipboardReadContext& context, const ClipboardReadResult& result, ReplyBuffer& out) {
  // Only the first reply, OK, carries loc=primary.
  KittyClipboardReply reply = readReply(context, KittyClipboardStatus::ok);
  reply.loc_primary = context.loc_primary;
  if (auto status = writeKittyClipboardReply(reply, out); !status) return status;
  reply.loc_primary = false;
  reply.status = KittyClipboardStatus::data;
  if (context.list_available) {
    // The joined list stays within 4,095 bytes before its closing newline.
    char joined[kMaxAvailableList + 1];
    std::size_t length = 0;
    // Types are joined with single spaces until one would pass 4,095 bytes. That type and every
    // later one are dropped, even shorter ones.
    for (std::string_view mime : result.available) {
      const std::size_t needed = length + (length != 0 ? 1 : 0) + mime.size();
      if (needed > kMaxAvailableList) break;
      if (length != 0) joined[length++] = ' ';
      std::copy(mime.begin(), mime.end(), joined + length);
      length += mime.size();
    }
    // The newline is added whenever the host listed any type; for text/plain and image/png the
    // payload is "text/plain image/png" and a newline.
    if (!result.available.empty()) joined[length++] = '\n';
    // The list goes out as a DATA reply for the pseudo-type ".".
    reply.mime = ".";
    reply.payload = std::string_view(joined, length);
    if (auto status = writeKittyClipboardReply(reply, out); !status) return status;
  }
  // Items follow in the order the program asked, not the host's order. A type the host did not
  // return is skipped, and only the first item of a type is used.
  for (std::string_view wanted : context.mime_types) {
    const auto item = std::find_if(result.items.begin(), result.items.end(),
                                   [&](const ClipboardItem& candidate) { return candidate.mime == wanted; });
    if (item == result.items.end()) continue;
    reply.mime = item->mime;
    // Each 4096-byte slice is one DATA reply; an item with no data produces none.
    for (std::size_t at = 0; at < item->data.size(); at += kReadChunk) {
      reply.payload = item->data.substr(at, kReadChunk);
      if (auto status = writeKittyClipboardReply(reply, out); !status) return status;
    }
  }
  // DONE closes the sequence with neither mime nor payload.
  reply.mime.reset();
  reply.payload = {};
  reply.status = KittyClipboardStatus::done;
  return writeKittyClipboardReply(reply, out);
}

void kittyClipboardReadReply(void* opaque, const ClipboardReadResult& result) {
  auto& context = *static_cast<KittyClipboardReadContext*>(opaque);
  const OscHost& host = *context.host;
  if (context.replied) {
    VOSTRA_LOG_WARNING(kScopeStreamTerminal, "clipboard read replied more than once, ignoring");
    return;
  }
  context.replied = true;
  // A refusal sends one reply with the mapped status and no data.
  if (result.tag != ClipboardReadResult::Tag::data) {
    sendKittyClipboardReply(host, readReply(context, refusalStatus(result.tag)));
    return;
  }
  // A remembered answer becomes a read grant only when the request carried both name and password.
  if (result.remember && !context.password.empty()) recordClipboardGrant(host, context.password, false);
  // Without write_pty no reply can be sent, so nothing is assembled.
  if (host.write_pty == nullptr) return;
  ReplyBuffer out(host.allocator());
  if (auto status = writeReadData(context, result, out); !status) {
    logOscFailure("error replying to clipboard read", status.error());
    // A reply that cannot be assembled is replaced by a single EIO; the partial buffer is dropped.
    sendKittyClipboardReply(host, readReply(context, KittyClipboardStatus::eio));
    return;
  }
  host.writeReply(out.view());
}

Status kittyClipboardRead(const OscHost& host, const KittyClipboardRequest& request) {
  // The payload is the base64 list of wanted types. Bad base64 is ignored without a reply; only
  // running out of memory is an error.
  auto decoded = decodeBase64Alloc(host.allocator(), request.payload);
  if (!decoded) return decoded.error() == Error::OutOfMemory ? fail(Error::OutOfMemory) : Status{};
  ByteList& text = *decoded;
  KittyClipboardReadContext context{&host, request.id, {}, {}, request.loc_primary, false, request.terminator_is_bel,
                                    false};
  // A list that is not UTF-8 gets no reply.
  if (isWellFormedUtf8(asText(text))) {
    if (host.clipboard_read == nullptr) {
      sendKittyClipboardReply(host, readReply(context, KittyClipboardStatus::eperm));
    } else {
      std::array<std::string_view, kMaxReadMimeTypes> mime_types;
      std::size_t mime_count = 0;
      forEachMimeToken(asText(text), [&](std::string_view token) {
        // "." asks for the list of available types and does not count toward the four types.
        if (token == ".") context.list_available = true;
        else if (mime_count < kMaxReadMimeTypes) mime_types[mime_count++] = token;
        return true;
      });
      context.mime_types = std::span<const std::string_view>(mime_types.data(), mime_count);
      // A password counts only together with a name.
      const bool has_password = !request.name.empty() && !request.password.empty();
      if (has_password) context.password = request.password;
      bool granted = false;
      // A stored read grant is looked up only when at least one type is asked for, so a list-only
      // read gets granted false.
      if (has_password && mime_count != 0) {
        if (auto found = host.clipboard_grants->find(request.password)) granted = host.clipboard_grants->list[*found].read;
      }
      ClipboardReadRequest read;
      read.mime_types = context.mime_types;
      read.name = request.name;
      read.reply_context = &context;
      read.reply = &kittyClipboardReadReply;
      read.kind = request.kind();
      read.list_available = context.list_available;
      read.granted = granted;
      read.has_password = has_password;
      host.clipboard_read(host.handler, &read);
      // context lives on this stack, so only a reply given during clipboard_read counts; without
      // one, the read is refused.
      if (!context.replied) sendKittyClipboardReply(host, readReply(context, KittyClipboardStatus::eperm));
    }
  }
  // Freed last because the requested types are views into it.
  text.deinit(host.allocator());
  return {};
}

// The request steps: metadata, id, decoded texts, then the type's handler.
Status kittyClipboardRequest(const OscHost& host, const KittyClipboardCommand& command) {
  // Holds the sanitised id and decoded texts for this request only; anything kept longer must be
  // copied out.
  Arena scratch(host.allocator());
  const auto metadata = parseClipboardMetadata(command.metadata);
  // Metadata that cannot be parsed, or that names an unknown type, is dropped without a reply.
  if (!metadata) return {};
  const auto type = requestTypeOf(metadata->type);
  if (!type) return {};

  KittyClipboardRequest request;
  request.type = *type;
  request.loc_primary = metadata->loc == "primary";
  request.payload = command.payload.value_or(std::string_view());
  request.terminator_is_bel = command.terminator_is_bel;
  auto id = sanitiseId(scratch, metadata->id);
  if (!id) return fail(id.error());
  request.id = *id;

  bool bad_metadata = false;
  // Out of memory is passed up. Any other decode failure marks bad metadata, except a too-long pw
  // under overflow_is_absent, which becomes an empty password.
  auto decode = [&](std::string_view text, std::size_t max, bool overflow_is_absent) -> Result<std::string_view> {
    auto decoded = decodeBase64Bounded(scratch, text, max);
    if (decoded || decoded.error() == Error::OutOfMemory) return decoded;
    if (!(overflow_is_absent && decoded.error() == Error::Overflow)) bad_metadata = true;
    return std::string_view();
  };
  auto mime = decode(metadata->mime, kKittyClipboardMaxMime, false);
  if (!mime) return fail(mime.error());
  auto password = decode(metadata->pw, kMaxPasswordLength, true);
  if (!password) return fail(password.error());
  auto name = decode(metadata->name, kMaxNameLength, false);
  if (!name) return fail(name.error());
  // Bad metadata gets no reply of its own. When it arrives as a wdata or walias while a write is
  // open, that write ends with EINVAL.
  if (bad_metadata) {
    KittyClipboardWrite* pending = *host.pending_clipboard_write;
    const bool continues_write =
        request.type == KittyClipboardRequestType::walias || request.type == KittyClipboardRequestType::wdata;
    if (pending != nullptr && continues_write) {
      finishKittyClipboardWrite(host, pending->id, KittyClipboardStatus::einval, request.terminator_is_bel);
    }
    return {};
  }
  request.mime = *mime;
  request.password = *password;
  request.name = *name;

  switch (request.type) {
    case KittyClipboardRequestType::read: return kittyClipboardRead(host, request);
    case KittyClipboardRequestType::write: return kittyClipboardWriteOpen(host, request);
    case KittyClipboardRequestType::wdata: return kittyClipboardWriteData(host, request);
    case KittyClipboardRequestType::walias: return kittyClipboardWriteAlias(host, request);
  }
  return {};
}

}  // namespace

void kittyClipboard(const OscHost& host, const KittyClipboardCommand& command) {
  // Failures are only logged; replies the handlers already sent stand.
  if (auto status = kittyClipboardRequest(host, command); !status) {
    logOscFailure("error handling kitty clipboard", status.error());
  }
}

}  // namespace vostra
