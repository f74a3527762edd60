// Resizing the Terminal and both screens, rewrapping the primary screen's
// text when autowrap is on and keeping the cursor, the saved cursor and the
// cursor's style and hyperlink with the text they belong to.
#include <algorithm>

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

// After a failed resize: the same pen, registered in the unchanged page.
void reattachAfterFailure(Screen& screen, const DetachedCursor& d) {
  screen.cursor.style = d.style;
  if (!screen.updateCursorStyle()) screen.cursor.style = Style{};
  if (d.hyperlink != nullptr) {
    (void)screen.setCursorHyperlink(d.hyperlink->view());
    ScreenHyperlink::destroy(screen.alloc, d.hyperlink);
  }
}

// Resizes one screen; on failure its cursor is as it was and the error is
// returned.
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

  const DetachedCursor detached = detachCursor(screen);
  ResizeOptions options;
  options.cursor = ResizeOptions::Cursor{cursor.pin, cursor.x, cursor.y};
  options.cols = cols;
  options.rows = rows;
  options.reflow = reflow;
  options.grow_from_history = t.flags.grow_from_history != 0;
  if (auto s = pages.resize(options); !s) {
    reattachAfterFailure(screen, detached);
    if (saved_pin != nullptr) pages.untrackPin(saved_pin);
    return s;
  }

  if (screen.no_scrollback) pages.eraseHistory();
  screen.cursorReload();
  if (cursor.pending_wrap && cursor.x != cols - 1) {
    cursor.pending_wrap = false;
    screen.cursorHorizontalAbsolute(static_cast<std::uint16_t>(cursor.x + 1));
  }
  screen.clearPromptForResize(redraw);

  cursor.style = detached.style;
  if (auto s = screen.updateCursorStyle(); !s) {
    logWithError(LogLevel::error, kScope, "failed to update style on cursor reload err=", s.error());
    cursor.style = Style{};
    cursor.style_id = 0;
  }

  if (screen.saved_cursor) {
    SavedCursor& saved = *screen.saved_cursor;
    std::optional<Point> point;
    if (saved_pin != nullptr) point = pages.pinToPoint(PointTag::active, *saved_pin);
    if (point) {
      saved.x = point->x;
      saved.y = static_cast<std::uint16_t>(point->y);
      if (saved.pending_wrap && saved.x != cols - 1) {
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
  return {};
}

}  // namespace

Status Terminal::resize(Allocator alloc, const ResizeRequest& request) {
  if (request.cols == 0 || request.rows == 0) return fail(Error::InvalidValue);
  const std::uint32_t old_width = width_px;
  const std::uint32_t old_height = height_px;
  if (request.cell_size) {
    auto product = [](std::uint64_t a, std::uint64_t b) {
      const std::uint64_t p = a * b;
      return p > 0xFFFFFFFFu ? std::uint32_t{0xFFFFFFFFu} : static_cast<std::uint32_t>(p);
    };
    width_px = product(request.cols, request.cell_size->width);
    height_px = product(request.rows, request.cell_size->height);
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

  if (auto s = resizeScreen(*this, *primary, request.cols, request.rows, mode(Mode::autowrap),
                            flags.promptRedraw());
      !s) {
    if (new_tabstops) new_tabstops->deinit(alloc);
    restore();
    return s;
  }

  if (hasAlternate()) {
    if (auto s = resizeScreen(*this, *alternate, request.cols, request.rows, false, PromptRedraw::no_redraw); !s) {
      logWithError(LogLevel::warning, "terminal", "alternate screen resize failed, replacing it err=", s.error());
      const bool was_active = active_key == ScreenKey::alternate;
      const CharsetState charset = alternate->charset;
      const ImageOptions image_options = primary->images.options;
      const std::uint64_t image_limit = primary->images.limit;
      if (was_active) {
        active = primary;
        active_key = ScreenKey::primary;
      }
      present &= static_cast<std::uint8_t>(~(1u << static_cast<unsigned>(ScreenKey::alternate)));
      alternate->deinit();
      alloc.destroy(alternate);
      alternate = nullptr;
      if (was_active) {
        Screen* screen = alloc.create<Screen>();
        ScreenOptions options;
        options.max_scrollback_bytes = 0;
        options.image_storage_limit = image_limit;
        options.image_options = image_options;
        options.cols = request.cols;
        options.rows = request.rows;
        Status made = screen == nullptr ? Status(fail(Error::OutOfMemory)) : Screen::init(*screen, alloc, options);
        if (made) {
          screen->charset = charset;
          alternate = screen;
          present |= 1u << static_cast<unsigned>(ScreenKey::alternate);
          active = screen;
          active_key = ScreenKey::alternate;
        } else {
          if (screen != nullptr) alloc.destroy(screen);
          logWithError(LogLevel::warning, "terminal", "alternate screen replacement failed, falling back to primary err=",
                       made.error());
        }
      }
    }
  }

  if (new_tabstops) {
    tabstops.deinit(alloc);
    tabstops = *new_tabstops;
  }
  cols = request.cols;
  rows = request.rows;
  scrolling_region = ScrollingRegion{0, static_cast<std::uint16_t>(rows - 1), 0, static_cast<std::uint16_t>(cols - 1)};
  return {};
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
      logWrite(LogLevel::warning, "screen", "cursor on prompt line but promptIterator found no prompt");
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
