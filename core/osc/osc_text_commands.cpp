// Parsers of the short text commands: icon and working directory (OSC 1, 7),
// mouse shape (22), hyperlinks (8), semantic prompts (133) and the command
// families of other terminals (OSC 9, 777, 1337).
#include <algorithm>
#include <array>
#include <cstring>

#include "core/base/ascii.h"
#include "core/base/log.h"
#include "core/base/number_text.h"
#include "core/osc/osc_parser.h"

namespace vostra {

namespace {


// The text before the NUL that appendNul added.
std::string_view textBeforeNul(const OscParser& parser) { return parser.capture().substr(0, parser.capture_used - 1); }

// Marks the parser invalid and returns null, so the string yields no command.
OscCommand* dropString(OscParser& parser) {
  parser.state = OscState::invalid;
  return nullptr;
}

// OSC 1337 keys; only Copy and CurrentDir act.
enum class Osc1337Key : std::uint8_t {
  // Enumerator order must match kOsc1337Keys, because findOsc1337Key turns an array index into
  // this enum.
  AddAnnotation, AddHiddenAnnotation, Block, Button, ClearCapturedOutput, ClearScrollback, Copy,
  CopyToClipboard, CurrentDir, CursorShape, Custom, Disinter, EndCopy, File, FileEnd, FilePart,
  HighlightCursorLine, MultipartFile, OpenURL, PopKeyLabels, PushKeyLabels, RemoteHost, ReportCellSize,
  ReportVariable, RequestAttention, RequestUpload, SetBackgroundImageFile, SetBadgeFormat, SetColors,
  SetKeyLabel, SetMark, SetProfile, SetUserVar, ShellIntegrationVersion, StealFocus, UnicodeVersion,
};

constexpr std::array<std::string_view, 36> kOsc1337Keys = {
    "AddAnnotation", "AddHiddenAnnotation", "Block", "Button", "ClearCapturedOutput", "ClearScrollback", "Copy",
    "CopyToClipboard", "CurrentDir", "CursorShape", "Custom", "Disinter", "EndCopy", "File", "FileEnd", "FilePart",
    "HighlightCursorLine", "MultipartFile", "OpenURL", "PopKeyLabels", "PushKeyLabels", "RemoteHost",
    "ReportCellSize", "ReportVariable", "RequestAttention", "RequestUpload", "SetBackgroundImageFile",
    "SetBadgeFormat", "SetColors", "SetKeyLabel", "SetMark", "SetProfile", "SetUserVar",
    "ShellIntegrationVersion", "StealFocus", "UnicodeVersion",
};

std::optional<Osc1337Key> findOsc1337Key(std::string_view key) {
  // 4 and 23 are the lengths of the shortest keys ("Copy", "File") and of the longest
  // ("ShellIntegrationVersion"), so other lengths skip the scan.
  if (key.size() < 4 || key.size() > 23) return std::nullopt;
  for (std::size_t i = 0; i < kOsc1337Keys.size(); ++i) {
    if (equalsIgnoringCase(key, kOsc1337Keys[i])) return static_cast<Osc1337Key>(i);
  }
  return std::nullopt;
}

// Only these uppercase letters are actions; any other byte gives nullopt and the caller drops the
// string.
std::optional<SemanticPromptAction> semanticPromptLetter(char c) {
  switch (c) {
    case 'L': return SemanticPromptAction::L;
    case 'A': return SemanticPromptAction::A;
    case 'N': return SemanticPromptAction::N;
    case 'P': return SemanticPromptAction::P;
    case 'B': return SemanticPromptAction::B;
    case 'I': return SemanticPromptAction::I;
    case 'C': return SemanticPromptAction::C;
    case 'D': return SemanticPromptAction::D;
    default: return std::nullopt;
  }
}

}  // namespace

OscCommand* OscParser::parseChangeWindowIcon() {
  // appendNul puts a NUL after the capture so the text handed on is NUL-terminated; when it fails
  // the whole string is dropped.
  if (!appendNul()) return dropString(*this);
  command.tag = OscCommandTag::change_window_icon;
  command.change_window_icon.icon = textBeforeNul(*this);
  return &command;
}

OscCommand* OscParser::parseReportPwd() {
  if (!appendNul()) return dropString(*this);
  command.tag = OscCommandTag::report_pwd;
  command.report_pwd.url = textBeforeNul(*this);
  return &command;
}

OscCommand* OscParser::parseMouseShape() {
  if (!appendNul()) return dropString(*this);
  command.tag = OscCommandTag::mouse_shape;
  command.mouse_shape.name = textBeforeNul(*this);
  return &command;
}

OscCommand* OscParser::parseHyperlink() {
  // Without a capture there is no params;uri text at all.
  if (!capture_present) return dropString(*this);
  if (capture_cut) {
    // The link's start was lost; end the open one instead of letting it run on.
    command.tag = OscCommandTag::hyperlink_end;
    return &command;
  }
  if (!appendNul()) return dropString(*this);
  // The capture is edited in place, and the command's views point into it.
  char* text = reinterpret_cast<char*>(captureData());
  const std::size_t length = capture_used - 1;
  // The first ';' ends the parameters; any later ones belong to the URI.
  char* separator = static_cast<char*>(std::memchr(text, ';', length));
  if (separator == nullptr) return dropString(*this);

  const std::size_t params_length = static_cast<std::size_t>(separator - text);
  std::optional<std::string_view> id;
  // The URI view starts past the separator, so the writes into the parameter part below leave it
  // intact, and the appended NUL ends it.
  const std::string_view uri(separator + 1, length - params_length - 1);
  *separator = '\0';
  std::replace(text, separator, ':', '\0');

  // Walk the NUL-separated parameters; one without '=' ends the walk.
  std::size_t start = 0;
  // With no parameters params_length is 0 and the first item is the empty string at the separator,
  // which has no '=' and ends the walk.
  while (start <= params_length) {
    std::string_view item(text + start, std::strlen(text + start));
    std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) break;
    std::string_view key = item.substr(0, equals);
    std::string_view value = item.substr(equals + 1);
    if (key == "id") {
      // An empty id is ignored, and a later id replaces an earlier one.
      if (!value.empty()) id = value;
    } else {
      VOSTRA_LOG_WARNING("osc_hyperlink", "unknown hyperlink option: '%.*s'", static_cast<int>(key.size()),
                         key.data());
    }
    // Skips the item and its NUL; after the last item start becomes params_length + 1 and the loop
    // ends.
    start += item.size() + 1;
  }

  // An empty URI ends the open link, but an empty URI that carries an id is dropped.
  if (uri.empty()) {
    if (id) return dropString(*this);
    command.tag = OscCommandTag::hyperlink_end;
    return &command;
  }
  command.tag = OscCommandTag::hyperlink_start;
  command.hyperlink_start = HyperlinkStartCommand{id, uri};
  return &command;
}

OscCommand* OscParser::parseSemanticPrompt() {
  // The first byte is the action letter, so an empty capture is dropped.
  if (!capture_present || capture_used == 0) return dropString(*this);
  std::string_view text = capture();
  auto action = semanticPromptLetter(text[0]);
  if (!action) return dropString(*this);
  std::string_view options;
  if (capture_cut) {
    // Too long to keep its options; the mark itself still applies, so that a
    // prompt or command state is not left open.
    if (*action == SemanticPromptAction::L || text.size() < 2 || text[1] != ';') return dropString(*this);
  } else if (text.size() > 1) {
    // "A;k=i" gives options "k=i", a bare "A" gives empty options, and "Ax" or "L;x" is dropped.
    if (*action == SemanticPromptAction::L || text[1] != ';') return dropString(*this);
    options = text.substr(2);
  }
  command.tag = OscCommandTag::semantic_prompt;
  command.semantic_prompt = SemanticPromptCommand{options, *action};
  return &command;
}

OscCommand* OscParser::parseOsc9() {
  if (!capture_present) return dropString(*this);
  const std::string_view text = capture();
  const std::size_t n = text.size();

  // The fallback for text that is no recognised subcommand: the whole capture becomes the
  // notification body, with an empty title.
  auto notification = [&]() -> OscCommand* {
    if (!appendNul()) return dropString(*this);
    command.tag = OscCommandTag::show_desktop_notification;
    command.show_desktop_notification = DesktopNotificationCommand{std::string_view(""), textBeforeNul(*this)};
    return &command;
  };
  // The text from byte k to its end, NUL-terminated in the capture.
  auto textFrom = [&](std::size_t k) -> std::optional<std::string_view> {
    // On failure the caller drops the string.
    if (!appendNul()) return std::nullopt;
    return textBeforeNul(*this).substr(k);
  };
  // member points at the union member to fill, so one helper serves 2, 6, 7 and 8, each taking the
  // text after "N;".
  auto textCommand = [&](OscCommandTag tag, Osc9TextCommand OscCommand::*member) -> OscCommand* {
    auto rest = textFrom(2);
    if (!rest) return dropString(*this);
    command.tag = tag;
    (command.*member).text = *rest;
    return &command;
  };

  // A present but empty capture still shows a notification, with empty title and body.
  if (n == 0) return notification();
  const bool semicolon_second = n >= 2 && text[1] == ';';
  switch (text[0]) {
    case '1':
      // Parsed with a cap of 65535, clamped to 10000, and 100 when no number parses: "1;20000"
      // gives 10000.
      if (n >= 2 && text[1] == ';') {
        auto value = parseDecimal(text.substr(2), 65535);
        command.tag = OscCommandTag::osc9_1;
        command.osc9_1.value = value ? static_cast<std::uint16_t>(std::min<std::uint64_t>(*value, 10000)) : 100;
        return &command;
      }
      // "10" alone means {1, 1}; "10;0" to "10;3" pick a pair by the fourth byte only, so "10;2x"
      // matches too; anything else is a notification.
      if (n >= 2 && text[1] == '0') {
        Osc9PairCommand pair;
        if (n == 2) {
          pair = {1, 1};
        } else if (n >= 4 && text[2] == ';' && text[3] >= '0' && text[3] <= '3') {
          switch (text[3]) {
            case '0': pair = {0, 0}; break;
            case '1': pair = {1, 1}; break;
            case '2': pair = {std::nullopt, 0}; break;
            default: pair = {std::nullopt, 1}; break;
          }
        } else {
          return notification();
        }
        command.tag = OscCommandTag::osc9_10;
        command.osc9_10 = pair;
        return &command;
      }
      if (n >= 2 && text[1] == '1') {
        // "11" alone or "11x" is a notification; "11;t" carries "t".
        if (n < 3 || text[2] != ';') return notification();
        auto rest = textFrom(3);
        if (!rest) return dropString(*this);
        command.tag = OscCommandTag::osc9_11;
        command.osc9_11.text = *rest;
        return &command;
      }
      // Any text starting "12" opens a prompt like OSC 133 A, without options.
      if (n >= 2 && text[1] == '2') {
        command.tag = OscCommandTag::semantic_prompt;
        command.semantic_prompt = SemanticPromptCommand{std::string_view(), SemanticPromptAction::A};
        return &command;
      }
      return notification();
    case '2':
      // Subcommands 2 and 6 to 9 need ';' right after the digit; "2" alone is a notification.
      if (!semicolon_second) return notification();
      return textCommand(OscCommandTag::osc9_2, &OscCommand::osc9_2);
    case '3': {
      if (!semicolon_second) return notification();
      std::optional<std::string_view> rest;
      // "3;" alone gives no text, as distinct from "3;x".
      if (n > 2) {
        rest = textFrom(2);
        if (!rest) return dropString(*this);
      }
      command.tag = OscCommandTag::osc9_3;
      command.osc9_3.text = rest;
      return &command;
    }
    case '4': {
      // Needs "4;" and a state digit from 0 to 4.
      if (n < 3 || text[1] != ';' || text[2] < '0' || text[2] > '4') return notification();
      ProgressReport report;
      report.state = static_cast<std::uint8_t>(text[2] - '0');
      if (report.state == 1) report.percent = 0;
      // States 1, 2 and 4 accept ";N", clamped to 100, and lose any percent when no number parses:
      // "4;1" is 0 percent, "4;1;150" is 100, and "4;0;50" ignores the 50.
      if ((report.state == 1 || report.state == 2 || report.state == 4) && n >= 4 && text[3] == ';') {
        auto number = parseDecimal(text.substr(4), UINT64_MAX);
        report.percent.reset();
        if (number) report.percent = static_cast<std::uint8_t>(std::min<std::uint64_t>(*number, 100));
      }
      command.tag = OscCommandTag::progress_report;
      command.progress_report = report;
      return &command;
    }
    case '5':
      // Any text starting with '5' gives this command, whatever follows.
      command.tag = OscCommandTag::osc9_5;
      return &command;
    case '6':
      if (!semicolon_second) return notification();
      return textCommand(OscCommandTag::osc9_6, &OscCommand::osc9_6);
    case '7':
      if (!semicolon_second) return notification();
      return textCommand(OscCommandTag::osc9_7, &OscCommand::osc9_7);
    case '8':
      if (!semicolon_second) return notification();
      return textCommand(OscCommandTag::osc9_8, &OscCommand::osc9_8);
    case '9': {
      if (!semicolon_second) return notification();
      auto rest = textFrom(2);
      if (!rest) return dropString(*this);
      // "9;path" reports the working directory with the same tag as parseReportPwd.
      command.tag = OscCommandTag::report_pwd;
      command.report_pwd.url = *rest;
      return &command;
    }
    default:
      // Other leading bytes, such as plain text, become a notification.
      return notification();
  }
}

// Only "notify;title;body" is accepted; other names and a missing title are logged and dropped.
OscCommand* OscParser::parseRxvtExtension() {
  if (!appendNul()) return dropString(*this);
  char* text = reinterpret_cast<char*>(captureData());
  const std::string_view whole = textBeforeNul(*this);
  const std::size_t first = whole.find(';');
  if (first == std::string_view::npos) return dropString(*this);
  const std::string_view name = whole.substr(0, first);
  if (name != "notify") {
    VOSTRA_LOG_WARNING("osc_rxvt_extension", "unknown rxvt extension: %.*s", static_cast<int>(name.size()),
                       name.data());
    return dropString(*this);
  }
  // Only the second ';' splits title from body, so "notify;Build;done; ok" has title "Build" and
  // body "done; ok".
  const std::size_t second = whole.find(';', first + 1);
  if (second == std::string_view::npos) {
    VOSTRA_LOG_WARNING("osc_rxvt_extension", "rxvt notify extension is missing the title");
    return dropString(*this);
  }
  // The NUL ends the title inside the capture; the body ends at the appended NUL.
  text[second] = '\0';
  command.tag = OscCommandTag::show_desktop_notification;
  command.show_desktop_notification =
      DesktopNotificationCommand{whole.substr(first + 1, second - first - 1), whole.substr(second + 1)};
  return &command;
}

OscCommand* OscParser::parseOsc1337() {
  if (!appendNul()) return dropString(*this);
  char* text = reinterpret_cast<char*>(captureData());
  const std::string_view whole = textBeforeNul(*this);
  const std::size_t equals = whole.find('=');
  std::string_view key = whole;
  std::optional<std::string_view> value;
  if (equals != std::string_view::npos) {
    // Ends the key at '=' with a NUL; the value runs to the appended NUL.
    text[equals] = '\0';
    key = whole.substr(0, equals);
    value = whole.substr(equals + 1);
  }
  const auto found = findOsc1337Key(key);
  // "Copy=:data" gives clipboard contents "data" without the ':'; a bare ":" and ":?" fall through
  // to the null result.
  if (found == Osc1337Key::Copy && value && value->size() > 1 && (*value)[0] == ':' && *value != ":?") {
    command.tag = OscCommandTag::clipboard_contents;
    command.clipboard_contents = ClipboardContentsCommand{value->substr(1), 'c', false};
    return &command;
  }
  // CurrentDir with a non-empty value reports the working directory.
  if (found == Osc1337Key::CurrentDir && value && !value->empty()) {
    command.tag = OscCommandTag::report_pwd;
    command.report_pwd.url = *value;
    return &command;
  }
  // Every other key, known or not, clears the command and returns null without marking the parser
  // invalid as dropString does.
  command = OscCommand{};
  return nullptr;
}

}  // namespace vostra
