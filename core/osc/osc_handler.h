// Applies finished OSC commands to a Terminal: titles, icon and working
// directory, hyperlinks, mouse shape, semantic prompts and the colour
// operations with their replies. The stream owns the handler and the host
// callbacks; it hands over exactly the pieces these commands use, so this
// folder never includes the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/osc/osc_command.h"
#include "core/osc/semantic_prompt.h"
#include "core/screen/terminal.h"

namespace vostra {

// The stream's handler. Only passed back to the host callbacks, never read.
struct StreamHandler;

// What OSC handling needs from its stream. A null callback is a feature
// turned off; no reply is even assembled without write_pty.
struct OscHost {
  Terminal* terminal = nullptr;
  StreamHandler* handler = nullptr;
  void (*write_pty)(StreamHandler* handler, const std::uint8_t* bytes, std::size_t length) = nullptr;
  void (*title_changed)(StreamHandler* handler) = nullptr;
  void (*pwd_changed)(StreamHandler* handler) = nullptr;
  void (*semantic_prompt)(StreamHandler* handler, const SemanticPromptEvent* event) = nullptr;
  // The handler's action-error flag, set by a failing action; may be null.
  bool* action_error = nullptr;
};

// Applies one command returned by OscParser::end. Returns false, doing
// nothing, for the commands whose handling belongs to the stream:
// clipboard_contents, show_desktop_notification, progress_report,
// kitty_clipboard_protocol, drag_and_drop, unknown and program_status.
bool oscDispatch(const OscHost& host, const OscCommand& command);

// The operations behind the dispatch, each usable on its own.
inline constexpr std::size_t kTitleMaxLength = 1024;
inline constexpr std::size_t kPwdMaxLength = 4096;
void windowTitle(const OscHost& host, std::string_view title);
void reportPwd(const OscHost& host, std::string_view url);
void startHyperlink(const OscHost& host, std::string_view uri, std::optional<std::string_view> id);
void semanticPrompt(const OscHost& host, const SemanticPromptCommand& command);
void colorOperation(const OscHost& host, const ColorOperationCommand& command);
void kittyColorProtocol(const OscHost& host, const KittyColorCommand& command);

// Logs "error handling VT action action=.<action> err=error.<Name>" (warning,
// stream_terminal) and sets the host's action-error flag.
void oscActionFailed(const OscHost& host, std::string_view action, Error error);

}  // namespace vostra
