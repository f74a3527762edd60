// Where finished OSC commands go: the OSC commands apply them to the
// Terminal and call the host's callbacks; strings of unknown numbers reach
// the host like unclaimed APC strings.
#include "core/osc/kitty_clipboard_write.h"
#include "core/osc/osc_handler.h"
#include "core/stream/stream_handler.h"

namespace vostra {

namespace {

// The UnhandledSequence points into the command's own data and carries its truncation flag and
// whether BEL ended it. It is handed to the handler's unhandledSequence callback.
void forwardUnknownOsc(StreamHandler* handler, const UnknownOscCommand& command) {
  const UnhandledSequence sequence{reinterpret_cast<const std::uint8_t*>(command.data.data()), command.data.size(),
                                   command.truncated, UnhandledSequence::Kind::osc, command.terminator_is_bel};
  handler->unhandledSequence(handler, &sequence);
}

}  // namespace

// Rebuilt on every dispatch from the current callbacks, so a changed callback takes effect on the
// next command. The error flag, the pending clipboard write and the grants are passed by pointer,
// so OSC code changes the handler's own state. Unknown OSC strings are forwarded only when
// unhandledSequence is set.
OscHost StreamHandler::oscHost() {
  return OscHost{
      .terminal = terminal,
      .handler = this,
      .write_pty = callbacks.write_pty,
      .title_changed = callbacks.title_changed,
      .pwd_changed = callbacks.pwd_changed,
      .semantic_prompt = callbacks.semantic_prompt,
      .desktop_notification = callbacks.desktop_notification,
      .progress_report = callbacks.progress_report,
      .program_status = callbacks.program_status,
      .drag_and_drop = callbacks.drag_and_drop,
      .clipboard_write = callbacks.clipboard_write,
      .clipboard_read = callbacks.clipboard_read,
      .unknown = unhandledSequence != nullptr ? forwardUnknownOsc : nullptr,
      .action_error = &error_flag,
      .pending_clipboard_write = &pending_clipboard_write,
      .clipboard_grants = &clipboard_grants,
      .clipboard_write_limit = clipboard_write_limit,
  };
}

void StreamHandler::oscDispatch(const OscCommand& command) { vostra::oscDispatch(oscHost(), command); }

void StreamHandler::clearClipboardGrants() { clipboard_grants.clear(allocator()); }

// Tears down a pending clipboard write through the same host view the OSC commands use.
void StreamHandler::dropClipboardWrite() { KittyClipboardWrite::deinit(oscHost()); }

}  // namespace vostra
