/*
 * Turns a Screen and its Terminal's state into VT bytes for a Writer. ScreenFormatter::format
 * writes the rows through PageListFormatter, then line breaks for the blank rows at the bottom,
 * then the cursor state chosen by ScreenExtras bits: position, pen SGR, OSC 8 hyperlink,
 * protection, kitty keyboard flags and charsets. TerminalFormatter::format writes terminal-wide
 * state chosen by TerminalExtras bits: palette, non-default modes, tab stops, margins,
 * modifyOtherKeys and OSC 7. Each section builds its bytes in a string and writes them in one
 * call. The first failing write ends formatting with its status, and later sections are skipped.
 */
#include "core/screen/screen_formatter.h"

#include <string>

namespace vostra {

namespace {

void appendNumber(std::string& out, std::uint64_t value) { out += std::to_string(value); }

// CSI first ; second final
void appendCsiPair(std::string& out, std::uint64_t first, std::uint64_t second, char final) {
  // For example (5, 10, 'H') gives ESC [ 5 ; 10 H.
  out += "\x1b[";
  appendNumber(out, first);
  out += ';';
  appendNumber(out, second);
  out += final;
}

// Two lowercase hex digits, high nibble first: 200 gives "c8".
void appendHex2(std::string& out, std::uint8_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.push_back(kDigits[value >> 4]);
  out.push_back(kDigits[value & 15]);
}

// Only the page's width is checked, cell by cell, until one would show in VT output.
bool rowHasContent(const Page& page, const Row* row) {
  const Cell* cells = page.getCells(row);
  for (std::uint16_t x = 0; x < page.size.cols; ++x) {
    if (showsInVt(cells[x])) return true;
  }
  return false;
}

// Rows after the last row that has content (all rows but one when none has).
std::uint64_t trailingBlankRows(const PageList& pages) {
  std::uint64_t blank = 0;
  // Walks pages from last to first and each page's rows bottom-up, counting rows until the first
  // one with content. With 24 rows and content only on row 20, it returns 3. With no content at
  // all, it counts every row and returns one fewer, so 24 rows give 23.
  for (const PageNode* node = pages.last; node != nullptr; node = node->prev) {
    for (std::uint16_t y = node->page.size.rows; y-- > 0;) {
      if (rowHasContent(node->page, node->page.getRow(y))) return blank;
      ++blank;
    }
  }
  return blank == 0 ? 0 : blank - 1;
}

// Designates each mapped slot G0 to G3 with ESC ( ) * + and final B for ascii, A for british and 0
// otherwise. It then re-invokes GL and GR. A GL of 0 writes nothing, and a GR of 2 writes nothing.
// Any GR value other than 2 or 3 writes ESC ~.
Status writeCharsets(const CharsetState& charset, Writer& writer) {
  std::string out;
  const char slots[4] = {'(', ')', '*', '+'};
  for (std::uint8_t i = 0; i < 4; ++i) {
    const Charset c = charset.slot(i);
    if (c == Charset::unmapped) continue;
    out += '\x1b';
    out += slots[i];
    out += c == Charset::ascii ? 'B' : c == Charset::british ? 'A' : '0';
  }
  switch (charset.gl) {
    case 1:
      out += '\x0e';
      break;
    case 2:
      out += "\x1bn";
      break;
    case 3:
      out += "\x1bo";
      break;
    default:
      break;
  }
  switch (charset.gr) {
    case 2:
      break;
    case 3:
      out += "\x1b|";
      break;
    default:
      out += "\x1b~";
      break;
  }
  return writer.write(out);
}

}  // namespace

// Row and column are written as given, so callers pass 1-based values.
Status ScreenFormatter::writeCursorPosition(Writer& writer, std::uint16_t row, std::uint16_t col) {
  std::string out;
  appendCsiPair(out, row, col, 'H');
  return writer.write(out);
}

Status ScreenFormatter::writeOriginCursorPosition(Writer& writer, std::uint16_t row, std::uint16_t col) {
  // Origin mode is turned on before the position, so the receiver reads that position in origin
  // mode.
  if (auto s = writer.write("\x1b[?6h"); !s) return s;
  return writeCursorPosition(writer, row, col);
}

Status ScreenFormatter::format(Writer& writer) const {
  const PageList& pages = screen->pages;
  const bool vt = options.emit == FormatEmit::vt;
  if (content) {
    PageListFormatter list;
    list.list = &pages;
    list.options = options;
    if (auto s = list.format(writer); !s) return s;
    // A replay must leave the receiving terminal with the active area where
    // it is: blank rows at the bottom count as line breaks too.
    if (vt) {
      // Each trailing blank row becomes one CR LF after the formatted rows.
      const std::uint64_t blank = trailingBlankRows(pages);
      std::string breaks;
      for (std::uint64_t i = 0; i < blank; ++i) breaks += "\r\n";
      if (!breaks.empty()) {
        if (auto s = writer.write(breaks); !s) return s;
      }
    }
  }
  // Without VT output or extras bits, only the content is written.
  if (!vt || extras == 0) return {};

  const Cursor& cursor = screen->cursor;
  if (extras & ScreenExtras::cursor) {
    // A pending wrap at the last column cannot be reached by a position alone. The cursor is
    // placed on its cell and that cell is printed again, so the receiver ends with the same
    // pending wrap. At 80 columns and x 79, this gives column 80; on a spacer tail it gives column
    // 79.
    if (cursor.pending_wrap && cursor.x == pages.cols - 1) {
      const bool tail = cursor.page_cell->wide == Wide::spacer_tail;
      if (auto s = writeCursorPosition(writer, static_cast<std::uint16_t>(cursor.y + 1),
                                       tail ? cursor.x : static_cast<std::uint16_t>(cursor.x + 1));
          !s) {
        return s;
      }
      // The page formatter's range starts and ends at the cursor's cell on the pin's row.
      PageFormatter cell;
      cell.page = &cursor.pin->node->page;
      cell.options = options;
      cell.start_x = cursor.x;
      cell.end_x = cursor.x;
      cell.start_y = cursor.pin->y;
      cell.end_y = cursor.pin->y;
      if (auto s = cell.format(writer); !s) return fail(s.error());
    } else if (auto s = writeCursorPosition(writer, static_cast<std::uint16_t>(cursor.y + 1),
                                            static_cast<std::uint16_t>(cursor.x + 1));
               !s) {
      return s;
    }
  }
  if (extras & ScreenExtras::style) {
    if (auto s = PageFormatter::writeStyleSgr(cursor.style, writer); !s) return s;
  }
  // OSC 8 terminated by ST; the id= parameter appears only for explicit ids, and the URI follows
  // the second semicolon.
  if ((extras & ScreenExtras::hyperlink) && screen->cursor_hyperlink != nullptr) {
    const Hyperlink link = screen->cursor_hyperlink->view();
    std::string out = "\x1b]8;";
    if (link.kind == HyperlinkKind::explicit_id) {
      out += "id=";
      out += link.explicit_id;
    }
    out += ';';
    out += link.uri;
    out += "\x1b\\";
    if (auto s = writer.write(out); !s) return s;
  }
  // DECSCA 1 is written only while the cursor is protected; the unprotected case writes nothing.
  if ((extras & ScreenExtras::protection) && cursor.protected_) {
    if (auto s = writer.write("\x1b[1\"q"); !s) return s;
  }
  if (extras & ScreenExtras::kitty_keyboard) {
    // A flags value of 0 writes nothing; otherwise it is CSI = flags ; 1 u.
    const std::uint8_t flags = screen->kitty_keyboard.current();
    if (flags != 0) {
      std::string out = "\x1b[=";
      appendNumber(out, flags);
      out += ";1u";
      if (auto s = writer.write(out); !s) return s;
    }
  }
  if (extras & ScreenExtras::charsets) {
    if (auto s = writeCharsets(screen->charset, writer); !s) return s;
  }
  return {};
}

Status TerminalFormatter::format(Writer& writer) const {
  if (options.emit != FormatEmit::vt) return {};
  const Terminal& t = *terminal;
  if (extras & TerminalExtras::palette) {
    std::string out;
    // All 256 entries go out as OSC 4 rgb:rr/gg/bb in a single write.
    for (int i = 0; i < 256; ++i) {
      const RGB& c = t.colors.palette[i];
      out += "\x1b]4;";
      appendNumber(out, i);
      out += ";rgb:";
      appendHex2(out, c.r);
      out += '/';
      appendHex2(out, c.g);
      out += '/';
      appendHex2(out, c.b);
      out += "\x1b\\";
    }
    if (auto s = writer.write(out); !s) return s;
  }
  if (extras & TerminalExtras::modes) {
    std::string out;
    // Only modes whose value differs from their default are written; ANSI modes have no '?'
    // prefix.
    for (const ModeInfo& info : kModeTable) {
      const bool value = ModeState::get(t.modes.values, info.mode);
      if (value == ModeState::get(t.modes.defaults, info.mode)) continue;
      out += "\x1b[";
      if (!info.ansi) out += '?';
      appendNumber(out, info.number);
      out += value ? 'h' : 'l';
    }
    if (!out.empty()) {
      if (auto s = writer.write(out); !s) return s;
    }
  }
  if (extras & TerminalExtras::tabstops) {
    // Clears every stop, then for each set column moves there (CHA, 1-based) and sets a stop with
    // HTS. It ends with CSI H, leaving the receiver's cursor at home.
    std::string out = "\x1b[3g";
    for (std::uint64_t c = 0; c < t.cols; ++c) {
      if (!t.tabstops.get(c)) continue;
      out += "\x1b[";
      appendNumber(out, c + 1);
      out += "G\x1bH";
    }
    out += "\x1b[H";
    if (auto s = writer.write(out); !s) return s;
  }
  if (extras & TerminalExtras::scrolling_region) {
    const ScrollingRegion& r = t.scrolling_region;
    std::string out;
    // Margins are written only when they differ from the full screen, 1-based: on 24 rows, top 2
    // and bottom 19 give CSI 3;20 r.
    if (r.top != 0 || r.bottom != t.rows - 1) appendCsiPair(out, r.top + 1u, r.bottom + 1u, 'r');
    if (r.left != 0 || r.right != t.cols - 1) appendCsiPair(out, r.left + 1u, r.right + 1u, 's');
    if (!out.empty()) {
      if (auto s = writer.write(out); !s) return s;
    }
  }
  if ((extras & TerminalExtras::keyboard) && t.flags.modify_other_keys_2) {
    if (auto s = writer.write("\x1b[>4;2m"); !s) return s;
  }
  if (extras & TerminalExtras::pwd) {
    // The stored text counts its closing NUL; the NUL is not part of it.
    std::string_view pwd = t.pwd;
    while (!pwd.empty() && pwd.back() == '\0') pwd.remove_suffix(1);
    // An empty or NUL-only path writes no OSC 7.
    if (!pwd.empty()) {
      std::string out = "\x1b]7;";
      out += pwd;
      out += "\x1b\\";
      if (auto s = writer.write(out); !s) return s;
    }
  }
  return {};
}

}  // namespace vostra
