// The command an OscParser returns when an OSC string ends. Every byte string
// in a payload is a slice of the parser's capture and lives until the parser's
// next reset; lists are allocated from the parser's allocator and freed there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/allocator.h"
#include "core/base/error.h"
#include "core/base/list.h"
#include "core/page/style.h"

namespace vostra {

enum class OscCommandTag : std::uint8_t {
  invalid = 0,
  change_window_title = 1,
  change_window_icon = 2,
  semantic_prompt = 3,
  clipboard_contents = 4,
  report_pwd = 5,
  mouse_shape = 6,
  color_operation = 7,
  kitty_color_protocol = 8,
  show_desktop_notification = 9,
  hyperlink_start = 10,
  hyperlink_end = 11,
  osc9_1 = 12,
  osc9_2 = 13,
  osc9_3 = 14,
  progress_report = 15,
  osc9_5 = 16,
  osc9_6 = 17,
  osc9_7 = 18,
  osc9_8 = 19,
  osc9_10 = 20,
  osc9_11 = 21,
  kitty_text_sizing = 22,
  kitty_clipboard_protocol = 23,
  drag_and_drop = 24,
  context_signal = 25,
  kitty_desktop_notification = 26,
  unknown = 27,
  program_status = 28,
};

// A colour specification: "#rgb" forms, X11 names, bare hex, "rgb:" and
// "rgbi:" (RGB.parse). InvalidFormat when it is none of them.
Result<RGB> parseRgb(std::string_view text);
// One component of "rgb:" (1 to 4 hex digits) and of "rgbi:" (0 to 1).
Result<std::uint8_t> parseRgbHexComponent(std::string_view text);
Result<std::uint8_t> parseRgbiComponent(std::string_view text);

// --- Titles, working directory, mouse shape (OSC 0, 1, 2, 7, 22) ---

struct ChangeWindowTitleCommand {
  std::string_view title;
};
struct ChangeWindowIconCommand {
  std::string_view icon;
};
struct ReportPwdCommand {
  std::string_view url;
};
struct MouseShapeCommand {
  std::string_view name;
};

// --- Semantic prompts (OSC 133, OSC 9;12) ---

enum class SemanticPromptAction : std::uint8_t { L = 0, A = 1, N = 2, P = 3, B = 4, I = 5, C = 6, D = 7 };

struct SemanticPromptCommand {
  std::string_view options;  // The text after the letter and its ';'.
  SemanticPromptAction action = SemanticPromptAction::A;
};

// --- Clipboard (OSC 52, OSC 1337 Copy) ---

struct ClipboardContentsCommand {
  std::string_view data;
  char kind = 'c';
  bool terminator_is_bel = false;
};

// --- Colour operations (OSC 4, 5, 10-19, 104, 105, 110-119) ---

enum class ColorTargetKind : std::uint8_t { palette = 0, special = 1, dynamic = 2 };

struct ColorTarget {
  ColorTargetKind kind = ColorTargetKind::palette;
  std::uint8_t index = 0;
  friend bool operator==(const ColorTarget&, const ColorTarget&) = default;
};

enum class ColorOperationKind : std::uint8_t { set = 0, query = 1, reset = 2, reset_all = 3, reset_all_special = 4 };

struct ColorOperation {
  ColorOperationKind kind = ColorOperationKind::set;
  RGB rgb;             // For set.
  ColorTarget target;  // For set, query and reset.
  friend bool operator==(const ColorOperation&, const ColorOperation&) = default;
};

enum class ColorOperationSource : std::uint8_t {
  osc4 = 0, osc5 = 1,
  osc10 = 2, osc11, osc12, osc13, osc14, osc15, osc16, osc17, osc18, osc19,
  osc104 = 12, osc105 = 13,
  osc110 = 14, osc111, osc112, osc113, osc114, osc115, osc116, osc117, osc118, osc119,
};

// Keeps its first two items in place; later items go to segments of 4, 8,
// 16, ... items from the allocator, so items never move once appended.
class ColorOperationList {
 public:
  static constexpr std::size_t kInline = 2;
  static constexpr std::size_t kMaxSegments = 20;

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const ColorOperation& operator[](std::size_t index) const;
  ColorOperation& operator[](std::size_t index);
  Status append(const Allocator& allocator, const ColorOperation& operation);
  // Frees the segments and empties the list.
  void deinit(const Allocator& allocator);

 private:
  ColorOperation inline_[kInline] = {};
  ColorOperation* segments_[kMaxSegments] = {};
  std::size_t count_ = 0;
};

struct ColorOperationCommand {
  ColorOperationList operations;
  ColorOperationSource source = ColorOperationSource::osc4;
  bool terminator_is_bel = false;
};

// --- Kitty colour protocol (OSC 21) ---

enum class KittyColorKey : std::uint8_t {
  foreground = 0,
  background = 1,
  selection_foreground = 2,
  selection_background = 3,
  cursor = 4,
  cursor_text = 5,
  visual_bell = 6,
  second_transparent_background = 7,
};

// The keys' names in the protocol, in KittyColorKey order.
inline constexpr std::string_view kKittyColorKeyNames[] = {
    "foreground", "background", "selection_foreground", "selection_background",
    "cursor",     "cursor_text", "visual_bell",         "second_transparent_background",
};

struct KittyColorTarget {
  bool named = false;      // A KittyColorKey, else a palette index.
  std::uint8_t value = 0;  // The key, or the palette index.
  friend bool operator==(const KittyColorTarget&, const KittyColorTarget&) = default;
};

enum class KittyColorRequestKind : std::uint8_t { query = 0, set = 1, reset = 2 };

struct KittyColorRequest {
  KittyColorRequestKind kind = KittyColorRequestKind::query;
  RGB rgb;  // For set.
  KittyColorTarget target;
  friend bool operator==(const KittyColorRequest&, const KittyColorRequest&) = default;
};

struct KittyColorCommand {
  static constexpr std::size_t kMaxRequests = 526;
  List<KittyColorRequest> requests;
  bool terminator_is_bel = false;
};

// --- Notifications, progress and the OSC 9 family ---

struct DesktopNotificationCommand {
  std::string_view title;
  std::string_view body;
};

struct HyperlinkStartCommand {
  std::optional<std::string_view> id;
  std::string_view uri;
};

struct ProgressReport {
  std::uint8_t state = 0;  // 0 to 4.
  std::optional<std::uint8_t> percent;
};

struct Osc9ValueCommand {
  std::uint16_t value = 0;
};
struct Osc9TextCommand {
  std::string_view text;
};
struct Osc9OptionalTextCommand {
  std::optional<std::string_view> text;
};
struct Osc9PairCommand {
  std::optional<std::uint8_t> first;
  std::optional<std::uint8_t> second;
};

// --- Kitty text sizing (OSC 66) ---

struct KittyTextSizingCommand {
  std::string_view text;
  std::uint8_t s = 1;
  std::uint8_t w = 0;
  std::uint8_t n = 0;
  std::uint8_t d = 0;
  std::uint8_t v = 0;
  std::uint8_t h = 0;
};

// --- Kitty clipboard (OSC 5522), drag and drop (OSC 72), kitty notifications (OSC 99) ---

struct KittyClipboardCommand {
  std::string_view metadata;
  std::optional<std::string_view> payload;
  bool terminator_is_bel = false;
};

struct DragAndDropCommand {
  std::string_view metadata;
  std::optional<std::string_view> payload;
  bool terminator_is_bel = false;
};

struct KittyNotificationCommand {
  std::string_view metadata;
  std::string_view payload;
  bool terminator_is_bel = false;
};

// --- Context signals (OSC 3008) ---

enum class ContextSignalAction : std::uint8_t { start = 0, end = 1 };

struct ContextSignalCommand {
  std::string_view id;
  std::string_view metadata;
  ContextSignalAction action = ContextSignalAction::start;
};

// --- Program status (OSC 7501) ---

enum class ProgramStatusState : std::uint8_t { idle = 0, working = 1, done = 2, blocked = 3, error = 4, clear = 5 };

struct ProgramStatusCommand {
  enum class Kind : std::uint8_t { report = 0, query = 1 };
  Kind kind = Kind::report;
  std::string_view text;           // report: the whole text after "7501;".
  ProgramStatusState state = ProgramStatusState::idle;  // report
  bool terminator_is_bel = false;  // query
};

// What the program_status host callback receives (OSC 7501, and an empty
// clear on full reset); the text is valid only during the call.
struct ProgramStatusReport {
  std::string_view text;
  ProgramStatusState state = ProgramStatusState::clear;
};

// --- Unrecognised numbers ---

struct UnknownOscCommand {
  std::string_view data;  // From the string's first byte, up to the unknown-capture limit.
  bool truncated = false;
  bool terminator_is_bel = false;
};

struct OscCommand {
  OscCommand() : none(0) {}

  OscCommandTag tag = OscCommandTag::invalid;
  union {
    std::uint8_t none;
    ChangeWindowTitleCommand change_window_title;
    ChangeWindowIconCommand change_window_icon;
    SemanticPromptCommand semantic_prompt;
    ClipboardContentsCommand clipboard_contents;
    ReportPwdCommand report_pwd;
    MouseShapeCommand mouse_shape;
    ColorOperationCommand color_operation;
    KittyColorCommand kitty_color_protocol;
    DesktopNotificationCommand show_desktop_notification;
    HyperlinkStartCommand hyperlink_start;
    Osc9ValueCommand osc9_1;
    Osc9TextCommand osc9_2;
    Osc9OptionalTextCommand osc9_3;
    ProgressReport progress_report;
    Osc9TextCommand osc9_6;
    Osc9TextCommand osc9_7;
    Osc9TextCommand osc9_8;
    Osc9PairCommand osc9_10;
    Osc9TextCommand osc9_11;
    KittyTextSizingCommand kitty_text_sizing;
    KittyClipboardCommand kitty_clipboard_protocol;
    DragAndDropCommand drag_and_drop;
    ContextSignalCommand context_signal;
    KittyNotificationCommand kitty_desktop_notification;
    UnknownOscCommand unknown;
    ProgramStatusCommand program_status;
  };
};

std::string_view oscCommandTagName(OscCommandTag tag);

}  // namespace vostra
