// DECRQM, the CSI t window reports, the in-band size report of mode 2048 and
// the status-999 report of mode 2033.
#include "core/base/reply_buffer.h"
#include "core/stream/stream_handler.h"

namespace vostra {

namespace {

// The value field of a mode report reply: 0 not recognized, 1 set, 2 reset, 4 permanently reset.
enum class ModeReportValue : std::uint8_t { not_recognized = 0, set = 1, reset = 2, permanently_reset = 4 };

// sizeReport turns a request into its style by adding 1 to the request's value. The non-title
// requests must therefore stay one below their styles, in this order. in_band at 0 is used only by
// inBandSizeReport.
enum class SizeReportStyle : std::uint8_t { in_band = 0, text_area_pixels = 1, cell_pixels = 2, text_area_cells = 3 };

struct ModeReport {
  std::uint16_t number = 0;
  bool ansi = false;
  ModeReportValue value = ModeReportValue::not_recognized;
};

// DEC mode 117 is always reported as permanently reset.
constexpr std::uint16_t kPermanentlyResetMode = 117;

// Builds ESC [ , then '?' for DEC modes, then number ; value $ y. For example, DEC mode 25 set
// gives ESC [ ? 25 ; 1 $ y. If the buffer fails, the reply is dropped with only a warning.
void encodeModeReport(StreamHandler& handler, const ModeReport& report) {
  ReplyBuffer reply;
  reply.append("\x1b[");
  if (!report.ansi) reply.append('?');
  reply.decimal(report.number).append(';').decimal(static_cast<std::uint8_t>(report.value)).append("$y");
  if (!reply.ok()) {
    VOSTRA_LOG_WARNING(kScopeStreamTerminal, "error encoding mode report err=error.OutOfSpace");
    return;
  }
  handler.writeReply(reply.data(), reply.size());
}

// Pixel sizes are cell counts times cell size, computed in 64 bits. For example, 24 rows of
// 16-pixel cells and 80 columns of 8-pixel cells give ESC [ 48 ; 24 ; 80 ; 384 ; 640 t in band.
// Styles 4, 6 and 8 put height before width.
void encodeSizeReport(ReplyBuffer& out, SizeReportStyle style, const TerminalSize& size) {
  const std::uint64_t height = std::uint64_t{size.rows} * size.cell_height;
  const std::uint64_t width = std::uint64_t{size.cols} * size.cell_width;
  switch (style) {
    case SizeReportStyle::in_band:
      out.append("\x1b[48;").decimal(size.rows).append(";").decimal(size.cols).append(";").decimal(height);
      out.append(";").decimal(width).append("t");
      break;
    case SizeReportStyle::text_area_pixels:
      out.append("\x1b[4;").decimal(height).append(";").decimal(width).append("t");
      break;
    case SizeReportStyle::cell_pixels:
      out.append("\x1b[6;").decimal(size.cell_height).append(";").decimal(size.cell_width).append("t");
      break;
    case SizeReportStyle::text_area_cells:
      out.append("\x1b[8;").decimal(size.rows).append(";").decimal(size.cols).append("t");
      break;
  }
}

}  // namespace

// The Mode's value packs the report number in its low 15 bits and the ANSI flag in the top bit. A
// tag of 0x8004 would report ANSI mode 4. Mode 5522 reads as not recognized when the host has no
// clipboard_read callback.
void StreamHandler::requestModePacked(Mode mode) {
  const auto tag = static_cast<std::uint16_t>(mode);
  ModeReport report;
  report.number = tag & 0x7FFF;
  report.ansi = (tag & 0x8000) != 0;
  const bool on = terminal->mode(mode);
  report.value = on ? ModeReportValue::set : ModeReportValue::reset;
  if (mode == Mode::mode_5522 && callbacks.clipboard_read == nullptr) report.value = ModeReportValue::not_recognized;
  encodeModeReport(*this, report);
}

// DEC 117 is reported as permanently reset. A number of 0x8000 or more would overlap the packed
// ANSI bit, so it stays not recognized. Any other number that maps to a Mode reports that Mode's
// bit.
void StreamHandler::requestMode(std::uint16_t number, bool ansi) {
  ModeReport report;
  report.number = number;
  report.ansi = ansi;
  if (!ansi && number == kPermanentlyResetMode) {
    report.value = ModeReportValue::permanently_reset;
  } else if (number < 0x8000) {
    if (const std::optional<Mode> mode = modeFromInt(number, ansi)) {
      report.value = terminal->mode(*mode) ? ModeReportValue::set : ModeReportValue::reset;
    }
  }
  encodeModeReport(*this, report);
}

// "$" asks about an ANSI mode and "?$" about a DEC private one, with exactly one parameter. A
// known mode goes through requestModePacked, which adds the 5522 rule. Other numbers go through
// requestMode.
void StreamHandler::csiRequestMode(const CsiCommand& command) {
  const std::string_view intermediates = command.intermediates;
  bool ansi;
  if (intermediates == "$") {
    ansi = true;
  } else if (intermediates == "?$") {
    ansi = false;
  } else {
    warnText("ignoring unimplemented CSI p with intermediates: ", intermediates);
    return;
  }
  if (command.params.size() != 1) {
    warnCommand("invalid DECRQM command: ", command);
    return;
  }
  const std::uint16_t number = command.params[0];
  if (const std::optional<Mode> mode = modeFromInt(number, ansi)) {
    requestModePacked(*mode);
  } else {
    requestMode(number, ansi);
  }
}

// The title reply is sent only when allow_title_report is set, as ESC ] l title ESC \. An empty
// title gives the two delimiters with nothing between them. Every other report needs the host's
// size callback and a size from it; otherwise nothing is sent.
void StreamHandler::sizeReport(SizeReportRequest request) {
  ReplyBuffer reply(allocator());
  if (request == SizeReportRequest::title) {
    if (!allow_title_report) return;
    reply.append("\x1b]l");
    const std::string& title = terminal->title;
    // The stored title counts its closing zero.
    if (!title.empty()) reply.append(std::string_view(title.data(), title.size() - 1));
    reply.append("\x1b\\");
    if (reply.ok()) writeReply(reply.data(), reply.size());
    return;
  }
  if (callbacks.size == nullptr) return;
  const std::optional<TerminalSize> size = callbacks.size(this);
  if (!size) return;
  encodeSizeReport(reply, static_cast<SizeReportStyle>(static_cast<std::uint8_t>(request) + 1), *size);
  if (!reply.ok()) {
    VOSTRA_LOG_WARNING(kScopeStreamTerminal, "error encoding size report err=error.OutOfMemory");
    return;
  }
  writeReply(reply.data(), reply.size());
}

// Mode 2048's unsolicited report, built in the in_band style. Unlike sizeReport, a failed encode
// is dropped without a warning.
void StreamHandler::inBandSizeReport() {
  if (callbacks.size == nullptr) return;
  const std::optional<TerminalSize> size = callbacks.size(this);
  if (!size) return;
  ReplyBuffer reply;
  encodeSizeReport(reply, SizeReportStyle::in_band, *size);
  if (reply.ok()) writeReply(reply.data(), reply.size());
}

// Answers 1 when report_999 is set and 2 otherwise. Nothing is sent when there is no write_pty
// callback.
void StreamHandler::reportMode2033() {
  if (callbacks.write_pty == nullptr) return;
  writeReply(terminal->flags.report_999 ? std::string_view("\x1b[?999;1n") : std::string_view("\x1b[?999;2n"));
}

// Only 14, 16, 18 and 21 produce replies, and each needs exactly one parameter. 8 passes silently
// unless it has four or more parameters. 22 and 23 pass silently as title-stack forms. Any other
// first parameter is warned about, subject to warnOnce.
void StreamHandler::csiWindowOperation(const CsiCommand& command) {
  if (!command.intermediates.empty()) {
    warnCommand("ignoring unimplemented CSI t with intermediates: ", command);
    return;
  }
  const std::size_t count = command.params.size();
  if (count == 0) {
    warnCommand("ignoring CSI t with no parameters: ", command, LogLevel::error);
    return;
  }
  const std::uint16_t p1 = command.params[0];
  auto single = [&](const char* extra, SizeReportRequest request) {
    if (count == 1) {
      sizeReport(request);
    } else {
      warnCommand(extra, command);
    }
  };
  switch (p1) {
    case 8:
      if (count >= 4) warnCommand("ignoring CSI 8 t with extra parameters: ", command);
      break;
    case 14:
      single("ignoring CSI 14 t with extra parameters: ", SizeReportRequest::text_area_pixels);
      break;
    case 16:
      single("ignoring CSI 16 t with extra parameters: ", SizeReportRequest::cell_pixels);
      break;
    case 18:
      single("ignoring CSI 18 t with extra parameters: ", SizeReportRequest::text_area_cells);
      break;
    case 21:
      single("ignoring CSI 21 t with extra parameters: ", SizeReportRequest::title);
      break;
    case 22:
    case 23: {
      // For example, CSI 22;0 t and CSI 23;2;1 t pass quietly, while CSI 22 t alone is warned
      // about.
      const bool title_stack = (count == 2 || count == 3) && (command.params[1] == 0 || command.params[1] == 2);
      if (!title_stack && warnOnce(p1)) warnCommand("ignoring CSI 22/23 t with extra parameters: ", command);
      break;
    }
    default:
      if (warnOnce(p1)) warnCommand("ignoring CSI t with unimplemented parameter: ", command);
      break;
  }
}

}  // namespace vostra
