// Where finished OSC commands go. The stream applies the few that need no
// more than the Terminal's own fields and the host callbacks; the OSC
// commands' own handling (colours, clipboard, hyperlinks, prompts ...)
// replaces this file's body as it lands.
#include <string>

#include "core/stream/stream_handler.h"

namespace vostra {

namespace {

constexpr std::size_t kTitleMax = 1024;

// Stores text followed by a zero byte that the length counts.
void storeWithNul(std::string& out, std::string_view text) {
  out.assign(text);
  out.push_back('\0');
}

}  // namespace

void StreamHandler::oscDispatch(const OscCommand& command) {
  switch (command.tag) {
    case OscCommandTag::change_window_title: {
      std::string_view title = command.change_window_title.title;
      if (title.size() > kTitleMax) {
        VOSTRA_LOG_WARNING("stream", "window title too long, truncating to %zu bytes", kTitleMax);
        title = title.substr(0, kTitleMax);
      }
      storeWithNul(terminal->title, title);
      if (callbacks.title_changed != nullptr) callbacks.title_changed(this);
      break;
    }
    case OscCommandTag::report_pwd:
      storeWithNul(terminal->pwd, command.report_pwd.url);
      if (callbacks.pwd_changed != nullptr) callbacks.pwd_changed(this);
      break;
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
                                         UnhandledSequence::Kind::osc};
        unhandledSequence(this, &sequence);
      }
      break;
    default:
      break;
  }
}

}  // namespace vostra
