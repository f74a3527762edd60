// Where finished OSC commands go: the OSC commands apply what belongs to
// the Terminal (titles, working directory, hyperlinks, prompts, colours);
// what reaches the host alone is handed to its callbacks here.
#include "core/osc/osc_handler.h"
#include "core/stream/stream_handler.h"

namespace vostra {

void StreamHandler::oscDispatch(const OscCommand& command) {
  const OscHost osc_host{terminal,          this, callbacks.write_pty, callbacks.title_changed, callbacks.pwd_changed,
                         callbacks.semantic_prompt, &error_flag};
  if (vostra::oscDispatch(osc_host, command)) return;
  switch (command.tag) {
    case OscCommandTag::progress_report:
      if (callbacks.progress_report != nullptr) callbacks.progress_report(this, &command.progress_report);
      break;
    case OscCommandTag::program_status:
      if (command.program_status.kind == ProgramStatusCommand::Kind::report && callbacks.program_status != nullptr) {
        const ProgramStatusReport report{command.program_status.text, command.program_status.state};
        callbacks.program_status(this, &report);
      }
      break;
    case OscCommandTag::show_desktop_notification:
      if (callbacks.desktop_notification != nullptr) {
        callbacks.desktop_notification(this, command.show_desktop_notification.title,
                                       command.show_desktop_notification.body);
      }
      break;
    case OscCommandTag::unknown:
      if (unhandledSequence != nullptr) {
        const UnhandledSequence sequence{reinterpret_cast<const std::uint8_t*>(command.unknown.data.data()),
                                         command.unknown.data.size(), command.unknown.truncated,
                                         UnhandledSequence::Kind::osc, command.unknown.terminator_is_bel};
        unhandledSequence(this, &sequence);
      }
      break;
    default:
      // Clipboard (OSC 52, 5522) and drag and drop (OSC 72) need host
      // callbacks whose requests the OSC commands have not defined yet.
      break;
  }
}

}  // namespace vostra
