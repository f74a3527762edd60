// Reflow: rebuilding the whole list at a new width, joining soft-wrapped
// rows and breaking them again, with every cell's style, grapheme cluster
// and hyperlink re-created in the new pages and tracked pins carried along
// with their cells.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/base/log.h"
#include "core/page/page_list.h"

namespace vostra {

namespace {

constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

const char* name(Error e) { return errorName(e).data(); }

// How a step of copying one cell ended.
enum class Step { done, out_of_space, failed };

bool cellIsBlank(const Cell& c) {
  return c.codepoint() == 0 && c.wide == Wide::narrow &&
         (c.content_tag == ContentTag::codepoint || c.content_tag == ContentTag::codepoint_grapheme);
}

// The columns of a source row that a reflow copies: all of a soft-wrapped
// row, else up to its last cell that is not blank; an empty row with a
// prompt mark keeps one cell for it.
std::size_t copiedLength(const Page& source, const Row* row) {
  if (row->wrap) return source.size.cols;
  const Cell* cells = source.getCells(row);
  for (std::size_t x = source.size.cols; x > 0; --x) {
    if (!cellIsBlank(cells[x - 1])) return x;
  }
  return row->semantic_prompt != RowSemanticPrompt::none ? 1 : 0;
}

struct Reflow {
  PageList& list;
  ReflowCursor& rc;
  // Capacity for new destination pages, computed per source page.
  std::optional<Capacity> capacity;
  const Page* capacity_source = nullptr;
  // The last style mapped: (source page, source id) -> id in the
  // destination page it was added to.
  const std::uint8_t* style_source = nullptr;
  StyleId style_source_id = 0;
  const std::uint8_t* style_destination = nullptr;
  StyleId style_destination_id = 0;
  Error error = Error::OutOfMemory;

  const Capacity& pageCapacity(const Page& source) {
    if (!capacity || capacity_source != &source) {
      capacity_source = &source;
      capacity = source.capacity.adjustOr(list.cols, std::min(source.size.rows, Capacity::standard().rows));
    }
    return *capacity;
  }

  void clearCaches() {
    capacity.reset();
    style_source = nullptr;
    style_destination = nullptr;
  }

  // Moves the write position to a new row below the current one.
  Status newRow(const Page& source) {
    if (rc.y + 1u >= rc.page->capacity.rows) {
      if (auto st = list.createPage(rc, pageCapacity(source)); !st) return st;
    } else {
      ++rc.page->size.rows;
      rc.moveTo(rc.node, static_cast<std::uint16_t>(rc.y + 1), 0);
    }
    rc.pending_wrap = false;
    ++rc.rows_written;
    return {};
  }

  void refresh() { rc.moveTo(rc.node, rc.y, rc.x); }

  // Grows the destination page; the write position follows the new node.
  Step increase(CapacityAdjustment a) {
    auto grown = list.adjustCapacity(rc.node, a);
    if (!grown) {
      if (grown.error() == Error::OutOfSpace) return Step::out_of_space;
      error = Error::OutOfMemory;
      return Step::failed;
    }
    rc.moveTo(*grown, rc.y, rc.x);
    clearCaches();
    return Step::done;
  }

  void movePinsAt(const PageNode* node, std::size_t y, std::size_t x) {
    for (std::size_t i = 0; i < list.tracked_len; ++i) {
      Pin* p = list.tracked[i];
      if (p->node == node && p->y == y && p->x == x) *p = Pin{rc.node, rc.y, rc.x, p->garbage};
    }
  }

  void advance() {
    if (rc.x + 1u >= rc.page->size.cols) {
      rc.pending_wrap = true;
    } else {
      ++rc.x;
      refresh();
    }
  }

  // Releases whatever a destination cell holds (a retried partial copy).
  void releaseCell(Page& page, Row* row, Cell* cell) {
    if (cell->hasGrapheme()) page.clearGrapheme(cell);
    if (cell->hyperlink) page.clearHyperlink(cell);
    if (cell->style_id != 0) page.styles.release(page.memory, static_cast<StyleId>(cell->style_id));
    *cell = Cell::empty();
    (void)row;
  }

  Step setGraphemes(const Page& source, const Cell& src) {
    auto cps = source.grapheme_map.get(source.memory, source.offsetOf(&src));
    std::uint32_t k = cps ? std::min(cps->len, kMaxGraphemeExtra) : 0;
    if (k == 0) return Step::done;
    std::size_t chunks = (4ull * k + 15) / 16;
    using D = CapacityAdjustment::Dimension;
    if (rc.page->grapheme_map.capacity == 0 || rc.page->grapheme_map.full(rc.page->memory)) {
      if (Step s = increase(CapacityAdjustment::grow(D::grapheme_bytes)); s != Step::done) return s;
    }
    while (!rc.page->grapheme_alloc.fits(rc.page->memory, chunks)) {
      if (Step s = increase(CapacityAdjustment::grow(D::grapheme_bytes)); s != Step::done) return s;
    }
    Page& page = *rc.page;
    auto run = page.grapheme_alloc.alloc(page.memory, chunks);
    if (!run) {
      VOSTRA_LOG_ERROR("page_list", "setGraphemes failed after capacity increase err=error.GraphemeAllocOutOfMemory");
      rc.cell->setCodepoint(kReplacementCharacter);
      return Step::done;
    }
    if (page.grapheme_map.capacity == 0 || page.grapheme_map.full(page.memory)) {
      page.grapheme_alloc.free(page.memory, *run, chunks);
      VOSTRA_LOG_ERROR("page_list", "setGraphemes failed after capacity increase err=error.GraphemeMapOutOfMemory");
      rc.cell->setCodepoint(kReplacementCharacter);
      return Step::done;
    }
    std::memcpy(page.memory + *run, source.memory + cps->offset, 4ull * k);
    page.grapheme_map.put(page.memory, page.offsetOf(rc.cell), PageSlice{*run, k});
    rc.cell->content_tag = ContentTag::codepoint_grapheme;
    rc.row->grapheme = 1;
    return Step::done;
  }

  bool stringsFit(const PageHyperlink& link) {
    Page& page = *rc.page;
    std::size_t uri_chunks = StringAlloc::chunksFor(link.uri.len);
    std::size_t id_chunks =
        link.kind == HyperlinkKind::explicit_id ? StringAlloc::chunksFor(link.explicit_id.len) : 0;
    std::uint64_t saved_hint = page.string_alloc.hint;
    std::optional<std::uint32_t> uri_run;
    if (uri_chunks > 0) {
      uri_run = page.string_alloc.alloc(page.memory, uri_chunks);
      if (!uri_run) return false;
    }
    bool ok = true;
    if (id_chunks > 0) {
      auto id_run = page.string_alloc.alloc(page.memory, id_chunks);
      if (id_run) {
        page.string_alloc.free(page.memory, *id_run, id_chunks);
      } else {
        ok = false;
      }
    }
    if (uri_run) page.string_alloc.free(page.memory, *uri_run, uri_chunks);
    page.string_alloc.hint = saved_hint;
    return ok;
  }

  Step setHyperlink(const Page& source, const Cell& src) {
    auto id = source.hyperlink_map.get(source.memory, source.offsetOf(&src));
    if (!id) return Step::done;
    const PageHyperlink& link = source.getHyperlink(*id);
    using D = CapacityAdjustment::Dimension;
    if (!rc.page->hyperlink_map.takesNewKey(rc.page->memory)) {
      if (Step s = increase(CapacityAdjustment::grow(D::hyperlink_bytes)); s != Step::done) return s;
    }
    std::optional<HyperlinkId> added;
    for (int attempt = 0; attempt < 2 && !added; ++attempt) {
      while (!stringsFit(link)) {
        if (Step s = increase(CapacityAdjustment::grow(D::string_bytes)); s != Step::done) return s;
      }
      auto copy = link.dupe(source, *rc.page);
      if (!copy) {
        VOSTRA_LOG_ERROR("page_list", "link dupe failed with capacity check err=error.%s", name(copy.error()));
        return Step::done;
      }
      auto result = rc.page->hyperlink_set.addWithId(rc.page->memory, *copy, *id, rc.page);
      if (result) {
        added = *result;
        break;
      }
      copy->free(*rc.page);
      if (attempt == 1) {
        VOSTRA_LOG_ERROR("page_list", "addWithIdContext failed after capacity increase err=error.%s",
                         name(result.error()));
        return Step::done;
      }
      CapacityAdjustment a = result.error() == Error::OutOfMemory ? CapacityAdjustment::grow(D::hyperlink_bytes)
                                                                  : CapacityAdjustment::rehash();
      if (Step s = increase(a); s != Step::done) return s;
    }
    Page& page = *rc.page;
    auto entry = page.hyperlink_map.getOrPut(page.memory, page.offsetOf(rc.cell));
    if (!entry) {
      VOSTRA_LOG_ERROR("page_list", "setHyperlink failed after capacity increase err=error.HyperlinkMapOutOfMemory");
      page.hyperlink_set.release(page.memory, *added);
      return Step::done;
    }
    HyperlinkId& value = page.hyperlink_map.valuesAt(page.memory)[entry->slot];
    if (entry->found_existing) {
      if (value == *added) {
        page.hyperlink_set.release(page.memory, *added);
      } else {
        page.hyperlink_set.release(page.memory, value);
      }
    }
    value = *added;
    rc.cell->hyperlink = 1;
    rc.row->hyperlink = 1;
    return Step::done;
  }

  bool styleCached(const Page& source, StyleId id) const {
    return style_source == source.memory && style_source_id == id && style_destination == rc.page->memory;
  }
  void cacheStyle(const Page& source, StyleId id, StyleId destination) {
    style_source = source.memory;
    style_source_id = id;
    style_destination = rc.page->memory;
    style_destination_id = destination;
  }

  Step setStyle(const Page& source, StyleId id) {
    StyleId destination = 0;
    if (styleCached(source, id)) {
      destination = style_destination_id;
      rc.page->styles.use(rc.page->memory, destination);
    } else {
      auto added = rc.page->styles.addWithId(rc.page->memory, source.getStyle(id), id);
      if (!added) {
        using D = CapacityAdjustment::Dimension;
        CapacityAdjustment a = added.error() == Error::OutOfMemory ? CapacityAdjustment::grow(D::styles)
                                                                   : CapacityAdjustment::rehash();
        if (Step s = increase(a); s != Step::done) return s;
        added = rc.page->styles.addWithId(rc.page->memory, source.getStyle(id), id);
        if (!added) {
          VOSTRA_LOG_ERROR("page_list", "addWithId failed after capacity increase err=error.%s",
                           name(added.error()));
          return Step::done;
        }
      }
      destination = *added;
      cacheStyle(source, id, destination);
    }
    rc.cell->style_id = destination;
    rc.row->styled = 1;
    return Step::done;
  }

  // Copies one cell with everything it refers to.
  Step copyCell(const Page& source, const Cell& src) {
    if (!rc.cell->isZero()) releaseCell(*rc.page, rc.row, rc.cell);
    Cell c = src;
    if (c.content_tag == ContentTag::codepoint_grapheme) c.content_tag = ContentTag::codepoint;
    c.hyperlink = 0;
    c.style_id = 0;
    *rc.cell = c;
    if (c.isKittyPlaceholder()) rc.row->kitty_virtual_placeholder = 1;
    if (src.hasGrapheme()) {
      if (Step s = setGraphemes(source, src); s != Step::done) return s;
    }
    if (src.hyperlink) {
      if (Step s = setHyperlink(source, src); s != Step::done) return s;
    }
    if (src.style_id != 0) {
      if (Step s = setStyle(source, static_cast<StyleId>(src.style_id)); s != Step::done) return s;
    }
    return Step::done;
  }

  // The row being written moves to a fresh page (this page cannot grow).
  Status moveLastRowToNewPage(const Page& source) {
    PageNode* old_node = rc.node;
    Page& old_page = *rc.page;
    std::uint16_t y = rc.y;
    std::uint16_t x = rc.x;
    if (auto st = list.createPage(rc, pageCapacity(source)); !st) return st;
    Row* from_row = old_page.getRow(y);
    for (;;) {
      Page& fresh = *rc.page;
      auto copied = fresh.cloneRowFrom(old_page, fresh.getRow(0), from_row, 0, fresh.size.cols);
      if (copied) break;
      VOSTRA_LOG_ERROR("page_list", "error cloning single row for moveLastRowToNewPage err=error.%s",
                       name(copied.error()));
      // A fresh page may be too small for the row: grow it and copy again.
      auto grown = list.adjustCapacity(rc.node, CapacityAdjustment::forCloneError(copied.error()));
      if (grown) {
        rc.moveTo(*grown, 0, 0);
        clearCaches();
        continue;
      }
      if (grown.error() != Error::OutOfSpace) return fail(Error::OutOfMemory);
      // It cannot grow further: keep the row's text; what did not fit is lost.
      fresh.cloneRowTextFrom(old_page, fresh.getRow(0), from_row, 0, fresh.size.cols);
      break;
    }
    rc.moveTo(rc.node, 0, x);
    rc.pending_wrap = false;
    for (std::size_t i = 0; i < list.tracked_len; ++i) {
      Pin* p = list.tracked[i];
      if (p->node == old_node && p->y == y) {
        p->node = rc.node;
        p->y = 0;
      }
    }
    old_page.resetRow(old_page.getRow(y));
    --old_page.size.rows;
    return {};
  }

  static bool runStart(const Cell& c) {
    if (c.content_tag == ContentTag::codepoint && !c.hyperlink) {
      return (c.wide == Wide::narrow && c.codepoint() != kKittyPlaceholder) || c.wide == Wide::wide;
    }
    return (c.content_tag == ContentTag::bg_color_palette || c.content_tag == ContentTag::bg_color_rgb) &&
           c.style_id == 0;
  }

  static bool sameRun(const Cell& a, const Cell& b) {
    return a.content_tag == b.content_tag && a.style_id == b.style_id && a.hyperlink == b.hyperlink;
  }

  // Length of the run of plain cells starting at `from` within `room`.
  static std::size_t runLength(const Cell* cells, std::size_t from, std::size_t room) {
    const Cell& head = cells[from];
    if (room == 0 || !runStart(head)) return 0;
    const bool text = head.content_tag == ContentTag::codepoint;
    std::size_t n = 0;
    while (n < room) {
      const Cell& c = cells[from + n];
      if (!sameRun(head, c)) break;
      if (c.wide == Wide::narrow) {
        if (text && c.codepoint() == kKittyPlaceholder) break;
        ++n;
      } else if (c.wide == Wide::wide) {
        if (n + 2 > room) break;
        const Cell& tail = cells[from + n + 1];
        if (tail.wide != Wide::spacer_tail || tail.style_id != c.style_id || tail.hyperlink) break;
        n += 2;
      } else {
        break;
      }
    }
    return n;
  }

  // Copies source columns [0, len) of one row at the write position.
  Status reflowRow(const PageNode* source_node, const Page& source, const Row* row, std::size_t source_y,
                   std::size_t len, bool holds_pins) {
    const Cell* cells = source.getCells(row);
    std::size_t i = 0;
    while (i < len) {
      if (rc.pending_wrap) {
        rc.row->wrap = 1;
        if (auto st = newRow(source); !st) return st;
        rc.row->semantic_prompt = row->semantic_prompt;
        rc.row->wrap_continuation = 1;
      }
      const Cell& src = cells[i];
      const std::size_t cols = rc.page->size.cols;
      const bool wide_does_not_fit = src.wide == Wide::wide && cols > 1 && rc.x + 1u == cols;

      if (holds_pins) {
        // A wide character that moves to the next row takes its pins along.
        if (!wide_does_not_fit) movePinsAt(source_node, source_y, i);
      } else {
        std::size_t room = std::min<std::size_t>(len - i, cols - rc.x);
        std::size_t n = runLength(cells, i, room);
        if (n > 0 && copyRun(source, cells + i, n)) {
          rc.x = static_cast<std::uint16_t>(rc.x + n);
          if (rc.x >= cols) {
            rc.x = static_cast<std::uint16_t>(cols - 1);
            rc.pending_wrap = true;
          }
          refresh();
          i += n;
          continue;
        }
      }

      if (src.wide == Wide::wide && cols <= 1) {
        advance();
        movePinsAt(source_node, source_y, i + 1);
        i += 2;
        continue;
      }
      if (wide_does_not_fit) {
        *rc.cell = Cell::empty();
        rc.cell->wide = Wide::spacer_head;
        rc.pending_wrap = true;
        continue;
      }
      if (src.wide == Wide::spacer_head || (src.wide == Wide::spacer_tail && cols <= 1)) {
        ++i;
        continue;
      }
      Step step = copyCell(source, src);
      if (step == Step::failed) return fail(error);
      if (step == Step::out_of_space) {
        if (rc.y > 0) {
          if (auto st = moveLastRowToNewPage(source); !st) return st;
          continue;  // the same cell again, in the new page
        }
        VOSTRA_LOG_WARNING("page_list", "reflowRow OutOfSpace on first row, discarding cell managed memory");
      }
      advance();
      ++i;
    }
    return {};
  }

  // Copies a run of plain cells in one block; false when the style could
  // not be added here (the cell path then grows the page).
  bool copyRun(const Page& source, const Cell* run, std::size_t n) {
    StyleId id = static_cast<StyleId>(run[0].style_id);
    StyleId destination = 0;
    if (id != 0) {
      if (styleCached(source, id)) {
        destination = style_destination_id;
        rc.page->styles.use(rc.page->memory, destination, static_cast<std::uint32_t>(n));
      } else {
        auto added = rc.page->styles.addWithId(rc.page->memory, source.getStyle(id), id);
        if (!added) return false;
        destination = *added;
        if (n > 1) rc.page->styles.use(rc.page->memory, destination, static_cast<std::uint32_t>(n - 1));
        cacheStyle(source, id, destination);
      }
    }
    Cell* dst = rc.cell;
    std::memcpy(static_cast<void*>(dst), run, 8 * n);
    if (destination != id) {
      for (std::size_t k = 0; k < n; ++k) dst[k].style_id = destination;
    }
    if (destination != 0) rc.row->styled = 1;
    return true;
  }

  // The pins on a source row reach into the copy: every pin but the
  // cursor moves left to within the destination row where the row's text
  // starts, and each one, the cursor too, extends the copied length to its
  // column. Such a row is copied cell by cell.
  struct RowPins {
    std::size_t len = 0;
    bool any = false;
  };
  RowPins pinsOnRow(const PageNode* source_node, std::size_t y, const Pin* cursor, std::size_t len) {
    RowPins pins{len, false};
    const std::size_t x0 = rc.owed_breaks == 0 && !rc.pending_wrap ? rc.x : 0;
    const std::size_t room = list.cols > x0 + 1 ? list.cols - 1 - x0 : 0;
    for (std::size_t i = 0; i < list.tracked_len; ++i) {
      Pin* p = list.tracked[i];
      if (p->node != source_node || p->y != y) continue;
      pins.any = true;
      if (p == cursor) continue;
      if (p->x >= pins.len) p->x = static_cast<std::uint16_t>(std::min<std::size_t>(p->x, room));
      pins.len = std::max<std::size_t>(pins.len, p->x + 1u);
    }
    if (cursor != nullptr && cursor->node == source_node && cursor->y == y) {
      pins.len = std::max<std::size_t>(pins.len, cursor->x + 1u);
    }
    return pins;
  }

  // One source row: an empty one only owes a line break; one with text
  // first pays the breaks owed, then is copied and owes one itself unless
  // it is soft-wrapped.
  Status sourceRow(const PageNode* source_node, std::size_t y, const Pin* cursor) {
    const Page& source = source_node->page;
    const Row* row = source.getRow(y);
    const RowPins pins = pinsOnRow(source_node, y, cursor, copiedLength(source, row));
    if (pins.len == 0) {
      // An empty row that continues the row above owes no break.
      if (!row->wrap_continuation) ++rc.owed_breaks;
      return {};
    }
    for (; rc.owed_breaks > 0; --rc.owed_breaks) {
      if (auto st = newRow(source); !st) return st;
    }
    rc.row->semantic_prompt = row->semantic_prompt;
    if (auto st = reflowRow(source_node, source, row, y, pins.len, pins.any); !st) return st;
    if (!row->wrap) ++rc.owed_breaks;
    return {};
  }
};

std::size_t countContinuations(const PageList& list, const Pin& until) {
  Pin top = list.getTopLeft(PointTag::active);
  auto it = PageIterator::downTo(top, until);
  std::size_t count = 0;
  while (auto chunk = it.next()) {
    for (std::size_t y = chunk->start; y < chunk->end; ++y) {
      if (chunk->node->page.getRow(y)->wrap_continuation) ++count;
    }
  }
  return count;
}

bool onOrBelowActiveTop(const PageList& list, const Pin& pin) {
  return list.pinToPoint(PointTag::active, pin).has_value();
}

// What a reflow places the active area by afterwards: the screen's old top
// row, or, when the screen grows from history, the cursor and how far it
// was from the bottom.
struct ReflowAnchors {
  Pin* top = nullptr;
  Pin* cursor = nullptr;
  bool owned_cursor = false;  // tracked here, untracked at the end
  std::size_t continuations_before = 0;
  std::uint64_t rows_below_before = 0;
};

void releaseAnchors(PageList& list, const ReflowAnchors& anchors) {
  if (anchors.owned_cursor) list.untrackPin(anchors.cursor);
  if (anchors.top != nullptr) list.untrackPin(anchors.top);
}

Result<ReflowAnchors> trackAnchors(PageList& list, const ResizeOptions& options) {
  ReflowAnchors anchors;
  if (!options.grow_from_history) {
    Pin top = list.getTopLeft(PointTag::active);
    top.x = 0;
    auto tracked_top = list.trackPin(top);
    if (!tracked_top) return fail(tracked_top.error());
    anchors.top = *tracked_top;
  }
  if (!options.cursor) return anchors;
  const ResizeOptions::Cursor& cursor = *options.cursor;
  const std::optional<Pin> c0 = cursor.pin != nullptr ? std::optional<Pin>(*cursor.pin)
                                                      : list.pointToPin({PointTag::active, cursor.x, cursor.y});
  if (!c0) return anchors;
  if (onOrBelowActiveTop(list, *c0)) anchors.continuations_before = countContinuations(list, *c0);
  if (cursor.pin != nullptr) {
    anchors.cursor = cursor.pin;
  } else {
    auto tracked_cursor = list.trackPin(*c0);
    if (!tracked_cursor) {
      releaseAnchors(list, anchors);
      return fail(tracked_cursor.error());
    }
    anchors.cursor = *tracked_cursor;
    anchors.owned_cursor = true;
  }
  anchors.rows_below_before = list.rows > cursor.y + 1u ? list.rows - (cursor.y + 1u) : 0;
  return anchors;
}

Status growBy(PageList& list, std::uint64_t n) {
  for (std::uint64_t i = 0; i < n; ++i) {
    auto grown = list.grow();
    if (!grown) return fail(grown.error());
  }
  return {};
}

// The old top row of the screen is its top row again: blank rows come in
// at the bottom for every row it moved down.
Status keepTopRow(PageList& list, const Pin& anchor) {
  const Pin top = list.getTopLeft(PointTag::active);
  const auto anchor_point = list.pinToPoint(PointTag::screen, anchor);
  const auto top_point = list.pinToPoint(PointTag::screen, top);
  if (!anchor_point || !top_point || anchor_point->y <= top_point->y) return {};
  return growBy(list, anchor_point->y - top_point->y);
}

// The cursor keeps its distance from the bottom of the screen, less the
// rows that the rewrapped text above it gained.
Status keepCursorDistance(PageList& list, const ReflowAnchors& anchors) {
  const auto cy = list.pinToPoint(PointTag::active, *anchors.cursor);
  if (!cy) return {};
  const std::size_t continuations = countContinuations(list, *anchors.cursor);
  const std::uint64_t extra =
      continuations > anchors.continuations_before ? continuations - anchors.continuations_before : 0;
  const std::uint64_t wanted = anchors.rows_below_before > extra ? anchors.rows_below_before - extra : 0;
  const std::uint64_t now = list.rows > cy->y + 1u ? list.rows - (cy->y + 1u) : 0;
  return wanted > now ? growBy(list, wanted - now) : Status{};
}

Status placeActiveArea(PageList& list, const ReflowAnchors& anchors) {
  if (anchors.top != nullptr) return keepTopRow(list, *anchors.top);
  if (anchors.cursor != nullptr) return keepCursorDistance(list, anchors);
  return {};
}

}  // namespace

Status PageList::resizeCols(std::uint16_t new_cols, const ResizeOptions& options) {
  settleRows();
  auto anchors = trackAnchors(*this, options);
  if (!anchors) return fail(anchors.error());

  // The new list starts as one page of one row; the old pages are read
  // from `source` on.
  const std::uint16_t old_cols = cols;
  cols = new_cols;
  const Capacity first_capacity = first->page.capacity.adjustOr(new_cols, first->page.size.rows);
  auto first_node = newNode(first_capacity, true);
  if (!first_node) {
    cols = old_cols;
    releaseAnchors(*this, *anchors);
    return fail(Error::OutOfMemory);
  }
  (*first_node)->page.size.rows = 1;
  PageNode* source = first;
  first = last = *first_node;
  ReflowCursor rc;
  rc.moveTo(*first_node, 0, 0);
  rc.rows_written = 1;

  Status status = reflowPages(source, rc, anchors->cursor);
  // Whatever was reflowed stays after a failure; the list must still fill
  // the screen.
  const Status filled = fillScreen();
  if (status) status = filled;
  if (status) status = placeActiveArea(*this, *anchors);
  if (spare != nullptr) {
    destroyNode(spare);
    spare = nullptr;
  }
  releaseAnchors(*this, *anchors);
  return status;
}

Status PageList::reflowPages(PageNode* source, ReflowCursor& rc, const Pin* cursor) {
  Reflow reflow{*this, rc};
  while (source != nullptr) {
    PageNode* next = source->next;
    for (std::size_t y = 0; y < source->page.size.rows; ++y) {
      if (auto st = reflow.sourceRow(source, y, cursor); !st) {
        dropUnreadPages(source);
        return st;
      }
    }
    // Read: the page is kept aside for the next new page, or given back.
    if (spare == nullptr && !source->non_standard) {
      spare = source;
    } else {
      destroyNode(source);
    }
    source = next;
  }
  return {};
}

void PageList::dropUnreadPages(PageNode* from) {
  for (PageNode* node = from; node != nullptr;) {
    PageNode* next = node->next;
    for (std::size_t i = 0; i < tracked_len; ++i) {
      if (tracked[i]->node == node) *tracked[i] = Pin{first, 0, 0, tracked[i]->garbage};
    }
    destroyNode(node);
    node = next;
  }
}

Status PageList::fillScreen() {
  settleRows();
  std::uint64_t counted = 0;
  for (PageNode* node = first; node != nullptr; node = node->next) counted += node->page.size.rows;
  total_rows = counted;
  Status status;
  while (total_rows < rows) {
    auto grown = grow();
    if (!grown) {
      // The screen shrinks to the rows the list holds.
      if (status) status = fail(grown.error());
      rows = static_cast<std::uint16_t>(total_rows);
    }
  }
  return status;
}

}  // namespace vostra
