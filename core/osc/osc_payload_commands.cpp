// Parsers of the commands that carry payloads: clipboard (OSC 52), kitty
// clipboard (5522), drag and drop (72), text sizing (66), context signals
// (3008), program status (7501) and kitty notifications (99).
#include <algorithm>
#include <array>

#include "core/base/log.h"
#include "core/base/number_text.h"
#include "core/osc/osc_parser.h"
#include "core/osc/osc_text.h"

namespace vostra {

namespace {

// Only BEL sets the terminator_is_bel flags below; ESC, CAN, SUB and a missing terminator all
// count as not BEL.
constexpr std::uint8_t kBel = 0x07;

bool isBel(std::optional<std::uint8_t> terminator) { return terminator && *terminator == kBel; }

// Every rejection path ends here: the invalid state together with nullptr tells end() there is no
// command. The captured text is left in place for reset to free.
OscCommand* dropString(OscParser& parser) {
  parser.state = OscState::invalid;
  return nullptr;
}

struct MetadataSplit {
  std::string_view metadata;
  std::optional<std::string_view> payload;
};

// Splits at the first ';' only, so later semicolons stay in the payload. Example: "a=1;x;y" gives
// metadata "a=1" and payload "x;y". "a=1" gives no payload at all, which differs from the empty
// payload of "a=1;".
MetadataSplit splitAtSemicolon(std::string_view text) {
  std::size_t semicolon = text.find(';');
  if (semicolon == std::string_view::npos) return {text, std::nullopt};
  return {text.substr(0, semicolon), text.substr(semicolon + 1)};
}

// A capture that has reached its limit may have lost bytes, so the parsers that append a NUL treat
// it as overflowed and drop the string.
bool captureFull(const OscParser& parser) { return parser.capture_used >= parser.capture_limit; }

}  // namespace

// The views point into the capture buffer, so the command is valid only until reset. A string
// without ';' is kept with an absent payload rather than rejected.
OscCommand* OscParser::parseDragAndDrop(std::optional<std::uint8_t> terminator) {
  if (!capture_present) return dropString(*this);
  MetadataSplit split = splitAtSemicolon(capture());
  command.tag = OscCommandTag::drag_and_drop;
  command.drag_and_drop = DragAndDropCommand{split.metadata, split.payload, isBel(terminator)};
  return &command;
}

// Same split as drag and drop. Neither metadata nor payload gets any length or character check
// here.
OscCommand* OscParser::parseKittyClipboard(std::optional<std::uint8_t> terminator) {
  if (!capture_present) return dropString(*this);
  MetadataSplit split = splitAtSemicolon(capture());
  command.tag = OscCommandTag::kitty_clipboard_protocol;
  command.kitty_clipboard_protocol = KittyClipboardCommand{split.metadata, split.payload, isBel(terminator)};
  return &command;
}

OscCommand* OscParser::parseClipboard(std::optional<std::uint8_t> terminator) {
  // Appends a NUL after the text. The text view below stops before it, which is sound because a
  // successful append makes capture_used at least 1.
  if (!capture_present || captureFull(*this) || !appendNul()) return dropString(*this);
  const std::string_view text = capture().substr(0, capture_used - 1);
  ClipboardContentsCommand result;
  if (text.empty()) return dropString(*this);
  // A leading ';' means no selection letter, and the kind defaults to 'c'. Example: ";aGk=" gives
  // kind 'c' and data "aGk=". "p;aGk=" gives kind 'p' and the same data. "pq;x" is dropped because
  // its second byte is not ';'.
  if (text[0] == ';') {
    result.kind = 'c';
    result.data = text.substr(1);
  } else if (text.size() >= 2 && text[1] == ';') {
    result.kind = text[0];
    result.data = text.substr(2);
  } else {
    return dropString(*this);
  }
  result.terminator_is_bel = isBel(terminator);
  command.tag = OscCommandTag::clipboard_contents;
  command.clipboard_contents = result;
  return &command;
}

// --- Text sizing (OSC 66) ---

namespace {

// Measured on the payload bytes after the first ';', not on the whole capture.
constexpr std::size_t kTextSizingMaxPayload = 4096;

// The format must hold one %.*s, which receives the key's length as int and its data.
void logTextSizing(const char* format, std::string_view key) {
  VOSTRA_LOG_WARNING("kitty_text_sizing", format, static_cast<int>(key.size()), key.data());
}

// Digits only, no greater than 15.
std::optional<std::uint8_t> textSizingValue(std::string_view value) {
  // Any input that parseDecimal rejects under the bound 15 yields nullopt here, and
  // applyTextSizingItem logs that as an invalid value.
  const auto number = parseDecimal(value, 15);
  if (!number) return std::nullopt;
  return static_cast<std::uint8_t>(*number);
}

// A bad item is logged and skipped, never the whole command, so the other items still apply.
void applyTextSizingItem(KittyTextSizingCommand& result, std::string_view item) {
  std::size_t equals = item.find('=');
  std::string_view key = item.substr(0, equals);
  // Tested before the '=' check, so a multi-letter item without '=' reports a bad key rather than
  // a missing value. An empty item from "a::b" also lands here.
  if (key.size() != 1) {
    VOSTRA_LOG_WARNING("kitty_text_sizing", "key must be a single character");
    return;
  }
  if (equals == std::string_view::npos) {
    VOSTRA_LOG_WARNING("kitty_text_sizing", "missing value");
    return;
  }
  std::string_view value = item.substr(equals + 1);
  // Only the text up to a second '=' counts as the value, so "s=2=9" reads 2.
  value = value.substr(0, value.find('='));
  auto number = textSizingValue(value);
  // Every key allows a low bound of 0 except 's', which sets it to 1.
  std::uint8_t low = 0;
  std::uint8_t high = 0;
  std::uint8_t* field = nullptr;
  switch (key[0]) {
    case 's': field = &result.s; low = 1; high = 7; break;
    case 'w': field = &result.w; high = 7; break;
    case 'n': field = &result.n; high = 15; break;
    case 'd': field = &result.d; high = 15; break;
    case 'v': field = &result.v; high = 2; break;
    case 'h': field = &result.h; high = 2; break;
    default: break;
  }
  // The value is checked before the key is known. So "x=abc" is logged as an invalid value, while
  // "x=3" gets the unknown-key log. Example: "s=0" fails the low bound 1, and "v=3" fails the high
  // bound 2.
  if (!number || (field != nullptr && (*number < low || *number > high))) {
    logTextSizing("invalid value for key '%.*s': error.InvalidValue", key);
    return;
  }
  if (field == nullptr) {
    logTextSizing("unknown key: '%.*s'", key);
    return;
  }
  *field = *number;
}

}  // namespace

OscCommand* OscParser::parseKittyTextSizing() {
  if (!capture_present || captureFull(*this) || !appendNul()) return dropString(*this);
  const std::string_view whole = capture().substr(0, capture_used - 1);
  MetadataSplit split = splitAtSemicolon(whole);
  // Without ';' there is no text to size, so the string is dropped.
  if (!split.payload) {
    VOSTRA_LOG_WARNING("kitty_text_sizing", "missing semicolon before payload");
    return dropString(*this);
  }
  // Exactly 4096 bytes is still accepted.
  if (split.payload->size() > kTextSizingMaxPayload) {
    VOSTRA_LOG_WARNING("kitty_text_sizing", "payload is too long");
    return dropString(*this);
  }
  if (!isEscapeSafeUtf8(*split.payload)) {
    VOSTRA_LOG_WARNING("kitty_text_sizing", "payload is not escape code safe UTF-8");
    return dropString(*this);
  }
  command.tag = OscCommandTag::kitty_text_sizing;
  KittyTextSizingCommand& result = command.kitty_text_sizing;
  // Clears every field before the items are applied, so values from an earlier command do not
  // leak. Keys that are not named keep the defaults of KittyTextSizingCommand.
  result = KittyTextSizingCommand{};
  result.text = *split.payload;
  if (!split.metadata.empty()) {
    std::string_view rest = split.metadata;
    // Every ':' piece is passed on, including empty ones, and the last piece is applied before the
    // loop ends.
    while (true) {
      std::size_t colon = rest.find(':');
      applyTextSizingItem(result, rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest = rest.substr(colon + 1);
    }
  }
  return &command;
}

// --- Context signals (OSC 3008) ---

OscCommand* OscParser::parseContextSignal() {
  // No NUL is appended here; the capture is read as it stands, and an empty capture is dropped.
  if (!capture_present || capture_used == 0) return dropString(*this);
  const std::string_view text = capture();
  ContextSignalCommand result;
  std::string_view rest;
  if (text.size() >= 6 && text.substr(0, 6) == "start=") {
    result.action = ContextSignalAction::start;
    rest = text.substr(6);
  } else if (text.size() >= 4 && text.substr(0, 4) == "end=") {
    result.action = ContextSignalAction::end;
    rest = text.substr(4);
  } else {
    // Shows at most the first 10 bytes in the log.
    std::string_view shown = text.substr(0, 10);
    VOSTRA_LOG_WARNING("osc_context_signal", "OSC 3008: expected 'start=' or 'end=' prefix, got: %.*s",
                       static_cast<int>(shown.size()), shown.data());
    return dropString(*this);
  }
  if (rest.empty()) {
    VOSTRA_LOG_WARNING("osc_context_signal", "OSC 3008: missing context ID");
    return dropString(*this);
  }
  // The id runs up to the first ';' and must be 1 to 64 printable ASCII bytes (0x20 to 0x7E, space
  // included).
  std::size_t semicolon = rest.find(';');
  std::string_view id = rest.substr(0, semicolon);
  if (id.empty() || id.size() > 64) {
    VOSTRA_LOG_WARNING("osc_context_signal", "OSC 3008: context ID length %zu out of range (1-%d)", id.size(), 64);
    return dropString(*this);
  }
  for (char c : id) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) {
      VOSTRA_LOG_WARNING("osc_context_signal", "OSC 3008: invalid character 0x%02x in context ID", byte);
      return dropString(*this);
    }
  }
  result.id = id;
  // "start=abc;x=1" gives id "abc" and metadata "x=1". With no ';', or nothing after it, the
  // metadata is empty.
  result.metadata = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
  command.tag = OscCommandTag::context_signal;
  command.context_signal = result;
  return &command;
}

// --- Program status (OSC 7501) ---

namespace {

// Compared with >=, so 4087 bytes is the longest text kept.
constexpr std::size_t kProgramStatusMaxText = 4088;
constexpr std::size_t kProgramStatusMaxKey = 16;
constexpr std::size_t kProgramStatusMaxId = 128;
constexpr std::size_t kProgramStatusMaxIdSegments = 8;
constexpr std::size_t kProgramStatusMaxIdSegment = 32;
constexpr std::size_t kProgramStatusMaxApp = 32;
constexpr std::size_t kProgramStatusMaxTitle = 256;
constexpr std::size_t kProgramStatusMaxTitleDecoded = 192;
constexpr std::size_t kProgramStatusMaxMsg = 2732;

bool isIdSegmentChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '+' || c == '-';
}
// Extends the id characters with ',', '/' and '=' so that id paths and values containing '=' pass.
bool isReportValueChar(char c) { return isIdSegmentChar(c) || c == ',' || c == '/' || c == '='; }

bool allReportValueChars(std::string_view value) { return std::all_of(value.begin(), value.end(), isReportValueChar); }

struct ReportItem {
  std::string_view key;
  std::string_view value;
};

// The items of a report that have '=', with key and value trimmed.
template <class Visit>
bool forEachReportItem(std::string_view text, Visit visit) {
  // Splits on ':', skips items without '=', and stops as soon as visit returns false; the function
  // then returns false. Only the first '=' separates key from value.
  while (true) {
    std::size_t colon = text.find(':');
    std::string_view item = text.substr(0, colon);
    std::size_t equals = item.find('=');
    if (equals != std::string_view::npos) {
      if (!visit(ReportItem{trimWhitespace(item.substr(0, equals)), trimWhitespace(item.substr(equals + 1))})) {
        return false;
      }
    }
    if (colon == std::string_view::npos) return true;
    text = text.substr(colon + 1);
  }
}

// The values of items with `key` whose value holds only report-value characters.
template <class Visit>
bool forEachValue(std::string_view text, std::string_view key, Visit visit) {
  return forEachReportItem(text, [&](const ReportItem& item) {
    // A matching item whose trimmed value holds other characters, such as "id=a b", is skipped
    // without error and is never passed to visit.
    if (item.key != key || !allReportValueChars(item.value)) return true;
    return visit(item.value);
  });
}

std::optional<ProgramStatusState> programStatusState(std::string_view word) {
  // The index of the word becomes the ProgramStatusState value, so the cast assumes that enum
  // follows this order.
  static constexpr std::string_view kWords[] = {"idle", "working", "done", "blocked", "error", "clear"};
  for (std::size_t i = 0; i < std::size(kWords); ++i) {
    if (word == kWords[i]) return static_cast<ProgramStatusState>(i);
  }
  return std::nullopt;
}

// At most 128 bytes, at most 8 segments, each 1 to 32 id characters. Example: "a/b" passes, while
// "a//b" and "a/" fail with InvalidId. The segment count is checked first, so a ninth segment
// fails with TooLong even when it is empty.
Status checkProgramStatusId(std::string_view value) {
  if (value.size() > kProgramStatusMaxId) return fail(Error::TooLong);
  std::size_t segments = 0;
  while (true) {
    std::size_t slash = value.find('/');
    std::string_view segment = value.substr(0, slash);
    if (++segments > kProgramStatusMaxIdSegments) return fail(Error::TooLong);
    if (segment.size() > kProgramStatusMaxIdSegment) return fail(Error::TooLong);
    if (segment.empty() || !std::all_of(segment.begin(), segment.end(), isIdSegmentChar)) {
      return fail(Error::InvalidId);
    }
    if (slash == std::string_view::npos) return {};
    value = value.substr(slash + 1);
  }
}

// The checks run in a fixed order and the first failure wins: key lengths of all items, then the
// raw id, app, title and msg values, then base64 decoding, then the state. Every repeated key is
// checked, but title and msg keep their last value.
Result<ProgramStatusState> checkProgramStatusReport(std::string_view text) {
  Status status;
  // Records the error and returns false, so the || inside each visitor stops the walk.
  auto failWith = [&](Error error) {
    status = fail(error);
    return false;
  };
  forEachReportItem(text, [&](const ReportItem& item) {
    return item.key.size() <= kProgramStatusMaxKey || failWith(Error::TooLong);
  });
  if (!status) return fail(status.error());
  forEachValue(text, "id", [&](std::string_view value) {
    status = checkProgramStatusId(value);
    return status.has_value();
  });
  if (!status) return fail(status.error());
  forEachValue(text, "app", [&](std::string_view value) {
    return value.size() <= kProgramStatusMaxApp || failWith(Error::TooLong);
  });
  if (!status) return fail(status.error());
  std::optional<std::string_view> title;
  forEachValue(text, "title", [&](std::string_view value) {
    title = value;
    return value.size() <= kProgramStatusMaxTitle || failWith(Error::TooLong);
  });
  if (!status) return fail(status.error());
  std::optional<std::string_view> msg;
  forEachValue(text, "msg", [&](std::string_view value) {
    msg = value;
    return value.size() <= kProgramStatusMaxMsg || failWith(Error::TooLong);
  });
  if (!status) return fail(status.error());

  // One buffer serves both decodes; only the decoded lengths are used.
  std::uint8_t decoded[kBase64TextMax];
  if (title) {
    auto length = decodeBase64Text(*title, decoded);
    if (!length) return fail(length.error());
    if (*length > kProgramStatusMaxTitleDecoded) return fail(Error::TooLong);
  }
  if (msg) {
    auto length = decodeBase64Text(*msg, decoded);
    if (!length) return fail(length.error());
  }
  // The last valid state item wins, so "state=idle:state=done" gives done. A missing or
  // unrecognised word fails with InvalidState.
  std::optional<std::string_view> state_word;
  forEachValue(text, "state", [&](std::string_view value) {
    state_word = value;
    return true;
  });
  auto state = state_word ? programStatusState(*state_word) : std::nullopt;
  if (!state) return fail(Error::InvalidState);
  return *state;
}

}  // namespace

OscCommand* OscParser::parseProgramStatus(std::optional<std::uint8_t> terminator) {
  if (!capture_present) return dropString(*this);
  const std::string_view text = capture();
  // This check comes before the tag is set, so a too-long string leaves the command untouched.
  if (text.size() >= kProgramStatusMaxText) {
    VOSTRA_LOG_WARNING("osc_program_status", "OSC 7501 sequence too long len=%zu", text.size());
    return dropString(*this);
  }
  command.tag = OscCommandTag::program_status;
  // Only the exact text "?" is a query, and only a query records its terminator.
  if (text == "?") {
    command.program_status = ProgramStatusCommand{};
    command.program_status.kind = ProgramStatusCommand::Kind::query;
    command.program_status.terminator_is_bel = isBel(terminator);
    return &command;
  }
  auto state_or_error = checkProgramStatusReport(text);
  if (!state_or_error) {
    // The tag was already set above, so the command is reset to its default before dropping, which
    // leaves no program_status tag behind.
    command = OscCommand{};
    std::string_view name = errorText(state_or_error.error());
    VOSTRA_LOG_WARNING("osc_program_status", "invalid OSC 7501 report err=%.*s", static_cast<int>(name.size()),
                       name.data());
    return dropString(*this);
  }
  command.program_status = ProgramStatusCommand{};
  command.program_status.kind = ProgramStatusCommand::Kind::report;
  // The whole report text is kept as it is, and the state is its only parsed part.
  command.program_status.text = text;
  command.program_status.state = *state_or_error;
  return &command;
}

// --- Kitty desktop notifications (OSC 99) ---

namespace {

constexpr std::size_t kNotificationMaxPayload = 2048;
constexpr std::size_t kNotificationMaxPayloadExtended = 4096;

bool isNotificationOptionChar(char c) {
  constexpr std::string_view kPunctuation = "-_+./,(){}[]*&^%$#@!`~=?";
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         kPunctuation.find(c) != std::string_view::npos;
}

// The first item with key "e" whose value holds only option characters decides the limit: "1"
// gives 4096 and any other value gives 2048. An "e" value with other characters is skipped and the
// scan goes on. Example: "i=x:e=1" allows 4096, but "e=2:e=1" allows only 2048.
std::size_t notificationPayloadLimit(std::string_view metadata) {
  while (true) {
    std::size_t colon = metadata.find(':');
    std::string_view item = metadata.substr(0, colon);
    std::size_t equals = item.find('=');
    if (equals != std::string_view::npos && trimWhitespace(item.substr(0, equals)) == "e") {
      std::string_view value = trimWhitespace(item.substr(equals + 1));
      if (std::all_of(value.begin(), value.end(), isNotificationOptionChar)) {
        return value == "1" ? kNotificationMaxPayloadExtended : kNotificationMaxPayload;
      }
    }
    if (colon == std::string_view::npos) return kNotificationMaxPayload;
    metadata = metadata.substr(colon + 1);
  }
}

}  // namespace

OscCommand* OscParser::parseKittyNotification(std::optional<std::uint8_t> terminator) {
  // Unlike text sizing, no NUL is appended; the capture is split as it stands.
  if (!capture_present) return dropString(*this);
  MetadataSplit split = splitAtSemicolon(capture());
  if (!split.payload) {
    VOSTRA_LOG_WARNING("kitty_desktop_notification", "missing semicolon before payload");
    return dropString(*this);
  }
  const std::size_t limit = notificationPayloadLimit(split.metadata);
  // A payload exactly at the limit is accepted.
  if (split.payload->size() > limit) {
    VOSTRA_LOG_WARNING("kitty_desktop_notification", "payload is too large: size=%zu max=%zu", split.payload->size(),
                       limit);
    return dropString(*this);
  }
  if (!isEscapeSafeUtf8(*split.payload)) {
    VOSTRA_LOG_WARNING("kitty_desktop_notification", "payload is not escape code safe UTF-8");
    return dropString(*this);
  }
  command.tag = OscCommandTag::kitty_desktop_notification;
  command.kitty_desktop_notification = KittyNotificationCommand{split.metadata, *split.payload, isBel(terminator)};
  return &command;
}

}  // namespace vostra
