// Resizing the Terminal and both screens, rewrapping the primary screen's
// text when autowrap is on and keeping the cursor, the saved cursor and the
// cursor's style and hyperlink with the text they belong to.
#include <algorithm>
#include <cassert>

#include "core/screen/screen_log.h"
#include "core/screen/terminal.h"

namespace vostra {

namespace {

constexpr std::string_view kScope = "screen";

// The cursor's pen, set aside while the page list is rebuilt under it. The
// cursor gives up its references for the time of the resize and takes them
// again afterwards: a page whose rows were only rotated keeps its sets while
// its serial changes, so references left behind in the old page could not be
// told apart from references that went away with it.
struct DetachedCursor {
  ScreenHyperlink* hyperlink = nullptr;
  Style style;
};

DetachedCursor detachCursor(Screen& screen) {
  Cursor& cursor = screen.cursor;
  DetachedCursor d;
  d.hyperlink = screen.cursor_hyperlink;
  d.style = cursor.style;
  cursor.style = Style{};
  (void)screen.updateCursorStyle();
  Page& page = screen.cursorPage();
  if (cursor.hyperlink_id != 0) page.hyperlink_set.release(page.memory, cursor.hyperlink_id);
  cursor.hyperlink_id = 0;
  screen.cursor_hyperlink = nullptr;
  return d;
}

// Resizes one screen. Whether or not the page list reached the size asked
// for, it is consistent at the size it has afterwards, and the cursor, its
// pen and the saved cursor follow it; a failure is returned after that.
Status resizeScreen(Terminal& t, Screen& screen, std::uint16_t cols, std::uint16_t rows, bool reflow,
                    PromptRedraw redraw) {
  Cursor& cursor = screen.cursor;
  PageList& pages = screen.pages;
  Pin* saved_pin = nullptr;
  if (screen.saved_cursor) {
    if (auto at = pages.pointToPin(Point{PointTag::active, screen.saved_cursor->x, screen.saved_cursor->y})) {
      auto tracked = pages.trackPin(*at);
      if (!tracked) return fail(tracked.error());
      saved_pin = *tracked;
    }
  }

  const std::uint16_t old_cols = pages.cols;
  const std::uint16_t old_rows = pages.rows;
  const DetachedCursor detached = detachCursor(screen);
  ResizeOptions options;
  options.cursor = ResizeOptions::Cursor{cursor.pin, cursor.x, cursor.y};
  options.cols = cols;
  options.rows = rows;
  options.reflow = reflow;
  options.grow_from_history = t.flags.grow_from_history != 0;
  const Status resized = pages.resize(options);

  if (screen.no_scrollback) pages.eraseHistory();
  screen.cursorReload();
  if (cursor.pending_wrap && cursor.x != pages.cols - 1) {
    cursor.pending_wrap = false;
    screen.cursorHorizontalAbsolute(static_cast<std::uint16_t>(cursor.x + 1));
  }
  // The shell redraws its prompt after a size change; a failed resize may
  // still have changed the size.
  if (pages.cols != old_cols || pages.rows != old_rows) screen.clearPromptForResize(redraw);

  cursor.style = detached.style;
  if (auto s = screen.updateCursorStyle(); !s) {
    logWithError(LogLevel::error, kScope, "failed to update style on cursor reload err=", s.error());
    cursor.style = Style{};
    cursor.style_id = 0;
  }

  if (screen.saved_cursor && (saved_pin != nullptr || resized)) {
    SavedCursor& saved = *screen.saved_cursor;
    std::optional<Point> point;
    if (saved_pin != nullptr) point = pages.pinToPoint(PointTag::active, *saved_pin);
    if (point) {
      saved.x = point->x;
      saved.y = static_cast<std::uint16_t>(point->y);
      if (saved.pending_wrap && saved.x != pages.cols - 1) {
        saved.pending_wrap = false;
        saved.x = static_cast<std::uint16_t>(saved.x + 1);
      }
    } else {
      saved.x = 0;
      saved.y = 0;
      saved.pending_wrap = false;
    }
  }

  if (detached.hyperlink != nullptr) {
    const Hyperlink link = detached.hyperlink->view();
    std::optional<std::string_view> id;
    if (link.kind == HyperlinkKind::explicit_id) id = link.explicit_id;
    if (auto s = screen.startHyperlink(link.uri, id); !s) {
      logWithError(LogLevel::error, kScope, "failed to update hyperlink on resize err=", s.error());
    }
    ScreenHyperlink::destroy(screen.alloc, detached.hyperlink);
  }

  if (saved_pin != nullptr) pages.untrackPin(saved_pin);
  return resized;
}

// A failed resize of the alternate screen replaces it with an empty one at
// the new size, or drops it; it never fails the Terminal's resize.
void replaceAlternate(Terminal& t, Allocator alloc, Error error) {
  logWithError(LogLevel::warning, "terminal", "alternate screen resize failed, replacing it err=", error);
  const bool was_active = t.active_key == ScreenKey::alternate;
  const CharsetState charset = t.alternate->charset;
  if (was_active) {
    t.active = t.primary;
    t.active_key = ScreenKey::primary;
  }
  t.present &= static_cast<std::uint8_t>(~(1u << static_cast<unsigned>(ScreenKey::alternate)));
  t.alternate->deinit();
  alloc.destroy(t.alternate);
  t.alternate = nullptr;
  if (!was_active) return;
  Screen* screen = alloc.create<Screen>();
  ScreenOptions options;
  options.max_scrollback_bytes = 0;
  options.image_storage_limit = t.primary->images.limit;
  options.image_media = t.primary->images.media;
  options.cols = t.cols;
  options.rows = t.rows;
  Status made = screen == nullptr ? Status(fail(Error::OutOfMemory)) : Screen::init(*screen, alloc, options);
  if (!made) {
    if (screen != nullptr) alloc.destroy(screen);
    logWithError(LogLevel::warning, "terminal", "alternate screen replacement failed, falling back to primary err=",
                 made.error());
    return;
  }
  screen->charset = charset;
  t.alternate = screen;
  t.present |= 1u << static_cast<unsigned>(ScreenKey::alternate);
  t.active = screen;
  t.active_key = ScreenKey::alternate;
}

std::uint32_t pixels(std::uint64_t cells, std::uint64_t cell_pixels) {
  const std::uint64_t p = cells * cell_pixels;
  return p > 0xFFFFFFFFu ? std::uint32_t{0xFFFFFFFFu} : static_cast<std::uint32_t>(p);
}

}  // namespace

Status Terminal::resize(Allocator alloc, const ResizeRequest& request) {
  if (request.cols == 0 || request.rows == 0) return fail(Error::InvalidValue);
  const std::uint32_t old_width = width_px;
  const std::uint32_t old_height = height_px;
  if (request.cell_size) {
    width_px = pixels(request.cols, request.cell_size->width);
    height_px = pixels(request.rows, request.cell_size->height);
  }
  const bool synchronized = mode(Mode::synchronized_output);
  modes.set(Mode::synchronized_output, false);
  auto restore = [&] {
    width_px = old_width;
    height_px = old_height;
    modes.set(Mode::synchronized_output, synchronized);
  };
  if (request.cols == cols && request.rows == rows) return {};

  std::optional<TabStops> new_tabstops;
  if (request.cols != cols) {
    auto built = TabStops::init(alloc, request.cols);
    if (!built) {
      restore();
      return fail(Error::OutOfMemory);
    }
    new_tabstops = *built;
  }

  const Status resized =
      resizeScreen(*this, *primary, request.cols, request.rows, mode(Mode::autowrap), flags.promptRedraw());
  // A failure may still have left the primary screen at a new size (a
  // reflow that ran out of memory half way cannot be undone): the Terminal
  // and the alternate screen then take that size.
  const std::uint16_t new_cols = primary->pages.cols;
  const std::uint16_t new_rows = primary->pages.rows;
  if (!resized && new_cols == cols && new_rows == rows) {
    if (new_tabstops) new_tabstops->deinit(alloc);
    restore();
    return resized;
  }
  if (!resized && request.cell_size) {
    width_px = pixels(new_cols, request.cell_size->width);
    height_px = pixels(new_rows, request.cell_size->height);
  }

  // The list's width is either the old one or the one asked for.
  assert(new_cols == cols || new_cols == request.cols);
  if (new_cols != cols) {
    tabstops.deinit(alloc);
    tabstops = *new_tabstops;
  } else if (new_tabstops) {
    new_tabstops->deinit(alloc);
  }
  cols = new_cols;
  rows = new_rows;
  scrolling_region = ScrollingRegion{0, static_cast<std::uint16_t>(rows - 1), 0, static_cast<std::uint16_t>(cols - 1)};

  if (hasAlternate()) {
    if (auto s = resizeScreen(*this, *alternate, cols, rows, false, PromptRedraw::no_redraw); !s) {
      replaceAlternate(*this, alloc, s.error());
    }
  }
  return resized;
}

void Screen::clearPromptForResize(PromptRedraw redraw) {
  if (redraw == PromptRedraw::no_redraw || cursor.semantic_content == SemanticContent::output) return;
  if (redraw == PromptRedraw::last_line) {
    Page& page = cursorPage();
    page.clearCells(cursor.page_row, 0, page.size.cols, blankCell());
    return;
  }
  // Find the first row of the prompt the cursor stands in.
  Pin row = *cursor.pin;
  row.x = 0;
  for (;;) {
    if (row.row()->semantic_prompt != RowSemanticPrompt::none) break;
    const Pin::Moved up = row.up(1);
    if (!up.ok()) {
      VOSTRA_LOG_WARNING("screen", "cursor on prompt line but promptIterator found no prompt");
      return;
    }
    row = up.pin;
  }
  Pin start = row;
  if (row.row()->semantic_prompt == RowSemanticPrompt::prompt_continuation) {
    Pin top = row;
    for (;;) {
      const Pin::Moved up = top.up(1);
      if (!up.ok()) {
        start = row;
        break;
      }
      const RowSemanticPrompt above = up.pin.row()->semantic_prompt;
      if (above == RowSemanticPrompt::prompt_continuation) {
        top = up.pin;
        continue;
      }
      start = above == RowSemanticPrompt::prompt ? up.pin : top;
      break;
    }
  }
  PageIterator it = PageIterator::downTo(start, std::nullopt);
  while (auto chunk = it.next()) {
    Page& page = chunk->node->page;
    for (std::uint16_t y = chunk->start; y < chunk->end; ++y) page.clearCells(page.getRow(y), 0, page.size.cols, blankCell());
  }
}

}  // namespace vostra
