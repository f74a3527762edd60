// The cursor and its page references: it moves between rows and pages,
// keeping one reference on its style and one on its hyperlink in the page
// that holds its row.
#include <algorithm>

#include "core/screen/screen.h"
#include "core/screen/screen_log.h"

namespace vostra {

namespace {

constexpr std::string_view kScope = "screen";

// Maps the page's hyperlink insert errors onto the errors that startHyperlink's retry loop checks.
// The two out-of-memory kinds choose which capacity to grow, and needs-rehash asks for a rehash;
// any other error ends that loop.
Error hyperlinkInsertError(Error e) {
  switch (e) {
    case Error::StringAllocOutOfMemory:
      return Error::StringsOutOfMemory;
    case Error::HyperlinkSetOutOfMemory:
      return Error::SetOutOfMemory;
    case Error::HyperlinkSetNeedsRehash:
      return Error::SetNeedsRehash;
    default:
      return e;
  }
}

}  // namespace

// Within one page node the style and hyperlink ids stay valid, so only the coordinates change. A
// move to another node goes through cursorChangePin, which carries the references across. The
// cached row and cell are refreshed in both cases.
void Screen::cursorMovePin(const Pin& target) {
  if (target.node == cursor.pin->node) {
    cursor.pin->y = target.y;
    cursor.pin->x = target.x;
  } else {
    cursorChangePin(target);
  }
  cursorRefreshCache();
}

// Releases the style and hyperlink references held in the old page, moves the pin, then registers
// both again in the new page. If the style cannot be re-added, the cursor falls back to the
// default pen. If the hyperlink cannot be restarted, the cursor is left without one and the
// failure is only logged.
void Screen::cursorChangePin(const Pin& new_pin) {
  Page& old_page = cursorPage();
  std::optional<Style> kept_style;
  if (cursor.style_id != 0) {
    kept_style = cursor.style;
    old_page.styles.release(old_page.memory, cursor.style_id);
    cursor.style = Style{};
    cursor.style_id = 0;
  }
  if (cursor_hyperlink != nullptr && cursor.hyperlink_id != 0) {
    old_page.hyperlink_set.release(old_page.memory, cursor.hyperlink_id);
  }
  cursor.hyperlink_id = 0;

  Pin moved = new_pin;
  // The garbage flag belongs to the tracked pin, not to the target, so it survives the move.
  moved.garbage = cursor.pin->garbage;
  *cursor.pin = moved;

  if (kept_style) {
    cursor.style = *kept_style;
    if (auto s = updateCursorStyle(); !s) {
      logWithError(LogLevel::error, kScope, "failed to update style on cursor change err=", s.error());
      cursor.style = Style{};
      cursor.style_id = 0;
    }
  }
  if (cursor_hyperlink != nullptr) {
    ScreenHyperlink* link = cursor_hyperlink;
    // Detaching first means a failed restart leaves both the pointer and the id empty, while a
    // successful one installs a new copy before this one is destroyed. An implicit-id link gets a
    // fresh implicit id, because no id is passed.
    cursor_hyperlink = nullptr;
    const Hyperlink view = link->view();
    std::optional<std::string_view> id;
    if (view.kind == HyperlinkKind::explicit_id) id = view.explicit_id;
    if (auto s = startHyperlink(view.uri, id); !s) {
      logWithError(LogLevel::error, kScope, "failed to update hyperlink on cursor change err=", s.error());
    }
    ScreenHyperlink::destroy(alloc, link);
  }
  cursorRefreshCache();
}

// Walks the pin by the row difference from cursor.y instead of resolving the point from scratch.
// For example, cursor.y 5 and y 2 walk up 3 rows, and then the column is set directly.
void Screen::cursorAbsolute(std::uint16_t x, std::uint16_t y) {
  Pin target = *cursor.pin;
  if (y < cursor.y) {
    target = cursor.pin->up(cursor.y - y).pin;
  } else if (y > cursor.y) {
    target = cursor.pin->down(y - cursor.y).pin;
  }
  target.x = x;
  cursor.x = x;
  cursor.y = y;
  cursorMovePin(target);
}

void Screen::cursorDown(std::uint16_t n) {
  // Nothing here clamps n; Terminal::cursorDown limits it to the scrolling region or to the last
  // row first.
  cursor.y = static_cast<std::uint16_t>(cursor.y + n);
  cursorMovePin(cursor.pin->down(n).pin);
}

// Moves the cursor one row down, then inserts a blank row there. Every later row is pushed down by
// one across page boundaries, so the last row of the last page drops off.
void Screen::cursorMoveDown(bool last_page_is_new) {
  // 1. The pin steps onto the row below.
  {
    Pin below = *cursor.pin;
    // With no next node, the pin stays on this page's last row. On a new page, x is clamped
    // because pages can have different column counts.
    if (below.y + 1 < below.node->page.size.rows) {
      below.y = static_cast<std::uint16_t>(below.y + 1);
    } else if (below.node->next != nullptr) {
      below.node = below.node->next;
      below.y = 0;
      below.x = std::min<std::uint16_t>(below.x, below.node->page.size.cols - 1);
    }
    cursorMovePin(below);
  }

  // 2. Rows of the following pages shift down one row, last page first;
  // only the row that crosses a page boundary is copied.
  PageNode* cursor_node = cursorNode();
  if (cursor_node != pages.last) {
    PageNode* node = pages.last;
    while (node != cursor_node) {
      if (node != pages.last || !last_page_is_new) pages.renumber(node);
      node->page.rotateRowsDown(0, node->page.size.rows);
      PageNode* prev = node->prev;
      const Page& source = prev->page;
      // cloneRowWithCapacity may replace the node when it grows the page, so the walk continues
      // from the node it returns.
      node = cloneRowWithCapacity(node, 0, source, source.getRow(source.size.rows - 1), 0, source.size.cols);
      node = node->prev;
      // A capacity increase of the cursor's node replaces it.
      cursor_node = cursorNode();
    }
  }

  // 3. The cursor's page opens a blank row at the cursor.
  PageNode* node = cursorNode();
  pages.renumber(node);
  Page& page = node->page;
  page.rotateRowsDown(cursor.pin->y, page.size.rows);
  Row* row = page.getRow(cursor.pin->y);
  // Cells are cleared to the blank cell and the flags are reset, so the opened row carries no wrap
  // or other state from the row rotated into it.
  page.clearCells(row, 0, page.size.cols, blankCell());
  row->clearFlags();
  cursorRefreshCache();
}

void Screen::cursorReload() {
  if (auto point = pages.pinToPoint(PointTag::active, *cursor.pin)) {
    cursor.x = point->x;
    cursor.y = static_cast<std::uint16_t>(point->y);
    cursorRefreshCache();
    return;
  }
  // The cursor's row went into history: take the top-left of the screen.
  cursorRefreshCache();
  const std::optional<Pin> top_left = pages.pointToPin(Point{PointTag::active, 0, 0});
  cursor.x = 0;
  cursor.y = 0;
  if (top_left) cursorMovePin(*top_left);
  if (auto point = pages.pinToPoint(PointTag::active, *cursor.pin)) {
    cursor.x = point->x;
    cursor.y = static_cast<std::uint16_t>(point->y);
  }
}

// Defers only while the page's style set has unused ids and its last psl_stats counter is zero.
// Otherwise it returns false, so the caller registers the style at once;
// registerPendingCursorStyle settles a deferred style later.
bool Screen::deferCursorStyle() {
  const auto& styles = cursorPage().styles;
  if (styles.next_id >= styles.layout.cap || styles.psl_stats[styles.kPslCounters - 1] != 0) return false;
  cursor.style_pending = true;
  return true;
}

void Screen::registerPendingCursorStyle() {
  cursor.style_pending = false;
  const Style registered = cursor.style_id == 0 ? Style{} : cursorPage().getStyle(cursor.style_id);
  // A pen equal to what its current id names needs no release and re-add; with id 0, that is the
  // default pen.
  if (cursor.style.eql(registered)) return;
  if (auto s = updateCursorStyle(); !s) {
    // As when the SGR itself cannot register its style: the pen before it.
    logWithError(LogLevel::warning, kScope, "error registering the cursor style, keeping the previous one err=",
                 s.error());
    (void)restoreCursorStyle(registered);
  }
}

// Releases the current id and adds the pen to the cursor's page. On failure it rehashes or grows
// style capacity. If the page cannot grow for any reason other than out-of-memory, it splits the
// page at the cursor instead. It then adds once more; a repeated needs-rehash is only logged,
// leaving style_id 0.
Status Screen::updateCursorStyle() {
  cursor.style_pending = false;
  {
    Page& page = cursorPage();
    if (cursor.style_id != 0) page.styles.release(page.memory, cursor.style_id);
    cursor.style_id = 0;
    if (cursor.style.isDefault()) return {};
    auto added = page.styles.add(page.memory, cursor.style, &page);
    if (added) {
      cursor.style_id = *added;
      return {};
    }
    const bool rehash = added.error() == Error::NeedsRehash;
    auto grown = increaseCapacity(cursorNode(), rehash ? std::nullopt
                                                        : std::optional{CapacityAdjustment::Dimension::styles});
    if (!grown) {
      if (grown.error() == Error::OutOfMemory) return fail(Error::OutOfMemory);
      // The page cannot grow: split it instead.
      PageNode* before = cursorNode();
      if (auto s = pages.split(*cursor.pin); !s) return s;
      if (cursorNode() != before) {
        // The cursor's row moved to the new page: its hyperlink follows.
        const Pin now = *cursor.pin;
        // style_id is already 0 after the release above. So cursorChangePin, seeing a node change,
        // moves only the hyperlink reference into the new page.
        cursor.pin->node = before;
        cursorChangePin(now);
      }
    }
  }
  Page& page = cursorPage();
  auto added = page.styles.add(page.memory, cursor.style, &page);
  if (added) {
    cursor.style_id = *added;
    return {};
  }
  if (added.error() == Error::NeedsRehash) {
    VOSTRA_LOG_ERROR(kScope, "style rehash resulted in needs rehash");
    return {};
  }
  VOSTRA_LOG_ERROR(kScope, "style addition failed after capacity increase");
  return fail(Error::OutOfMemory);
}

// Returns the first failure even when the fallback to the default pen succeeds, so the caller
// still learns that the old style was lost.
Status Screen::restoreCursorStyle(const Style& old) {
  cursor.style = old;
  auto s = updateCursorStyle();
  if (s) return s;
  cursor.style = Style{};
  (void)updateCursorStyle();  // the default style takes no id
  return s;
}

// Repeats setCursorHyperlink, growing string bytes or hyperlink bytes, or rehashing for
// SetNeedsRehash. It stops when the call succeeds, when growth fails, or on any other error.
Status Screen::startHyperlink(std::string_view uri, std::optional<std::string_view> id) {
  Hyperlink value;
  value.uri = uri;
  if (id) {
    value.kind = HyperlinkKind::explicit_id;
    value.explicit_id = *id;
  } else {
    value.kind = HyperlinkKind::implicit_id;
    value.implicit_id = cursor.hyperlink_implicit_id++;
  }
  Error stop;
  for (;;) {
    auto s = setCursorHyperlink(value);
    if (s) return {};
    std::optional<CapacityAdjustment::Dimension> adjustment;
    if (s.error() == Error::StringsOutOfMemory) {
      adjustment = CapacityAdjustment::Dimension::string_bytes;
    } else if (s.error() == Error::SetOutOfMemory) {
      adjustment = CapacityAdjustment::Dimension::hyperlink_bytes;
    } else if (s.error() != Error::SetNeedsRehash) {
      stop = s.error();
      break;
    }
    if (auto grown = increaseCapacity(cursorNode(), adjustment); !grown) {
      stop = grown.error();
      break;
    }
  }
  // An implicit id taken by a failed start is handed back, so the next link gets the same number.
  if (!id) --cursor.hyperlink_implicit_id;
  return fail(stop);
}

Status Screen::setCursorHyperlink(const Hyperlink& value) {
  // The copy is made before the old link is ended, so an allocation failure leaves the current
  // link in place. A later insert failure leaves the cursor with no link.
  auto copy = ScreenHyperlink::create(alloc, value);
  if (!copy) return fail(copy.error());
  endHyperlink();
  Page& page = cursorPage();
  auto id = page.insertHyperlink((*copy)->view());
  if (!id) {
    ScreenHyperlink::destroy(alloc, *copy);
    return fail(hyperlinkInsertError(id.error()));
  }
  cursor_hyperlink = *copy;
  cursor.hyperlink_id = *id;
  return {};
}

void Screen::endHyperlink() {
  if (cursor.hyperlink_id == 0) return;
  Page& page = cursorPage();
  page.hyperlink_set.release(page.memory, cursor.hyperlink_id);
  ScreenHyperlink::destroy(alloc, cursor_hyperlink);
  cursor_hyperlink = nullptr;
  cursor.hyperlink_id = 0;
}

// Writes the current id into the cursor's cell; when the page's map is full, it grows hyperlink
// capacity and retries. That growth re-adds the cursor hyperlink, so room for its URI is secured
// first by a trial allocation that is freed at once.
Status Screen::cursorSetHyperlink() {
  for (;;) {
    Page& page = cursorPage();
    auto s = page.setHyperlink(cursor.page_row, cursor.page_cell, cursor.hyperlink_id);
    if (s) return {};
    // The map is full. The hyperlink is re-added to the rebuilt page, so its
    // strings must fit there first.
    while (cursor_hyperlink != nullptr) {
      Page& current = cursorPage();
      auto run = current.allocString(cursor_hyperlink->view().uri);
      if (run) {
        current.freeString(*run);
        break;
      }
      if (auto grown = increaseCapacity(cursorNode(), CapacityAdjustment::Dimension::string_bytes); !grown) {
        return fail(grown.error());
      }
    }
    if (auto grown = increaseCapacity(cursorNode(), CapacityAdjustment::Dimension::hyperlink_bytes); !grown) {
      return fail(grown.error());
    }
    // A zero id means re-adding the link during growth failed, so there is nothing left to set.
    if (cursor.hyperlink_id == 0) return {};
  }
}

Result<PageNode*> Screen::increaseCapacity(PageNode* node,
                                           std::optional<CapacityAdjustment::Dimension> adjustment) {
  const CapacityAdjustment request =
      adjustment ? CapacityAdjustment::grow(*adjustment) : CapacityAdjustment::rehash();
  if (node != cursorNode()) return pages.adjustCapacity(node, request);

  auto grown = pages.adjustCapacity(node, request);
  if (!grown) return grown;
  // The old page took the cursor's references with it.
  Page& page = (*grown)->page;
  if (cursor.style_id != 0) {
    auto added = page.styles.add(page.memory, cursor.style, &page);
    if (added) {
      cursor.style_id = *added;
    } else {
      logWithError(LogLevel::warning, kScope,
                   "(Screen.increaseCapacity) Failed to add cursor style back to page, err=", added.error());
      cursor.style = Style{};
      cursor.style_id = 0;
    }
  }
  if (cursor_hyperlink != nullptr) {
    ScreenHyperlink* link = cursor_hyperlink;
    // Clearing these first makes the endHyperlink call inside setCursorHyperlink skip releasing an
    // id that belonged to the old page.
    cursor_hyperlink = nullptr;
    cursor.hyperlink_id = 0;
    if (auto s = setCursorHyperlink(link->view()); !s) {
      logWithError(LogLevel::warning, kScope,
                   "(Screen.increaseCapacity) Failed to add cursor hyperlink back to page, err=", s.error());
    }
    ScreenHyperlink::destroy(alloc, link);
  }
  // The cursor's node was replaced by the grown one, so x, y and the cached row and cell are
  // recomputed from the pin.
  cursorReload();
  return *grown;
}

// Retries the clone, growing whichever dimension its error names, and returns dst, which growth
// may have replaced. If the page runs out of space, only the text is copied; any other growth
// failure panics.
PageNode* Screen::cloneRowWithCapacity(PageNode* dst, std::size_t y, const Page& src, const Row* src_row,
                                       std::size_t x0, std::size_t x1) {
  for (;;) {
    auto s = dst->page.cloneRowFrom(src, dst->page.getRow(y), src_row, x0, x1);
    if (s) return dst;
    const CapacityAdjustment request = CapacityAdjustment::forCloneError(s.error());
    auto grown = increaseCapacity(
        dst, request.present ? std::optional{request.dimension} : std::nullopt);
    if (grown) {
      dst = *grown;
      continue;
    }
    if (grown.error() != Error::OutOfSpace) screenPanic("increaseCapacity system allocator OOM");
    // The page cannot hold what the row refers to: keep the text alone.
    VOSTRA_LOG_ERROR("page_list", "increaseCapacity OutOfSpace");
    dst->page.cloneRowTextFrom(src, dst->page.getRow(y), src_row, x0, x1);
    return dst;
  }
}

Status Screen::appendGrapheme(Cell* cell, std::uint32_t cp) {
  Page& page = cursorPage();
  // The column is kept as an offset because growing the page leaves cell pointing into the old
  // page; the cell is then found again in the new page by that column.
  const std::size_t column = static_cast<std::size_t>(cell - page.getCells(cursor.page_row));
  if (page.appendGrapheme(cursor.page_row, cell, cp)) return {};
  auto grown = increaseCapacity(cursorNode(), CapacityAdjustment::Dimension::grapheme_bytes);
  if (!grown) return fail(grown.error());
  Page& again = cursorPage();
  Cell* found = again.getCells(cursor.page_row) + column;
  auto s = again.appendGrapheme(cursor.page_row, found, cp);
  if (!s) {
    VOSTRA_LOG_ERROR(kScope, "grapheme append failed after capacity increase");
    return s;
  }
  return {};
}

// Checks that the page list, the cached row and cell, x and y, the hyperlink pointer and id, and
// any settled style id all agree with the pin. The first failed check is written into problem when
// one is given.
bool Screen::verify(std::string* problem) const {
  auto report = [&](const char* what) {
    if (problem != nullptr) *problem = what;
    return false;
  };
  if (!pages.verify(problem, cursor.pin->node, ExtraRefs{cursor.style_id, cursor.hyperlink_id})) return false;
  if (cursor.page_row != cursor.pin->row() || cursor.page_cell != cursor.pin->cell()) {
    return report("cursor cache does not match its pin");
  }
  auto point = pages.pinToPoint(PointTag::active, *cursor.pin);
  if (!point || point->x != cursor.x || point->y != cursor.y) return report("cursor x/y do not match its pin");
  if ((cursor_hyperlink != nullptr) != (cursor.hyperlink_id != 0)) {
    return report("cursor hyperlink and its id disagree");
  }
  // A style that could not be registered leaves id 0 with a non-default
  // style, and a pen waiting for the next printed cell differs from its
  // id's; only a registered, settled id must name the cursor's style.
  if (cursor.style_id != 0 && !cursor.style_pending && !cursorPage().getStyle(cursor.style_id).eql(cursor.style)) {
    return report("cursor style id names another style");
  }
  return true;
}

}  // namespace vostra
