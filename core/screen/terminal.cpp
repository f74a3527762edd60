// Creation and destruction of a Terminal.
#include "core/screen/terminal.h"

namespace vostra {

// Returns InvalidValue for a zero size. When a later step fails, everything built so far is torn
// down first, so no half-built Terminal is ever returned.
Result<Terminal> Terminal::init(const TerminalOptions& options) {
  // A screen has at least one cell; callers substitute 80 by 24 for a
  // window without a size.
  if (options.cols == 0 || options.rows == 0) return fail(Error::InvalidValue);
  const Allocator alloc = cAllocator();
  Terminal t;
  Screen* primary = alloc.create<Screen>();
  if (primary == nullptr) return fail(Error::OutOfMemory);
  ScreenOptions screen_options;
  screen_options.max_scrollback_bytes = options.max_scrollback_bytes;
  screen_options.max_scrollback_rows = options.max_scrollback_rows;
  screen_options.image_storage_limit = options.image_storage_limit;
  screen_options.image_media = options.image_media;
  screen_options.cols = options.cols;
  screen_options.rows = options.rows;
  if (auto s = Screen::init(*primary, alloc, screen_options); !s) {
    alloc.destroy(primary);
    return fail(s.error());
  }
  t.primary = primary;
  t.active = primary;
  // The present bits are indexed by ScreenKey. hasAlternate reads bit 1, so only the primary bit
  // is set here.
  t.present = 1u << static_cast<unsigned>(ScreenKey::primary);
  t.active_key = ScreenKey::primary;

  auto tabstops = TabStops::init(alloc, options.cols);
  if (!tabstops) {
    primary->deinit();
    alloc.destroy(primary);
    return fail(Error::OutOfMemory);
  }
  t.tabstops = *tabstops;

  t.colors = options.colors;
  // Blink defaults to on when the option is unset. That override goes only into values: defaults
  // keeps the options' masked word unchanged, and saved starts from kDefaultModeWord.
  t.modes.values = options.modes & kModeWordMask;
  ModeState::set(t.modes.values, Mode::cursor_blink, options.cursor_blink.value_or(true));
  t.modes.saved = kDefaultModeWord;
  t.modes.defaults = options.modes & kModeWordMask;

  // The value is masked to the 5-bit width of the checksum_flags bitfield.
  t.flags.checksum_flags = options.checksum_flags & 0x1F;
  t.flags.report_999 = 1;
  t.flags.grow_from_history = 1;

  t.rows = options.rows;
  t.cols = options.cols;
  // The region spans the whole screen, so 80 by 24 gives {0, 23, 0, 79}. rows - 1 cannot wrap,
  // because zero sizes were rejected above.
  t.scrolling_region = ScrollingRegion{0, static_cast<std::uint16_t>(options.rows - 1), 0,
                                       static_cast<std::uint16_t>(options.cols - 1)};
  t.default_cursor_shape = options.cursor_shape;
  t.default_cursor_blink = options.cursor_blink;
  t.default_checksum_flags = options.checksum_flags & 0x1F;
  primary->cursor.shape = options.cursor_shape;
  return t;
}

void Terminal::deinit() {
  const Allocator alloc = cAllocator();
  tabstops.deinit(alloc);
  for (Screen** slot : {&primary, &alternate}) {
    if (*slot == nullptr) continue;
    (*slot)->deinit();
    alloc.destroy(*slot);
    *slot = nullptr;
  }
  present = 0;
  active = nullptr;
  // Only a palette other than the built-in one is deleted. The pointer is then restored, so a
  // second deinit deletes nothing.
  if (colors.default_palette != &defaultPalette()) {
    delete colors.default_palette;
    colors.default_palette = &defaultPalette();
  }
  pwd = {};
  title = {};
  glyphs.deinit(alloc);
  DragAndDropState::destroy(drag_and_drop, alloc);
  drag_and_drop = nullptr;
}

bool Terminal::verify(std::string* problem) const {
  auto report = [&](const char* what) {
    if (problem != nullptr) *problem = what;
    return false;
  };
  for (const Screen* screen : {primary, alternate}) {
    if (screen == nullptr) continue;
    if (screen->pages.cols != cols || screen->pages.rows != rows) {
      return report("a screen's page list and the terminal differ in size");
    }
    if (!screen->verify(problem)) return false;
  }
  // The active screen must be non-null and must be the screen its key names.
  if (active != (active_key == ScreenKey::primary ? primary : alternate) || active == nullptr) {
    return report("active screen does not match its key");
  }
  const ScrollingRegion& r = scrolling_region;
  if (r.top > r.bottom || r.bottom >= rows || r.left > r.right || r.right >= cols) {
    return report("scrolling region outside the screen");
  }
  if (tabstops.cols != cols) return report("tab stops made for another width");
  return true;
}

void Terminal::setProtectedMode(ProtectedMode mode) {
  Screen& screen = *active;
  switch (mode) {
    // Turning protection off clears only the cursor flag. The screen's protected_mode keeps its
    // last iso or dec value.
    case ProtectedMode::off:
      screen.cursor.protected_ = false;
      break;
    case ProtectedMode::iso:
    case ProtectedMode::dec:
      screen.cursor.protected_ = true;
      screen.protected_mode = mode;
      break;
  }
}

}  // namespace vostra
