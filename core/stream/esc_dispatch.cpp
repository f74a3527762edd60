// C0 controls, 8-bit C1 controls and ESC sequences.
#include <array>

#include "core/stream/stream_handler.h"

namespace vostra {

namespace {

// The answerback must be 1 to 255 bytes, so that a terminating zero always fits.
constexpr std::size_t kAnswerbackBuffer = 256;

enum class EscOp : std::uint8_t {
  unimplemented,
  designate,
  save_cursor,
  restore_cursor,
  keypad_application,
  keypad_numeric,
  index,
  next_line,
  tab_set,
  reverse_index,
  single_shift_2,
  single_shift_3,
  locking_shift_2,
  locking_shift_3,
  locking_shift_1_right,
  locking_shift_2_right,
  locking_shift_3_right,
  start_protected_area,
  end_protected_area,
  device_attributes,
  string_terminator,
  full_reset,
};

// One row per final byte. If the sequence has intermediates and the row has a message, that
// message is logged and the action skipped. Rows without a message handle intermediates
// themselves.
struct EscRow {
  EscOp op = EscOp::unimplemented;
  // Logged with the command when the sequence carries intermediates.
  const char* with_intermediates = nullptr;
};

// Indexed by the final byte; unlisted finals keep the default unimplemented row with no message.
// 'B' shares the designate row and falls to ascii in charsetOfFinal.
constexpr std::array<EscRow, 128> makeEscTable() {
  std::array<EscRow, 128> t{};
  t['0'] = t['A'] = t['B'] = {EscOp::designate, nullptr};
  t['7'] = {EscOp::save_cursor, "invalid command: "};
  t['8'] = {EscOp::restore_cursor, nullptr};
  t['='] = {EscOp::keypad_application, "unimplemented setMode: "};
  t['>'] = {EscOp::keypad_numeric, "unimplemented setMode: "};
  t['D'] = {EscOp::index, "invalid index command: "};
  t['E'] = {EscOp::next_line, "invalid next line command: "};
  t['H'] = {EscOp::tab_set, "invalid tab set command: "};
  t['M'] = {EscOp::reverse_index, "invalid reverse index command: "};
  t['N'] = {EscOp::single_shift_2, "invalid single shift 2 command: "};
  t['O'] = {EscOp::single_shift_3, "invalid single shift 3 command: "};
  t['n'] = {EscOp::locking_shift_2, "invalid locking shift 2 command: "};
  t['o'] = {EscOp::locking_shift_3, "invalid locking shift 3 command: "};
  t['~'] = {EscOp::locking_shift_1_right, "invalid locking shift 1 right command: "};
  t['}'] = {EscOp::locking_shift_2_right, "invalid locking shift 2 right command: "};
  t['|'] = {EscOp::locking_shift_3_right, "invalid locking shift 3 right command: "};
  t['V'] = {EscOp::start_protected_area, "unimplemented ESC callback: "};
  t['W'] = {EscOp::end_protected_area, "unimplemented ESC callback: "};
  t['Z'] = {EscOp::device_attributes, "unimplemented ESC callback: "};
  t['\\'] = {EscOp::string_terminator, nullptr};
  t['c'] = {EscOp::full_reset, "invalid full reset command: "};
  return t;
}

constexpr std::array<EscRow, 128> kEscTable = makeEscTable();

void warnCommand(const char* text, const EscCommand& command) { warnText(text, command.format().view()); }

void warnUnimplemented(const EscCommand& command) {
  // Warns once per final byte, so a stream repeating an unknown sequence logs it a single time.
  if (warnOnce(static_cast<std::uint8_t>(command.final))) warnCommand("unimplemented ESC action: ", command);
}

void warnCharsetIntermediates(std::string_view intermediates) {
  warnText("invalid charset intermediate: ", byteCodes(intermediates).view());
}

// Maps a designation final to a character set. 'A' gives british and '0' gives dec_special; every
// other final, 'B' included, gives ascii.
Charset charsetOfFinal(char final) {
  switch (final) {
    case 'A':
      return Charset::british;
    case '0':
      return Charset::dec_special;
    default:
      return Charset::ascii;
  }
}

}  // namespace

void StreamHandler::execute(std::uint8_t byte) {
  // An 8-bit C1 control is the ESC sequence whose final is the byte minus 0x40. For example, 0x84
  // runs as ESC D (index) and 0x8D as ESC M (reverse index).
  if (byte >= 0x80) {
    const char final = static_cast<char>(byte - 0x40);
    VOSTRA_LOG_INFO(kScopeStream, "executing C1 0x%x as ESC %c", byte, final);
    escDispatch(EscCommand{{}, final});
    return;
  }
  CharsetState& charset = screen().charset;
  switch (byte) {
    // NUL, SOH and STX are dropped silently; other unlisted bytes warn once per value.
    case 0x00:
    case 0x01:
    case 0x02:
      break;
    case 0x05:
      enquiry();
      break;
    case 0x07:
      if (callbacks.bell != nullptr) callbacks.bell(this);
      break;
    case 0x08:
      terminal->cursorLeft(1);
      break;
    case 0x09:
      terminal->horizontalTab(1);
      break;
    case 0x0A:
    // LF, VT and FF all act as a line feed.
    case 0x0B:
    case 0x0C:
      linefeed();
      break;
    case 0x0D:
      terminal->carriageReturn();
      break;
    case 0x0E:
      // Shift out selects G1 into GL, and shift in (below) returns GL to G0.
      charset.gl = 1;
      break;
    case 0x0F:
      charset.gl = 0;
      break;
    default:
      if (warnOnce(byte)) VOSTRA_LOG_WARNING(kScopeStream, "invalid C0 character, ignoring: 0x%x", byte);
      break;
  }
}

void StreamHandler::enquiry() {
  if (callbacks.enquiry == nullptr) return;
  const std::string_view answerback = callbacks.enquiry(this);
  if (answerback.empty() || answerback.size() >= kAnswerbackBuffer) return;
  std::uint8_t buffer[kAnswerbackBuffer];
  // Copied into a local buffer so a zero can follow the answerback; only the answerback's own
  // length is written.
  std::memcpy(buffer, answerback.data(), answerback.size());
  buffer[answerback.size()] = 0;
  writeReply(buffer, answerback.size());
}

void StreamHandler::linefeed() {
  // If the index fails, the new-line carriage return is skipped too.
  if (auto status = terminal->index(); !status) {
    actionFailed(VtAction::linefeed, status.error());
    return;
  }
  if (terminal->mode(Mode::line_feed_new_line)) terminal->carriageReturn();
}

void StreamHandler::carriageReturnLineFeed() {
  if (auto status = terminal->carriageReturnLineFeed(); !status) {
    actionFailed(VtAction::linefeed, status.error());
    return;
  }
  if (terminal->mode(Mode::line_feed_new_line)) terminal->carriageReturn();
}

void StreamHandler::index() {
  if (auto status = terminal->index(); !status) actionFailed(VtAction::index, status.error());
}

void StreamHandler::nextLine() {
  // Unlike linefeed, next line always returns to column 0 after the index, whatever
  // line_feed_new_line is set to.
  if (auto status = terminal->index(); !status) {
    actionFailed(VtAction::next_line, status.error());
    return;
  }
  terminal->carriageReturn();
}

void StreamHandler::escDispatch(const EscCommand& command) {
  const auto final = static_cast<unsigned char>(command.final);
  // Finals of 128 or more are out of the table's range and get the default unimplemented row.
  const EscRow row = final < kEscTable.size() ? kEscTable[final] : EscRow{};
  const bool plain = command.intermediates.empty();
  if (!plain && row.with_intermediates != nullptr) {
    warnCommand(row.with_intermediates, command);
    return;
  }
  Screen& s = screen();
  CharsetState& charset = s.charset;
  switch (row.op) {
    case EscOp::unimplemented:
      warnUnimplemented(command);
      break;
    case EscOp::designate: {
      // Designation needs exactly one intermediate from '(' to '+'. That byte picks slot G0 to G3,
      // so "ESC ) 0" puts dec_special in G1.
      if (command.intermediates.size() != 1) {
        warnCharsetIntermediates(command.intermediates);
        break;
      }
      const char slot = command.intermediates[0];
      if (slot < '(' || slot > '+') {
        warnCharsetIntermediates(command.intermediates);
        break;
      }
      charset.slot(static_cast<std::uint8_t>(slot - '(')) = charsetOfFinal(command.final);
      break;
    }
    case EscOp::save_cursor:
      terminal->saveCursor();
      break;
    case EscOp::restore_cursor:
      // Final '8' is restore cursor when plain and DECALN when the intermediate is "#" ("ESC #
      // 8"); its row has no message so this branch can tell them apart.
      if (plain) {
        terminal->restoreCursor();
      } else if (command.intermediates == "#") {
        decaln();
      } else {
        warnUnimplemented(command);
      }
      break;
    case EscOp::keypad_application:
      setMode(Mode::keypad_application);
      break;
    case EscOp::keypad_numeric:
      resetMode(Mode::keypad_application);
      break;
    case EscOp::index:
      index();
      break;
    case EscOp::next_line:
      nextLine();
      break;
    case EscOp::tab_set:
      terminal->tabSet();
      break;
    case EscOp::reverse_index:
      terminal->reverseIndex();
      break;
    case EscOp::single_shift_2:
      // A single shift affects only the next printed character, unlike the locking shifts below.
      charset.single_shift = 2;
      charset.single_shift_active = true;
      break;
    case EscOp::single_shift_3:
      charset.single_shift = 3;
      charset.single_shift_active = true;
      break;
    case EscOp::locking_shift_2:
      charset.gl = 2;
      break;
    case EscOp::locking_shift_3:
      charset.gl = 3;
      break;
    case EscOp::locking_shift_1_right:
      charset.gr = 1;
      break;
    case EscOp::locking_shift_2_right:
      charset.gr = 2;
      break;
    case EscOp::locking_shift_3_right:
      charset.gr = 3;
      break;
    case EscOp::start_protected_area:
      s.cursor.protected_ = true;
      // Starting an area also switches the screen to ISO protection, which the end sequence leaves
      // in place.
      s.protected_mode = ProtectedMode::iso;
      break;
    case EscOp::end_protected_area:
      s.cursor.protected_ = false;
      break;
    case EscOp::device_attributes:
      deviceAttributes(DeviceAttributesKind::primary);
      break;
    case EscOp::string_terminator:
      break;
    case EscOp::full_reset:
      fullReset();
      break;
  }
}

// Fills the screen with 'E' in a pen stripped of attribute flags and underline colour while
// keeping its colours. The cursor style is restored and the failure reported if the style cannot
// be committed. The margins are then reset to the full screen, origin mode is turned off and the
// cursor is homed.
void StreamHandler::decaln() {
  Screen& s = screen();
  const Style saved = s.cursor.style;
  Style pen = saved;
  pen.underline_color = StyleColor::none();
  pen.flags = 0;
  s.cursor.style = pen;
  if (auto status = s.updateCursorStyle(); !status) {
    (void)s.restoreCursorStyle(saved);
    actionFailed(VtAction::decaln, status.error());
    return;
  }

  Terminal& t = *terminal;
  t.scrolling_region = ScrollingRegion{0, static_cast<std::uint16_t>(t.rows - 1), 0,
                                       static_cast<std::uint16_t>(t.cols - 1)};
  t.modes.set(Mode::origin, false);

  s.cursor.pending_wrap = false;
  // Homing at row 0 needs only a column move.
  if (s.cursor.y != 0) {
    s.cursorAbsolute(0, 0);
  } else {
    s.cursorHorizontalAbsolute(0);
  }
  s.clearRows(Point{PointTag::active, 0, 0}, std::nullopt, false);

  for (std::uint16_t y = 0; y < t.rows; ++y) {
    Page& page = s.cursorPage();
    Row* row = s.cursor.page_row;
    Cell* cells = page.getCells(row);
    Cell cell = Cell::init('E');
    cell.style_id = s.cursor.style_id;
    const std::uint16_t width = page.size.cols;
    for (std::uint16_t x = 0; x < width; ++x) cells[x] = cell;
    // A styled fill registers one style use per cell written and marks the row styled.
    if (s.cursor.style_id != 0) {
      page.styles.use(page.memory, s.cursor.style_id, width);
      row->styled = 1;
    }
    // The cursor moves down after every row but the last, so the fill never scrolls.
    if (y + 1 < t.rows) s.cursorDown(1);
  }
  s.cursorAbsolute(0, 0);
  s.cursor.pending_wrap = false;
}

namespace {

// The host steps of a full reset, in the order the Terminal calls them.
class HandlerResetHost final : public FullResetHost {
 public:
  // Forwards each reset step to the host callback when one is set. The progress and program status
  // callbacks get an empty default report, which signals the cleared state.
  explicit HandlerResetHost(StreamHandler& handler) : handler_(handler) {}
  void synchronizedOutputEnded() override {
    if (handler_.callbacks.synchronized_output != nullptr) handler_.callbacks.synchronized_output(&handler_, false);
  }
  void forgetClipboardGrants(Allocator) override { handler_.clearClipboardGrants(); }
  void progressReportCleared() override {
    if (handler_.callbacks.progress_report == nullptr) return;
    const ProgressReport report{};
    handler_.callbacks.progress_report(&handler_, &report);
  }
  void programStatusCleared() override {
    if (handler_.callbacks.program_status == nullptr) return;
    const ProgramStatusReport report{};
    handler_.callbacks.program_status(&handler_, &report);
  }
  void fullReset() override {
    if (handler_.callbacks.full_reset != nullptr) handler_.callbacks.full_reset(&handler_);
  }

 private:
  StreamHandler& handler_;
};

}  // namespace

void StreamHandler::fullReset() {
  // A reset program starts afresh: an OSC 5522 write it left open ends unanswered.
  dropClipboardWrite();
  HandlerResetHost reset_host(*this);
  terminal->fullReset(&reset_host);
}

}  // namespace vostra
