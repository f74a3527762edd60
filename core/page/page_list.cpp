// The page list's structure: creation and destruction, nodes and their
// memory, tracked pins, points, pin movement and page iteration.
#include "core/page/page_list.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/page_memory.h"

namespace vostra {

namespace {

// Pins are allocated in chunks of this many. A chunk is only freed as a whole, at deinit.
constexpr std::size_t kPinsPerChunk = 32;

}  // namespace

// Chunks form a singly linked list with the newest first. used counts how many of its pins have
// been handed out; every chunk behind the head is full.
struct PinPool::Chunk {
  Chunk* next = nullptr;
  std::size_t used = 0;
  Pin pins[kPinsPerChunk];
};

// Reuses a freed pin first, otherwise takes the next unused pin of the head chunk, adding a new
// chunk when needed. Each returned pin is reset to Pin{}.
Result<Pin*> PinPool::create() {
  if (free_list != nullptr) {
    Pin* pin = free_list;
    // A free pin's node field holds the next free pin, so the free list needs no storage of its
    // own.
    free_list = reinterpret_cast<Pin*>(pin->node);
    *pin = Pin{};
    return pin;
  }
  // A new chunk is allocated only when there is none or the head chunk has handed out all 32 pins.
  if (chunks == nullptr || chunks->used == kPinsPerChunk) {
    Chunk* chunk = allocator.create<Chunk>();
    if (chunk == nullptr) return fail(Error::OutOfMemory);
    chunk->next = chunks;
    chunks = chunk;
  }
  Pin* pin = &chunks->pins[chunks->used++];
  *pin = Pin{};
  return pin;
}

// Overwrites the pin's node field with the free-list link, so the pin must not be read as a pin
// after this.
void PinPool::push(Pin* pin) {
  pin->node = reinterpret_cast<PageNode*>(free_list);
  free_list = pin;
}

// Each pin obtained by create goes straight back onto the free list, so later creates can take it
// without allocating.
Status PinPool::preheat(std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    auto pin = create();
    if (!pin) return fail(pin.error());
    push(*pin);
  }
  return {};
}

// Frees every chunk; any pin still handed out points into freed memory afterwards.
void PinPool::deinit() {
  while (chunks != nullptr) {
    Chunk* next = chunks->next;
    allocator.destroy(chunks);
    chunks = next;
  }
  free_list = nullptr;
}

// Caches the page, row and cell pointers for the position. It has to be called again whenever the
// cursor moves to another row or node.
void ReflowCursor::moveTo(PageNode* n, std::uint16_t row_y, std::uint16_t col) {
  node = n;
  page = &n->page;
  y = row_y;
  x = col;
  row = page->getRow(y);
  cell = page->getCells(row) + x;
}

// ---------------------------------------------------------------------------
// Creation and destruction

void PageList::recomputeLimits(std::uint16_t new_cols, std::uint16_t new_rows) {
  // rpp is how many rows a standard page holds at this width.
  const std::uint64_t rpp = Capacity::standardFor(new_cols).rows;
  limits.rows_per_standard_page = rpp;
  // One standard page more than the active area needs (never below two).
  limits.min_max_bytes =
      new_rows <= rpp ? 2 * kStandardPageBytes : kStandardPageBytes * ((new_rows - 1) / rpp + 2);
}

std::uint64_t PageList::maxBytes() const {
  // With no explicit limit, the byte budget is unlimited; an explicit one is never allowed below
  // the minimum.
  if (!limits.explicit_max_bytes) return UINT64_MAX;
  return std::max(*limits.explicit_max_bytes, limits.min_max_bytes);
}

Result<PageList> PageList::init(Allocator allocator, std::uint16_t cols, std::uint16_t rows,
                                std::optional<std::uint64_t> max_bytes,
                                std::optional<std::uint64_t> max_history_rows, Allocator page_allocator) {
  PageList list;
  list.allocator = allocator;
  list.node_pool = NodePool::init(allocator, allocator, sizeof(PageNode), alignof(PageNode));
  list.page_pool = PagePool::init(page_allocator, allocator, kStandardPageBytes, kPlatformPageSize);
  list.pin_pool.allocator = allocator;
  list.cols = cols;
  list.rows = rows;

  // Every failure after the pools exist goes through here, so the partly built list releases what
  // it already took.
  auto failWith = [&list](Error e) -> Result<PageList> {
    list.deinit();
    return fail(e);
  };
  // Preheating fills the pools up front, so the pages, nodes and pins created just below come from
  // ready items.
  if (!list.node_pool.preheat(1) || !list.page_pool.preheat(4) || !list.pin_pool.preheat(2)) {
    return failWith(Error::OutOfMemory);
  }
  auto chain = list.initPages(cols, rows);
  if (!chain) return failWith(Error::OutOfMemory);
  list.first = chain->first;
  list.last = chain->last;
  list.page_bytes_in_use = chain->page_bytes;
  list.total_rows = rows;
  list.recomputeLimits(cols, rows);
  list.limits.explicit_max_bytes = max_bytes;
  list.limits.explicit_max_history_rows = max_history_rows;

  // Room for two tracked pins is reserved before the viewport pin is tracked.
  if (!list.reserveTracked(2)) return failWith(Error::OutOfMemory);
  // The viewport pin starts on the first page.
  Pin top;
  top.node = list.first;
  auto viewport = list.trackPin(top);
  if (!viewport) return failWith(Error::OutOfMemory);
  list.viewport_pin = *viewport;
  return list;
}

// Tears down in dependency order: the tracked arrays first, then the nodes, which return into the
// pools, then the pools themselves.
void PageList::deinit() {
  if (tracked != nullptr) allocator.freeArray(tracked, tracked_cap);
  if (tracked_index.entries != nullptr) allocator.freeArray(tracked_index.entries, tracked_index.capacity);
  tracked = nullptr;
  tracked_len = tracked_cap = 0;
  tracked_index = {};
  viewport_pin = nullptr;
  // The spare node is linked in at the front so releaseNodes frees its memory along with the
  // others.
  if (spare != nullptr) {
    spare->next = first;
    first = spare;
    spare = nullptr;
  }
  releaseNodes(first);
  first = last = nullptr;
  deinitPools();
}

void PageList::deinitPools() {
  page_pool.deinit();
  node_pool.deinit();
  pin_pool.deinit();
}

// Replaces all pages with a fresh chain sized for the current rows and columns. Only the viewport
// pin and keep survive, moved to the top-left of the first page; every other tracked pin is marked
// garbage.
Status PageList::reset(const Pin* keep) {
  settleRows();
  // The number of standard pages the active area needs, rounded up. Example: 24 rows at 100 rows
  // per page gives 1; 0 rows gives 0.
  const std::uint64_t needed = rows == 0 ? 0 : (rows - 1u) / Capacity::standardFor(cols).rows + 1;

  for (PageNode* node = first; node != nullptr;) {
    PageNode* next = node->next;
    // Each node is unlinked before it is destroyed, so first and last stay valid throughout the
    // loop.
    unlink(node);
    destroyNode(node);
    node = next;
  }
  // The pools are trimmed to the needed count before the new chain is built, so they keep just
  // what the fresh pages will use.
  page_pool.trim(needed);
  node_pool.trim(needed);

  auto chain = initPages(cols, rows);
  if (!chain) return fail(chain.error());
  first = chain->first;
  last = chain->last;
  page_bytes_in_use = chain->page_bytes;
  total_rows = rows;
  for (std::size_t i = 0; i < tracked_len; ++i) {
    Pin* pin = tracked[i];
    if (pin == viewport_pin || pin == keep) {
      *pin = Pin{first, 0, 0, false};
    } else {
      dropPin(pin, first);
    }
  }
  return {};
}

// Builds a detached, doubly linked chain and leaves first and last of the list alone. Every page
// is filled to capacity except the last. Example: 250 rows at 100 per page give 100, 100 and 50.
// Zero rows give an empty chain.
Result<PageList::Chain> PageList::initPages(std::uint16_t new_cols, std::uint16_t new_rows) {
  const Capacity c = Capacity::standardFor(new_cols);
  Chain chain;
  std::size_t left = new_rows;
  while (left > 0) {
    auto made = makeNode(c);
    if (!made) {
      // On failure the pages built so far are released, so the caller receives nothing to clean
      // up.
      releaseNodes(chain.first);
      return fail(made.error());
    }
    PageNode* node = *made;
    node->page.size.rows = static_cast<std::uint16_t>(std::min<std::size_t>(c.rows, left));
    left -= node->page.size.rows;
    chain.page_bytes += countedBytes(*node);
    if (chain.last == nullptr) {
      chain.first = node;
    } else {
      chain.last->next = node;
      node->prev = chain.last;
    }
    chain.last = node;
  }
  return chain;
}

// Frees the page memory of a chain and returns its nodes to the pool. It neither unlinks the nodes
// nor adjusts page_bytes_in_use.
void PageList::releaseNodes(PageNode* chain) {
  while (chain != nullptr) {
    PageNode* next = chain->next;
    // Clears uncleared so it never names a node that has been returned to the pool.
    if (chain == uncleared) uncleared = nullptr;
    if (chain->non_standard) {
      page_pool.item_allocator.free(chain->page.memory, chain->page.memory_len);
    } else {
      page_pool.destroyItem(chain->page.memory);
    }
    node_pool.push(chain);
    chain = next;
  }
}

// The node must already be out of the list. Its bytes leave page_bytes_in_use, and its memory is
// either freed (non-standard) or zeroed and returned to the page pool.
void PageList::destroyNode(PageNode* node) {
  if (node == uncleared) uncleared = nullptr;  // its page memory is cleared below or freed
  Page& page = node->page;
  page_bytes_in_use -= countedBytes(*node);
  if (node->non_standard) {
    if (page.memory_len != 0) page_pool.item_allocator.free(page.memory, page.memory_len);
  } else {
    std::memset(page.memory, 0, page.memory_len);
    // The standard page is marked reusable with the platform; if that call reports an error, the
    // page is advised free instead before it goes back to the pool.
    if (platformAdviseReusable(page.memory, kStandardPageBytes) != 0) {
      platformAdviseFree(page.memory, kStandardPageBytes);
    }
    page_pool.push(page.memory);
  }
  node_pool.push(node);
}

// Pages that fit a standard block come from the page pool; larger ones are allocated at platform
// page alignment and marked non_standard. The new node is not added to page_bytes_in_use; callers
// do that.
Result<PageNode*> PageList::makeNode(const Capacity& cap) {
  const std::uint64_t size = Page::layout(cap).total_size;
  auto raw = node_pool.create();
  if (!raw) return fail(Error::OutOfMemory);
  void* memory = nullptr;
  if (size <= kStandardPageBytes) {
    auto block = page_pool.create();
    if (block) {
      pageMemoryReuse(*block, kStandardPageBytes);
      memory = *block;
    }
  } else {
    memory = page_pool.item_allocator.alloc(size, kPlatformPageSize);
  }
  if (memory == nullptr) {
    // The raw node goes back to its pool, so a failed allocation leaks nothing.
    node_pool.push(*raw);
    return fail(Error::OutOfMemory);
  }
  // The node storage from the pool is uninitialised, so the node is constructed in place.
  auto* node = new (*raw) PageNode{};
  node->page = Page::init(memory, cap);
  node->serial = nextSerial();
  node->non_standard = size > kStandardPageBytes;
  return node;
}

Result<PageNode*> PageList::newNode(const Capacity& cap, bool allow_spare) {
  // The spare node is reused only when the caller allows it and the requested layout fits its
  // standard block. It adds no bytes because verify already counts the spare in page_bytes_in_use.
  if (allow_spare && spare != nullptr && !spare->non_standard && Page::layout(cap).total_size <= kStandardPageBytes) {
    PageNode* node = spare;
    spare = nullptr;
    std::memset(node->page.memory, 0, node->page.memory_len);
    // The memory pointer is saved first, because resetting the node would lose it.
    std::uint8_t* memory = node->page.memory;
    *node = PageNode{};
    node->page = Page::init(memory, cap);
    node->serial = nextSerial();
    return node;
  }
  auto node = makeNode(cap);
  if (node) page_bytes_in_use += countedBytes(**node);
  return node;
}

// A null anchor inserts the node at the front. Otherwise the node goes after anchor, becoming last
// if anchor was last.
void PageList::linkAfter(PageNode* anchor, PageNode* node) {
  node->prev = anchor;
  if (anchor == nullptr) {
    node->next = first;
    if (first != nullptr) first->prev = node;
    first = node;
    if (last == nullptr) last = node;
    return;
  }
  node->next = anchor->next;
  if (anchor->next != nullptr) {
    anchor->next->prev = node;
  } else {
    last = node;
  }
  anchor->next = node;
}

void PageList::linkBefore(PageNode* anchor, PageNode* node) {
  // A null anchor appends the node at the end of the list.
  if (anchor == nullptr) {
    linkAfter(last, node);
    return;
  }
  linkAfter(anchor->prev, node);
}

// Updates first and last when the node sits at either end. The node's own links are cleared so it
// cannot reach the list any more.
void PageList::unlink(PageNode* node) {
  if (node->prev != nullptr) {
    node->prev->next = node->next;
  } else {
    first = node->next;
  }
  if (node->next != nullptr) {
    node->next->prev = node->prev;
  } else {
    last = node->prev;
  }
  node->prev = node->next = nullptr;
}

// Re-points the tracked pins on rows [first_row, end_row) of from to to, shifting their row by
// row_delta and leaving the column as it is. Example: rows 10 to 19 moved to row 0 of another page
// use row_delta -10, so a pin on row 15 lands on row 5.
void PageList::movePins(PageNode* from, std::size_t first_row, std::size_t end_row, PageNode* to, long row_delta,
                        bool set_garbage) {
  for (std::size_t i = 0; i < tracked_len; ++i) {
    Pin* p = tracked[i];
    if (p->node != from || p->y < first_row || p->y >= end_row) continue;
    p->node = to;
    p->y = static_cast<std::uint16_t>(static_cast<long>(p->y) + row_delta);
    // garbage_marks counts each pin once, at the moment it first becomes garbage.
    if (set_garbage && !p->garbage) {
      p->garbage = true;
      ++garbage_marks;
    }
  }
}

void PageList::dropPin(Pin* pin, PageNode* to) {
  // A pin that is already garbage is not counted again.
  if (!pin->garbage) ++garbage_marks;
  *pin = Pin{to, 0, 0, true};
}

// ---------------------------------------------------------------------------
// Tracked pins

std::size_t TrackedPinIndex::home(const Pin* pin) const {
  const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pin));
  return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 32) & (capacity - 1);
}

// Linear probing from the home slot until the pin or an empty slot is found. The table has twice
// the power-of-two capacity of the tracked array, so it is at most half full and every probe ends.
TrackedPinIndex::Entry* TrackedPinIndex::find(const Pin* pin) const {
  if (capacity == 0) return nullptr;
  for (std::size_t i = home(pin);; i = (i + 1) & (capacity - 1)) {
    if (entries[i].pin == pin) return &entries[i];
    if (entries[i].pin == nullptr) return nullptr;
  }
}

// The pin must not already be present. at is the pin's position in the tracked array.
void TrackedPinIndex::insert(const Pin* pin, std::size_t at) {
  std::size_t i = home(pin);
  while (entries[i].pin != nullptr) i = (i + 1) & (capacity - 1);
  entries[i] = {pin, at};
}

void TrackedPinIndex::erase(Entry* entry) {
  // Linear probing without tombstones: later entries of the same run that
  // may sit earlier move into the gap.
  const std::size_t mask = capacity - 1;
  std::size_t gap = static_cast<std::size_t>(entry - entries);
  entries[gap] = {};
  // Example with capacity 8 and the gap at slot 2: an entry at slot 3 whose home is 3 stays. An
  // entry at slot 4 whose home is 2 moves into slot 2, and slot 4 becomes the new gap. The scan
  // stops at the first empty slot.
  for (std::size_t i = (gap + 1) & mask; entries[i].pin != nullptr; i = (i + 1) & mask) {
    const std::size_t want = home(entries[i].pin);
    // Whether `want` lies cyclically in (gap, i]: then the entry stays.
    const bool stays = gap < i ? (want > gap && want <= i) : (want > gap || want <= i);
    if (stays) continue;
    entries[gap] = entries[i];
    entries[i] = {};
    gap = i;
  }
}

// Grows the tracked array and rebuilds the index at the new size. If either allocation fails,
// nothing changes and false is returned.
bool PageList::reserveTracked(std::size_t cap) {
  if (cap <= tracked_cap) return true;
  Pin** grown = allocator.allocArray<Pin*>(cap);
  if (grown == nullptr) return false;
  TrackedPinIndex index;
  index.capacity = 2 * std::bit_ceil(cap);
  index.entries = allocator.allocArray<TrackedPinIndex::Entry>(index.capacity);
  if (index.entries == nullptr) {
    allocator.freeArray(grown, cap);
    return false;
  }
  std::fill(index.entries, index.entries + index.capacity, TrackedPinIndex::Entry{});
  for (std::size_t i = 0; i < tracked_len; ++i) {
    grown[i] = tracked[i];
    index.insert(tracked[i], i);
  }
  if (tracked != nullptr) allocator.freeArray(tracked, tracked_cap);
  if (tracked_index.entries != nullptr) allocator.freeArray(tracked_index.entries, tracked_index.capacity);
  tracked = grown;
  tracked_cap = cap;
  tracked_index = index;
  return true;
}

Result<Pin*> PageList::trackPin(Pin value) {
  auto pin = pin_pool.create();
  if (!pin) return fail(Error::OutOfMemory);
  // A full array grows to 8 slots while small, otherwise it doubles. On failure the fresh pin goes
  // back to the pool.
  if (tracked_len == tracked_cap && !reserveTracked(tracked_cap < 4 ? 8 : tracked_cap * 2)) {
    pin_pool.push(*pin);
    return fail(Error::OutOfMemory);
  }
  **pin = value;
  tracked_index.insert(*pin, tracked_len);
  tracked[tracked_len++] = *pin;
  return *pin;
}

// Unknown pins are ignored. A known pin is removed by moving the last tracked pin into its slot,
// and the pin then returns to the pool, so the caller must not use it afterwards.
void PageList::untrackPin(Pin* pin) {
  TrackedPinIndex::Entry* entry = tracked_index.find(pin);
  if (entry == nullptr) return;
  const std::size_t at = entry->at;
  tracked_index.erase(entry);
  Pin* moved = tracked[--tracked_len];
  if (moved != pin) {
    tracked[at] = moved;
    // The moved pin is looked up again only after the erase, because the erase may have shifted
    // index entries.
    tracked_index.find(moved)->at = at;
  }
  pin_pool.push(pin);
}

bool PageList::isTracked(const Pin* pin) const { return tracked_index.find(pin) != nullptr; }

// ---------------------------------------------------------------------------
// Points and pins

Pin PageList::getTopLeft(PointTag tag) const {
  Pin p;
  if (tag == PointTag::screen || tag == PointTag::history) {
    p.node = first;
    return p;
  }
  PageNode* node = last;
  std::size_t r = rows;
  // Example: 24 active rows, a last page of 10 rows and a previous page of 100 rows. r drops to 14
  // and the walk stops on the previous page, where row 100 - 14 = 86 is the top-left. If the list
  // runs out first, the walk stops on the first page at row 0.
  while (node != nullptr && node->page.size.rows < r && node->prev != nullptr) {
    r -= node->page.size.rows;
    node = node->prev;
  }
  p.node = node;
  if (node != nullptr) p.y = static_cast<std::uint16_t>(node->page.size.rows >= r ? node->page.size.rows - r : 0);
  return p;
}

std::optional<Pin> PageList::getBottomRight(PointTag tag) const {
  if (last == nullptr) return std::nullopt;
  switch (tag) {
    case PointTag::active:
    case PointTag::screen: {
      Pin p;
      p.node = last;
      p.y = static_cast<std::uint16_t>(last->page.size.rows - 1);
      p.x = static_cast<std::uint16_t>(last->page.size.cols - 1);
      return p;
    }
    case PointTag::viewport: {
      Pin tl = getTopLeft(PointTag::active);
      // The viewport's bottom row is found by walking down from the active top-left.
      auto moved = tl.down(rows > 0 ? rows - 1 : 0);
      Pin p = moved.pin;
      p.x = static_cast<std::uint16_t>(p.node->page.size.cols - 1);
      return p;
    }
    case PointTag::history: {
      Pin tl = getTopLeft(PointTag::active);
      Pin p;
      // History ends on the row just above the active area. If the active area starts at the very
      // top of the list, there is no history.
      if (tl.y > 0) {
        p.node = tl.node;
        p.y = static_cast<std::uint16_t>(tl.y - 1);
      } else {
        if (tl.node->prev == nullptr) return std::nullopt;
        p.node = tl.node->prev;
        p.y = static_cast<std::uint16_t>(p.node->page.size.rows - 1);
      }
      p.x = static_cast<std::uint16_t>(p.node->page.size.cols - 1);
      return p;
    }
  }
  return std::nullopt;
}

std::optional<Pin> PageList::pointToPin(Point point) const {
  if (point.x >= cols || first == nullptr) return std::nullopt;
  Pin tl = getTopLeft(point.tag);
  PageNode* node = tl.node;
  std::uint64_t y = point.y;
  // in_first is how many rows below tl.y remain on its page. Example: tl.y = 86 on a 100-row page
  // gives 13, so point row 20 becomes row 6 of the next page, and point row 14 becomes that page's
  // row 0.
  std::uint64_t in_first = node->page.size.rows - 1 - tl.y;
  Pin p;
  if (y <= in_first) {
    p.node = node;
    p.y = static_cast<std::uint16_t>(tl.y + y);
  } else {
    y -= in_first;
    node = node->next;
    for (;;) {
      if (node == nullptr) return std::nullopt;
      if (y <= node->page.size.rows) {
        p.node = node;
        p.y = static_cast<std::uint16_t>(y - 1);
        break;
      }
      y -= node->page.size.rows;
      node = node->next;
    }
  }
  // The column is checked again against the width of the page actually reached.
  if (point.x >= p.node->page.size.cols) return std::nullopt;
  p.x = point.x;
  return p;
}

// Counts the rows from the tag's top-left to the pin. A pin above the top-left, or on a node not
// after it, gives no point. Example: tl.y = 86 on a 100-row page and a pin on row 6 of the next
// page give 14 + 6 = 20.
std::optional<Point> PageList::pinToPoint(PointTag tag, const Pin& pin) const {
  Pin tl = getTopLeft(tag);
  if (tl.node == nullptr) return std::nullopt;
  std::uint64_t y = 0;
  if (pin.node == tl.node) {
    if (pin.y < tl.y) return std::nullopt;
    y = pin.y - tl.y;
  } else {
    y = tl.node->page.size.rows - tl.y;
    PageNode* node = tl.node->next;
    while (node != nullptr && node != pin.node) {
      y += node->page.size.rows;
      node = node->next;
    }
    if (node == nullptr) return std::nullopt;
    y += pin.y;
  }
  return Point{tag, pin.x, static_cast<std::uint32_t>(y)};
}

// `from` on row `y` of `node`, its column clamped to that page's width.
static Pin pinOnRow(const Pin& from, PageNode* node, std::size_t y) {
  Pin p = from;
  p.node = node;
  p.y = static_cast<std::uint16_t>(y);
  p.x = std::min<std::uint16_t>(from.x, static_cast<std::uint16_t>(node->page.size.cols - 1));
  return p;
}

// Returns the pin n rows down and the count of rows that could not be taken. When the list ends,
// the pin stays on the last row. Staying on the same page keeps the column; crossing to another
// page clamps it to that page's width. Example: row 95 of a 100-row page, down 10, gives row 5 of
// the next page.
Pin::Moved Pin::down(std::size_t n) const {
  std::size_t below = node->page.size.rows - 1 - y;
  if (n <= below) {
    Pin p = *this;
    p.y = static_cast<std::uint16_t>(y + n);
    return {p, 0};
  }
  std::size_t m = n - below;
  PageNode* at = node;
  for (PageNode* next = node->next; next != nullptr; next = next->next) {
    at = next;
    if (m <= next->page.size.rows) return {pinOnRow(*this, next, m - 1), 0};
    m -= next->page.size.rows;
  }
  return {pinOnRow(*this, at, at->page.size.rows - 1u), m};
}

// Mirror of down. Example: row 3, up 5, reaches row 98 of a 100-row previous page. If the first
// page is passed, the pin stays on its row 0 and the rest of the count is returned.
Pin::Moved Pin::up(std::size_t n) const {
  if (n <= y) {
    Pin p = *this;
    p.y = static_cast<std::uint16_t>(y - n);
    return {p, 0};
  }
  std::size_t m = n - y;
  PageNode* at = node;
  for (PageNode* prev = node->prev; prev != nullptr; prev = prev->prev) {
    at = prev;
    if (m <= prev->page.size.rows) return {pinOnRow(*this, prev, prev->page.size.rows - m), 0};
    m -= prev->page.size.rows;
  }
  return {pinOnRow(*this, at, 0), m};
}

// Row 0 reads the previous page's last row, so it needs a previous node.
Cell* Pin::lastCellAbove() const {
  const PageNode* at = node;
  std::size_t row_y = y;
  if (row_y == 0) {
    at = node->prev;
    row_y = at->page.size.rows;
  }
  const Page& page = at->page;
  return page.getCells(page.getRow(row_y - 1)) + (page.size.cols - 1);
}

namespace {

// Where a walk goes on after a node: the first row of the next node down, or
// the last row of the previous node up; none at either end of the list.
std::optional<Pin> firstRowOf(PageNode* node) {
  if (node == nullptr) return std::nullopt;
  return Pin{node, 0, 0, false};
}

std::optional<Pin> lastRowOf(PageNode* node) {
  if (node == nullptr) return std::nullopt;
  return Pin{node, static_cast<std::uint16_t>(node->page.size.rows - 1), 0, false};
}

}  // namespace

// Yields each page's share of the walk as a row range [start, end). Without a limit, the walk runs
// to the end of the list in the chosen direction. A pin limit ends on the limit's page, including
// the limit row; a count limit ends once that many rows have been yielded.
std::optional<PageChunk> PageIterator::next() {
  if (!current) return std::nullopt;
  PageNode* node = current->node;
  std::uint16_t y = current->y;
  const std::uint16_t rows = node->page.size.rows;
  if (direction == Direction::down) {
    if (limit_kind == LimitKind::pin && node == limit_pin.node) {
      current.reset();
      // If the walk is already past the limit row on that page, nothing more is yielded.
      if (y <= limit_pin.y) return PageChunk{node, y, static_cast<std::uint16_t>(limit_pin.y + 1)};
      return std::nullopt;
    }
    if (limit_kind == LimitKind::count) {
      // Example: a count of 30 from row 90 of a 100-row page takes 10 rows, leaving 20. The walk
      // resumes at row 0 of the next page, or stops if down cannot get there.
      std::uint64_t take = std::min<std::uint64_t>(limit_count, rows - y);
      limit_count -= take;
      PageChunk chunk{node, y, static_cast<std::uint16_t>(y + take)};
      if (limit_count > 0) {
        auto moved = current->down(take);
        if (moved.ok()) {
          current = moved.pin;
        } else {
          current.reset();
        }
      } else {
        current.reset();
      }
      return chunk;
    }
    current = firstRowOf(node->next);
    return PageChunk{node, y, rows};
  }
  if (limit_kind == LimitKind::pin && node == limit_pin.node) {
    current.reset();
    if (y >= limit_pin.y) return PageChunk{node, limit_pin.y, static_cast<std::uint16_t>(y + 1)};
    return std::nullopt;
  }
  if (limit_kind == LimitKind::count) {
    // Upward, a chunk ends at row y inclusive. Example: y = 5 with a count of 10 takes rows [0,
    // 6), leaving 4 rows for the last row of the previous page.
    std::uint64_t take = std::min<std::uint64_t>(limit_count, std::uint64_t{y} + 1);
    limit_count -= take;
    PageChunk chunk{node, static_cast<std::uint16_t>(y + 1 - take), static_cast<std::uint16_t>(y + 1)};
    if (limit_count > 0 && node->prev != nullptr) {
      PageNode* prev = node->prev;
      current = Pin{prev, static_cast<std::uint16_t>(prev->page.size.rows - 1),
                    std::min<std::uint16_t>(current->x, static_cast<std::uint16_t>(prev->page.size.cols - 1)),
                    false};
    } else {
      current.reset();
    }
    return chunk;
  }
  current = lastRowOf(node->prev);
  return PageChunk{node, 0, static_cast<std::uint16_t>(y + 1)};
}

// ---------------------------------------------------------------------------
// Invariants

bool PageList::verify(std::string* problem, const PageNode* extra_node, ExtraRefs extra) const {
  auto broken = [problem](const std::string& why) {
    if (problem != nullptr) *problem = why;
    return false;
  };
  std::uint64_t counted_rows = 0;
  std::uint64_t counted_bytes = 0;
  std::size_t index = 0;
  const PageNode* prev = nullptr;
  for (const PageNode* node = first; node != nullptr; node = node->next, ++index) {
    if (node->prev != prev) return broken("page " + std::to_string(index) + " has a wrong prev link");
    if (node->page.size.cols != cols) {
      return broken("page " + std::to_string(index) + " has " + std::to_string(node->page.size.cols) +
                    " columns, list has " + std::to_string(cols));
    }
    if (node->page.size.rows == 0) return broken("page " + std::to_string(index) + " has no rows");
    std::string why;
    // Extra references count only for the one page named by extra_node. The uncleared page is
    // verified with the last argument set to false.
    ExtraRefs page_extra = node == extra_node ? extra : ExtraRefs{};
    if (!node->page.verify(&why, page_extra, node != uncleared)) return broken("page " + std::to_string(index) + ": " + why);
    counted_rows += node->page.size.rows;
    counted_bytes += countedBytes(*node);
    prev = node;
  }
  if (prev != last) return broken("last does not name the last page");
  if (spare != nullptr) counted_bytes += countedBytes(*spare);
  if (counted_rows != total_rows) {
    return broken("total rows " + std::to_string(total_rows) + ", pages hold " + std::to_string(counted_rows));
  }
  if (total_rows < rows) return broken("fewer rows than the active area");
  if (counted_bytes != page_bytes_in_use) {
    return broken("page bytes in use " + std::to_string(page_bytes_in_use) + ", pages take " +
                  std::to_string(counted_bytes));
  }
  if (viewport_pin == nullptr || !isTracked(viewport_pin)) return broken("viewport pin not tracked");
  if (viewport_pin->garbage) return broken("viewport pin is garbage");
  std::size_t indexed = 0;
  for (std::size_t i = 0; i < tracked_index.capacity; ++i) indexed += tracked_index.entries[i].pin != nullptr;
  if (indexed != tracked_len) return broken("the tracked-pin index holds " + std::to_string(indexed) + " pins");
  for (std::size_t i = 0; i < tracked_len; ++i) {
    const Pin* p = tracked[i];
    const TrackedPinIndex::Entry* entry = tracked_index.find(p);
    if (entry == nullptr || entry->at != i) return broken("tracked pin " + std::to_string(i) + " is indexed wrongly");
    bool found = false;
    for (const PageNode* node = first; node != nullptr; node = node->next) {
      if (node == p->node) {
        found = true;
        break;
      }
    }
    if (!found) return broken("tracked pin " + std::to_string(i) + " names a node outside the list");
    if (p->y >= p->node->page.size.rows) {
      return broken("tracked pin " + std::to_string(i) + " on row " + std::to_string(p->y) + " of a page with " +
                    std::to_string(p->node->page.size.rows) + " rows");
    }
    if (p->x >= p->node->page.size.cols) {
      return broken("tracked pin " + std::to_string(i) + " on column " + std::to_string(p->x));
    }
  }
  return true;
}

}  // namespace vostra
