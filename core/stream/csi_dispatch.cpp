// The CSI dispatch: one row per final byte, looked up directly by final -
// 0x40. Rows for cursor motion, tab stops, editing, erasing, scrolling and
// margins are here; the others hand their command to the file of their topic.
#include <algorithm>
#include <array>

#include "core/stream/stream_handler.h"

namespace vostra {

namespace {

// The order of these values matters: isCountRow treats every value from insert_blanks to
// row_relative as a count row, so a value added inside that span gets the count-row parameter
// rules.
enum class CsiOp : std::uint8_t {
  none,
  // One count parameter.
  insert_blanks,
  cursor_up,
  cursor_down,
  cursor_right,
  cursor_left,
  cursor_next_line,
  cursor_previous_line,
  column_absolute,
  tab_forward,
  insert_lines,
  delete_lines,
  delete_chars,
  scroll_up,
  scroll_down,
  erase_chars,
  tab_backward,
  column_relative,
  row_absolute,
  row_relative,
  // Rules of their own.
  cursor_position,
  erase_display,
  erase_line,
  tab_control,
  tab_clear,
  top_bottom_margin,
  left_right_margin,
  restore_cursor,
  // Rows of other topics.
  repeat,
  device_attributes,
  set_mode,
  reset_mode,
  sgr,
  device_status,
  request_mode,
  cursor_style_family,
  window_operation,
  checksum,
  status_display,
};

// One row per final byte; the default op none makes every unlisted final end in the "unimplemented
// CSI action" warning.
struct CsiRow {
  CsiOp op = CsiOp::none;
  // For the count rows: the final named in the intermediates warning and the
  // warning for two or more parameters.
  char name = 0;
  // Prefix passed to warnCommand when a count row gets two or more parameters (and CUP three or
  // more); rows with their own rules leave it null.
  const char* invalid = nullptr;
};

// 0x3E rows: '@' (0x40) is index 0 and '}' (0x7D) is index 61, so '~' and higher, like any final
// below '@', fall outside and get the default row.
constexpr std::size_t kCsiRows = 0x7E - 0x40;  // finals 0x40 to 0x7D

// Built at compile time. Aliases share an op and a name: 'k' is cursor up named 'A', 'j' is left
// named 'D', '`' is 'G', 'f' is 'H', so their warnings show the main final. Listing the same final
// twice keeps the later row.
constexpr std::array<CsiRow, kCsiRows> makeCsiTable() {
  std::array<CsiRow, kCsiRows> t{};
  // Indexes by final - 0x40, e.g. 'm' (0x6D) goes to 45; every final listed below lies in 0x40 to
  // 0x7D.
  auto row = [&](char final, CsiOp op, char name = 0, const char* invalid = nullptr) {
    t[static_cast<std::size_t>(final - 0x40)] = CsiRow{op, name, invalid};
  };
  row('@', CsiOp::insert_blanks, '@', "invalid ICH command: ");
  row('A', CsiOp::cursor_up, 'A', "invalid cursor up command: ");
  row('k', CsiOp::cursor_up, 'A', "invalid cursor up command: ");
  row('B', CsiOp::cursor_down, 'B', "invalid cursor down command: ");
  row('C', CsiOp::cursor_right, 'C', "invalid cursor right command: ");
  row('D', CsiOp::cursor_left, 'D', "invalid cursor left command: ");
  row('j', CsiOp::cursor_left, 'D', "invalid cursor left command: ");
  row('E', CsiOp::cursor_next_line, 'E', "invalid cursor down command: ");
  row('F', CsiOp::cursor_previous_line, 'F', "invalid cursor up command: ");
  row('G', CsiOp::column_absolute, 'G', "invalid HPA command: ");
  row('`', CsiOp::column_absolute, 'G', "invalid HPA command: ");
  row('I', CsiOp::tab_forward, 'I', "invalid horizontal tab command: ");
  row('L', CsiOp::insert_lines, 'L', "invalid IL command: ");
  row('M', CsiOp::delete_lines, 'M', "invalid DL command: ");
  row('P', CsiOp::delete_chars, 'P', "invalid delete characters command: ");
  row('S', CsiOp::scroll_up, 'S', "invalid scroll up command: ");
  row('T', CsiOp::scroll_down, 'T', "invalid scroll down command: ");
  row('X', CsiOp::erase_chars, 'X', "invalid erase characters command: ");
  row('Z', CsiOp::tab_backward, 'Z', "invalid horizontal tab back command: ");
  row('a', CsiOp::column_relative, 'a', "invalid HPR command: ");
  row('d', CsiOp::row_absolute, 'd', "invalid VPA command: ");
  row('e', CsiOp::row_relative, 'e', "invalid VPR command: ");
  row('H', CsiOp::cursor_position, 'H', "invalid CUP command: ");
  row('f', CsiOp::cursor_position, 'H', "invalid CUP command: ");
  // Rows with no name or prefix check their own intermediates and counts in the second switch of
  // csiDispatch.
  row('J', CsiOp::erase_display);
  row('K', CsiOp::erase_line);
  row('W', CsiOp::tab_control);
  row('g', CsiOp::tab_clear);
  row('r', CsiOp::top_bottom_margin);
  row('s', CsiOp::left_right_margin);
  row('u', CsiOp::restore_cursor);
  row('b', CsiOp::repeat);
  row('c', CsiOp::device_attributes);
  row('h', CsiOp::set_mode);
  row('l', CsiOp::reset_mode);
  row('m', CsiOp::sgr);
  row('n', CsiOp::device_status);
  row('p', CsiOp::request_mode);
  row('q', CsiOp::cursor_style_family);
  row('t', CsiOp::window_operation);
  row('y', CsiOp::checksum);
  row('}', CsiOp::status_display);
  return t;
}

constexpr std::array<CsiRow, kCsiRows> kCsiTable = makeCsiTable();

// Relies on the enum order above: the count ops are one contiguous span.
constexpr bool isCountRow(CsiOp op) { return op >= CsiOp::insert_blanks && op <= CsiOp::row_relative; }

// The erase intermediates: none, or exactly "?" (selective erase).
struct EraseIntermediates {
  // Set only for the "?" form and passed on as the selective flag of eraseDisplay and eraseLine.
  bool protected_ = false;
  bool valid = false;
};

EraseIntermediates eraseIntermediates(std::string_view intermediates) {
  if (intermediates.empty()) return {false, true};
  if (intermediates == "?") return {true, true};
  return {};
}

void warnIntermediates(char name, std::string_view intermediates) {
  VOSTRA_LOG_WARNING(kScopeStream, "ignoring unimplemented CSI %c with intermediates: %.*s", name,
                     static_cast<int>(intermediates.size()), intermediates.data());
}

}  // namespace

// Unlike the other count ops, a scroll-up failure is not dropped but reported through actionFailed
// with its error.
void StreamHandler::scrollUp(std::uint16_t count) {
  if (auto status = terminal->scrollUp(count); !status) actionFailed(VtAction::scroll_up, status.error());
}

void StreamHandler::csiDispatch(const CsiCommand& command) {
  const auto final = static_cast<unsigned char>(command.final);
  // The cast to unsigned char keeps a negative char from passing the range check; out-of-range
  // finals get the default row and so the "none" warning.
  const CsiRow row = final >= 0x40 && final < 0x40 + kCsiRows ? kCsiTable[final - 0x40] : CsiRow{};
  const std::size_t count = command.params.size();
  // Missing parameters read as 0; each case decides whether that 0 means a default.
  const std::uint16_t p1 = count > 0 ? command.params[0] : 0;
  const std::uint16_t p2 = count > 1 ? command.params[1] : 0;
  Terminal& t = *terminal;
  Cursor& cursor = screen().cursor;

  // Count rows accept no intermediates and at most one parameter; ICH gets its own warning text
  // for intermediates.
  if (isCountRow(row.op)) {
    if (!command.intermediates.empty()) {
      if (row.op == CsiOp::insert_blanks) {
        warnCommand("ignoring unimplemented CSI @: ", command);
      } else {
        warnIntermediates(row.name, command.intermediates);
      }
      return;
    }
    if (count >= 2) {
      warnCommand(row.invalid, command);
      return;
    }
    // Only an absent parameter defaults to 1: "CSI A" moves one row, while "CSI 0 A" passes 0 on;
    // ICH alone also turns an explicit 0 into 1.
    const std::uint16_t n = count == 0 ? 1 : p1;
    // With origin mode the coordinate that stays is counted from the margins,
    // as setCursorPos reads it.
    const bool origin = t.mode(Mode::origin);
    // One-based row that stays put for column moves. With origin mode, cursor.y 5 and top margin 3
    // give 5 - 3 + 1 = 3, which setCursorPos reads back as row 5; the clamp stops a cursor above
    // the margin going negative.
    const std::uint64_t own_row =
        (origin ? std::max<int>(cursor.y - t.scrolling_region.top, 0) : cursor.y) + 1;
    const std::uint64_t own_col =
        (origin ? std::max<int>(cursor.x - t.scrolling_region.left, 0) : cursor.x) + 1;
    switch (row.op) {
      case CsiOp::insert_blanks:
        t.insertBlanks(n == 0 ? 1 : n);
        break;
      case CsiOp::cursor_up:
        t.cursorUp(n);
        break;
      case CsiOp::cursor_down:
        t.cursorDown(n);
        break;
      case CsiOp::cursor_right:
        t.cursorRight(n);
        break;
      case CsiOp::cursor_left:
        t.cursorLeft(n);
        break;
      case CsiOp::cursor_next_line:
        // Moves down first and then to the first column; CPL below does the same upwards.
        t.cursorDown(n);
        t.carriageReturn();
        break;
      case CsiOp::cursor_previous_line:
        t.cursorUp(n);
        t.carriageReturn();
        break;
      case CsiOp::column_absolute:
        // The row stays where it is; only the column becomes n.
        t.setCursorPos(own_row, n);
        break;
      case CsiOp::tab_forward:
        t.horizontalTab(n);
        break;
      case CsiOp::insert_lines:
        t.insertLines(n);
        break;
      case CsiOp::delete_lines:
        t.deleteLines(n);
        break;
      case CsiOp::delete_chars:
        t.deleteChars(n);
        break;
      case CsiOp::scroll_up:
        scrollUp(n);
        break;
      case CsiOp::scroll_down:
        t.scrollDown(n);
        break;
      case CsiOp::erase_chars:
        t.eraseChars(n);
        break;
      case CsiOp::tab_backward:
        t.horizontalTabBack(n);
        break;
      case CsiOp::column_relative:
        // Relative to the current column: cursor.x 9 without origin mode gives own_col 10, so "CSI
        // 5 a" goes to column 15; the sum is capped at 65535.
        t.setCursorPos(own_row, std::min<std::uint64_t>(own_col + n, 65535));
        break;
      case CsiOp::row_absolute:
        t.setCursorPos(n, own_col);
        break;
      case CsiOp::row_relative:
        t.setCursorPos(std::min<std::uint64_t>(own_row + n, 65535), own_col);
        break;
      default:
        break;
    }
    return;
  }

  switch (row.op) {
    case CsiOp::none:
      warnCommand("unimplemented CSI action: ", command);
      break;
    case CsiOp::cursor_position:
      if (!command.intermediates.empty()) {
        warnIntermediates('H', command.intermediates);
      } else if (count >= 3) {
        warnCommand(row.invalid, command);
      } else {
        // Missing row or column means 1, but an explicit 0 is passed on: "CSI 5 H" goes to row 5,
        // column 1.
        t.setCursorPos(count == 0 ? 1 : p1, count < 2 ? 1 : p2);
      }
      break;
    case CsiOp::erase_display: {
      const EraseIntermediates erase = eraseIntermediates(command.intermediates);
      std::optional<EraseDisplayMode> mode;
      // No parameter means below; one parameter must be 0, 1, 2, 3 or 22 and is cast straight to
      // the mode. Two or more parameters, or intermediates other than none or "?", leave mode
      // empty and warn.
      if (erase.valid && count == 0) {
        mode = EraseDisplayMode::below;
      } else if (erase.valid && count == 1) {
        switch (p1) {
          case 0:
          case 1:
          case 2:
          case 3:
          case 22:
            mode = static_cast<EraseDisplayMode>(p1);
            break;
          default:
            break;
        }
      }
      if (!mode) {
        warnCommand("invalid erase display command: ", command);
        break;
      }
      t.eraseDisplay(*mode, erase.protected_);
      break;
    }
    case CsiOp::erase_line: {
      const EraseIntermediates erase = eraseIntermediates(command.intermediates);
      // With no parameter p1 is 0, so "CSI K" erases with mode 0; one parameter of at most 2 is
      // accepted.
      if (!erase.valid || count >= 2 || p1 > 2) {
        warnCommand("invalid erase line command: ", command);
        break;
      }
      t.eraseLine(static_cast<EraseLineMode>(p1), erase.protected_);
      break;
    }
    case CsiOp::tab_control:
      // "CSI ? 5 W" resets the tab stops; without intermediates 0 (also the no-parameter case)
      // sets a stop, 2 clears the one at the cursor and 5 clears all.
      if (command.intermediates.size() >= 2) {
        warnIntermediates('W', command.intermediates);
      } else if (command.intermediates.size() == 1) {
        if (command.intermediates == "?" && count == 1 && p1 == 5) {
          t.resetTabstops();
        } else {
          warnCommand("invalid cursor tabulation control: ", command);
        }
      } else if (count >= 2) {
        warnCommand("invalid cursor tabulation control: ", command);
      } else if (p1 == 0) {
        t.tabSet();
      } else if (p1 == 2) {
        t.clearTabstopAtCursor();
      } else if (p1 == 5) {
        t.tabstops.clearAll();
      } else {
        warnCommand("invalid cursor tabulation control: ", command);
      }
      break;
    case CsiOp::tab_clear:
      if (!command.intermediates.empty()) {
        warnIntermediates('g', command.intermediates);
      } else if (count != 1) {
        warnCommand("invalid tab clear command: ", command);
      } else if (p1 > 255) {
        VOSTRA_LOG_WARNING(kScopeStream, "invalid tab clear mode: %u", p1);
      } else if (p1 == 0) {
        t.clearTabstopAtCursor();
      } else if (p1 == 3) {
        t.tabstops.clearAll();
      } else {
        VOSTRA_LOG_WARNING(kScopeStream, "unknown tab clear mode: @enumFromInt(%u)", p1);
      }
      break;
    case CsiOp::top_bottom_margin:
      if (command.intermediates.empty()) {
        if (count >= 3) {
          warnCommand("invalid DECSTBM command: ", command);
        } else {
          // Missing margins are passed on as 0; "?" instead turns this final into a mode restore.
          t.setTopAndBottomMargin(p1, p2);
        }
      } else if (command.intermediates == "?") {
        csiRestoreModes(command);
      } else if (command.intermediates.size() == 1) {
        warnCommand("unknown CSI s with intermediate: ", command);
      } else {
        warnCommand("ignoring unimplemented CSI s with intermediates: ", command);
      }
      break;
    case CsiOp::left_right_margin:
      if (command.intermediates.empty()) {
        if (count == 0) {
          // With no parameters this final may be a margin set or a cursor save, decided by the
          // terminal; ">" and "?" route to shift-escape and mode save.
          t.leftRightMarginOrSaveCursor();
        } else if (count >= 3) {
          warnCommand("invalid DECSLRM command: ", command);
        } else {
          t.setLeftAndRightMargin(p1, p2);
        }
      } else if (command.intermediates == ">") {
        csiShiftEscape(command);
      } else if (command.intermediates == "?") {
        csiSaveModes(command);
      } else if (command.intermediates.size() == 1) {
        warnCommand("unknown CSI s with intermediate: ", command);
      } else {
        warnCommand("ignoring unimplemented CSI s with intermediates: ", command);
      }
      break;
    case CsiOp::restore_cursor:
      if (command.intermediates.empty()) {
        t.restoreCursor();
      } else if (command.intermediates.size() == 1) {
        const char marker = command.intermediates[0];
        // A single marker from ?, >, < or = goes to the kitty keyboard handler, and so do two or
        // more intermediates; without intermediates it restores the cursor.
        if (marker == '?' || marker == '>' || marker == '<' || marker == '=') {
          csiKittyKeyboard(command);
        } else {
          warnCommand("unknown CSI s with intermediate: ", command);
        }
      } else {
        csiKittyKeyboard(command);
      }
      break;
    case CsiOp::repeat:
      // The remaining rows hand the whole command to the handler of their topic, which does its
      // own checks.
      csiRepeat(command);
      break;
    case CsiOp::device_attributes:
      csiDeviceAttributes(command);
      break;
    case CsiOp::set_mode:
      csiSetMode(command, true);
      break;
    case CsiOp::reset_mode:
      csiSetMode(command, false);
      break;
    case CsiOp::sgr:
      // Stream.finishCsi sends 'm' to csiSgr itself; this row serves callers that dispatch 'm'
      // here.
      csiSgr(command);
      break;
    case CsiOp::device_status:
      csiDeviceStatus(command);
      break;
    case CsiOp::request_mode:
      csiRequestMode(command);
      break;
    case CsiOp::cursor_style_family:
      csiCursorStyleFamily(command);
      break;
    case CsiOp::window_operation:
      csiWindowOperation(command);
      break;
    case CsiOp::checksum:
      csiChecksum(command);
      break;
    case CsiOp::status_display:
      csiStatusDisplay(command);
      break;
    default:
      break;
  }
}

}  // namespace vostra
