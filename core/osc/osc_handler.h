// Applies finished OSC commands to a Terminal and hands what belongs to the
// host to its callbacks: titles, icon and working directory, hyperlinks,
// mouse shape, semantic prompts, colours, clipboards, drag and drop,
// notifications and program status, with their replies. The stream owns the handler and the host
// callbacks; it hands over exactly the pieces these commands use, so this
// folder never includes the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/osc/clipboard_grants.h"
#include "core/osc/clipboard_request.h"
#include "core/osc/osc_command.h"
#include "core/osc/semantic_prompt.h"
#include "core/screen/terminal.h"

namespace vostra {

// The stream's handler. Only passed back to the host callbacks, never read.
struct StreamHandler;
struct KittyClipboardWrite;

// What OSC handling needs from its stream. A null callback is a feature
// turned off; no reply is even assembled without write_pty.
struct OscHost {
  Terminal* terminal = nullptr;
  StreamHandler* handler = nullptr;
  void (*write_pty)(StreamHandler* handler, const std::uint8_t* bytes, std::size_t length) = nullptr;
  void (*title_changed)(StreamHandler* handler) = nullptr;
  void (*pwd_changed)(StreamHandler* handler) = nullptr;
  void (*semantic_prompt)(StreamHandler* handler, const SemanticPromptEvent* event) = nullptr;
  void (*desktop_notification)(StreamHandler* handler, std::string_view title, std::string_view body) = nullptr;
  void (*progress_report)(StreamHandler* handler, const ProgressReport* report) = nullptr;
  void (*program_status)(StreamHandler* handler, const ProgramStatusReport* report) = nullptr;
  void (*drag_and_drop)(StreamHandler* handler, DragAndDropEvent event) = nullptr;
  void (*clipboard_write)(StreamHandler* handler, const ClipboardWriteRequest* request) = nullptr;
  void (*clipboard_read)(StreamHandler* handler, const ClipboardReadRequest* request) = nullptr;
  // The string of an unknown number, which the stream hands on like an
  // unclaimed APC string.
  void (*unknown)(StreamHandler* handler, const UnknownOscCommand& command) = nullptr;
  // The handler's action-error flag, set by a failing action; may be null.
  bool* action_error = nullptr;
  // The OSC 5522 state the handler owns: the open write (null when none),
  // the remembered passwords and the most bytes one write may hold.
  KittyClipboardWrite** pending_clipboard_write = nullptr;
  ClipboardGrants* clipboard_grants = nullptr;
  std::uint64_t clipboard_write_limit = 0;

  Allocator allocator() const { return terminal->active->alloc; }
  // Hands a finished reply to write_pty, when installed.
  void writeReply(std::string_view bytes) const;
};

// Applies one command returned by OscParser::end: the one place that knows
// every OSC command.
void oscDispatch(const OscHost& host, const OscCommand& command);

// The operations behind the dispatch, each usable on its own.
inline constexpr std::size_t kTitleMaxLength = 1024;
inline constexpr std::size_t kPwdMaxLength = 4096;
void windowTitle(const OscHost& host, std::string_view title);
void reportPwd(const OscHost& host, std::string_view url);
void startHyperlink(const OscHost& host, std::string_view uri, std::optional<std::string_view> id);
void semanticPrompt(const OscHost& host, const SemanticPromptCommand& command);
void colorOperation(const OscHost& host, const ColorOperationCommand& command);
void kittyColorProtocol(const OscHost& host, const KittyColorCommand& command);
void clipboardContents(const OscHost& host, const ClipboardContentsCommand& command);
void kittyClipboard(const OscHost& host, const KittyClipboardCommand& command);
void dragAndDrop(const OscHost& host, const DragAndDropCommand& command);
void programStatus(const OscHost& host, const ProgramStatusCommand& command);

// Logs "error handling VT action action=.<action> err=error.<Name>" (warning,
// stream_terminal): the stream's line for any action that failed.
void logActionFailure(std::string_view action, Error error);
// The same line for an OSC action, and the host's action-error flag set.
void oscActionFailed(const OscHost& host, std::string_view action, Error error);

// Logs "<what> err=error.<Name>" (warning, stream_terminal): a failure inside
// a command that reaches the host, which the action itself survives.
void logOscFailure(std::string_view what, Error error);

}  // namespace vostra
