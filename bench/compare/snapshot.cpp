/*
 * Finds and describes the first place two Snapshots differ, for the comparison table and its
 * stderr detail, and holds the UTF-8 encoder and the blank trimmer both engines use when building
 * snapshots. firstDifference checks in a fixed order, the row count, then cells row by row, then
 * the cursor, the title and the newest scrollback lines, and stops at the first mismatch. Its
 * result names the kind of difference (text, colour, attributes, cursor, title or scrollback) with
 * a readable detail naming both sides; the default result means no difference was found.
 */
#include "bench/compare/snapshot.h"

#include <algorithm>
#include <cstdio>

namespace vostra::bench {

namespace {

std::string describeColor(const SnapshotColor& c) {
  char buffer[32];
  switch (c.kind) {
    case SnapshotColor::Kind::default_: return "default";
    case SnapshotColor::Kind::palette: std::snprintf(buffer, sizeof buffer, "palette %u", c.value); return buffer;
    // RGB is shown as six hex digits, e.g. 0x123456 as #123456.
    case SnapshotColor::Kind::rgb: std::snprintf(buffer, sizeof buffer, "#%06x", c.value); return buffer;
  }
  return "?";
}

std::string describeCell(const SnapshotCell& cell) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, " width %u attributes 0x%x", cell.width, cell.attributes);
  return "'" + cell.text + "' fg " + describeColor(cell.fg) + " bg " + describeColor(cell.bg) + buffer;
}

// Rows and columns are reported one-based.
std::string where(std::size_t row, std::uint16_t column) {
  return "row " + std::to_string(row + 1) + " column " + std::to_string(column + 1);
}

// The first field in which two cells differ.
std::string cellDifferenceKind(const SnapshotCell& a, const SnapshotCell& b) {
  // Called only for cells already known to differ, so when neither position, width, text nor
  // colour differs the difference must be in the attributes.
  if (a.column != b.column || a.width != b.width || a.text != b.text) return "text";
  if (!(a.fg == b.fg) || !(a.bg == b.bg)) return "colour";
  return "attributes";
}

}  // namespace

// Encodes a codepoint in one to four bytes by range: 0x20AC is below 0x10000, so it becomes 0xE2,
// 0x82, 0xAC.
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Strips trailing spaces only, so both engines' rows and scrollback lines compare without padding.
void trimTrailingBlanks(std::string& line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
}

SnapshotDifference firstDifference(const Snapshot& a, const Snapshot& b, const char* a_name, const char* b_name) {
  const std::string names = std::string(" (") + a_name + " / " + b_name + ")";
  if (a.rows.size() != b.rows.size()) {
    return {"text", "row count " + std::to_string(a.rows.size()) + " / " + std::to_string(b.rows.size()) + names};
  }
  for (std::size_t y = 0; y < a.rows.size(); ++y) {
    const auto& ra = a.rows[y];
    const auto& rb = b.rows[y];
    // Cells are compared up to the shorter row; if the rows then differ in length, the first extra
    // cell is reported as text.
    const std::size_t n = std::min(ra.size(), rb.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (ra[i] == rb[i]) continue;
      return {cellDifferenceKind(ra[i], rb[i]),
              where(y, ra[i].column) + ": " + describeCell(ra[i]) + " / " + describeCell(rb[i]) + names};
    }
    if (ra.size() != rb.size()) {
      const SnapshotCell& extra = ra.size() > n ? ra[n] : rb[n];
      return {"text", where(y, extra.column) + ": a cell only one engine has" + names};
    }
  }
  if (a.cursor_x != b.cursor_x || a.cursor_y != b.cursor_y) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "cursor at row %u column %u / row %u column %u", a.cursor_y + 1u,
                  a.cursor_x + 1u, b.cursor_y + 1u, b.cursor_x + 1u);
    return {"cursor", buffer + names};
  }
  if (a.title != b.title) {
    return {"title", "title of " + std::to_string(a.title.size()) + " / " + std::to_string(b.title.size()) +
                         " bytes" + names};
  }
  // Scrollback is aligned at the newest end and only the lines both sides hold are compared: with
  // 5 and 3 lines, the last 3 of each are paired and the 2 older ones are ignored. The reported
  // line counts 1 for the newest.
  const std::size_t n = std::min(a.scrollback.size(), b.scrollback.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& la = a.scrollback[a.scrollback.size() - n + i];
    const std::string& lb = b.scrollback[b.scrollback.size() - n + i];
    if (la != lb) {
      return {"scrollback", "line " + std::to_string(n - i) + " from the newest: \"" + la + "\" / \"" + lb + "\"" +
                                names};
    }
  }
  // The default result is what callers test to mean the snapshots agree.
  return {};
}

}  // namespace vostra::bench
