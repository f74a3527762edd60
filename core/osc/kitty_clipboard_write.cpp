/*
 * Collects an OSC 5522 clipboard write that spans several strings and hands it to the host. A
 * write string opens a KittyClipboardWrite held in *host.pending_clipboard_write. Each wdata
 * string decodes base64 into the write's single data buffer, where each MIME type is an entry
 * marking a range; an unfinished quad is carried from one string to the next. A walias string maps
 * alias names to a type. A wdata without mime commits: the entries and aliases become
 * ClipboardItems for host.clipboard_write, whose answer is the one write reply. Commits and errors
 * end through finishKittyClipboardWrite, which replies and frees the pending write, so later
 * strings are ignored until a new write opens.
 */
#include "core/osc/kitty_clipboard_write.h"

#include <algorithm>
#include <new>

#include "core/base/base64_alphabet.h"
#include "core/base/log.h"
#include "core/osc/osc_text.h"
#include "core/simd/strict_base64.h"

namespace vostra {

namespace {

// Log scope for warnings about the MIME type and alias limits.
constexpr std::string_view kScopeKittyClipboard = "kitty_clipboard";
// Log scope for the warning about a host that answers a write twice.
constexpr std::string_view kScopeStreamTerminal = "stream_terminal";

// Write replies always use type=write, also for errors raised by wdata and walias strings.
KittyClipboardReply writeReply(std::string_view id, KittyClipboardStatus status, bool terminator_is_bel) {
  KittyClipboardReply reply;
  reply.id = id;
  reply.type = KittyClipboardRequestType::write;
  reply.status = status;
  reply.terminator_is_bel = terminator_is_bel;
  return reply;
}

// Ends the open write with `status`; the caller returns at once.
void finish(const OscHost& host, KittyClipboardStatus status, const KittyClipboardRequest& request) {
  // Takes the id from the open write, so a write must be pending. The write is freed before this
  // returns.
  finishKittyClipboardWrite(host, (*host.pending_clipboard_write)->id, status, request.terminator_is_bel);
}

// Ends the open entry. False when a quad was left unfinished.
bool closeEntry(KittyClipboardWrite& write) {
  // Left-over base64 characters mean the data ended mid-quad; the carry is dropped either way.
  const bool unfinished = write.carry_len != 0;
  write.carry_len = 0;
  if (unfinished) return false;
  if (write.entry_open) {
    KittyClipboardMimeEntry& entry = write.mime_entries[write.current_entry];
    // The entry covers every byte decoded since it opened.
    entry.len = write.data.len - entry.start;
    write.entry_open = false;
  }
  return true;
}

bool isBase64Char(char c) { return base64Value(c) >= 0; }

// Decodes one chunk after the write's data, carrying an unfinished quad over
// to the next chunk. Returns the bytes decoded, or none for invalid base64.
std::optional<std::size_t> decodeChunk(KittyClipboardWrite& write, std::string_view chunk) {
  // Decodes straight into spare capacity after the data. The caller reserved that capacity and
  // adds the result to data.len afterwards.
  const std::span<std::uint8_t> out(write.data.items + write.data.len, write.data.capacity - write.data.len);
  std::size_t produced = 0;
  if (write.carry_len > 0) {
    // First completes a quad carried from the previous chunk; '=' is allowed only in its third or
    // fourth place.
    while (write.carry_len < 4 && !chunk.empty()) {
      const char c = chunk.front();
      if (!isBase64Char(c) && !(c == '=' && write.carry_len >= 2)) return std::nullopt;
      write.carry[write.carry_len++] = c;
      chunk.remove_prefix(1);
    }
    // A chunk too short to complete the quad is carried whole, producing 0 bytes.
    if (write.carry_len < 4) return 0;
    write.carry_len = 0;
    const std::string_view quad(write.carry, 4);
    const auto decoded = decodeBase64Strict(quad, out);
    if (!decoded) return std::nullopt;
    // Padding ends the data, so characters after a padded quad are invalid.
    if (quad.back() == '=' && !chunk.empty()) return std::nullopt;
    produced = *decoded;
  }
  // Whole quads decode at once, and the 1 to 3 characters left over are carried. With 2 carried
  // and a 10-character chunk, the first 2 complete a quad of 3 bytes and the other 8 decode to 6,
  // 9 in all, matching the room the caller reserved.
  const std::string_view quads = chunk.substr(0, chunk.size() / 4 * 4);
  const std::string_view rest = chunk.substr(quads.size());
  const auto decoded = decodeBase64Strict(quads, out.subspan(produced));
  if (!decoded) return std::nullopt;
  if (!quads.empty() && quads.back() == '=' && !rest.empty()) return std::nullopt;
  produced += *decoded;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // Only the third left-over character may be '='; a fourth character would have made a whole
    // quad.
    if (!isBase64Char(rest[i]) && !(i == 2 && rest[i] == '=')) return std::nullopt;
    write.carry[i] = rest[i];
  }
  write.carry_len = static_cast<std::uint8_t>(rest.size());
  return produced;
}

// Opens the entry for `mime`, restarting one that exists. False when the
// write already holds the most MIME types.
Result<bool> openEntry(KittyClipboardWrite& write, const Allocator& allocator, std::string_view mime) {
  // Naming a type again restarts its entry at the end of the data. Its earlier bytes stay in data,
  // but no item refers to them.
  for (std::size_t i = 0; i < write.mime_entries.len; ++i) {
    if (write.mime_entries[i].mime != mime) continue;
    write.mime_entries[i].start = write.data.len;
    write.mime_entries[i].len = 0;
    write.current_entry = i;
    write.entry_open = true;
    return true;
  }
  // Over the limit, the type is logged and its data strings are ignored without ending the write.
  if (write.mime_entries.len >= KittyClipboardWrite::kMaxMimeEntries) {
    VOSTRA_LOG_WARNING(kScopeKittyClipboard, "clipboard write has too many MIME types, ignoring mime=%.*s",
                       static_cast<int>(mime.size()), mime.data());
    return false;
  }
  // The type is copied into the write's arena because the request's text lives only for one
  // string.
  auto copy = write.arena.dupe(mime);
  if (!copy) return fail(copy.error());
  if (auto status = write.mime_entries.append(allocator, KittyClipboardMimeEntry{*copy, write.data.len, 0}); !status) {
    return fail(status.error());
  }
  write.current_entry = write.mime_entries.len - 1;
  write.entry_open = true;
  return true;
}

// Lives on commit's stack while clipboard_write runs.
struct KittyClipboardWriteContext {
  const OscHost* host;
  std::string_view password;
  KittyClipboardStatus status;
  bool replied;
};

// Host answers we do not know are failures: a commit must never be reported
// as done when the host did not say so.
KittyClipboardStatus writeStatus(ClipboardWriteResult::Tag tag) {
  switch (tag) {
    case ClipboardWriteResult::Tag::denied: return KittyClipboardStatus::eperm;
    case ClipboardWriteResult::Tag::unsupported: return KittyClipboardStatus::enosys;
    case ClipboardWriteResult::Tag::busy: return KittyClipboardStatus::ebusy;
    case ClipboardWriteResult::Tag::invalid: return KittyClipboardStatus::einval;
    case ClipboardWriteResult::Tag::io_error: return KittyClipboardStatus::eio;
    case ClipboardWriteResult::Tag::done: return KittyClipboardStatus::done;
  }
  return KittyClipboardStatus::eio;
}

void kittyClipboardWriteReply(void* opaque, const ClipboardWriteResult& result) {
  auto& context = *static_cast<KittyClipboardWriteContext*>(opaque);
  if (context.replied) {
    VOSTRA_LOG_WARNING(kScopeStreamTerminal, "clipboard write replied more than once, ignoring");
    return;
  }
  context.status = writeStatus(result.tag);
  // The host's remember becomes a write grant only for a completed write that had a name and
  // password.
  if (context.status == KittyClipboardStatus::done && result.remember && !context.password.empty()) {
    recordClipboardGrant(*context.host, context.password, true);
  }
  context.replied = true;
}

// The items the host receives: each MIME entry, then each alias with the
// data of its target (replacing an item of the same type).
std::size_t buildItems(const KittyClipboardWrite& write, ClipboardItem* items) {
  // items must hold entries plus aliases; each alias adds at most one item, so that count always
  // suffices.
  std::size_t count = 0;
  const auto bytes = asText(write.data);
  for (const KittyClipboardMimeEntry& entry : write.mime_entries.view()) {
    items[count++] = ClipboardItem{entry.mime, bytes.substr(entry.start, entry.len)};
  }
  // Aliases are applied in order and searched among the items built so far, so an alias may point
  // at an earlier alias's type. An alias whose target type is absent is skipped.
  for (const KittyClipboardAlias& alias : write.aliases.view()) {
    ClipboardItem* end = items + count;
    const ClipboardItem* target =
        std::find_if(items, end, [&](const ClipboardItem& item) { return item.mime == alias.mime(); });
    if (target == end) continue;
    ClipboardItem* same =
        std::find_if(items, end, [&](const ClipboardItem& item) { return item.mime == alias.alias(); });
    // An alias naming an existing type replaces that item's data rather than adding a duplicate.
    if (same != end) same->data = target->data;
    else items[count++] = ClipboardItem{alias.alias(), target->data};
  }
  return count;
}

Status commit(const OscHost& host, const KittyClipboardRequest& request) {
  KittyClipboardWrite& write = **host.pending_clipboard_write;
  // A write whose data ended mid-quad commits nothing and ends with EINVAL.
  if (!closeEntry(write)) {
    finish(host, KittyClipboardStatus::einval, request);
    return {};
  }
  const Allocator allocator = host.allocator();
  const std::size_t capacity = write.mime_entries.len + write.aliases.len;
  ClipboardItem* items = nullptr;
  if (capacity != 0) {
    // Allocation failure ends the write with EIO and is also passed up as an error.
    items = allocator.allocArray<ClipboardItem>(capacity);
    if (items == nullptr) {
      finish(host, KittyClipboardStatus::eio, request);
      return fail(Error::OutOfMemory);
    }
  }
  const std::size_t count = buildItems(write, items);
  // ENOSYS stands when the host has no clipboard_write.
  KittyClipboardStatus status = KittyClipboardStatus::enosys;
  if (host.clipboard_write != nullptr) {
    const bool has_password = !write.name.empty() && !write.password.empty();
    bool granted = false;
    // A stored write grant applies only when both name and password were given.
    if (has_password) {
      if (auto found = host.clipboard_grants->find(write.password)) granted = host.clipboard_grants->list[*found].write;
    }
    KittyClipboardWriteContext context{&host, has_password ? write.password : std::string_view(),
                                       KittyClipboardStatus::eperm, false};
    ClipboardWriteRequest call;
    call.items = std::span<const ClipboardItem>(items, count);
    call.name = write.name;
    call.reply_context = &context;
    call.reply = &kittyClipboardWriteReply;
    call.kind = write.kind;
    call.granted = granted;
    call.has_password = has_password;
    host.clipboard_write(host.handler, &call);
    // Read right after clipboard_write returns, so only an answer given during the call counts.
    status = context.status;
  }
  // finish sends the reply and frees the write; items is a separate allocation, freed after it.
  finish(host, status, request);
  if (items != nullptr) allocator.freeArray(items, capacity);
  return {};
}

}  // namespace

void KittyClipboardWrite::deinit(const OscHost& host) {
  // Does nothing when no write is pending. Otherwise it frees the buffers and the write and clears
  // the pointer, so later wdata and walias strings are ignored.
  KittyClipboardWrite*& pending = *host.pending_clipboard_write;
  if (pending == nullptr) return;
  const Allocator allocator = pending->arena.allocator();
  pending->data.deinit(allocator);
  pending->mime_entries.deinit(allocator);
  pending->aliases.deinit(allocator);
  allocator.destroy(pending);
  pending = nullptr;
}

void finishKittyClipboardWrite(const OscHost& host, std::string_view id, KittyClipboardStatus status,
                               bool terminator_is_bel) {
  // The reply is sent before deinit because id may point into the write's own arena.
  sendKittyClipboardReply(host, writeReply(id, status, terminator_is_bel));
  KittyClipboardWrite::deinit(host);
}

Status kittyClipboardWriteOpen(const OscHost& host, const KittyClipboardRequest& request) {
  // A new write drops any pending one without replying to it.
  KittyClipboardWrite::deinit(host);
  if (host.clipboard_write == nullptr) {
    sendKittyClipboardReply(host, writeReply(request.id, KittyClipboardStatus::enosys, request.terminator_is_bel));
    return {};
  }
  const Allocator allocator = host.allocator();
  void* memory = allocator.alloc(sizeof(KittyClipboardWrite), alignof(KittyClipboardWrite));
  if (memory == nullptr) return fail(Error::OutOfMemory);
  auto* write = new (memory) KittyClipboardWrite(allocator);
  // id, password and name are copied into the write's arena because the request's texts live in a
  // per-request scratch arena.
  auto id = write->arena.dupe(request.id);
  auto password = write->arena.dupe(request.password);
  auto name = write->arena.dupe(request.name);
  if (!id || !password || !name) {
    allocator.destroy(write);
    return fail(Error::OutOfMemory);
  }
  write->id = *id;
  write->password = *password;
  write->name = *name;
  // The size limit is fixed when the write opens.
  write->limit = host.clipboard_write_limit;
  write->kind = request.kind();
  *host.pending_clipboard_write = write;
  return {};
}

Status kittyClipboardWriteData(const OscHost& host, const KittyClipboardRequest& request) {
  // Data without an open write is ignored.
  if (*host.pending_clipboard_write == nullptr) return {};
  // A wdata string with no mime commits the write.
  if (request.mime.empty()) return commit(host, request);
  KittyClipboardWrite& write = **host.pending_clipboard_write;
  // Consecutive strings for the open type append to it. A new type first closes the current entry,
  // which must not end mid-quad.
  const bool same_entry = write.entry_open && write.mime_entries[write.current_entry].mime == request.mime;
  if (!same_entry) {
    if (!closeEntry(write)) {
      finish(host, KittyClipboardStatus::einval, request);
      return {};
    }
    auto opened = openEntry(write, write.arena.allocator(), request.mime);
    if (!opened) {
      finish(host, KittyClipboardStatus::eio, request);
      return fail(opened.error());
    }
    // A type refused for exceeding the limit drops this string but keeps the write open.
    if (!*opened) return {};
  }
  // Room for the decoded bytes: every 4 characters, carried ones included, give at most 3.
  const std::size_t room = (request.payload.size() + write.carry_len) / 4 * 3;
  if (room > SIZE_MAX - write.data.len) {
    finish(host, KittyClipboardStatus::efbig, request);
    return {};
  }
  if (auto status = write.data.ensureCapacity(write.arena.allocator(), write.data.len + room); !status) {
    finish(host, KittyClipboardStatus::eio, request);
    return status;
  }
  const auto decoded = decodeChunk(write, request.payload);
  if (!decoded) {
    finish(host, KittyClipboardStatus::einval, request);
    return {};
  }
  // The limit is checked after decoding, against what was actually produced. With limit 10, 8
  // bytes stored and 3 decoded, left is 2, so the write ends with EFBIG.
  const std::uint64_t left = write.data.len >= write.limit ? 0 : write.limit - write.data.len;
  if (*decoded > left) {
    finish(host, KittyClipboardStatus::efbig, request);
    return {};
  }
  // Only now do the decoded bytes become part of the data.
  write.data.len += *decoded;
  return {};
}

Status kittyClipboardWriteAlias(const OscHost& host, const KittyClipboardRequest& request) {
  if (*host.pending_clipboard_write == nullptr) return {};
  KittyClipboardWrite& write = **host.pending_clipboard_write;
  // An alias needs a target type.
  if (request.mime.empty()) {
    finish(host, KittyClipboardStatus::einval, request);
    return {};
  }
  const Allocator allocator = host.allocator();
  // The payload decodes to the alias names, separated by whitespace.
  auto decoded = decodeBase64Alloc(allocator, request.payload);
  if (!decoded) {
    const bool out_of_memory = decoded.error() == Error::OutOfMemory;
    finish(host, out_of_memory ? KittyClipboardStatus::eio : KittyClipboardStatus::einval, request);
    return out_of_memory ? fail(Error::OutOfMemory) : Status{};
  }
  ByteList& text = *decoded;
  Status status;
  if (!isWellFormedUtf8(asText(text))) {
    finish(host, KittyClipboardStatus::einval, request);
  } else {
    forEachMimeToken(asText(text), [&](std::string_view token) {
      // Overlong names are skipped silently, and the remaining names are still processed.
      if (token.size() > KittyClipboardWrite::kMaxAliasLength) return true;
      // A name already present is pointed at the new type.
      for (KittyClipboardAlias& alias : write.aliases.view()) {
        if (alias.alias() != token) continue;
        alias.setMime(request.mime);
        return true;
      }
      if (write.aliases.len >= KittyClipboardWrite::kMaxAliases) {
        VOSTRA_LOG_WARNING(kScopeKittyClipboard, "clipboard write has too many aliases, ignoring");
        // Returning false stops at the first name past the limit; names processed before it stay.
        return false;
      }
      KittyClipboardAlias alias;
      token.copy(alias.alias_text, KittyClipboardAlias::kMaxText);
      alias.alias_len = static_cast<std::uint16_t>(token.size());
      alias.setMime(request.mime);
      status = write.aliases.append(write.arena.allocator(), alias);
      // An append failure stops the walk, and the write then ends with EIO below.
      return status.has_value();
    });
    if (!status) finish(host, KittyClipboardStatus::eio, request);
  }
  text.deinit(allocator);
  // The status of a failed append is returned after the payload is freed.
  return status;
}

}  // namespace vostra
