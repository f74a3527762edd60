/*
 * Lays a page out inside one memory block and keeps cells consistent with the stores they refer
 * to. layout places the regions in a fixed order (row words, cells, style set, grapheme chunks,
 * grapheme map, string chunks, hyperlink set, hyperlink map), and init turns those offsets into
 * handles over zeroed memory. Capacity helpers refit the same bytes to another width or measure
 * what a row range uses. The grapheme and hyperlink maps are keyed by a cell's byte offset in the
 * page, so an entry belongs to a cell position.
 */
#include "core/page/page.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <memory>

namespace vostra {

namespace {

// alignUp(1720, 128) gives 1792; pow2AtLeast(20) gives 32, and pow2AtLeast(0) gives 1.
constexpr std::uint64_t alignUp(std::uint64_t x, std::uint64_t n) { return (x + n - 1) / n * n; }
constexpr std::uint64_t pow2AtLeast(std::uint64_t x) {
  std::uint64_t p = 1;
  while (p < x) p <<= 1;
  return p;
}

// Fixed per-item byte budgets, bounded by the asserts below, so a page's layout depends only on
// its Capacity.
constexpr std::uint64_t kStyleItemBytes = 36;
constexpr std::uint64_t kHyperlinkItemBytes = 48;
static_assert(sizeof(StyleSet::Item) <= kStyleItemBytes);
static_assert(sizeof(HyperlinkSet::Item) <= kHyperlinkItemBytes);
static_assert(alignof(HyperlinkSet::Item) <= 8 && alignof(StyleSet::Item) <= 4);

StyleSet::Layout styleSetLayout(std::uint16_t styles) {
  return StyleSet::Layout::forCapacity(styles, kStyleItemBytes, 4);
}

HyperlinkSet::Layout hyperlinkSetLayout(std::uint16_t hyperlink_bytes) {
  if (hyperlink_bytes < 48) return {};
  return HyperlinkSet::Layout::forCapacity(hyperlink_bytes / 48, kHyperlinkItemBytes, 8);
}

// One map slot per 16-byte chunk, rounded up to a power of two: 8192 bytes give 512 chunks and 512
// slots.
std::uint32_t graphemeMapCapacity(std::uint32_t grapheme_bytes) {
  if (grapheme_bytes == 0) return 0;
  return static_cast<std::uint32_t>(pow2AtLeast((std::uint64_t{grapheme_bytes} + 15) / 16));
}

// Twenty map slots per 48-byte item: 192 bytes give 4 items, 80 slots, rounded up to 128.
std::uint32_t hyperlinkMapCapacity(std::uint16_t hyperlink_bytes) {
  if (hyperlink_bytes < 48) return 0;
  return static_cast<std::uint32_t>(pow2AtLeast(20ull * (hyperlink_bytes / 48)));
}

}  // namespace

Cell blankCellFor(const StyleColor& bg_color) {
  switch (bg_color.tag) {
    case StyleColor::Tag::palette: return Cell::bgPalette(bg_color.palette);
    case StyleColor::Tag::rgb: return Cell::bgRgb(bg_color.rgb);
    case StyleColor::Tag::none: break;
  }
  return Cell::empty();
}

// With 215 rows of 215 columns, the Row words take 1720 bytes, the cells start at 1792 (a 128-byte
// boundary) and take 369,800 bytes.
PageLayout Page::layout(const Capacity& cap) {
  PageLayout l;
  const std::uint64_t B = cap.cols;
  const std::uint64_t R = cap.rows;
  l.rows_start = 0;
  l.rows_size = 8 * R;
  l.cells_start = static_cast<std::uint32_t>(alignUp(8 * R, 128));
  l.cells_size = 8 * R * B;
  std::uint64_t end = l.cells_start + l.cells_size;

  l.styles_start = static_cast<std::uint32_t>(end);
  l.styles_size = cap.styles == 0 ? 0 : styleSetLayout(cap.styles).total_size;
  end = l.styles_start + l.styles_size;

  l.grapheme_alloc_start = static_cast<std::uint32_t>(alignUp(end, 8));
  l.grapheme_alloc_size = GraphemeAlloc::regionSize(cap.grapheme_bytes);
  end = l.grapheme_alloc_start + l.grapheme_alloc_size;

  l.grapheme_map_start = static_cast<std::uint32_t>(alignUp(end, 8));
  // A zero-capacity map still gets 8 bytes, so the metadata offset init sets at start + 4 lies
  // inside the region.
  if (cap.grapheme_bytes == 0) {
    l.grapheme_map_size = 8;
  } else {
    // Grapheme map region: a 4-byte header, C metadata bytes, 4-byte keys and 16 bytes per value,
    // 8-aligned. For C = 512: keys at 516, values at 2568, 10,760 bytes in all.
    std::uint64_t C = graphemeMapCapacity(cap.grapheme_bytes);
    std::uint64_t keys = alignUp(4 + C, 4);
    std::uint64_t values = alignUp(keys + 4 * C, 8);
    l.grapheme_map_size = values + 16 * C;
  }
  end = l.grapheme_map_start + l.grapheme_map_size;

  l.string_alloc_start = static_cast<std::uint32_t>(alignUp(end, 8));
  l.string_alloc_size = StringAlloc::regionSize(cap.string_bytes);
  end = l.string_alloc_start + l.string_alloc_size;

  l.hyperlink_set_start = static_cast<std::uint32_t>(alignUp(end, 8));
  l.hyperlink_set_size = hyperlinkSetLayout(cap.hyperlink_bytes).total_size;
  end = l.hyperlink_set_start + l.hyperlink_set_size;

  l.hyperlink_map_start = static_cast<std::uint32_t>(alignUp(end, 4));
  if (cap.hyperlink_bytes < 48) {
    l.hyperlink_map_size = 4;
  } else {
    // Hyperlink map region: 4-byte keys and 2-byte values. For C = 128: keys at 132, values at
    // 644, size alignUp(900, 4) = 900.
    std::uint64_t C = hyperlinkMapCapacity(cap.hyperlink_bytes);
    std::uint64_t keys = alignUp(4 + C, 4);
    std::uint64_t values = keys + 4 * C;
    l.hyperlink_map_size = alignUp(values + 2 * C, 4);
  }
  end = l.hyperlink_map_start + l.hyperlink_map_size;
  l.end = end;
  // Rounded up to whole 16,384-byte units; the standard capacity comes to 409,600, exactly 25
  // units.
  l.total_size = alignUp(end, kPageMemoryUnit);
  return l;
}

Page Page::init(void* memory, const Capacity& cap) {
  PageLayout l = layout(cap);
  Page p;
  p.memory = static_cast<std::uint8_t*>(memory);
  p.memory_len = l.total_size;
  p.rows = l.rows_start;
  p.cells = l.cells_start;
  p.capacity = cap;
  p.size = {cap.cols, cap.rows};
  // Each row gets its fixed slot of cells; later row rotations move only the Row words.
  Row* rows = p.getRow(0);
  for (std::uint64_t y = 0; y < cap.rows; ++y) {
    Row r;
    r.cells = static_cast<std::uint32_t>(l.cells_start + 8 * y * cap.cols);
    rows[y] = r;
  }
  p.styles = StyleSet::init(l.styles_start, cap.styles == 0 ? StyleSet::Layout{} : styleSetLayout(cap.styles));
  p.grapheme_alloc = GraphemeAlloc::init(l.grapheme_alloc_start, cap.grapheme_bytes);
  {
    GraphemeMap m;
    m.capacity = graphemeMapCapacity(cap.grapheme_bytes);
    m.metadata = l.grapheme_map_start + 4;
    // These offsets must match the map formulas in layout, or the handles would point outside the
    // regions sized there.
    std::uint64_t keys = alignUp(4 + std::uint64_t{m.capacity}, 4);
    m.keys = static_cast<std::uint32_t>(l.grapheme_map_start + keys);
    m.values = static_cast<std::uint32_t>(l.grapheme_map_start + alignUp(keys + 4ull * m.capacity, 8));
    p.grapheme_map = m;
  }
  p.string_alloc = StringAlloc::init(l.string_alloc_start, cap.string_bytes);
  p.hyperlink_set = HyperlinkSet::init(l.hyperlink_set_start, hyperlinkSetLayout(cap.hyperlink_bytes));
  {
    HyperlinkMap m;
    m.capacity = hyperlinkMapCapacity(cap.hyperlink_bytes);
    m.metadata = l.hyperlink_map_start + 4;
    std::uint64_t keys = alignUp(4 + std::uint64_t{m.capacity}, 4);
    m.keys = static_cast<std::uint32_t>(l.hyperlink_map_start + keys);
    m.values = static_cast<std::uint32_t>(l.hyperlink_map_start + keys + 4ull * m.capacity);
    p.hyperlink_map = m;
  }
  return p;
}

Result<Capacity> Capacity::adjust(std::optional<std::uint16_t> new_cols) const {
  if (!new_cols) return *this;
  PageLayout l = Page::layout(*this);
  std::uint64_t total = l.total_size;
  // The stores keep their bytes at the new width; only the rows and cells share what is left.
  std::uint64_t available = total - l.storesSize();
  // Each row costs 8 bytes per cell plus its 8-byte Row word: 100 columns need 808 bytes per row.
  std::uint64_t per_row = 8ull * *new_cols + 8;
  if (available < per_row) return fail(Error::OutOfMemory);
  // Row counts are 16-bit: a narrow page of a large capacity stops there.
  std::uint64_t r = std::min<std::uint64_t>(available / per_row, 65535);
  Capacity c = *this;
  c.cols = *new_cols;
  // The estimate ignores the 128-byte alignment of the cells and any padding, so rows are dropped
  // one at a time until the full layout fits the old total.
  for (;;) {
    c.rows = static_cast<std::uint16_t>(r);
    if (Page::layout(c).total_size <= total) break;
    if (--r == 0) return fail(Error::OutOfMemory);
  }
  return c;
}

Capacity Capacity::adjustOr(std::uint16_t new_cols, std::uint16_t fallback_rows) const {
  // adjust can fail only when not even one row of the new width fits, which is when the fallback
  // row count is used.
  if (auto adjusted = adjust(new_cols)) return *adjusted;
  Capacity c = *this;
  c.cols = new_cols;
  c.rows = fallback_rows;
  return c;
}

Capacity Capacity::forRows(const Page& page, std::size_t first, std::size_t end) {
  // The bitsets cover every 16-bit id; they are heap-allocated because each is 8 KiB.
  auto style_seen = std::make_unique<std::bitset<65536>>();
  auto link_seen = std::make_unique<std::bitset<65536>>();
  std::uint64_t distinct_styles = 0;
  std::uint64_t grapheme_bytes = 0;
  std::uint64_t hyperlink_cells = 0;
  std::uint64_t distinct_links = 0;
  std::uint64_t string_bytes = 0;
  for (std::size_t y = first; y < end; ++y) {
    const Row* row = page.getRow(y);
    const Cell* cells = page.getCells(row);
    for (std::size_t x = 0; x < page.size.cols; ++x) {
      const Cell& c = cells[x];
      if (c.style_id != 0 && !style_seen->test(c.style_id)) {
        style_seen->set(c.style_id);
        ++distinct_styles;
      }
      if (c.hasGrapheme()) {
        if (auto v = page.grapheme_map.get(page.memory, page.offsetOf(&c))) {
          // Extra code points are counted in whole 16-byte chunks: 5 code points take 20 bytes,
          // charged as 32.
          grapheme_bytes += alignUp(4ull * v->len, 16);
        }
      }
      if (c.hyperlink) {
        ++hyperlink_cells;
        if (auto id = page.hyperlink_map.get(page.memory, page.offsetOf(&c)); id && !link_seen->test(*id)) {
          link_seen->set(*id);
          ++distinct_links;
          const PageHyperlink& link = page.getHyperlink(*id);
          // Each distinct link is charged its strings in whole 32-byte chunks, as allocString
          // would allocate them.
          string_bytes += alignUp(link.uri.len, 32);
          if (link.kind == HyperlinkKind::explicit_id) string_bytes += alignUp(link.explicit_id.len, 32);
        }
      }
    }
  }
  auto setSize = [](std::uint64_t distinct) -> std::uint64_t {
    if (distinct == 0) return 0;
    // Three distinct values give (4 * 16 + 12) / 13 = 5 items.
    return ((distinct + 1) * 16 + 12) / 13;  // ceil((distinct + 1) / 0.8125)
  };
  std::uint64_t styles = setSize(distinct_styles);
  std::uint64_t h = setSize(distinct_links);
  // At least one item per 16 hyperlinked cells, so the map's 20 slots per item stay at most 80%
  // full of cell keys. 40 cells of one link: max(3, 3) items, 144 bytes, a 64-slot map.
  std::uint64_t hyperlink_bytes = hyperlink_cells > 0 ? 48 * std::max(h, (hyperlink_cells + 15) / 16) : 48 * h;
  Capacity c;
  c.cols = page.size.cols;
  c.rows = static_cast<std::uint16_t>(end - first);
  c.styles = static_cast<std::uint16_t>(std::min<std::uint64_t>(styles, 65535));
  // 65520 is the largest whole number of 48-byte items that fits in 16 bits.
  c.hyperlink_bytes = static_cast<std::uint16_t>(std::min<std::uint64_t>(hyperlink_bytes, 65535 / 48 * 48));
  c.grapheme_bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(grapheme_bytes, 0xffffffffu));
  c.string_bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(string_bytes, 0xffffffffu));
  return c;
}

std::span<const std::uint32_t> Page::lookupGrapheme(const Cell* cell) const {
  if (!cell->hasGrapheme()) return {};
  auto v = grapheme_map.get(memory, offsetOf(cell));
  if (!v) return {};
  return {at<const std::uint32_t>(v->offset), v->len};
}

Status Page::appendGrapheme(Row* row, Cell* cell, std::uint32_t codepoint) {
  std::uint32_t key = offsetOf(cell);
  // A tagged cell whose map entry is missing falls through and starts a new cluster.
  if (cell->hasGrapheme()) {
    if (auto slot = grapheme_map.getEntry(memory, key)) {
      PageSlice& v = grapheme_map.valuesAt(memory)[*slot];
      // At 64 extra code points the new one is dropped and success is returned.
      if (v.len >= kMaxGraphemeExtra) return {};
      // Four code points fill a 16-byte chunk, so a length that isn't a multiple of 4 leaves room
      // in the last chunk.
      if (v.len % 4 != 0) {
        at<std::uint32_t>(v.offset)[v.len] = codepoint;
        ++v.len;
        return {};
      }
      // The larger run is allocated before the old one is freed, so the copy reads intact data and
      // a failed alloc changes nothing. With len 4, two chunks are taken, 16 bytes copied, one
      // chunk freed.
      auto run = grapheme_alloc.alloc(memory, v.len / 4 + 1);
      if (!run) return fail(Error::OutOfMemory);
      std::memcpy(memory + *run, memory + v.offset, 4ull * v.len);
      at<std::uint32_t>(*run)[v.len] = codepoint;
      grapheme_alloc.free(memory, v.offset, v.len / 4);
      v.offset = *run;
      ++v.len;
      return {};
    }
    // A grapheme cell without an entry: start its cluster afresh.
  }
  // The map is checked before a chunk is taken, so a full map leaves nothing allocated; capacity
  // zero is refused before full() is asked.
  if (grapheme_map.capacity == 0 || grapheme_map.full(memory)) return fail(Error::OutOfMemory);
  auto run = grapheme_alloc.alloc(memory, 1);
  if (!run) return fail(Error::OutOfMemory);
  at<std::uint32_t>(*run)[0] = codepoint;
  grapheme_map.put(memory, key, PageSlice{*run, 1});
  cell->content_tag = ContentTag::codepoint_grapheme;
  row->grapheme = 1;
  return {};
}

void Page::clearGrapheme(Cell* cell) {
  if (auto slot = grapheme_map.getEntry(memory, offsetOf(cell))) {
    PageSlice v = grapheme_map.valuesAt(memory)[*slot];
    // The chunk count matches what the appends allocated: 5 code points take 20 bytes, so 2
    // chunks.
    grapheme_alloc.free(memory, v.offset, (4ull * v.len + 15) / 16);
    grapheme_map.remove(memory, *slot);
  }
  // The tag is reset even when the cell had no map entry.
  cell->content_tag = ContentTag::codepoint;
}

std::optional<HyperlinkId> Page::lookupHyperlink(const Cell* cell) const {
  if (!cell->hyperlink) return std::nullopt;
  return hyperlink_map.get(memory, offsetOf(cell));
}

void Page::clearHyperlink(Cell* cell) {
  auto slot = hyperlink_map.getEntry(memory, offsetOf(cell));
  // Without a map entry the cell's hyperlink bit is left unchanged.
  if (!slot) return;
  HyperlinkId id = hyperlink_map.valuesAt(memory)[*slot];
  hyperlink_set.release(memory, id);
  hyperlink_map.remove(memory, *slot);
  cell->hyperlink = 0;
}

Status Page::setHyperlink(Row* row, Cell* cell, HyperlinkId id) {
  auto entry = hyperlink_map.getOrPut(memory, offsetOf(cell));
  if (!entry) return fail(Error::HyperlinkMapOutOfMemory);
  HyperlinkId& value = hyperlink_map.valuesAt(memory)[entry->slot];
  // The new id gains its reference before the old one is released, so replacing an id with itself
  // never lets its count reach zero, which could drop the item and free its strings.
  hyperlink_set.use(memory, id);
  if (entry->found_existing) hyperlink_set.release(memory, value);
  value = id;
  cell->hyperlink = 1;
  row->hyperlink = 1;
  return {};
}

std::optional<PageSlice> Page::allocString(std::string_view bytes) {
  if (bytes.empty()) return PageSlice{};
  // Bytes are stored in whole 32-byte chunks: 40 bytes take 2.
  auto run = string_alloc.alloc(memory, StringAlloc::chunksFor(bytes.size()));
  if (!run) return std::nullopt;
  std::memcpy(memory + *run, bytes.data(), bytes.size());
  return PageSlice{*run, static_cast<std::uint32_t>(bytes.size())};
}

void Page::freeString(PageSlice slice) {
  if (slice.len == 0) return;
  string_alloc.free(memory, slice.offset, StringAlloc::chunksFor(slice.len));
}

Result<HyperlinkId> Page::insertHyperlink(const Hyperlink& link) {
  PageHyperlink value;
  value.kind = link.kind;
  auto uri = allocString(link.uri);
  if (!uri) return fail(Error::StringAllocOutOfMemory);
  value.uri = *uri;
  if (link.kind == HyperlinkKind::explicit_id) {
    auto id = allocString(link.explicit_id);
    if (!id) {
      freeString(value.uri);
      return fail(Error::StringAllocOutOfMemory);
    }
    value.explicit_id = *id;
  } else {
    value.implicit_id = link.implicit_id;
  }
  // Passing this page as owner lets the set give the strings of a dropped item back here.
  auto added = hyperlink_set.add(memory, value, this);
  if (!added) {
    // A failed add leaves none of the copied strings allocated.
    value.free(*this);
    return fail(added.error() == Error::OutOfMemory ? Error::HyperlinkSetOutOfMemory : Error::HyperlinkSetNeedsRehash);
  }
  return *added;
}

// Both map errors grow the same dimension as their neighbouring store, since each map's capacity
// is derived from hyperlink_bytes or grapheme_bytes. Any other error, such as a set needing a
// rehash, asks for a rebuild at the same capacity.
CapacityAdjustment CapacityAdjustment::forCloneError(Error e) {
  using D = Dimension;
  switch (e) {
    case Error::StyleSetOutOfMemory: return grow(D::styles);
    case Error::StringAllocOutOfMemory: return grow(D::string_bytes);
    case Error::HyperlinkSetOutOfMemory:
    case Error::HyperlinkMapOutOfMemory: return grow(D::hyperlink_bytes);
    case Error::GraphemeMapOutOfMemory:
    case Error::GraphemeAllocOutOfMemory: return grow(D::grapheme_bytes);
    default: break;
  }
  return rehash();
}

}  // namespace vostra
