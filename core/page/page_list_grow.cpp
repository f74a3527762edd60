// Growth and history of a page list: adding rows at the bottom, recycling
// the oldest page at the byte limit, dropping pages beyond the row limit,
// erasing history, and erasing a row inside a scrolling region.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "core/page/page_list.h"
#include "platform/page_memory.h"

namespace vostra {

namespace {

// Whether a page laid out for `grown` can stand in for a new page of `c`:
// the same rows and columns, and every store at least as large.
bool coversCapacity(const Capacity& grown, const Capacity& c) {
  return grown.cols == c.cols && grown.rows == c.rows && grown.styles >= c.styles &&
         grown.hyperlink_bytes >= c.hyperlink_bytes && grown.grapheme_bytes >= c.grapheme_bytes &&
         grown.string_bytes >= c.string_bytes;
}

bool rowIsBlank(const Page& page, std::size_t y, std::size_t cols) {
  const Cell* cells = page.getCells(page.getRow(y));
  for (std::size_t x = 0; x < cols && x < page.size.cols; ++x) {
    const Cell& c = cells[x];
    if (c.content_tag == ContentTag::bg_color_palette || c.content_tag == ContentTag::bg_color_rgb) return false;
    if (c.codepoint() != 0 || c.wide != Wide::narrow) return false;
  }
  return true;
}

}  // namespace

void PageList::reinitRecycled(PageNode* node, const Capacity& cap) {
  Page& page = node->page;
  const PageLayout l = Page::layout(cap);
  std::uint8_t* m = page.memory;
  const std::uint64_t old_len = page.memory_len;
  const std::uint64_t first_row_end = l.cells_start + 8ull * cap.cols;
  const std::uint64_t stores = l.cells_start + l.cells_size;
  std::memset(m, 0, first_row_end);
  // The block was laid out for `cap` or for more.
  assert(l.total_size <= old_len);
  std::memset(m + stores, 0, old_len - stores);
  page = Page::init(m, cap);
  page.size.rows = 1;
  uncleared = cap.rows > 1 ? node : nullptr;
}

void PageList::settleRows() {
  if (uncleared == nullptr) return;
  Page& page = uncleared->page;
  for (std::size_t y = page.size.rows; y < page.capacity.rows; ++y) {
    std::memset(static_cast<void*>(page.getCells(page.getRow(y))), 0, 8ull * page.capacity.cols);
  }
  uncleared = nullptr;
}

Result<PageNode*> PageList::grow() {
  if (last != nullptr && last->page.size.rows < last->page.capacity.rows) {
    Page& page = last->page;
    if (last == uncleared) {
      // A recycled page clears each row as it comes into use: the row is
      // written next, so the clear costs no second trip to memory.
      std::memset(static_cast<void*>(page.getCells(page.getRow(page.size.rows))), 0, 8ull * page.capacity.cols);
      if (page.size.rows + 1u == page.capacity.rows) uncleared = nullptr;
    }
    ++page.size.rows;
    ++total_rows;
    trimHistory();
    return nullptr;
  }
  Capacity c = Capacity::standardFor(cols);
  const bool fits_standard = Page::layout(c).total_size <= kStandardPageBytes;

  if (first != nullptr && first != last && page_bytes_in_use + kStandardPageBytes > maxBytes()) {
    PageNode* oldest = first;
    unlink(oldest);
    total_rows -= oldest->page.size.rows;
    if (total_rows + 1 < rows) {
      // The rest would not fill the active area: keep the page.
      linkAfter(nullptr, oldest);
      total_rows += oldest->page.size.rows;
    } else {
      for (std::size_t i = 0; i < tracked_len; ++i) {
        Pin* p = tracked[i];
        if (p->node == oldest) dropPin(p, first);
      }
      viewport_pin->garbage = false;
      const bool reusable = oldest->non_standard ? coversCapacity(oldest->page.capacity, c) : fits_standard;
      if (reusable) {
        // A page grown for dense content keeps its larger stores: the next
        // page of the same output needs them again, and reusing the block
        // spares a rebuild of every page that output fills.
        const Capacity kept = oldest->non_standard ? oldest->page.capacity : c;
        settleRows();
        reinitRecycled(oldest, kept);
        oldest->serial = nextSerial();
        linkAfter(last, oldest);
        ++total_rows;
        trimHistory();
        return oldest;
      }
      destroyNode(oldest);
    }
  }

  // Under a byte limit a new page starts with the stores the last page grew
  // to: the output that grew them usually goes on, and each new page would
  // otherwise be rebuilt as it fills. Without a limit pages are kept for
  // good, so only the content that needs larger stores gets them.
  if (limits.explicit_max_bytes && last != nullptr && last->non_standard &&
      coversCapacity(last->page.capacity, c)) {
    c = last->page.capacity;
  }
  auto node = newNode(c, true);
  if (!node) return fail(node.error());
  // History fills the page row after row: one call faults it all in.
  platformPrefault((*node)->page.memory, (*node)->page.memory_len);
  (*node)->page.size.rows = 1;
  linkAfter(last, *node);
  ++total_rows;
  trimHistory();
  return *node;
}

void PageList::trimHistory() {
  if (!limits.explicit_max_history_rows) return;
  std::uint64_t limit = std::max(*limits.explicit_max_history_rows, limits.rows_per_standard_page);
  if (total_rows <= rows || historyRows() <= limit) return;
  bool dropped = false;
  while (historyRows() > limit && first != nullptr && first->next != nullptr) {
    PageNode* oldest = first;
    if (getTopLeft(PointTag::active).node == oldest) break;
    for (std::size_t i = 0; i < tracked_len; ++i) {
      Pin* p = tracked[i];
      if (p->node == oldest) dropPin(p, oldest->next);
    }
    std::uint64_t dropped_rows = oldest->page.size.rows;
    unlink(oldest);
    destroyNode(oldest);
    total_rows -= dropped_rows;
    dropped = true;
  }
  if (dropped) viewport_pin->garbage = false;
}

void PageList::eraseHistory() {
  settleRows();
  Pin top = getTopLeft(PointTag::active);
  if (top.node == first && top.y == 0) return;
  std::uint64_t erased = 0;
  while (first != top.node) {
    PageNode* oldest = first;
    for (std::size_t i = 0; i < tracked_len; ++i) {
      Pin* p = tracked[i];
      if (p->node == oldest) *p = Pin{oldest->next, 0, 0, p->garbage};
    }
    erased += oldest->page.size.rows;
    unlink(oldest);
    destroyNode(oldest);
  }
  if (top.y > 0) {
    PageNode* node = top.node;
    Page& page = node->page;
    const std::size_t e = top.y;
    node->serial = nextSerial();
    Row* rows_at = page.getRow(0);
    std::rotate(rows_at, rows_at + e, rows_at + page.size.rows);
    for (std::size_t y = page.size.rows - e; y < page.size.rows; ++y) page.resetRow(page.getRow(y));
    page.size.rows = static_cast<std::uint16_t>(page.size.rows - e);
    for (std::size_t i = 0; i < tracked_len; ++i) {
      Pin* p = tracked[i];
      if (p->node != node) continue;
      if (p->y < e) {
        p->y = 0;
        p->x = 0;
      } else {
        p->y = static_cast<std::uint16_t>(p->y - e);
      }
    }
    erased += e;
  }
  total_rows -= erased;
  viewport_pin->garbage = false;
}

Status PageList::scrollClear() {
  settleRows();
  std::size_t blank = 0;
  // Count blank rows upwards from the bottom of the active area.
  PageNode* node = last;
  std::size_t y = node->page.size.rows;
  for (std::size_t seen = 0; seen < rows; ++seen) {
    if (y == 0) {
      node = node->prev;
      y = node->page.size.rows;
    }
    --y;
    if (!rowIsBlank(node->page, y, cols)) break;
    ++blank;
  }
  if (blank >= rows) return {};
  for (std::size_t i = 0; i < rows - blank; ++i) {
    auto grown = grow();
    if (!grown) return fail(grown.error());
  }
  return {};
}

void PageList::eraseRowBounded(Pin& cursor, std::size_t n, Cell blank) {
  settleRows();
  auto clearRow = [&blank](Page& page, Row* row) {
    if (!row->managedMemory() && blank.isZero()) {
      std::memset(static_cast<void*>(page.getCells(row)), 0, 8ull * page.size.cols);
    } else {
      page.clearCells(row, 0, page.size.cols, blank);
    }
    row->clearFlags();
  };
  // Pins in [first, last] of a node move up one row; one on row 0 goes to
  // `above` (the previous page's last row) or stays at column 0.
  auto shiftPins = [this, &cursor](PageNode* node, std::size_t first_row, std::size_t last_row, bool skip_cursor,
                                   PageNode* above) {
    for (std::size_t i = 0; i < tracked_len; ++i) {
      Pin* p = tracked[i];
      if (p->node != node || p->y < first_row || p->y > last_row) continue;
      if (skip_cursor && p == &cursor) continue;
      if (p->y > 0) {
        --p->y;
      } else if (above != nullptr) {
        p->node = above;
        p->y = static_cast<std::uint16_t>(above->page.size.rows - 1);
      } else {
        p->x = 0;
      }
    }
  };

  if (n <= cursor.y) {
    PageNode* node = cursor.node;
    Page& page = node->page;
    std::size_t y = cursor.y;
    clearRow(page, page.getRow(y - n));
    node->serial = nextSerial();
    page.rotateRowsUp(y - n, y + 1);
    shiftPins(node, y - n, y, true, nullptr);
    return;
  }

  Pin saved = cursor;
  Pin start = cursor.up(n).pin;
  PageNode* p0 = start.node;
  std::size_t y0 = start.y;
  p0->serial = nextSerial();
  if (static_cast<std::size_t>(p0->page.size.rows) - y0 > n) {
    clearRow(p0->page, p0->page.getRow(y0));
    p0->page.rotateRowsUp(y0, y0 + n + 1);
    shiftPins(p0, y0, y0 + n, false, nullptr);
  } else {
    p0->page.rotateRowsUp(y0, p0->page.size.rows);
    shiftPins(p0, y0, p0->page.size.rows - 1, false, nullptr);
    std::size_t shifted = p0->page.size.rows - y0;
    PageNode* prev = p0;
    bool done = false;
    while (prev->next != nullptr) {
      PageNode* q = prev->next;
      prev = cloneRowWithCapacity(prev, prev->page.size.rows - 1, q->page, q->page.getRow(0));
      q->serial = nextSerial();
      std::size_t m = n - shifted;
      if (m < q->page.size.rows) {
        clearRow(q->page, q->page.getRow(0));
        q->page.rotateRowsUp(0, m + 1);
        shiftPins(q, 0, m, false, prev);
        done = true;
        break;
      }
      q->page.rotateRowsUp(0, q->page.size.rows);
      shiftPins(q, 0, q->page.size.rows - 1, false, prev);
      shifted += q->page.size.rows;
      prev = q;
    }
    if (!done) clearRow(last->page, last->page.getRow(last->page.size.rows - 1));
  }
  cursor = saved;
  if (!blank.isZero()) {
    Cell* cells = cursor.node->page.getCells(cursor.row());
    for (std::size_t x = 0; x < cursor.node->page.size.cols; ++x) cells[x] = blank;
  }
}

Status PageList::createPage(ReflowCursor& cursor, const Capacity& cap) {
  settleRows();
  auto node = newNode(cap, true);
  if (!node) return fail(node.error());
  (*node)->page.size.rows = 1;
  linkAfter(cursor.node, *node);
  cursor.moveTo(*node, 0, 0);
  cursor.pending_wrap = false;
  return {};
}

}  // namespace vostra
