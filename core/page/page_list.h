// The page list: every row of one screen (history, then the active area) as
// a doubly linked list of pages, oldest first, with tracked pins that every
// edit keeps valid and the scrollback bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/base/allocator.h"
#include "core/base/error.h"
#include "core/page/page.h"
#include "core/page/page_pool.h"

namespace vostra {

struct PageNode {
  PageNode* prev = nullptr;
  PageNode* next = nullptr;
  Page page;
  // Changes whenever the page is laid out again or its rows rotate.
  std::uint64_t serial = 0;
  // The page memory is not a pool block.
  bool non_standard = false;
};

// What a node's page counts toward the list's byte limit: a whole pool block
// for a standard page.
inline std::uint64_t countedBytes(const PageNode& node) {
  return node.non_standard ? node.page.memory_len : kStandardPageBytes;
}

struct Pin {
  PageNode* node = nullptr;
  std::uint16_t y = 0;
  std::uint16_t x = 0;
  // The row this pin named was dropped; it was moved to a fallback position.
  bool garbage = false;

  Row* rowAndCell(Cell** cell) const {
    Row* row = node->page.getRow(y);
    if (cell != nullptr) *cell = node->page.getCells(row) + x;
    return row;
  }
  Row* row() const { return node->page.getRow(y); }
  Cell* cell() const { return node->page.getCells(row()) + x; }

  struct Moved;
  // Moves n rows down or up; on overflow the pin at the end reached and the
  // rows that remained.
  Moved down(std::size_t n) const;
  Moved up(std::size_t n) const;
  // The last cell of the row above; the pin must not be on the first row.
  Cell* lastCellAbove() const;

  // Same node, row and column (garbage is not compared).
  bool samePosition(const Pin& other) const { return node == other.node && y == other.y && x == other.x; }
};

struct Pin::Moved {
  Pin pin;
  std::size_t overflow = 0;  // 0: moved by the full amount

  bool ok() const { return overflow == 0; }
};

enum class PointTag : std::uint8_t { active = 0, viewport = 1, screen = 2, history = 3 };

struct Point {
  PointTag tag = PointTag::active;
  std::uint16_t x = 0;
  std::uint32_t y = 0;
};

// A run of rows [start, end) of one node.
struct PageChunk {
  PageNode* node = nullptr;
  std::uint16_t start = 0;
  std::uint16_t end = 0;
};

struct PageIterator {
  enum class Direction : std::uint8_t { down, up };
  enum class LimitKind : std::uint8_t { none, count, pin };

  std::optional<Pin> current;
  LimitKind limit_kind = LimitKind::none;
  std::uint64_t limit_count = 0;
  Pin limit_pin;
  Direction direction = Direction::down;

  static PageIterator downTo(Pin start, std::optional<Pin> end) {
    PageIterator it;
    it.current = start;
    if (end) {
      it.limit_kind = LimitKind::pin;
      it.limit_pin = *end;
    }
    return it;
  }
  static PageIterator upTo(Pin start, std::optional<Pin> end) {
    PageIterator it = downTo(start, end);
    it.direction = Direction::up;
    return it;
  }

  std::optional<PageChunk> next();
};

enum class Viewport : std::uint8_t { active = 0 };

// What a resize changes; absent fields keep their value.
struct ResizeOptions {
  struct Cursor {
    Pin* pin = nullptr;  // the cursor's tracked pin, or none
    std::uint16_t x = 0;
    std::uint16_t y = 0;
  };
  std::optional<Cursor> cursor;
  std::optional<std::uint16_t> cols;
  std::optional<std::uint16_t> rows;
  bool reflow = false;
  bool grow_from_history = false;
};

// The write position in the destination pages of a reflow.
struct ReflowCursor {
  PageNode* node = nullptr;
  Page* page = nullptr;
  Row* row = nullptr;
  Cell* cell = nullptr;
  std::uint64_t rows_written = 0;
  std::uint64_t owed_breaks = 0;
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  bool pending_wrap = false;

  // Points at (node, y, x) and refreshes the cached pointers.
  void moveTo(PageNode* n, std::uint16_t row_y, std::uint16_t col);
};

// Free pins are reused; new ones are carved from arena chunks that live
// until the page list is destroyed, so tracked pins never move.
struct PinPool {
  struct Chunk;
  Allocator allocator;
  Chunk* chunks = nullptr;
  Pin* free_list = nullptr;  // linked through the first word

  Result<Pin*> create();
  void push(Pin* pin);
  Status preheat(std::size_t n);
  void deinit();
};

// Where each tracked pin sits in the tracked array: an open-addressing
// table on the pointer value, so that untracking takes one step and a
// pointer that is not tracked is simply not found.
struct TrackedPinIndex {
  struct Entry {
    const Pin* pin = nullptr;  // null: a free entry
    std::size_t at = 0;
  };
  Entry* entries = nullptr;
  std::size_t capacity = 0;  // a power of two, or 0

  // The entry of `pin`, or null.
  Entry* find(const Pin* pin) const;
  // Adds a pin that is not in the table; a free entry must be left.
  void insert(const Pin* pin, std::size_t at);
  void erase(Entry* entry);
  std::size_t home(const Pin* pin) const;
};

struct PageList {
  Allocator allocator;
  NodePool node_pool;
  PagePool page_pool;
  PinPool pin_pool;
  PageNode* first = nullptr;
  PageNode* last = nullptr;
  std::uint64_t serial_counter = 0;
  std::uint64_t page_bytes_in_use = 0;
  // A standard node that reflow keeps aside for the next page it creates.
  PageNode* spare = nullptr;
  // The last page when it was recycled and its unused rows still hold old
  // cells; grow clears them one at a time as they come into use.
  PageNode* uncleared = nullptr;

  // The scrollback limits, saved and restored as one by resize.
  struct Limits {
    std::optional<std::uint64_t> explicit_max_bytes;
    std::uint64_t min_max_bytes = 0;
    std::optional<std::uint64_t> explicit_max_history_rows;
    std::uint64_t rows_per_standard_page = 0;
  } limits;

  std::uint64_t total_rows = 0;
  // Tracked pins: a growable array of stable pin pointers, and the index of
  // each in it (twice the array's capacity, so at most half full).
  Pin** tracked = nullptr;
  std::size_t tracked_len = 0;
  std::size_t tracked_cap = 0;
  TrackedPinIndex tracked_index;
  // How many times a tracked pin was marked garbage: holders of many pins
  // look for dead ones only when it moved.
  std::uint64_t garbage_marks = 0;
  Pin* viewport_pin = nullptr;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  Viewport viewport = Viewport::active;

  // `page_allocator` backs page memory (the tagged page allocator; tests
  // hand in a failing one).
  static Result<PageList> init(Allocator allocator, std::uint16_t cols, std::uint16_t rows,
                               std::optional<std::uint64_t> max_bytes,
                               std::optional<std::uint64_t> max_history_rows,
                               Allocator page_allocator = taggedPageAllocator());
  void deinit();
  // Frees the pools and pin arena only (creation of the owner failed).
  void deinitPools();
  // Empties the list and lays out fresh pages at the same size, keeping no
  // more pooled pages and nodes than those pages need. Every tracked pin
  // goes to the first cell, marked garbage unless it is the viewport pin or
  // `keep`. OutOfMemory when the new pages cannot be had.
  Status reset(const Pin* keep);

  // Tracked pins; untracking a pin and asking whether one is tracked take
  // one step.
  Result<Pin*> trackPin(Pin value);
  void untrackPin(Pin* pin);
  std::size_t countTrackedPins() const { return tracked_len; }
  bool isTracked(const Pin* pin) const;

  // Points and pins.
  std::optional<Pin> pointToPin(Point point) const;
  Pin getTopLeft(PointTag tag) const;
  std::optional<Pin> getBottomRight(PointTag tag) const;
  // The point of a pin in a region (none when the pin lies above it).
  std::optional<Point> pinToPoint(PointTag tag, const Pin& pin) const;

  std::uint64_t historyRows() const { return total_rows > rows ? total_rows - rows : 0; }
  std::uint64_t maxBytes() const;  // the effective byte limit (UINT64_MAX for none)

  // Growth and history.
  // Adds a blank row at the bottom; the node added, or nullptr when the
  // last page had room.
  Result<PageNode*> grow();
  void trimHistory();
  void eraseHistory();
  Status scrollClear();
  // Erases the row n rows above `cursor` and moves the rows below it up by
  // one; the cursor's row becomes blank (filled with `blank`). The caller
  // reloads what it caches of the cursor's row.
  void eraseRowBounded(Pin& cursor, std::size_t n, Cell blank = Cell::empty());
  // Adds a one-row page after the reflow cursor's node and moves it there.
  Status createPage(ReflowCursor& cursor, const Capacity& cap);

  // Capacity and split.
  // Rebuilds the node's page with one dimension grown (or compacted); the
  // old node is gone afterwards and tracked pins name the new one.
  Result<PageNode*> adjustCapacity(PageNode* node, CapacityAdjustment adjustment);
  // Splits the page at the pin's row into two pages of the same capacity.
  Status split(const Pin& at);
  // Copies a whole row into row y of `dst`, growing the page as often as
  // the copy needs; returns the node holding the row (may be new).
  PageNode* cloneRowWithCapacity(PageNode* dst, std::size_t y, const Page& src, const Row* src_row);

  // Resize.
  Status resize(const ResizeOptions& options);
  Status resizeWithoutReflow(const ResizeOptions& options);
  Status resizeCols(std::uint16_t new_cols, const ResizeOptions& options);
  // Widens every page, rebuilding those too narrow for the new width.
  Status resizeWithoutReflowGrowCols(std::uint16_t new_cols);
  // Lowers the height to `r`: blank rows at the bottom are dropped, the
  // rest of the difference passes into history. Cannot fail.
  void shrinkRows(std::uint16_t r);

  // Checks every page (see Page::verify), the row counts and the tracked
  // pins. `extra_node` holds `extra` references beside its cells.
  bool verify(std::string* problem = nullptr, const PageNode* extra_node = nullptr, ExtraRefs extra = {}) const;

  // The node's rows moved in place: holders of the node see a new serial.
  void renumber(PageNode* node) { node->serial = nextSerial(); }

 private:
  struct Chain {
    PageNode* first = nullptr;
    PageNode* last = nullptr;
    std::uint64_t page_bytes = 0;
  };
  // Makes room for `cap` tracked pins; false when memory ran out, with
  // nothing changed.
  bool reserveTracked(std::size_t cap);
  // A new chain of pages holding exactly `rows` rows.
  Result<Chain> initPages(std::uint16_t new_cols, std::uint16_t new_rows);
  // Gives back nodes that never joined the list, along their next links.
  void releaseNodes(PageNode* chain);
  // Gives a node and its page memory back (already unlinked, pins moved).
  void destroyNode(PageNode* node);
  // Lays out a recycled node again for `cap` as a fresh page of one row,
  // leaving its other rows to be cleared as they come into use.
  void reinitRecycled(PageNode* node, const Capacity& cap);
  // Clears the rows a recycled page has not used yet: every page is then
  // as a fresh one would be.
  void settleRows();

  // A node with page memory laid out for `cap`, counted nowhere yet.
  Result<PageNode*> makeNode(const Capacity& cap);

  // Helpers shared by the growth, capacity and resize code.
  // A node for `cap`, its bytes counted; the spare one when allowed and it fits.
  Result<PageNode*> newNode(const Capacity& cap, bool allow_spare);
  void linkAfter(PageNode* anchor, PageNode* node);
  void linkBefore(PageNode* anchor, PageNode* node);
  void unlink(PageNode* node);
  void movePins(PageNode* from, std::size_t first_row, std::size_t end_row, PageNode* to, long row_delta,
                bool set_garbage);
  // Points a pin whose row is gone at the first cell of `to`, marked garbage.
  void dropPin(Pin* pin, PageNode* to);
  std::uint64_t nextSerial() { return serial_counter++; }
  void recomputeLimits(std::uint16_t new_cols, std::uint16_t new_rows);

  // Widening a page too narrow for the new width `n`: its rows fill the
  // previous page's free rows, then new pages in front of it, and it goes.
  // On failure everything done for it is undone and it keeps all its rows.
  Status rebuildWider(PageNode* node, std::uint16_t n);
  // Moves rows from the top of the node's page into the free rows of the
  // previous page while they fit; the number moved.
  std::size_t fillPreviousPage(PageNode* node);
  // Copies rows [s, end) of the node's page into new pages of capacity `c`
  // linked in front of it, their pins with them.
  Status copyIntoNewPages(PageNode* node, const Capacity& c, std::size_t s);
  // Pins back on the node, the new pages destroyed and the previous page
  // back to `prev_rows_before` rows.
  void undoRebuild(PageNode* node, PageNode* prev, std::size_t prev_rows_before, std::size_t moved);

  // Reflow: copies every row from `source` on to the reflow cursor, giving
  // each old page back once read. On failure the unread pages are dropped
  // and their pins go to the first row.
  Status reflowPages(PageNode* source, ReflowCursor& rc, const Pin* cursor);
  void dropUnreadPages(PageNode* from);
  // Counts the rows again and grows blank rows until the screen is full;
  // when growing fails the screen shrinks to the rows held.
  Status fillScreen();
};

}  // namespace vostra
