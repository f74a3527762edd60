// Resizing a page list: the entry point, and the width and height changes
// that move no text from one row to another.
#include <algorithm>

#include "core/base/log.h"
#include "core/page/page_list.h"

namespace vostra {

namespace {

bool rowHasText(const Page& page, const Row* row) {
  const Cell* cells = page.getCells(row);
  for (std::size_t x = 0; x < page.size.cols; ++x) {
    if (cells[x].hasText()) return true;
  }
  return false;
}

bool pinOnRow(const PageList& list, const PageNode* node, std::size_t y) {
  for (std::size_t i = 0; i < list.tracked_len; ++i) {
    if (list.tracked[i]->node == node && list.tracked[i]->y == y) return true;
  }
  return false;
}

// Whether a page takes the new width without copying: its capacity is wide
// enough and no row ends in a spacer head, which a copy would turn into a
// blank.
bool widensInPlace(const Page& page, std::uint16_t w, std::uint16_t n) {
  if (page.capacity.cols < n) return false;
  for (std::size_t y = 0; y < page.size.rows; ++y) {
    if (page.getCell(w - 1, y)->wide == Wide::spacer_head) return false;
  }
  return true;
}

// Copies rows of `page` from `s` on into the empty page `t` until it is full
// or a row does not fit; the next row to copy.
std::size_t copyRowsWhileTheyFit(Page& t, const Page& page, std::size_t s) {
  t.size.rows = 0;
  while (s < page.size.rows && t.size.rows < t.capacity.rows) {
    ++t.size.rows;
    Row* dst = t.getRow(t.size.rows - 1);
    auto copied = t.cloneRowFrom(page, dst, page.getRow(s), 0, t.size.cols);
    if (!copied) {
      VOSTRA_LOG_WARNING("page_list", "unexpected cloneRowFrom failure during resizeWithoutReflowGrowCols: error.%s",
                         errorName(copied.error()).data());
      t.resetRow(dst);
      --t.size.rows;
      if (t.size.rows > 0) return s;  // the row is tried again in the next page
      // Not even an empty page takes it: keep its text only.
      ++t.size.rows;
      t.cloneRowTextFrom(page, dst, page.getRow(s), 0, t.size.cols);
      return s + 1;
    }
    ++s;
  }
  return s;
}

}  // namespace

Status PageList::resize(const ResizeOptions& options) {
  settleRows();
  if ((options.cols && *options.cols == 0) || (options.rows && *options.rows == 0)) return fail(Error::InvalidValue);
  if (!options.reflow) {
    if (auto st = resizeWithoutReflow(options); !st) return st;
    trimHistory();
    return {};
  }
  Limits saved = limits;
  recomputeLimits(options.cols.value_or(cols), options.rows.value_or(rows));
  Status st;
  if (!options.cols || *options.cols == cols) {
    st = resizeWithoutReflow(options);
  } else if (*options.cols > cols) {
    st = resizeCols(*options.cols, options);
    if (st) st = resizeWithoutReflow(options);
  } else {
    // Height first at the old width, then rewrap.
    ResizeOptions height_only = options;
    height_only.cols = cols;
    st = resizeWithoutReflow(height_only);
    if (st) st = resizeCols(*options.cols, options);
  }
  if (!st) {
    limits = saved;
    return st;
  }
  trimHistory();
  return {};
}

Status PageList::resizeWithoutReflow(const ResizeOptions& options) {
  settleRows();
  Limits saved = limits;
  if (!options.reflow) recomputeLimits(options.cols.value_or(cols), options.rows.value_or(rows));

  if (options.cols && *options.cols != cols) {
    const std::uint16_t n = *options.cols;
    const std::uint16_t w = cols;
    if (n < w) {
      for (PageNode* node = first; node != nullptr; node = node->next) {
        Page& page = node->page;
        for (std::size_t y = 0; y < page.size.rows; ++y) {
          Row* row = page.getRow(y);
          Cell* cells = page.getCells(row);
          std::size_t start = cells[n - 1].wide == Wide::wide ? n - 1 : n;
          page.clearCells(row, start, w - start);
        }
        page.size.cols = n;
      }
      for (std::size_t i = 0; i < tracked_len; ++i) {
        if (tracked[i]->x >= n) tracked[i]->x = static_cast<std::uint16_t>(n - 1);
      }
      cols = n;
    } else if (auto st = resizeWithoutReflowGrowCols(n); !st) {
      limits = saved;
      return st;
    }
  }

  if (options.rows && *options.rows != rows) {
    const std::uint16_t r = *options.rows;
    const std::uint16_t h = rows;
    if (r > h) {
      std::uint64_t wanted = r - h;
      if (options.grow_from_history && (!options.cursor || options.cursor->y + 1 >= h)) {
        // The active area reaches up into history first.
        wanted = total_rows >= r ? 0 : r - total_rows;
      }
      rows = r;
      for (std::uint64_t i = 0; i < wanted; ++i) {
        auto grown = grow();
        if (!grown) {
          // Back to the old height: the blank rows added go again.
          rows = static_cast<std::uint16_t>(std::clamp<std::uint64_t>(total_rows, h, h + i));
          shrinkRows(h);
          limits = saved;
          return fail(grown.error());
        }
      }
    } else {
      shrinkRows(r);
    }
  }
  return {};
}

void PageList::shrinkRows(std::uint16_t r) {
  settleRows();
  const std::uint16_t h = rows;
  std::size_t removed = 0;
  PageNode* node = last;
  PageNode* renumbered = nullptr;
  while (removed < static_cast<std::size_t>(h - r) && node != nullptr) {
    Page& page = node->page;
    std::size_t y = page.size.rows - 1;
    Row* row = page.getRow(y);
    if (rowHasText(page, row) || pinOnRow(*this, node, y)) break;
    if (renumbered != node && page.size.rows >= 2) {
      node->serial = nextSerial();
      renumbered = node;
    }
    page.resetRow(row);
    --page.size.rows;
    ++removed;
    if (page.size.rows == 0) {
      PageNode* prev = node->prev;
      PageNode* fallback = prev != nullptr ? prev : node->next;
      for (std::size_t i = 0; i < tracked_len; ++i) {
        if (tracked[i]->node == node) *tracked[i] = Pin{fallback, 0, 0, tracked[i]->garbage};
      }
      unlink(node);
      destroyNode(node);
      node = prev;
    }
  }
  total_rows -= removed;
  rows = r;
}

Status PageList::resizeWithoutReflowGrowCols(std::uint16_t n) {
  settleRows();
  const std::uint16_t w = cols;
  cols = n;
  for (PageNode* node = first; node != nullptr;) {
    PageNode* next = node->next;
    if (widensInPlace(node->page, w, n)) {
      node->page.size.cols = n;
    } else if (auto st = rebuildWider(node, n); !st) {
      // The pages widened before this one narrow again.
      for (PageNode* done = first; done != node; done = done->next) done->page.size.cols = w;
      cols = w;
      return st;
    }
    node = next;
  }
  return {};
}

Status PageList::rebuildWider(PageNode* node, std::uint16_t n) {
  const Capacity c = node->page.capacity.adjustOr(n, node->page.size.rows);
  PageNode* prev = node->prev;
  const std::size_t prev_rows_before = prev != nullptr ? prev->page.size.rows : 0;
  const std::size_t moved = fillPreviousPage(node);
  if (auto st = copyIntoNewPages(node, c, moved); !st) {
    undoRebuild(node, prev, prev_rows_before, moved);
    return st;
  }
  unlink(node);
  destroyNode(node);
  return {};
}

std::size_t PageList::fillPreviousPage(PageNode* node) {
  PageNode* prev = node->prev;
  if (prev == nullptr || prev->page.capacity.rows <= prev->page.size.rows) return 0;
  const Page& page = node->page;
  Page& q = prev->page;
  const std::size_t k = std::min<std::size_t>(q.capacity.rows - q.size.rows, page.size.rows);
  std::size_t moved = 0;
  for (; moved < k; ++moved) {
    ++q.size.rows;
    Row* dst = q.getRow(q.size.rows - 1);
    if (!q.cloneRowFrom(page, dst, page.getRow(moved), 0, q.size.cols)) {
      // The row goes to a new page instead.
      q.resetRow(dst);
      --q.size.rows;
      break;
    }
  }
  movePins(node, 0, moved, prev, static_cast<long>(q.size.rows - moved), false);
  return moved;
}

Status PageList::copyIntoNewPages(PageNode* node, const Capacity& c, std::size_t s) {
  const Page& page = node->page;
  while (s < page.size.rows) {
    auto fresh = newNode(c, true);
    if (!fresh) return fail(fresh.error());
    PageNode* target = *fresh;
    const std::size_t start = s;
    s = copyRowsWhileTheyFit(target->page, page, s);
    linkBefore(node, target);
    movePins(node, start, s, target, -static_cast<long>(start), false);
  }
  return {};
}

void PageList::undoRebuild(PageNode* node, PageNode* prev, std::size_t prev_rows_before, std::size_t moved) {
  // The new pages lie between the previous page and the node and took the
  // node's rows in order: their pins go back to those rows.
  std::size_t start = moved;
  for (PageNode* built = prev != nullptr ? prev->next : first; built != node;) {
    PageNode* next = built->next;
    movePins(built, 0, SIZE_MAX, node, static_cast<long>(start), false);
    start += built->page.size.rows;
    unlink(built);
    destroyNode(built);
    built = next;
  }
  if (moved == 0) return;
  Page& q = prev->page;
  movePins(prev, prev_rows_before, SIZE_MAX, node, -static_cast<long>(prev_rows_before), false);
  for (std::size_t y = prev_rows_before; y < q.size.rows; ++y) q.resetRow(q.getRow(y));
  q.size.rows = static_cast<std::uint16_t>(prev_rows_before);
}

}  // namespace vostra
