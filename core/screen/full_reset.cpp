// RIS: the Terminal back in its initial state, keeping its size, options
// and scrollback bounds.
#include "core/screen/screen_log.h"
#include "core/screen/terminal.h"

namespace vostra {

void Terminal::fullReset(FullResetHost* host) {
  // Read before the modes are reset, so the host can still be told that synchronized output ended.
  const bool synchronized = mode(Mode::synchronized_output);

  active = primary;
  active_key = ScreenKey::primary;
  if (hasAlternate()) {
    present &= static_cast<std::uint8_t>(~(1u << static_cast<unsigned>(ScreenKey::alternate)));
    // The allocator is copied out first because it lives inside the alternate screen being
    // destroyed.
    const Allocator alloc = alternate->alloc;
    alternate->deinit();
    alloc.destroy(alternate);
    alternate = nullptr;
  }

  Screen& screen = *primary;
  if (!screen.pages.reset(screen.cursor.pin)) screenPanic("initPages failed");

  ScreenHyperlink::destroy(screen.alloc, screen.cursor_hyperlink);
  screen.cursor_hyperlink = nullptr;
  Pin* pin = screen.cursor.pin;
  const CursorShape shape = screen.cursor.shape;
  // The cursor starts over but keeps its pin into the reset pages and its shape; its cache is then
  // rebuilt from the pin.
  screen.cursor = Cursor{};
  screen.cursor.pin = pin;
  screen.cursor.shape = shape;
  screen.cursorRefreshCache();

  // The storage starts over with its limit and media kept.
  ImageStorage fresh;
  // Media is moved into the fresh storage before the old storage is deinitialized.
  fresh.limit = screen.images.limit;
  fresh.media = std::move(screen.images.media);
  fresh.dirty = true;
  screen.images.deinit(screen.alloc, screen);
  screen.images = std::move(fresh);

  screen.saved_cursor.reset();
  screen.charset = CharsetState{};
  screen.protected_mode = ProtectedMode::off;
  screen.kitty_keyboard = KittyKeyboardFlags{};
  if (screen.selection) {
    screen.selection->release(screen.pages);
    screen.selection.reset();
  }

  TerminalFlags reset_flags;
  reset_flags.report_999 = flags.report_999;
  reset_flags.grow_from_history = flags.grow_from_history;
  // Only report_999 and grow_from_history survive. Checksum flags come from the default, masked to
  // its low five bits.
  reset_flags.checksum_flags = default_checksum_flags & 0x1F;
  flags = reset_flags;

  modes.values = modes.defaults;
  modes.saved = kDefaultModeWord;
  tabstops.reset();
  last_printed.reset();
  pwd.clear();
  title.clear();
  glyphs.deinit(screen.alloc);
  // Only the request in progress is forgotten; the drag-and-drop buffers stay allocated.
  if (drag_and_drop != nullptr) drag_and_drop->resetCurrentDrop();
  status_display = StatusDisplay::main;
  scrolling_region = ScrollingRegion{0, static_cast<std::uint16_t>(rows - 1), 0, static_cast<std::uint16_t>(cols - 1)};
  modes.set(Mode::cursor_blink, default_cursor_blink.value_or(true));
  screen.cursor.shape = default_cursor_shape;
  colors.palette = *colors.default_palette;
  colors.palette_overridden.reset();

  if (host == nullptr) return;
  // The host is notified only when one is given, and of synchronized output ending only if it was
  // on.
  if (synchronized) host->synchronizedOutputEnded();
  host->forgetClipboardGrants(screen.alloc);
  host->progressReportCleared();
  host->programStatusCleared();
  host->fullReset();
}

}  // namespace vostra
