// SM/RM, DECSET/DECRST, XTSAVE, XTRESTORE and the side effects of the modes.
#include "core/stream/stream_handler.h"

namespace vostra {

namespace {

constexpr std::uint16_t kNarrowColumns = 80;
constexpr std::uint16_t kWideColumns = 132;

// Runs after the bit is already stored. When allow_column_switch is off, it forces column_switch
// back to false and does nothing else, so a later report shows it reset. Otherwise it resizes to
// 132 or 80 columns with the same rows, then erases the whole display and homes the cursor. A
// failed resize returns before the erase, and the caller then restores the old bit.
Status columnSwitch(StreamHandler& handler, bool wide) {
  Terminal& t = *handler.terminal;
  if (!t.mode(Mode::allow_column_switch)) {
    t.modes.set(Mode::column_switch, false);
    return {};
  }
  ResizeRequest request;
  request.cols = wide ? kWideColumns : kNarrowColumns;
  request.rows = t.rows;
  if (auto status = t.resize(handler.allocator(), request); !status) return status;
  t.eraseDisplay(EraseDisplayMode::complete, false);
  t.setCursorPos(1, 1);
  return {};
}

// Disabling always writes none, whichever event is current. So resetting mouse_x10 while mouse_any
// is active also turns event reporting off.
void setMouseEvent(Terminal& t, MouseEvent event, bool enabled) {
  t.flags.mouse_event = static_cast<std::uint32_t>(enabled ? event : MouseEvent::none);
}

// In the same way, disabling any format falls back to x10, whatever format was active.
void setMouseFormat(Terminal& t, MouseFormat format, bool enabled) {
  t.flags.mouse_format = static_cast<std::uint32_t>(enabled ? format : MouseFormat::x10);
}

}  // namespace

// Stores the bit first and then runs its side effect, so the side effects see the new value.
// Synchronized output is handled apart: setting it to its current value does nothing, and a real
// change is passed to the host callback. Only the column switch and the alternate screens can
// fail. They put the previous bit back and return the error.
Status StreamHandler::setModeSideEffects(Mode mode, bool enabled) {
  Terminal& t = *terminal;
  if (mode == Mode::synchronized_output) {
    if (t.mode(mode) == enabled) return {};
    t.modes.set(mode, enabled);
    if (callbacks.synchronized_output != nullptr) callbacks.synchronized_output(this, enabled);
    return {};
  }
  // Kept so that a failing side effect can undo the bit.
  const bool previous = t.mode(mode);
  t.modes.set(mode, enabled);
  switch (mode) {
    case Mode::column_switch:
      if (auto status = columnSwitch(*this, enabled); !status) {
        t.modes.set(mode, previous);
        return status;
      }
      break;
    case Mode::origin:
      // Both setting and resetting origin mode send the cursor home.
      t.setCursorPos(1, 1);
      break;
    case Mode::mouse_x10:
      setMouseEvent(t, MouseEvent::x10, enabled);
      break;
    case Mode::mouse_normal:
      setMouseEvent(t, MouseEvent::normal, enabled);
      break;
    case Mode::mouse_button:
      setMouseEvent(t, MouseEvent::button, enabled);
      break;
    case Mode::mouse_any:
      setMouseEvent(t, MouseEvent::any, enabled);
      break;
    case Mode::mouse_utf8:
      setMouseFormat(t, MouseFormat::utf8, enabled);
      break;
    case Mode::mouse_sgr:
      setMouseFormat(t, MouseFormat::sgr, enabled);
      break;
    case Mode::mouse_urxvt:
      setMouseFormat(t, MouseFormat::urxvt, enabled);
      break;
    case Mode::mouse_sgr_pixels:
      setMouseFormat(t, MouseFormat::sgr_pixels, enabled);
      break;
    case Mode::alternate_screen_basic:
    case Mode::alternate_screen:
    case Mode::alternate_screen_saved: {
      // alternate_screen_basic selects mode_47, alternate_screen selects mode_1047, and the
      // remaining case, alternate_screen_saved, selects mode_1049.
      const ScreenSwitch which = mode == Mode::alternate_screen_basic ? ScreenSwitch::mode_47
                                 : mode == Mode::alternate_screen    ? ScreenSwitch::mode_1047
                                                                     : ScreenSwitch::mode_1049;
      // A failed switch puts the bit back, so that a report never claims a
      // screen that is not shown.
      if (auto status = t.switchScreenMode(which, enabled); !status) {
        t.modes.set(mode, previous);
        return status;
      }
      break;
    }
    case Mode::save_cursor:
      // Setting saves the cursor and resetting restores it, so a reset with no prior set restores
      // whatever was saved last.
      if (enabled) {
        t.saveCursor();
      } else {
        t.restoreCursor();
      }
      break;
    case Mode::left_right_margins:
      // Turning margins off widens the scrolling region back to the full width. With 80 columns,
      // left becomes 0 and right becomes 79.
      if (!enabled) {
        t.scrolling_region.left = 0;
        t.scrolling_region.right = static_cast<std::uint16_t>(t.cols - 1);
      }
      break;
    case Mode::mode_2033:
      // Only the set sends a status report. Resetting the mode sends nothing.
      if (enabled) reportMode2033();
      break;
    case Mode::in_band_size_report:
      if (enabled) inBandSizeReport();
      break;
    default:
      break;
  }
  return {};
}

// A failure goes to actionFailed instead of the caller. This lets csiSetMode continue with the
// remaining parameters.
void StreamHandler::setMode(Mode mode) {
  if (auto status = setModeSideEffects(mode, true); !status) actionFailed(VtAction::set_mode, status.error());
}

void StreamHandler::resetMode(Mode mode) {
  if (auto status = setModeSideEffects(mode, false); !status) actionFailed(VtAction::reset_mode, status.error());
}

// The saved bit is applied through the same side effects as a set or reset, so restoring an
// alternate-screen mode really switches screens.
void StreamHandler::restoreMode(Mode mode) {
  const bool saved = ModeState::get(terminal->modes.saved, mode);
  if (auto status = setModeSideEffects(mode, saved); !status) actionFailed(VtAction::restore_mode, status.error());
}

// No intermediates selects ANSI modes. Exactly "?" selects DEC private modes. Any other
// intermediate drops the whole command with a warning. Parameters are applied in order, and
// unknown numbers are skipped, logged only when warnOnce allows.
void StreamHandler::csiSetMode(const CsiCommand& command, bool enabled) {
  const std::string_view intermediates = command.intermediates;
  const bool ansi = intermediates.empty();
  if (!ansi && intermediates != "?") {
    warnCommand("invalid set mode command: ", command);
    return;
  }
  for (const std::uint16_t value : command.params) {
    const std::optional<Mode> mode = modeFromInt(value, ansi);
    if (!mode) {
      if (warnOnce(value)) VOSTRA_LOG_WARNING(kScopeStream, "unimplemented mode: %u", value);
      continue;
    }
    if (enabled) {
      setMode(*mode);
    } else {
      resetMode(*mode);
    }
  }
}

// Numbers are looked up as DEC private modes only. Each known mode goes to modes.save with no side
// effects. Unknown numbers are logged on every occurrence, not through warnOnce.
void StreamHandler::csiSaveModes(const CsiCommand& command) {
  for (const std::uint16_t value : command.params) {
    const std::optional<Mode> mode = modeFromInt(value, false);
    if (!mode) {
      VOSTRA_LOG_WARNING(kScopeStream, "unimplemented save mode: %u", value);
      continue;
    }
    terminal->modes.save(*mode);
  }
}

// Unlike saving, restoring goes through restoreMode and therefore runs each mode's side effects.
void StreamHandler::csiRestoreModes(const CsiCommand& command) {
  for (const std::uint16_t value : command.params) {
    const std::optional<Mode> mode = modeFromInt(value, false);
    if (!mode) {
      VOSTRA_LOG_WARNING(kScopeStream, "unimplemented restore mode: %u", value);
      continue;
    }
    restoreMode(*mode);
  }
}

}  // namespace vostra
