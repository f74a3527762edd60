// What the comparison checks after a workload: the visible screen cell by
// cell with colours and attributes, the cursor, the window title and the
// text of the newest scrollback lines. Both engines fill the same record, so
// one function finds the first difference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vostra::bench {

// The attributes both engines keep. Faint, conceal and overline are left out:
// libvterm 0.1.4 does not store them.
enum SnapshotAttribute : std::uint16_t {
  kAttrBold = 1u << 0,
  kAttrItalic = 1u << 1,
  kAttrBlink = 1u << 2,
  kAttrReverse = 1u << 3,
  kAttrStrike = 1u << 4,
  kAttrUnderlineShift = 5,  // two bits: none, single, double, curly
};

struct SnapshotColor {
  enum class Kind : std::uint8_t { default_, palette, rgb };
  Kind kind = Kind::default_;
  std::uint32_t value = 0;  // palette index, or r << 16 | g << 8 | b

  bool operator==(const SnapshotColor&) const = default;
};

struct SnapshotCell {
  std::uint16_t column = 0;
  std::uint8_t width = 1;
  std::string text;  // UTF-8; empty for an empty cell
  SnapshotColor fg;
  SnapshotColor bg;
  std::uint16_t attributes = 0;

  bool operator==(const SnapshotCell&) const = default;
};

struct Snapshot {
  // Row by row, the cells that start a character (the right half of a wide
  // character is left out).
  std::vector<std::vector<SnapshotCell>> rows;
  std::uint16_t cursor_x = 0;
  std::uint16_t cursor_y = 0;
  std::string title;
  // The newest scrollback lines, oldest first, trailing blanks removed.
  std::vector<std::string> scrollback;
};

// At most this many scrollback lines are compared.
inline constexpr std::size_t kSnapshotScrollbackLines = 10000;

// Where two snapshots first differ: "" when they agree. `kind` is one word
// (text, colour, attributes, cursor, title, scrollback); `detail` says where.
struct SnapshotDifference {
  std::string kind;
  std::string detail;
  bool none() const { return kind.empty(); }
};

// Scrollback is compared over the newest lines both hold.
SnapshotDifference firstDifference(const Snapshot& a, const Snapshot& b, const char* a_name, const char* b_name);

void appendUtf8(std::string& out, std::uint32_t cp);
void trimTrailingBlanks(std::string& line);

}  // namespace vostra::bench
