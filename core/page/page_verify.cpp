// Invariant checks for tests and debugging: every reference a cell holds is
// accounted for in the page's stores, and nothing else is.
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/page/page.h"

namespace vostra {

namespace {

// Writes the message, with up to three numbers filled in, into problem when one is given, and
// returns false so each check can return its result directly. snprintf cuts messages off at 255
// characters.
bool broken(std::string* problem, const char* format, unsigned long long a = 0, unsigned long long b = 0,
            unsigned long long c = 0) {
  if (problem != nullptr) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, a, b, c);
    *problem = buffer;
  }
  return false;
}

// Whether `len` bytes are all zero, without a per-word loop.
bool allZero(const std::uint8_t* p, std::size_t len) {
  // If the first byte is zero and every byte equals the next one, all the bytes are zero; a single
  // byte compares an empty range.
  return len == 0 || (p[0] == 0 && std::memcmp(p, p + 1, len - 1) == 0);
}

}  // namespace

bool Page::verify(std::string* problem, ExtraRefs extra, bool unused_rows_cleared) const {
  if (size.rows > capacity.rows || size.cols > capacity.cols) {
    return broken(problem, "size %llux%llu beyond capacity", size.cols, size.rows);
  }
  // Holders are counted per id, to compare with the sets' reference counts below; id 0 means none
  // and stays unused.
  std::vector<std::uint32_t> style_refs(std::size_t{styles.next_id} + 1, 0);
  std::vector<std::uint32_t> link_refs(std::size_t{hyperlink_set.next_id} + 1, 0);
  std::uint64_t grapheme_cells = 0;
  std::uint64_t grapheme_chunks = 0;
  std::uint64_t hyperlink_cells = 0;

  // Rows rotate, so their cells are any permutation of the cell rows.
  std::vector<std::uint8_t> cells_taken(capacity.rows, 0);
  // Cells take 8 bytes each. A row's cells must start a whole row width past the cell area, and no
  // two rows may share them: with 80 columns, offset 1280 is cell row 2.
  const std::uint64_t row_bytes = 8ull * capacity.cols;
  for (std::size_t y = 0; y < capacity.rows; ++y) {
    const Row* row = getRow(y);
    std::uint64_t rel = row->cells - std::uint64_t{cells};
    // With no columns every row has zero width, so the row's own index stands in.
    std::uint64_t index = row_bytes == 0 ? y : rel / row_bytes;
    if (row->cells < cells || (row_bytes != 0 && rel % row_bytes != 0) || index >= capacity.rows ||
        cells_taken[index]) {
      return broken(problem, "row %llu cells offset %llu", y, row->cells);
    }
    cells_taken[index] = 1;
    const Cell* cs = getCells(row);
    // Rows past size.rows must carry no flags; their cells must be zero only when the caller asks
    // for it.
    if (y >= size.rows) {
      Row blank;
      blank.cells = row->cells;
      if (row->raw() != blank.raw()) return broken(problem, "unused row %llu has flags", y);
      if (unused_rows_cleared && !allZero(reinterpret_cast<const std::uint8_t*>(cs), 8ull * capacity.cols)) {
        return broken(problem, "unused row %llu has cells that are not zero", y);
      }
      continue;
    }
    // Cells past size.cols must be zero in every row in use.
    if (!allZero(reinterpret_cast<const std::uint8_t*>(cs + size.cols), 8ull * (capacity.cols - size.cols))) {
      return broken(problem, "row %llu has cells beyond size.cols that are not zero", y);
    }
    for (std::size_t x = 0; x < size.cols; ++x) {
      const Cell& c = cs[x];
      if (c.hasGrapheme()) {
        if (!row->grapheme) return broken(problem, "row %llu grapheme flag clear, cell %llu has one", y, x);
        auto v = grapheme_map.get(memory, offsetOf(&c));
        if (!v) return broken(problem, "row %llu cell %llu grapheme without map entry", y, x);
        if (v->len == 0 || v->len > kMaxGraphemeExtra) return broken(problem, "row %llu cell %llu grapheme length %llu", y, x, v->len);
        ++grapheme_cells;
        // Each code point takes 4 bytes in 16-byte chunks, so a length of 5 needs 20 bytes, which
        // is two chunks.
        grapheme_chunks += (4ull * v->len + 15) / 16;
      }
      // Id 0 means no link; any other id must be below next_id, and each such cell counts as one
      // holder.
      if (c.hyperlink) {
        if (!row->hyperlink) return broken(problem, "row %llu hyperlink flag clear, cell %llu has one", y, x);
        auto id = hyperlink_map.get(memory, offsetOf(&c));
        if (!id) return broken(problem, "row %llu cell %llu hyperlink without map entry", y, x);
        if (*id == 0 || *id >= hyperlink_set.next_id) return broken(problem, "row %llu cell %llu hyperlink id %llu", y, x, *id);
        ++link_refs[*id];
        ++hyperlink_cells;
      }
      // Style 0 is the default and is not counted.
      if (c.style_id != 0) {
        if (!row->styled) return broken(problem, "row %llu styled flag clear, cell %llu has style", y, x);
        if (c.style_id >= styles.next_id) return broken(problem, "row %llu cell %llu style id %llu", y, x, c.style_id);
        ++style_refs[c.style_id];
      }
      if (c.isKittyPlaceholder() && !row->kitty_virtual_placeholder) {
        return broken(problem, "row %llu placeholder flag clear, cell %llu has one", y, x);
      }
      // A wide cell needs its spacer tail right after it inside size.cols, and a spacer head may
      // sit only in the last column of a wrapped row.
      switch (c.wide) {
        case Wide::narrow:
          break;
        case Wide::wide:
          if (x + 1 >= size.cols || cs[x + 1].wide != Wide::spacer_tail) {
            return broken(problem, "row %llu wide cell %llu without its spacer tail", y, x);
          }
          break;
        case Wide::spacer_tail:
          if (x == 0 || cs[x - 1].wide != Wide::wide) {
            return broken(problem, "row %llu spacer tail %llu not after a wide cell", y, x);
          }
          break;
        case Wide::spacer_head:
          if (x + 1 != size.cols || !row->wrap) {
            return broken(problem, "row %llu spacer head %llu not at the end of a wrapped row", y, x);
          }
          break;
      }
    }
  }

  // The entry count is read only when the map has slots. The chunk check runs either way, so a
  // page without graphemes must have zero chunks in use.
  if (grapheme_map.capacity != 0 && grapheme_map.count(memory) != grapheme_cells) {
    return broken(problem, "grapheme map holds %llu entries for %llu cells", grapheme_map.count(memory), grapheme_cells);
  }
  if (grapheme_alloc.chunksInUse(memory) != grapheme_chunks) {
    return broken(problem, "grapheme chunks in use %llu, entries need %llu", grapheme_alloc.chunksInUse(memory),
                  grapheme_chunks);
  }
  if (hyperlink_map.capacity != 0 && hyperlink_map.count(memory) != hyperlink_cells) {
    return broken(problem, "hyperlink map holds %llu entries for %llu cells", hyperlink_map.count(memory),
                  hyperlink_cells);
  }

  // One style and one hyperlink held outside the cells count as one more holder each; ids outside
  // the counted range are skipped.
  if (extra.style_id != 0 && extra.style_id < style_refs.size()) ++style_refs[extra.style_id];
  if (extra.hyperlink_id != 0 && extra.hyperlink_id < link_refs.size()) ++link_refs[extra.hyperlink_id];

  // The sets' own slots are checked before their reference counts are compared.
  if (auto slot = styles.firstBadSlot(memory)) return broken(problem, "style set slot %llu disagrees with its item", *slot);
  if (auto slot = hyperlink_set.firstBadSlot(memory)) {
    return broken(problem, "hyperlink set slot %llu disagrees with its item", *slot);
  }

  std::uint64_t living = 0;
  // Each style's reference count must match its holders, and the number of ids with any references
  // must equal the set's living count.
  for (std::size_t id = 1; id < styles.next_id; ++id) {
    std::uint32_t ref = styles.refCount(memory, static_cast<StyleId>(id));
    if (ref != style_refs[id]) return broken(problem, "style %llu has %llu references, %llu holders", id, ref, style_refs[id]);
    if (ref != 0) ++living;
  }
  if (living != styles.living) return broken(problem, "style set living %llu, counted %llu", styles.living, living);

  living = 0;
  std::uint64_t string_chunks = 0;
  // Hyperlinks get the same checks. In addition, each one held in a bucket owns string chunks for
  // its uri and, for an explicit id, for that id too, and the sum must equal the chunks in use.
  for (std::size_t id = 1; id < hyperlink_set.next_id; ++id) {
    const auto& item = hyperlink_set.itemsAt(memory)[id];
    if (item.ref != link_refs[id]) {
      return broken(problem, "hyperlink %llu has %llu references, %llu holders", id, item.ref, link_refs[id]);
    }
    if (item.ref != 0) ++living;
    if (item.bucket != HyperlinkSet::kNoBucket) {
      string_chunks += StringAlloc::chunksFor(item.value.uri.len);
      if (item.value.kind == HyperlinkKind::explicit_id) string_chunks += StringAlloc::chunksFor(item.value.explicit_id.len);
    }
  }
  if (living != hyperlink_set.living) {
    return broken(problem, "hyperlink set living %llu, counted %llu", hyperlink_set.living, living);
  }
  if (string_chunks != string_alloc.chunksInUse(memory)) {
    return broken(problem, "string chunks in use %llu, hyperlinks hold %llu", string_alloc.chunksInUse(memory),
                  string_chunks);
  }
  // problem is written only on failure.
  return true;
}

}  // namespace vostra
