// An OSC 5522 write: `write` opens it, `wdata` chunks stream base64 data for
// MIME types (a quad may straddle two chunks), `walias` names more types for
// the same data, and a `wdata` without a MIME type commits it to the host.
// One is open per handler at most.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/arena.h"
#include "core/base/error.h"
#include "core/base/list.h"
#include "core/osc/kitty_clipboard.h"

namespace vostra {

// The item's bytes are data[start, start + len).
struct KittyClipboardMimeEntry {
  std::string_view mime;
  std::uint64_t start = 0;
  std::uint64_t len = 0;
};

// Both texts are held in place: an alias may be retargeted any number of
// times, and copies in the arena would pile up with each.
struct KittyClipboardAlias {
  static constexpr std::size_t kMaxText = kKittyClipboardMaxMime;

  char alias_text[kMaxText];
  std::uint16_t alias_len;
  char mime_text[kMaxText];  // The type whose data the alias shares.
  std::uint16_t mime_len;

  std::string_view alias() const { return {alias_text, alias_len}; }
  std::string_view mime() const { return {mime_text, mime_len}; }
  void setMime(std::string_view text) {
    text.copy(mime_text, kMaxText);
    mime_len = static_cast<std::uint16_t>(text.size());
  }
};

struct KittyClipboardWrite {
  static constexpr std::size_t kMaxMimeEntries = 64;
  static constexpr std::size_t kMaxAliases = 64;
  static constexpr std::size_t kMaxAliasLength = KittyClipboardAlias::kMaxText;

  explicit KittyClipboardWrite(Allocator allocator) : arena(allocator) {}

  Arena arena;  // Owns id, password, name and the MIME text of each entry.
  std::string_view id;
  std::string_view password;
  std::string_view name;
  ByteList data;
  List<KittyClipboardMimeEntry> mime_entries;
  List<KittyClipboardAlias> aliases;
  std::uint64_t limit = 0;
  std::uint64_t current_entry = 0;
  bool entry_open = false;
  ClipboardKind kind = ClipboardKind::standard;
  char carry[4] = {};  // Base64 characters of a quad the next chunk completes.
  std::uint8_t carry_len = 0;

  // Frees the host's open write, if any, without a reply.
  static void deinit(const OscHost& host);
};

// Sends the write reply with `status` and then ends the open write.
void finishKittyClipboardWrite(const OscHost& host, std::string_view id, KittyClipboardStatus status,
                               bool terminator_is_bel);

// The three write requests; OutOfMemory is the only error.
Status kittyClipboardWriteOpen(const OscHost& host, const KittyClipboardRequest& request);
Status kittyClipboardWriteData(const OscHost& host, const KittyClipboardRequest& request);
Status kittyClipboardWriteAlias(const OscHost& host, const KittyClipboardRequest& request);

}  // namespace vostra
