// A page: one block of memory holding a rectangle of rows and cells with
// the stores the cells refer to (styles, grapheme code points, hyperlinks
// and their strings). Inside a page everything is a 32-bit offset from the
// start of the page memory, so a page can be zeroed, reused or copied as a
// block.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/base/error.h"
#include "core/page/bitmap_allocator.h"
#include "core/page/hyperlink.h"
#include "core/page/page_map.h"
#include "core/page/ref_counted_set.h"
#include "core/page/style.h"

namespace vostra {

// Size of the platform memory page; every page size is a multiple of it.
inline constexpr std::uint64_t kPageMemoryUnit = 16384;
// The block size of every standard page.
inline constexpr std::uint64_t kStandardPageBytes = 409600;
// A cluster keeps at most this many extra code points.
inline constexpr std::uint32_t kMaxGraphemeExtra = 64;
// The kitty unicode placeholder code point.
inline constexpr std::uint32_t kKittyPlaceholder = 0x10EEEE;

enum class RowSemanticPrompt : std::uint8_t { none = 0, prompt = 1, prompt_continuation = 2 };

// One packed 64-bit row record.
struct Row {
  std::uint64_t cells : 32 = 0;  // offset of the row's first cell
  std::uint64_t wrap : 1 = 0;
  std::uint64_t wrap_continuation : 1 = 0;
  std::uint64_t grapheme : 1 = 0;   // some cell may be codepoint_grapheme
  std::uint64_t styled : 1 = 0;     // some cell may have a non-zero style id
  std::uint64_t hyperlink : 1 = 0;  // some cell may have the hyperlink bit
  RowSemanticPrompt semantic_prompt : 2 = RowSemanticPrompt::none;
  std::uint64_t kitty_virtual_placeholder : 1 = 0;
  std::uint64_t reserved : 24 = 0;

  bool managedMemory() const { return grapheme || styled || hyperlink; }
  // Every flag back to zero; the row keeps its cells.
  void clearFlags() {
    Row cleared;
    cleared.cells = cells;
    *this = cleared;
  }
  static Row fromRaw(std::uint64_t raw) { return std::bit_cast<Row>(raw); }
  std::uint64_t raw() const { return std::bit_cast<std::uint64_t>(*this); }
};
static_assert(sizeof(Row) == 8);

enum class ContentTag : std::uint8_t { codepoint = 0, codepoint_grapheme = 1, bg_color_palette = 2, bg_color_rgb = 3 };
enum class Wide : std::uint8_t { narrow = 0, wide = 1, spacer_tail = 2, spacer_head = 3 };
enum class SemanticContent : std::uint8_t { output = 0, input = 1, prompt = 2 };

// One packed 64-bit cell record. The all-zero word is the empty cell.
struct Cell {
  ContentTag content_tag : 2 = ContentTag::codepoint;
  std::uint64_t content : 24 = 0;  // code point, palette index or r,g,b by tag
  std::uint64_t style_id : 16 = 0;
  Wide wide : 2 = Wide::narrow;
  std::uint64_t protected_ : 1 = 0;
  std::uint64_t hyperlink : 1 = 0;
  SemanticContent semantic_content : 2 = SemanticContent::output;
  std::uint64_t reserved : 16 = 0;

  static Cell empty() { return Cell{}; }
  static Cell init(std::uint32_t codepoint) {
    Cell c = empty();
    c.content = codepoint & 0x1FFFFF;
    return c;
  }
  static Cell bgPalette(std::uint8_t index) {
    Cell c = empty();
    c.content_tag = ContentTag::bg_color_palette;
    c.content = index;
    return c;
  }
  static Cell bgRgb(RGB rgb) {
    Cell c = empty();
    c.content_tag = ContentTag::bg_color_rgb;
    c.content = rgb.packed();
    return c;
  }
  static Cell fromRaw(std::uint64_t raw) { return std::bit_cast<Cell>(raw); }
  std::uint64_t raw() const { return std::bit_cast<std::uint64_t>(*this); }

  std::uint32_t codepoint() const { return static_cast<std::uint32_t>(content & 0x1FFFFF); }
  void setCodepoint(std::uint32_t cp) { content = cp & 0x1FFFFF; }
  std::uint8_t colorPalette() const { return static_cast<std::uint8_t>(content); }
  RGB colorRgb() const { return RGB::fromPacked(static_cast<std::uint32_t>(content)); }

  bool hasText() const {
    return (content_tag == ContentTag::codepoint || content_tag == ContentTag::codepoint_grapheme) && codepoint() != 0;
  }
  bool hasGrapheme() const { return content_tag == ContentTag::codepoint_grapheme; }
  bool isSpacer() const { return wide == Wide::spacer_tail || wide == Wide::spacer_head; }
  bool isKittyPlaceholder() const {
    return (content_tag == ContentTag::codepoint || content_tag == ContentTag::codepoint_grapheme) &&
           codepoint() == kKittyPlaceholder;
  }
  bool isZero() const { return raw() == 0; }
};
static_assert(sizeof(Cell) == 8);

// A cell or row record as its 64-bit word, for loops over many of them that
// the compiler turns into vector loads and stores (the bit-field records
// keep it from doing so).
using CellWord = std::uint64_t __attribute__((may_alias));
inline CellWord* cellWords(Cell* cells) { return reinterpret_cast<CellWord*>(cells); }
inline const CellWord* cellWords(const Cell* cells) { return reinterpret_cast<const CellWord*>(cells); }

// The blank cell an erase writes: background only when the style in force
// has a background colour.
Cell blankCellFor(const StyleColor& bg_color);

struct Capacity {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::uint16_t styles = 0;
  std::uint16_t hyperlink_bytes = 0;
  std::uint32_t grapheme_bytes = 0;
  std::uint32_t string_bytes = 0;

  // cols 215, rows 215, styles 128, hyperlink_bytes 192, grapheme_bytes
  // 8192, string_bytes 2048: exactly 409,600 bytes laid out.
  static constexpr Capacity standard() { return Capacity{215, 215, 128, 192, 8192, 2048}; }

  // The capacity for another column count in the same bytes; OutOfMemory
  // when not even one row of that width fits. No column count: unchanged.
  Result<Capacity> adjust(std::optional<std::uint16_t> new_cols) const;
  // adjust(new_cols), or this capacity with `new_cols` columns and
  // `fallback_rows` rows when not even one row of that width fits.
  Capacity adjustOr(std::uint16_t new_cols, std::uint16_t fallback_rows) const;
  // The standard capacity laid out for `cols` columns (215 rows when not
  // one row of that width fits).
  static Capacity standardFor(std::uint16_t cols) { return standard().adjustOr(cols, standard().rows); }

  // What rows [first, end) of `page` need.
  static Capacity forRows(const Page& page, std::size_t first, std::size_t end);

  bool operator==(const Capacity&) const = default;
};

// Where each part of a page lies in its memory, from Page::layout.
struct PageLayout {
  std::uint64_t total_size = 0;
  std::uint32_t rows_start = 0;
  std::uint64_t rows_size = 0;
  std::uint32_t cells_start = 0;
  std::uint64_t cells_size = 0;
  std::uint32_t styles_start = 0;
  std::uint64_t styles_size = 0;
  std::uint32_t grapheme_alloc_start = 0;
  std::uint64_t grapheme_alloc_size = 0;
  std::uint32_t grapheme_map_start = 0;
  std::uint64_t grapheme_map_size = 0;
  std::uint32_t string_alloc_start = 0;
  std::uint64_t string_alloc_size = 0;
  std::uint32_t hyperlink_set_start = 0;
  std::uint64_t hyperlink_set_size = 0;
  std::uint32_t hyperlink_map_start = 0;
  std::uint64_t hyperlink_map_size = 0;
  // Unrounded end of the last store.
  std::uint64_t end = 0;

  std::uint64_t storesSize() const { return end - (cells_start + cells_size); }
};

struct StyleSetTraits {
  using Value = Style;
  static std::uint64_t hash(const Style& v, const std::uint8_t*) { return v.hash(); }
  static bool eql(const Style& v, const std::uint8_t*, const Style& item, const std::uint8_t*) { return v.eql(item); }
  static void deinit(Page*, const Style&) {}
};

struct HyperlinkSetTraits {
  using Value = PageHyperlink;
  static std::uint64_t hash(const PageHyperlink& v, const std::uint8_t* value_base) { return v.hash(value_base); }
  static bool eql(const PageHyperlink& v, const std::uint8_t* value_base, const PageHyperlink& item,
                  const std::uint8_t* base) {
    return v.eql(value_base, item, base);
  }
  // Gives the strings of a dropped item back to the set's page.
  static void deinit(Page* owner, const PageHyperlink& v);
};

using StyleSet = RefCountedSet<StyleSetTraits>;
using HyperlinkSet = RefCountedSet<HyperlinkSetTraits>;

// Extra references held outside the cells (the cursor's style and
// hyperlink), so that verify() can account for them.
struct ExtraRefs {
  StyleId style_id = 0;
  HyperlinkId hyperlink_id = 0;
};

struct Page {
  std::uint8_t* memory = nullptr;
  std::uint64_t memory_len = 0;  // the laid-out total
  StringAlloc string_alloc;
  GraphemeAlloc grapheme_alloc;
  StyleSet styles;
  HyperlinkSet hyperlink_set;
  std::uint32_t rows = 0;  // offset of the Row array (always 0)
  std::uint32_t cells = 0;
  GraphemeMap grapheme_map;
  HyperlinkMap hyperlink_map;
  Capacity capacity;
  struct Size {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
  } size;

  static PageLayout layout(const Capacity& cap);
  // Lays a page out over `memory`, whose first layout(cap).total_size bytes
  // are zero. Size is set to the full capacity.
  static Page init(void* memory, const Capacity& cap);

  // Addressing.
  Row* getRow(std::size_t y) const { return reinterpret_cast<Row*>(memory + rows) + y; }
  Cell* getCells(const Row* row) const { return reinterpret_cast<Cell*>(memory + row->cells); }
  Cell* getCell(std::size_t x, std::size_t y) const { return getCells(getRow(y)) + x; }
  std::uint32_t offsetOf(const void* p) const {
    return static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(p) - memory);
  }
  template <class T>
  T* at(std::uint32_t offset) const {
    return reinterpret_cast<T*>(memory + offset);
  }
  // Row index of a Row pointer of this page.
  std::size_t rowIndex(const Row* row) const { return static_cast<std::size_t>(row - getRow(0)); }
  // Rotate the Row words of rows [first, end) by one; cells never move.
  // Down: the last row comes to `first`. Up: row `first` goes to the end.
  void rotateRowsDown(std::size_t first, std::size_t end) {
    if (end - first < 2) return;
    Row* words = getRow(0);
    std::rotate(words + first, words + end - 1, words + end);
  }
  void rotateRowsUp(std::size_t first, std::size_t end) {
    if (end - first < 2) return;
    Row* words = getRow(0);
    std::rotate(words + first, words + first + 1, words + end);
  }

  // Styles.
  const Style& getStyle(StyleId id) const { return styles.get(memory, id); }

  // Graphemes: the extra code points of a cell (empty when it has none).
  std::span<const std::uint32_t> lookupGrapheme(const Cell* cell) const;
  // Appends a code point to the cell's cluster (the 65th extra code point
  // is dropped without error). OutOfMemory with nothing changed when the
  // grapheme stores are full.
  Status appendGrapheme(Row* row, Cell* cell, std::uint32_t codepoint);
  // Releases the cell's extra code points; the row flag is left alone.
  void clearGrapheme(Cell* cell);

  // Hyperlinks: the id of the cell's entry, when it has one.
  std::optional<HyperlinkId> lookupHyperlink(const Cell* cell) const;
  // Releases the cell's hyperlink; the row flag is left alone.
  void clearHyperlink(Cell* cell);
  // Points the cell at `id`, which must be a living id of this page's set;
  // the cell takes one new reference on it (an earlier entry's reference is
  // released). HyperlinkMapOutOfMemory when the map refuses a new entry.
  Status setHyperlink(Row* row, Cell* cell, HyperlinkId id);
  // Copies a hyperlink's strings into this page's StringAlloc and adds it
  // to the set, one reference for the caller. Errors: StringAllocOutOfMemory,
  // HyperlinkSetOutOfMemory, HyperlinkSetNeedsRehash.
  Result<HyperlinkId> insertHyperlink(const Hyperlink& link);
  const PageHyperlink& getHyperlink(HyperlinkId id) const { return hyperlink_set.get(memory, id); }
  // Page-local strings.
  std::optional<PageSlice> allocString(std::string_view bytes);
  void freeString(PageSlice slice);
  std::string_view stringAt(PageSlice slice) const {
    return {reinterpret_cast<const char*>(memory + slice.offset), slice.len};
  }

  // Cell operations that keep the stores consistent with the cells.
  // Blanks cells [x, x + n) of `row` with `blank` (see blankCellFor).
  void clearCells(Row* row, std::size_t x, std::size_t n, Cell blank = Cell::empty());
  // Moves n cells between two rows of this page (runs must not overlap).
  void moveCells(Row* src_row, std::size_t src_x, Row* dst_row, std::size_t dst_x, std::size_t n);
  // Copies columns [x0, min(x1, both widths)) of `src_row` of `src` into the
  // same columns of `dst_row`, re-creating styles, graphemes and hyperlinks
  // here. Errors name the full store: StyleSetOutOfMemory,
  // StyleSetNeedsRehash, StringAllocOutOfMemory, HyperlinkSetOutOfMemory,
  // HyperlinkSetNeedsRehash, HyperlinkMapOutOfMemory, GraphemeMapOutOfMemory,
  // GraphemeAllocOutOfMemory.
  Status cloneRowFrom(const Page& src, Row* dst_row, const Row* src_row, std::size_t x0, std::size_t x1);
  // The same columns with their text only: no style, hyperlink or extra
  // code points, so it cannot fail. The last resort of a copy whose
  // destination can grow no further.
  void cloneRowTextFrom(const Page& src, Row* dst_row, const Row* src_row, std::size_t x0, std::size_t x1);

  // Releases and zeroes a whole row, clearing its flags (keeps `cells`).
  void resetRow(Row* row);

  // Checks the invariants between cells, rows and stores, and that wide
  // characters are whole; on the first broken one returns false and
  // describes it in `problem`.
  // A recycled page clears its unused rows as they come into use: their
  // cells are checked only when `unused_rows_cleared`.
  bool verify(std::string* problem = nullptr, ExtraRefs extra = {}, bool unused_rows_cleared = true) const;
};

// What a cloneRowFrom error asks of the page's capacity.
struct CapacityAdjustment {
  enum class Dimension : std::uint8_t { styles = 0, grapheme_bytes = 1, hyperlink_bytes = 2, string_bytes = 3 };
  Dimension dimension = Dimension::styles;
  bool present = false;  // false: rebuild at the same capacity

  static CapacityAdjustment grow(Dimension d) { return CapacityAdjustment{d, true}; }
  static CapacityAdjustment rehash() { return CapacityAdjustment{}; }
  // The request for a cloneRowFrom error.
  static CapacityAdjustment forCloneError(Error e);
};

}  // namespace vostra
