// Switching between the primary and the alternate screen (modes 47, 1047
// and 1049), creating the alternate screen on first use.
#include "core/screen/screen_log.h"
#include "core/screen/terminal.h"

namespace vostra {

namespace {

// The switched-to screen's cursor takes over the pen and position of the
// screen that was left.
void copyCursor(Screen& from, Screen& to) {
  to.endHyperlink();
  const Cursor before = to.cursor;
  const Cursor& old = from.cursor;
  Cursor& cursor = to.cursor;
  cursor.style = old.style;
  cursor.hyperlink_implicit_id = old.hyperlink_implicit_id;
  cursor.shape = old.shape;
  cursor.pending_wrap = old.pending_wrap;
  cursor.protected_ = old.protected_;
  cursor.semantic_content = old.semantic_content;
  cursor.semantic_content_clear_eol = old.semantic_content_clear_eol;
  cursor.hyperlink_id = 0;
  to.cursor_hyperlink = nullptr;
  if (auto s = to.updateCursorStyle(); !s) {
    // The cursor goes back to what it was; the failed registration gave up
    // its pen's id, and may have rebuilt its page.
    cursor = before;
    cursor.style_id = 0;
    to.cursorRefreshCache();
    (void)to.restoreCursorStyle(before.style);
    logWithError(LogLevel::warning, "terminal", "cursor copy failed entering alt screen err=", s.error());
    return;
  }
  to.cursorAbsolute(old.x, old.y);
}

}  // namespace

Status Terminal::switchScreenMode(ScreenSwitch which, bool enabled) {
  const ScreenKey target = enabled ? ScreenKey::alternate : ScreenKey::primary;
  if (which == ScreenSwitch::mode_1049 && enabled) saveCursor();
  if (which == ScreenSwitch::mode_1047 && !enabled && active_key == ScreenKey::alternate) {
    eraseDisplay(EraseDisplayMode::complete, false);
  }
  if (active_key == target) {
    if (which == ScreenSwitch::mode_1049) {
      if (enabled) {
        eraseDisplay(EraseDisplayMode::complete, false);
      } else {
        restoreCursor();
      }
    }
    return {};
  }

  Screen& from = *active;
  from.endHyperlink();
  if (target == ScreenKey::alternate && !hasAlternate()) {
    Screen* screen = from.alloc.create<Screen>();
    if (screen == nullptr) return fail(Error::OutOfMemory);
    ScreenOptions options;
    options.max_scrollback_bytes = 0;
    options.image_storage_limit = primary->images.limit;
    options.image_media = primary->images.media;
    options.cols = cols;
    options.rows = rows;
    if (auto s = Screen::init(*screen, from.alloc, options); !s) {
      from.alloc.destroy(screen);
      return s;
    }
    alternate = screen;
    present |= 1u << static_cast<unsigned>(ScreenKey::alternate);
  }
  Screen& to = target == ScreenKey::alternate ? *alternate : *primary;
  to.charset = from.charset;
  if (to.selection) {
    to.selection->release(to.pages);
    to.selection.reset();
  }
  active_key = target;
  active = &to;

  if (which == ScreenSwitch::mode_1049) {
    if (enabled) {
      eraseDisplay(EraseDisplayMode::complete, false);
      copyCursor(from, to);
    } else {
      restoreCursor();
    }
  } else {
    copyCursor(from, to);
  }
  return {};
}

}  // namespace vostra
