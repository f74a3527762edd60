// Resizing a page list: the entry point, and the width and height changes
// that move no text from one row to another.
#include <algorithm>
#include <string>
#include <vector>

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

}  // namespace

Status PageList::resize(const ResizeOptions& options) {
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
  const std::uint16_t w = cols;
  cols = n;
  PageNode* node = first;
  while (node != nullptr) {
    PageNode* next = node->next;
    Page& page = node->page;
    bool spacer_head_at_edge = false;
    for (std::size_t y = 0; y < page.size.rows && !spacer_head_at_edge; ++y) {
      spacer_head_at_edge = page.getCell(w - 1, y)->wide == Wide::spacer_head;
    }
    if (page.capacity.cols >= n && !spacer_head_at_edge) {
      page.size.cols = n;
      node = next;
      continue;
    }

    const Capacity c = page.capacity.adjustOr(n, page.size.rows);

    // Fill the free rows of the previous page first.
    std::size_t moved = 0;
    PageNode* prev = node->prev;
    std::size_t prev_rows_before = prev != nullptr ? prev->page.size.rows : 0;
    if (prev != nullptr && prev->page.capacity.rows > prev->page.size.rows) {
      Page& q = prev->page;
      std::size_t k = std::min<std::size_t>(q.capacity.rows - q.size.rows, page.size.rows);
      for (; moved < k; ++moved) {
        ++q.size.rows;
        Row* dst = q.getRow(q.size.rows - 1);
        if (!q.cloneRowFrom(page, dst, page.getRow(moved), 0, q.size.cols)) {
          q.resetRow(dst);
          --q.size.rows;
          break;
        }
      }
      for (std::size_t i = 0; i < tracked_len; ++i) {
        Pin* p = tracked[i];
        if (p->node == node && p->y < moved) {
          p->node = prev;
          p->y = static_cast<std::uint16_t>(q.size.rows - moved + p->y);
        }
      }
    }

    struct Built {
      PageNode* node;
      std::size_t start;
    };
    std::vector<Built> built;
    std::size_t s = moved;
    Status status;
    while (s < page.size.rows) {
      auto fresh = newNode(c, true);
      if (!fresh) {
        status = fail(fresh.error());
        break;
      }
      PageNode* target = *fresh;
      Page& t = target->page;
      t.size.rows = 0;
      std::size_t start = s;
      while (s < page.size.rows && t.size.rows < c.rows) {
        ++t.size.rows;
        Row* dst = t.getRow(t.size.rows - 1);
        auto copied = t.cloneRowFrom(page, dst, page.getRow(s), 0, t.size.cols);
        if (!copied) {
          VOSTRA_LOG_WARNING("page_list", "unexpected cloneRowFrom failure during resizeWithoutReflowGrowCols: error.%s",
                             std::string(errorName(copied.error())).c_str());
          t.resetRow(dst);
          --t.size.rows;
          if (t.size.rows == 0) {
            // Not even an empty page takes it: keep its text only.
            ++t.size.rows;
            t.cloneRowTextFrom(page, dst, page.getRow(s), 0, t.size.cols);
            ++s;
          }
          break;
        }
        ++s;
      }
      linkBefore(node, target);
      built.push_back({target, start});
      for (std::size_t i = 0; i < tracked_len; ++i) {
        Pin* p = tracked[i];
        if (p->node == node && p->y >= start && p->y < s) {
          p->node = target;
          p->y = static_cast<std::uint16_t>(p->y - start);
        }
      }
    }

    if (status) {
      unlink(node);
      destroyNode(node);
      node = next;
      continue;
    }

    // Undo the work on this page: pins go back, new pages and the rows
    // given to the previous page go away, and earlier pages narrow again.
    for (const Built& b : built) {
      for (std::size_t i = 0; i < tracked_len; ++i) {
        Pin* p = tracked[i];
        if (p->node == b.node) {
          p->node = node;
          p->y = static_cast<std::uint16_t>(p->y + b.start);
        }
      }
      unlink(b.node);
      destroyNode(b.node);
    }
    if (moved > 0) {
      Page& q = prev->page;
      for (std::size_t i = 0; i < tracked_len; ++i) {
        Pin* p = tracked[i];
        if (p->node == prev && p->y >= prev_rows_before) {
          p->node = node;
          p->y = static_cast<std::uint16_t>(p->y - prev_rows_before);
        }
      }
      for (std::size_t y = prev_rows_before; y < q.size.rows; ++y) q.resetRow(q.getRow(y));
      q.size.rows = static_cast<std::uint16_t>(prev_rows_before);
    }
    for (PageNode* done = first; done != node; done = done->next) done->page.size.cols = w;
    cols = w;
    return status;
  }
  return {};
}

}  // namespace vostra
