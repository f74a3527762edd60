// Renders the cells of a page list as plain text or as text with SGR
// sequences, page by page. Line breaks and spaces owed at the end of a page
// are handed to the next page and written only when content follows.
#pragma once

#include <cstdint>
#include <optional>

#include "core/base/error.h"
#include "core/page/page.h"
#include "core/page/page_list.h"
#include "core/page/style.h"
#include "core/screen/writer.h"

namespace vostra {

enum class FormatEmit : std::uint8_t { plain = 0, vt = 1 };

struct FormatOptions {
  FormatEmit emit = FormatEmit::plain;
  // Soft-wrapped rows are joined.
  bool unwrap = false;
  // Plain output: a space counts as a blank cell.
  bool trim = false;
};

struct TrailingState {
  std::uint64_t blank_rows = 0;
  std::uint64_t blank_cells = 0;

  bool operator==(const TrailingState&) const = default;
};

struct PageFormatter {
  const Page* page = nullptr;
  FormatOptions options;
  std::optional<TrailingState> trailing;
  std::uint16_t start_x = 0;
  std::uint16_t start_y = 0;
  std::optional<std::uint16_t> end_x;
  std::optional<std::uint16_t> end_y;

  // Writes the rows and returns what is owed at the end of the range.
  Result<TrailingState> format(Writer& writer) const;

  // "\x1b[0m", then one SGR sequence per flag, the underline style and the
  // colours, written with one call.
  static Status writeStyleSgr(const Style& style, Writer& writer);
  static Status writeSgrReset(Writer& writer);
};

struct PageListFormatter {
  const PageList* list = nullptr;
  FormatOptions options;
  std::optional<Pin> start_pin;  // absent: the first cell of the list
  std::optional<Pin> end_pin;    // absent: the last cell of the list

  Status format(Writer& writer) const;
};

// Whether VT output writes the cell: it holds text, a background colour or a
// style of its own. A row of only coloured blanks is a row, not a blank line.
bool showsInVt(const Cell& cell);

// UTF-8 of one code point; surrogates and values past U+10FFFF become U+FFFD.
std::size_t encodeUtf8(std::uint32_t cp, char* out);

}  // namespace vostra
