// The kitty clipboard protocol (OSC 5522): colon-separated metadata, an
// optional base64 payload, and replies in the same form. Reads are served
// here; writes span several strings and live in kitty_clipboard_write.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/arena.h"
#include "core/base/error.h"
#include "core/base/list.h"
#include "core/base/reply_buffer.h"
#include "core/osc/osc_handler.h"

namespace vostra {

// The longest decoded MIME type a request may name.
inline constexpr std::size_t kKittyClipboardMaxMime = 256;

enum class KittyClipboardRequestType : std::uint8_t { read = 0, walias = 1, wdata = 2, write = 3 };

enum class KittyClipboardStatus : std::uint8_t {
  data = 0, done = 1, ebusy = 2, efbig = 3, einval = 4, eio = 5, enosys = 6, eperm = 7, ok = 8,
};

// Each value is empty when its key is absent.
struct KittyClipboardMetadata {
  std::string_view type;
  std::string_view loc;
  std::string_view id;
  std::string_view mime;
  std::string_view pw;
  std::string_view name;
};

// None when an item lacks '='; unknown keys are ignored, later keys win.
std::optional<KittyClipboardMetadata> parseClipboardMetadata(std::string_view text);
std::optional<KittyClipboardRequestType> parseClipboardRequestType(std::string_view metadata);

// One reply before formatting.
struct KittyClipboardReply {
  std::string_view id;                   // Written when not empty.
  std::optional<std::string_view> mime;  // Written (base64) whenever present.
  std::string_view payload;              // Written (base64) when not empty.
  KittyClipboardRequestType type = KittyClipboardRequestType::read;
  KittyClipboardStatus status = KittyClipboardStatus::ok;
  bool loc_primary = false;
  bool terminator_is_bel = false;
};

// Everything but the payload and the terminator.
Status writeKittyClipboardReplyHead(const KittyClipboardReply& reply, ReplyBuffer& out);
Status writeKittyClipboardReply(const KittyClipboardReply& reply, ReplyBuffer& out);
// Formats one reply and hands it to write_pty; nothing without write_pty
// or when it cannot be assembled.
void sendKittyClipboardReply(const OscHost& host, const KittyClipboardReply& reply);

// One request after its metadata was read and decoded; the texts live in the
// request's scratch arena or in the OSC capture.
struct KittyClipboardRequest {
  KittyClipboardRequestType type = KittyClipboardRequestType::read;
  std::string_view id;  // Sanitised.
  bool loc_primary = false;
  std::string_view mime;
  std::string_view password;
  std::string_view name;
  std::string_view payload;
  bool terminator_is_bel = false;

  ClipboardKind kind() const { return loc_primary ? ClipboardKind::primary : ClipboardKind::standard; }
};

// Strict padded base64 (decodeBase64Strict), decoded into memory of its own:
// Invalid or OutOfMemory. The bounded form also wants UTF-8 of at most `max`
// bytes: Overflow when longer, InvalidBase64 or InvalidUtf8 otherwise.
Result<ByteList> decodeBase64Alloc(const Allocator& allocator, std::string_view text);
Result<std::string_view> decodeBase64Bounded(Arena& arena, std::string_view text, std::size_t max);

// Calls `visit` on each token between runs of HT, LF, VT, FF, CR and space;
// stops early when it returns false.
template <class Visit>
void forEachMimeToken(std::string_view text, Visit visit) {
  auto blank = [](char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); };
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !blank(text[end])) ++end;
    if (end > i && !visit(text.substr(i, end - i))) return;
    i = end;
  }
}

// Logs "error recording clipboard grant err=..." when remembering fails.
void recordClipboardGrant(const OscHost& host, std::string_view password, bool is_write);

}  // namespace vostra
