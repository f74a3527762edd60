// Cell operations that keep a page's stores consistent with its cells:
// whatever a cell holds (grapheme entry, hyperlink entry, style reference)
// is released when the cell is overwritten and re-created when it is copied.
#include <cstring>

#include "core/page/page.h"

namespace vostra {

namespace {

// Both modes release one style reference per cell. In runs mode, consecutive cells with the same
// id are released in one call with their count. In per_cell mode, each cell gets its own call with
// a count of 1.
enum class StyleRelease { runs, per_cell };

// Scans every column of the row, not just a sub-range, and stops at the first cell that matches.
// The release code uses it after clearing part of a row to decide whether the row flag can be
// dropped.
bool anyCell(const Cell* cells, std::size_t cols, bool (*pred)(const Cell&)) {
  for (std::size_t x = 0; x < cols; ++x) {
    if (pred(cells[x])) return true;
  }
  return false;
}

// Releases what cells [x, x + n) of a row hold and re-derives the row's
// flags; the cells keep their words (style ids included).
void releaseRun(Page& page, Row* row, std::size_t x, std::size_t n, StyleRelease mode) {
  Cell* cells = page.getCells(row);
  const std::size_t cols = page.size.cols;
  // A range that spans the whole width, or a row with no columns, skips the rescans below: all the
  // row's store flags can simply be cleared.
  const bool whole = n == cols || cols == 0;
  // The row flags let whole rows be skipped. A row whose grapheme, hyperlink or styled flag is
  // clear is not searched for that kind of entry.
  if (row->grapheme) {
    for (std::size_t i = x; i < x + n; ++i) {
      if (cells[i].hasGrapheme()) page.clearGrapheme(&cells[i]);
    }
    // In a partial release, cells outside the range may still hold graphemes, so the flag stays
    // set if any cell of the row still reports one.
    if (whole || !anyCell(cells, cols, [](const Cell& c) { return c.hasGrapheme(); })) row->grapheme = 0;
  }
  if (row->hyperlink) {
    for (std::size_t i = x; i < x + n; ++i) {
      if (cells[i].hyperlink) page.clearHyperlink(&cells[i]);
    }
    // Same rule as for graphemes: after a partial release the whole row is rescanned before the
    // hyperlink flag is dropped.
    if (whole || !anyCell(cells, cols, [](const Cell& c) { return c.hyperlink != 0; })) row->hyperlink = 0;
  }
  if (row->styled) {
    std::size_t i = x;
    // Example in runs mode with ids 3,3,3,0,5: one release of id 3 with count 3, then the run of
    // id 0 is skipped, then one release of id 5 with count 1. In per_cell mode, id 3 is released
    // three times with count 1.
    while (i < x + n) {
      StyleId id = static_cast<StyleId>(cells[i].style_id);
      std::size_t run = 1;
      // Runs of id 0 are also measured here, so a stretch of unstyled cells is skipped in a single
      // step.
      if (mode == StyleRelease::runs) {
        while (i + run < x + n && cells[i + run].style_id == id) ++run;
      }
      if (id != 0) page.styles.release(page.memory, id, static_cast<std::uint32_t>(run));
      i += run;
    }
    if (whole || !anyCell(cells, cols, [](const Cell& c) { return c.style_id != 0; })) row->styled = 0;
  }
  // Placeholder cells are not scanned, so this flag is only cleared when the whole row is
  // released.
  if (whole) row->kitty_virtual_placeholder = 0;
}

// The flags a copy leaves on the destination row: a whole-row copy takes
// all of the source's; a partial one keeps this row's wrap and store flags
// and takes the prompt and the placeholder.
Row copiedRowFlags(const Row& dst, const Row& src, bool whole) {
  // Starts from all of the source's flags, then puts back the ones the destination keeps.
  Row merged = src;
  if (!whole) {
    // Placeholders outside the copied columns still need the flag.
    merged.kitty_virtual_placeholder = merged.kitty_virtual_placeholder | dst.kitty_virtual_placeholder;
    merged.wrap = dst.wrap;
    merged.wrap_continuation = dst.wrap_continuation;
    merged.grapheme = dst.grapheme;
    merged.styled = dst.styled;
    merged.hyperlink = dst.hyperlink;
  }
  // The result keeps the destination's own cell storage reference: a row must never point at
  // another row's or another page's cells.
  merged.cells = dst.cells;
  return merged;
}

// A narrower source cannot have wrapped a wide character at the
// destination's edge: its spacer head becomes a plain blank.
void dropSpacerHeadAtSourceEdge(const Page& src, const Page& dst, Cell* cells, std::size_t x0, std::size_t end) {
  // A source that is as wide as or wider than the destination leaves its edge cell untouched.
  if (src.size.cols >= dst.size.cols) return;
  // This is the source's final column, placed in destination coordinates. Example: x0 = 0 and a
  // source of 80 columns give column 79.
  const std::size_t last = x0 + src.size.cols - 1;
  // Only applies when that column lies inside the copied range [x0, end). Example: x0 = 0, source
  // 80 and destination 100 give end 80, so column 79 is checked.
  if (last < end && cells[last].wide == Wide::spacer_head) cells[last].wide = Wide::narrow;
}

}  // namespace

// n of zero returns at once and releases nothing.
void Page::clearCells(Row* row, std::size_t x, std::size_t n, Cell blank) {
  if (n == 0) return;
  // The old holdings must be released while the cells still carry their ids; once the blank is
  // written they can no longer be found.
  releaseRun(*this, row, x, n, StyleRelease::runs);
  Cell* run = getCells(row) + x;
  for (std::size_t i = 0; i < n; ++i) run[i] = blank;
}

// Releases what the row's cells hold and then zeroes the row's whole cell storage, past the
// visible width up to the capacity. Eight bytes are counted per cell, the same size the moves in
// this file use.
void Page::resetRow(Row* row) {
  releaseRun(*this, row, 0, size.cols, StyleRelease::runs);
  std::memset(static_cast<void*>(getCells(row)), 0, 8ull * capacity.cols);
  row->clearFlags();
}

// Moves n cells between two rows of this page and leaves the source cells zeroed. Grapheme and
// hyperlink entries are keyed by cell offset, so they are re-keyed to the destination cells. Style
// references travel with the cells unchanged.
void Page::moveCells(Row* src_row, std::size_t src_x, Row* dst_row, std::size_t dst_x, std::size_t n) {
  if (n == 0) return;
  // The destination's previous holdings are released first, because the copy below overwrites
  // their ids.
  releaseRun(*this, dst_row, dst_x, n, StyleRelease::per_cell);
  Cell* src = getCells(src_row) + src_x;
  Cell* dst = getCells(dst_row) + dst_x;
  // Zeroes the destination range before the copy, so any cell not written below ends up empty.
  std::memset(static_cast<void*>(dst), 0, 8 * n);
  bool styled = false;
  if (src_row->managedMemory()) {
    for (std::size_t i = 0; i < n; ++i) {
      Cell c = src[i];
      dst[i] = c;
      if (c.hasGrapheme()) {
        // The entry is keyed by the source cell's offset. Its value is read, the old key removed,
        // and the same value stored under the destination cell's offset; no codepoints are copied.
        if (auto slot = grapheme_map.getEntry(memory, offsetOf(&src[i]))) {
          PageSlice v = grapheme_map.valuesAt(memory)[*slot];
          grapheme_map.remove(memory, *slot);
          grapheme_map.put(memory, offsetOf(&dst[i]), v);
          dst_row->grapheme = 1;
        } else {
          // With no entry to move, the destination cell is demoted to a plain codepoint so it does
          // not claim a grapheme it lacks.
          dst[i].content_tag = ContentTag::codepoint;
        }
        src[i].content_tag = ContentTag::codepoint;
      }
      if (c.hyperlink) {
        if (auto slot = hyperlink_map.getEntry(memory, offsetOf(&src[i]))) {
          HyperlinkId id = hyperlink_map.valuesAt(memory)[*slot];
          hyperlink_map.remove(memory, *slot);
          // The removal freed a slot, so the new key always finds one.
          auto entry = hyperlink_map.getOrPut(memory, offsetOf(&dst[i]));
          if (entry) {
            hyperlink_map.valuesAt(memory)[entry->slot] = id;
            dst_row->hyperlink = 1;
          } else {
            // If no map entry can be made, the reference the moved cell held is released and the
            // cell loses its link.
            hyperlink_set.release(memory, id);
            dst[i].hyperlink = 0;
          }
        } else {
          dst[i].hyperlink = 0;
        }
        src[i].hyperlink = 0;
      }
      if (c.isKittyPlaceholder()) dst_row->kitty_virtual_placeholder = 1;
      // The style id moves with the cell, and its reference count is left unchanged because the
      // reference moves too.
      if (c.style_id != 0) styled = true;
    }
  } else {
    // The cells are copied word for word; only the style and placeholder flags of the destination
    // row are derived.
    std::memcpy(static_cast<void*>(dst), src, 8 * n);
    for (std::size_t i = 0; i < n; ++i) {
      if (src[i].style_id != 0) styled = true;
      if (src[i].isKittyPlaceholder()) dst_row->kitty_virtual_placeholder = 1;
    }
  }
  // The destination flag is only ever set here, never cleared, since other cells of that row may
  // still be styled.
  if (styled) dst_row->styled = 1;
  // The source cells are zeroed because their references now belong to the destination.
  std::memset(static_cast<void*>(src), 0, 8 * n);
  // The source flags are cleared only after a whole-row move. A partial move leaves them set,
  // since other source cells may still need them.
  if (n == size.cols) {
    src_row->grapheme = 0;
    src_row->styled = 0;
    src_row->hyperlink = 0;
    src_row->kitty_virtual_placeholder = 0;
  }
}

// Copies columns [x0, x1) of a row of src into a row of this page. Graphemes, hyperlinks and
// styles are recreated in this page's stores, or, when both pages share memory, re-referenced.
// Returns the first store failure and stops there.
Status Page::cloneRowFrom(const Page& src, Row* dst_row, const Row* src_row, std::size_t x0, std::size_t x1) {
  // When both pages share memory, every store id from src is valid here too, so copying a cell
  // only needs one more reference.
  const bool same_page = memory == src.memory;
  // Clamps the end to both widths. Example: x1 = 120 with a destination of 100 columns and a
  // source of 80 gives 80.
  std::size_t e = std::min<std::size_t>({x1, size.cols, src.size.cols});
  // An empty or inverted range succeeds without touching anything.
  if (x0 >= e) return {};
  std::size_t n = e - x0;
  // Only a row with managed memory can hold store entries to release; any other row is just
  // overwritten.
  if (dst_row->managedMemory()) releaseRun(*this, dst_row, x0, n, StyleRelease::per_cell);
  Cell* dst = getCells(dst_row);
  const Cell* from = src.getCells(src_row);
  std::memset(static_cast<void*>(dst + x0), 0, 8 * n);

  *dst_row = copiedRowFlags(*dst_row, *src_row, n == size.cols);

  // A source row without managed memory is copied word for word.
  if (!src_row->managedMemory()) {
    std::memcpy(static_cast<void*>(dst + x0), from + x0, 8 * n);
  } else {
    for (std::size_t x = x0; x < e; ++x) {
      const Cell& s = from[x];
      Cell& d = dst[x];
      // Store-bearing fields are stripped first and restored only once the matching entry exists
      // in this page. If a failure returns early, this cell and those after it carry no foreign
      // ids; cells before it stay copied.
      d = s;
      d.style_id = 0;
      d.hyperlink = 0;
      if (s.hasGrapheme()) d.content_tag = ContentTag::codepoint;

      if (s.hasGrapheme()) {
        if (auto cps = src.grapheme_map.get(src.memory, src.offsetOf(&s))) {
          // At most kMaxGraphemeExtra codepoints are copied; any beyond that are dropped.
          std::uint32_t count = std::min(cps->len, kMaxGraphemeExtra);
          // Allocates in 16-byte chunks, at 4 bytes per codepoint. Example: 5 codepoints need 20
          // bytes, and (20 + 15) / 16 gives 2 chunks.
          auto run = grapheme_alloc.alloc(memory, (4ull * count + 15) / 16);
          if (!run) return fail(Error::GraphemeAllocOutOfMemory);
          // Map space is checked before the put. When there is none, the run just allocated is
          // freed so the failure leaves no orphaned codepoints.
          if (grapheme_map.capacity == 0 || grapheme_map.full(memory)) {
            grapheme_alloc.free(memory, *run, (4ull * count + 15) / 16);
            return fail(Error::GraphemeMapOutOfMemory);
          }
          // memmove also copes when both pages share memory and the regions overlap.
          std::memmove(memory + *run, src.memory + cps->offset, 4ull * count);
          grapheme_map.put(memory, offsetOf(&d), PageSlice{*run, count});
          d.content_tag = ContentTag::codepoint_grapheme;
          dst_row->grapheme = 1;
        }
      }

      if (s.hyperlink) {
        if (auto h = src.hyperlink_map.get(src.memory, src.offsetOf(&s))) {
          HyperlinkId id = *h;
          if (same_page) {
            // Same page: the id is shared, and one more reference is taken for the new cell.
            hyperlink_set.use(memory, id);
          } else {
            // Room for a new key is checked before any hyperlink data is created, so a full map
            // needs no rollback.
            if (!hyperlink_map.takesNewKey(memory)) return fail(Error::HyperlinkMapOutOfMemory);
            const PageHyperlink& link = src.getHyperlink(*h);
            // An equal link already in this page's set is reused with one more reference instead
            // of a second copy. The comparison reads the source link's strings from src memory.
            if (auto found = hyperlink_set.lookup(memory, link, src.memory)) {
              id = *found;
              hyperlink_set.use(memory, id);
            } else {
              // The link's strings are duplicated into this page's memory. The source id is passed
              // as the preferred id, but the id actually returned is the one used.
              auto copy = link.dupe(src, *this);
              if (!copy) return fail(Error::StringAllocOutOfMemory);
              auto added = hyperlink_set.addWithId(memory, *copy, *h, this);
              if (!added) {
                // Frees the duplicated strings so the failed add does not keep them in this page.
                copy->free(*this);
                return fail(added.error() == Error::OutOfMemory ? Error::HyperlinkSetOutOfMemory
                                                                : Error::HyperlinkSetNeedsRehash);
              }
              id = *added;
            }
          }
          auto entry = hyperlink_map.getOrPut(memory, offsetOf(&d));
          if (!entry) {
            // The reference taken above is given back before failing.
            hyperlink_set.release(memory, id);
            return fail(Error::HyperlinkMapOutOfMemory);
          }
          HyperlinkId& value = hyperlink_map.valuesAt(memory)[entry->slot];
          // If the destination cell's key already had an entry, its old link loses one reference
          // before the new id replaces it.
          if (entry->found_existing) hyperlink_set.release(memory, value);
          value = id;
          d.hyperlink = 1;
          dst_row->hyperlink = 1;
        }
      }

      if (s.style_id != 0) {
        StyleId id = static_cast<StyleId>(s.style_id);
        if (same_page) {
          styles.use(memory, id);
        } else {
          // Copies the style value into this page's set, asking for the source id. The id returned
          // may differ and is the one stored in the cell.
          auto added = styles.addWithId(memory, src.getStyle(id), id);
          if (!added) {
            return fail(added.error() == Error::OutOfMemory ? Error::StyleSetOutOfMemory : Error::StyleSetNeedsRehash);
          }
          id = *added;
        }
        d.style_id = id;
        dst_row->styled = 1;
      }

      if (s.isKittyPlaceholder()) dst_row->kitty_virtual_placeholder = 1;
    }
  }

  dropSpacerHeadAtSourceEdge(src, *this, dst, x0, e);
  return {};
}

// Copies only the visible content of columns [x0, x1). Styles, hyperlinks and extra grapheme
// codepoints are dropped, so no store on either page gains a reference and nothing can fail.
void Page::cloneRowTextFrom(const Page& src, Row* dst_row, const Row* src_row, std::size_t x0, std::size_t x1) {
  const std::size_t e = std::min<std::size_t>({x1, size.cols, src.size.cols});
  if (x0 >= e) return;
  const std::size_t n = e - x0;
  releaseRun(*this, dst_row, x0, n, StyleRelease::runs);
  // Snapshot taken after the release, so the kept store flags describe the row's remaining cells.
  const Row released = *dst_row;
  *dst_row = copiedRowFlags(released, *src_row, n == size.cols);
  // Only text arrives: the store flags are those of the cells around it.
  dst_row->grapheme = released.grapheme;
  dst_row->styled = released.styled;
  dst_row->hyperlink = released.hyperlink;
  const Cell* from = src.getCells(src_row);
  Cell* to = getCells(dst_row);
  for (std::size_t x = x0; x < e; ++x) {
    Cell c = from[x];
    c.style_id = 0;
    c.hyperlink = 0;
    // A grapheme cell keeps only its base codepoint and becomes a plain codepoint cell.
    if (c.hasGrapheme()) c.content_tag = ContentTag::codepoint;
    to[x] = c;
    if (c.isKittyPlaceholder()) dst_row->kitty_virtual_placeholder = 1;
  }
  dropSpacerHeadAtSourceEdge(src, *this, to, x0, e);
}

}  // namespace vostra
