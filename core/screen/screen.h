// One screen of a Terminal: a grid of cells over a page list, with its
// cursor (a tracked pin plus the style and hyperlink it holds references to
// in its page), saved cursor, charsets, protection mode, kitty keyboard
// flags, selection and kitty image storage.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/allocator.h"
#include "core/base/error.h"
#include "core/page/hyperlink.h"
#include "core/page/page.h"
#include "core/page/page_list.h"
#include "core/page/style.h"
#include "core/screen/charset.h"
#include "core/screen/image_storage.h"
#include "core/screen/kitty_keyboard.h"
#include "core/screen/selection.h"

namespace vostra {

enum class CursorShape : std::uint8_t { bar = 0, block = 1, underline = 2, block_hollow = 3 };

enum class ProtectedMode : std::uint8_t { off = 0, iso = 1, dec = 2 };

enum class ScreenKey : std::uint8_t { primary = 0, alternate = 1 };

// What the shell does with its prompt after a resize (OSC 133 "redraw").
enum class PromptRedraw : std::uint8_t { redraws = 0, no_redraw = 1, last_line = 2 };

struct Cursor {
  Pin* pin = nullptr;
  Row* page_row = nullptr;
  Cell* page_cell = nullptr;
  Style style;
  std::uint32_t hyperlink_implicit_id = 0;
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  StyleId style_id = 0;
  HyperlinkId hyperlink_id = 0;
  CursorShape shape = CursorShape::block;
  bool pending_wrap = false;
  bool protected_ = false;
  SemanticContent semantic_content = SemanticContent::output;
  bool semantic_content_clear_eol = false;
  // An SGR changed `style` after `style_id` was registered; the next cell
  // printed registers it (an SGR overridden before any text costs nothing).
  bool style_pending = false;
  // The cursor's cell and every cell right of it are blank (narrow, style 0,
  // no hyperlink or cluster), so a run of text printed here is stored
  // without a look at the old cells. Set only as the cursor comes onto a
  // fresh row at the bottom and as such a run moves on; any other move or
  // print clears it.
  bool blank_to_end = false;
};

// DECSC state: a plain value, no pin; the position may lie outside the
// screen after a resize (restoring clamps it).
struct SavedCursor {
  Style style;
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  bool protected_ = false;
  bool pending_wrap = false;
  bool origin = false;
  CharsetState charset;
};

// The cursor's hyperlink: heap copies of its strings from the screen's
// allocator; a zero-length string owns no memory.
struct ScreenHyperlink {
  HyperlinkKind kind = HyperlinkKind::implicit_id;
  std::uint32_t implicit_id = 0;
  char* explicit_id = nullptr;
  std::size_t explicit_id_len = 0;
  char* uri = nullptr;
  std::size_t uri_len = 0;

  // A copy of `link` in a new record; OutOfMemory with nothing allocated.
  static Result<ScreenHyperlink*> create(Allocator alloc, const Hyperlink& link);
  // Frees the strings (Hyperlink.deinit) and the record.
  static void destroy(Allocator alloc, ScreenHyperlink* link);
  Hyperlink view() const;
};

struct PromptClick {
  enum class Kind : std::uint8_t { none = 0, click_events = 1, cl = 2 };
  Kind kind = Kind::none;
  std::uint8_t value = 0;
};

struct ScreenOptions {
  std::optional<std::uint64_t> max_scrollback_bytes;
  std::optional<std::uint64_t> max_scrollback_rows;
  std::uint64_t image_storage_limit = 0;
  ImageMediaConfig image_media;
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
};

struct Screen {
  Allocator alloc;
  PageList pages;
  ScreenHyperlink* cursor_hyperlink = nullptr;
  Cursor cursor;
  std::optional<Selection> selection;
  ImageStorage images;
  std::optional<SavedCursor> saved_cursor;
  bool no_scrollback = false;
  CharsetState charset;
  ProtectedMode protected_mode = ProtectedMode::off;
  KittyKeyboardFlags kitty_keyboard;
  // OSC 133 state kept for the semantic prompt handlers.
  bool semantic_prompt_seen = false;
  PromptClick prompt_click;

  // Builds a screen into `out` (a record that stays where it is: the page
  // list and its pins refer to nothing outside themselves, but callers keep
  // Screens by reference). Errors: OutOfMemory and those of the page list.
  static Status init(Screen& out, Allocator alloc, const ScreenOptions& options);
  void deinit();

  // The page holding the cursor's row.
  Page& cursorPage() const { return cursor.pin->node->page; }
  PageNode* cursorNode() const { return cursor.pin->node; }
  // The blank cell erases write: the cursor's background, if any.
  Cell blankCell() const;

  // Cursor and its page references.
  void cursorAbsolute(std::uint16_t x, std::uint16_t y);
  void cursorDown(std::uint16_t n);
  void cursorHorizontalAbsolute(std::uint16_t x) {
    cursor.blank_to_end = false;
    cursor.pin->x = x;
    cursor.page_cell = cursorPage().getCells(cursor.page_row) + x;
    cursor.x = x;
  }
  void cursorMoveDown(bool last_page_is_new);
  void cursorReload();
  void cursorChangePin(const Pin& new_pin);
  // Moves the pin to another row of the active area and keeps the cursor's
  // references in the page that holds it (the shared tail of the moves).
  void cursorMovePin(const Pin& target);
  Status updateCursorStyle();
  // After an SGR: leaves the pen to the next printed cell when the page's
  // style set has room for one more style, so that registering it then
  // cannot fail; false when the pen must be registered now.
  bool deferCursorStyle();
  // Before a cell takes the cursor's style id.
  void settleCursorStyle() {
    if (cursor.style_pending) registerPendingCursorStyle();
  }
  void registerPendingCursorStyle();
  // Puts `old` back as the pen after a new one could not be registered
  // (a failed registration has already given up the old id). When `old`
  // cannot be registered either, the pen becomes the default style and
  // that error is returned.
  Status restoreCursorStyle(const Style& old);
  Status startHyperlink(std::string_view uri, std::optional<std::string_view> id);
  Status setCursorHyperlink(const Hyperlink& value);
  void endHyperlink();
  Status cursorSetHyperlink();
  Result<PageNode*> increaseCapacity(PageNode* node, std::optional<CapacityAdjustment::Dimension> adjustment);
  // Reloads the cached row and cell of the cursor's pin.
  void cursorRefreshCache();

  // Copies columns [x0, x1) of a row into row y of `dst`, growing that page
  // as often as the copy needs; the node that holds the row afterwards.
  PageNode* cloneRowWithCapacity(PageNode* dst, std::size_t y, const Page& src, const Row* src_row,
                                 std::size_t x0, std::size_t x1);

  // The scroll step under line feeds: the top row becomes history (or is
  // erased without scrollback) and the cursor's row becomes blank.
  Status cursorDownScroll();

  // Printing support.
  Status appendGrapheme(Cell* cell, std::uint32_t cp);

  // Erasing support.
  void clearRows(Point top_left, std::optional<Point> bottom_right, bool protected_);
  void cursorResetWrap();
  void clearWideBoundary(std::uint16_t column);
  // Clears cells [x, x + n) of a row, keeping protected ones when asked.
  void clearCellsProtected(Page& page, Row* row, std::size_t x, std::size_t n, bool keep_protected);

  // Resize support.
  void clearPromptForResize(PromptRedraw redraw);

  // Checks the page list and the cursor's invariants (tests).
  bool verify(std::string* problem = nullptr) const;
};

}  // namespace vostra
