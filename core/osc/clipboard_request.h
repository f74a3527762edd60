// What the host's clipboard callbacks receive and answer, for OSC 52 and the
// kitty clipboard protocol (OSC 5522) alike. Every text is valid only during
// the callback: the host copies what it keeps, and answers through `reply`
// before the callback returns (no answer counts as a refusal).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vostra {

enum class ClipboardKind : std::uint32_t { standard = 0, selection = 1, primary = 2 };

struct ClipboardItem {
  std::string_view mime;
  std::string_view data;
};

struct ClipboardReadResult {
  enum class Tag : std::uint8_t { denied = 0, unsupported = 1, busy = 2, io_error = 3, data = 4 };
  Tag tag = Tag::denied;
  // For data: the items in the host's order, the MIME types it could offer
  // (asked for with "."), and whether to remember the request's password.
  std::span<const ClipboardItem> items;
  std::span<const std::string_view> available;
  bool remember = false;
};

struct ClipboardReadRequest {
  std::span<const std::string_view> mime_types;
  std::string_view name;  // The requesting application, possibly empty.
  void* reply_context = nullptr;
  void (*reply)(void* reply_context, const ClipboardReadResult& result) = nullptr;
  ClipboardKind kind = ClipboardKind::standard;
  bool list_available = false;
  bool granted = false;       // A remembered read grant exists for the password.
  bool has_password = false;  // The request carried both a name and a password.
};

struct ClipboardWriteResult {
  enum class Tag : std::uint8_t { denied = 0, unsupported = 1, busy = 2, invalid = 3, io_error = 4, done = 5 };
  Tag tag = Tag::denied;
  bool remember = false;
};

// No items clears the clipboard.
struct ClipboardWriteRequest {
  std::span<const ClipboardItem> items;
  std::string_view name;
  void* reply_context = nullptr;
  void (*reply)(void* reply_context, const ClipboardWriteResult& result) = nullptr;
  ClipboardKind kind = ClipboardKind::standard;
  bool granted = false;
  bool has_password = false;
};

}  // namespace vostra
