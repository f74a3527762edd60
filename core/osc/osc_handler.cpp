// The dispatch of finished OSC commands, and the handling of the short
// ones: titles, icon, working directory, hyperlinks and the mouse shape.
#include "core/osc/osc_handler.h"

#include <new>
#include <string>

#include "core/base/log.h"
#include "core/osc/mouse_shape.h"
#include "core/osc/osc_text.h"

namespace vostra {

namespace {

constexpr std::string_view kScopeStream = "stream";
constexpr std::string_view kScopeStreamTerminal = "stream_terminal";

// Narrows a length to the int that a %.*s precision argument takes.
int printable(std::size_t length) { return static_cast<int>(length); }

// Stores `text` followed by a NUL that the length counts; an empty value has
// length 0 and no NUL. The old value stays when memory runs out.
bool storeWithNul(std::string& out, std::string_view text) {
  // Example: "abc" leaves out holding 'a', 'b', 'c', '\0' with size 4, so the NUL counts in the
  // stored length. Empty text clears out, so a size of 0 means there is no value.
  if (text.empty()) {
    out.clear();
    return true;
  }
  // Reserving first keeps the only allocation inside this try block. After it, assign and
  // push_back fit the capacity and do not reallocate, so a failure leaves the previous value
  // intact.
  try {
    if (out.capacity() < text.size() + 1) out.reserve(text.size() + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  out.assign(text);
  out.push_back('\0');
  return true;
}

// Cuts valid UTF-8 to at most `limit` bytes without splitting a character.
std::string_view cutAtCodePoint(std::string_view text, std::size_t limit) {
  // Steps back from byte `limit` over UTF-8 continuation bytes (10xxxxxx) until the cut lands on a
  // lead byte. It reads text[limit], so text must be longer than limit, which windowTitle checks
  // before calling. Example: limit 4 on "abc" followed by a three-byte character that starts at
  // index 3 backs up from 4 to 3 and keeps "abc".
  std::size_t n = limit;
  while (n > 0 && (static_cast<std::uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

}  // namespace

void OscHost::writeReply(std::string_view bytes) const {
  // The characters go out as raw bytes; without write_pty the reply is dropped.
  if (write_pty != nullptr) write_pty(handler, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

void logActionFailure(std::string_view action, Error error) {
  const std::string_view name = errorText(error);
  VOSTRA_LOG_WARNING(kScopeStreamTerminal, "error handling VT action action=.%.*s err=%.*s", printable(action.size()),
                     action.data(), printable(name.size()), name.data());
}

void oscActionFailed(const OscHost& host, std::string_view action, Error error) {
  // A null flag pointer means the stream does not track action errors; the failure is logged
  // either way.
  if (host.action_error != nullptr) *host.action_error = true;
  logActionFailure(action, error);
}

void logOscFailure(std::string_view what, Error error) {
  const std::string_view name = errorText(error);
  VOSTRA_LOG_WARNING(kScopeStreamTerminal, "%.*s err=%.*s", printable(what.size()), what.data(),
                     printable(name.size()), name.data());
}

void windowTitle(const OscHost& host, std::string_view title) {
  // A title longer than kTitleMaxLength bytes is cut rather than rejected. oscDispatch has already
  // checked that it is UTF-8, which cutAtCodePoint relies on.
  if (title.size() > kTitleMaxLength) {
    VOSTRA_LOG_WARNING(kScopeStreamTerminal, "title length %zu exceeds max length %zu, truncating", title.size(),
                       kTitleMaxLength);
    title = cutAtCodePoint(title, kTitleMaxLength);
  }
  // On allocation failure the old title stays and title_changed is not called.
  if (!storeWithNul(host.terminal->title, title)) {
    oscActionFailed(host, "window_title", Error::OutOfMemory);
    return;
  }
  if (host.title_changed != nullptr) host.title_changed(host.handler);
}

void reportPwd(const OscHost& host, std::string_view url) {
  if (url.size() > kPwdMaxLength) {
    VOSTRA_LOG_WARNING(kScopeStreamTerminal, "pwd url length %zu exceeds max length %zu, truncating", url.size(),
                       kPwdMaxLength);
    // The URL is cut at exactly kPwdMaxLength bytes, without regard to character boundaries.
    url = url.substr(0, kPwdMaxLength);
  }
  // As with the title, a failed store keeps the old directory and skips pwd_changed.
  if (!storeWithNul(host.terminal->pwd, url)) {
    oscActionFailed(host, "report_pwd", Error::OutOfMemory);
    return;
  }
  if (host.pwd_changed != nullptr) host.pwd_changed(host.handler);
}

// OSC 7501: reports go to the host; the query is answered only when the
// host takes reports.
void programStatus(const OscHost& host, const ProgramStatusCommand& command) {
  // Without a program_status callback, reports and queries alike are ignored, so a reply is sent
  // only when reports would be taken.
  if (host.program_status == nullptr) return;
  if (command.kind == ProgramStatusCommand::Kind::query) {
    host.writeReply(command.terminator_is_bel ? std::string_view("\x1b]7501;?\x07") : "\x1b]7501;?\x1b\\");
    return;
  }
  // The text points into the parser's capture, so it is valid only during the callback.
  const ProgramStatusReport report{command.text, command.state};
  host.program_status(host.handler, &report);
}

void startHyperlink(const OscHost& host, std::string_view uri, std::optional<std::string_view> id) {
  // The hyperlink goes to the active screen; if that fails, the failure is logged and the
  // action-error flag is set.
  if (auto status = host.terminal->active->startHyperlink(uri, id); !status) {
    oscActionFailed(host, "start_hyperlink", status.error());
  }
}

namespace {

void mouseShape(const OscHost& host, std::string_view name) {
  // An empty name resets the pointer to the text shape. An unknown name is logged and leaves the
  // current shape unchanged.
  if (name.empty()) {
    host.terminal->mouse_shape = MouseShapes::text;
    return;
  }
  if (auto shape = mouseShapeFromName(name)) {
    host.terminal->mouse_shape = *shape;
    return;
  }
  VOSTRA_LOG_WARNING(kScopeStream, "unknown cursor shape: %.*s", printable(name.size()), name.data());
}

}  // namespace

void oscDispatch(const OscHost& host, const OscCommand& command) {
  switch (command.tag) {
    case OscCommandTag::invalid:
      // The parser never returns a command while invalid, so reaching this case means a command
      // was handed over without its tag set.
      VOSTRA_LOG_WARNING(kScopeStream, "invalid OSC, should never happen");
      return;
    case OscCommandTag::change_window_title: {
      const std::string_view title = command.change_window_title.title;
      // A title with malformed UTF-8 is dropped whole, which is what lets windowTitle cut it by
      // code point.
      if (!isWellFormedUtf8(title)) {
        VOSTRA_LOG_WARNING(kScopeStream, "change title request: invalid utf-8, ignoring request");
        return;
      }
      windowTitle(host, title);
      return;
    }
    case OscCommandTag::change_window_icon: {
      const std::string_view icon = command.change_window_icon.icon;
      // The icon name is only logged; nothing on the terminal changes.
      VOSTRA_LOG_WARNING(kScopeStream, "OSC 1 (change icon) received and ignored icon=%.*s", printable(icon.size()),
                         icon.data());
      return;
    }
    case OscCommandTag::semantic_prompt:
      semanticPrompt(host, command.semantic_prompt);
      return;
    case OscCommandTag::report_pwd:
      reportPwd(host, command.report_pwd.url);
      return;
    case OscCommandTag::mouse_shape:
      mouseShape(host, command.mouse_shape.name);
      return;
    case OscCommandTag::color_operation:
      colorOperation(host, command.color_operation);
      return;
    case OscCommandTag::kitty_color_protocol:
      kittyColorProtocol(host, command.kitty_color_protocol);
      return;
    case OscCommandTag::hyperlink_start:
      startHyperlink(host, command.hyperlink_start.uri, command.hyperlink_start.id);
      return;
    case OscCommandTag::hyperlink_end:
      // Ends the hyperlink on the active screen; no host callback is involved.
      host.terminal->active->endHyperlink();
      return;
    case OscCommandTag::clipboard_contents:
      clipboardContents(host, command.clipboard_contents);
      return;
    case OscCommandTag::kitty_clipboard_protocol:
      kittyClipboard(host, command.kitty_clipboard_protocol);
      return;
    case OscCommandTag::drag_and_drop:
      dragAndDrop(host, command.drag_and_drop);
      return;
    case OscCommandTag::program_status:
      programStatus(host, command.program_status);
      return;
    case OscCommandTag::show_desktop_notification:
      if (host.desktop_notification != nullptr) {
        host.desktop_notification(host.handler, command.show_desktop_notification.title,
                                  command.show_desktop_notification.body);
      }
      return;
    case OscCommandTag::progress_report:
      if (host.progress_report != nullptr) host.progress_report(host.handler, &command.progress_report);
      return;
    // Parsed so that they do not reach anything else; nothing acts on them.
    case OscCommandTag::osc9_1:
    case OscCommandTag::osc9_2:
    case OscCommandTag::osc9_3:
    case OscCommandTag::osc9_5:
    case OscCommandTag::osc9_6:
    case OscCommandTag::osc9_7:
    case OscCommandTag::osc9_8:
    case OscCommandTag::osc9_10:
    case OscCommandTag::osc9_11:
    case OscCommandTag::kitty_text_sizing:
    case OscCommandTag::context_signal:
    case OscCommandTag::kitty_desktop_notification:
      return;
    case OscCommandTag::unknown:
      // Unknown numbers go to the host; without the callback they are dropped.
      if (host.unknown != nullptr) host.unknown(host.handler, command.unknown);
      return;
  }
}

}  // namespace vostra
