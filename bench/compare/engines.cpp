/*
 * Builds the engines the comparison feeds and turns each one's state into the shared Snapshot
 * form. OurEngine owns a Terminal and a Stream and feeds each read either through
 * feedSessionTerminal with a SessionLiveFeed or straight into Stream::nextSlice. VtermEngine
 * drives libvterm's screen layer, whose callbacks copy pushed-out lines into a ScrollbackRing and
 * keep the title. Both snapshot paths produce one entry per visible character (a wide one counts
 * once, with width 2), colours as default, palette or packed RGB, attribute bits, the cursor, the
 * title and the newest scrollback lines as trimmed text, so firstDifference can compare them field
 * by field.
 */
#include "bench/compare/engines.h"

#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/base/log.h"
#include "core/screen/terminal.h"
#include "core/stream/live_feed.h"
#include "core/stream/stream.h"

namespace vostra::bench {

namespace {

// Cells without text compare by their background alone: libvterm erases
// with the whole pen, we with its background only, and neither shows more.
void normaliseEmpty(SnapshotCell& cell) {
  if (!cell.text.empty()) return;
  // Only the foreground and attributes are cleared; the background stays, so an erase to a
  // coloured background still has to match.
  cell.fg = {};
  cell.attributes = 0;
}

SnapshotColor fromStyleColor(const StyleColor& color) {
  switch (color.tag) {
    case StyleColor::Tag::none: return {};
    case StyleColor::Tag::palette: return {SnapshotColor::Kind::palette, color.palette};
    case StyleColor::Tag::rgb:
      // Packs the colour as 0xRRGGBB, e.g. r 0x12, g 0x34, b 0x56 gives 0x123456, the same packing
      // the cell-colour case and fromVtermColor use, so equal colours compare as equal integers.
      return {SnapshotColor::Kind::rgb,
              std::uint32_t{color.rgb.r} << 16 | std::uint32_t{color.rgb.g} << 8 | color.rgb.b};
  }
  // Reached only for a tag value outside the three handled ones; it reads as the default colour.
  return {};
}

// Only bold, italic, blink, inverse and strikethrough are mapped to attribute bits; the underline
// kind goes into a field at kAttrUnderlineShift with libvterm's numbering, 1 single, 2 double, 3
// curly.
std::uint16_t fromStyleFlags(const Style& style) {
  std::uint16_t a = 0;
  if (style.has(Style::kBold)) a |= kAttrBold;
  if (style.has(Style::kItalic)) a |= kAttrItalic;
  if (style.has(Style::kBlink)) a |= kAttrBlink;
  if (style.has(Style::kInverse)) a |= kAttrReverse;
  if (style.has(Style::kStrikethrough)) a |= kAttrStrike;
  unsigned underline = 0;
  switch (style.underline()) {
    case UnderlineStyle::none: break;
    case UnderlineStyle::double_: underline = 2; break;
    case UnderlineStyle::curly: underline = 3; break;
    default: underline = 1; break;  // libvterm knows no dotted or dashed
  }
  return static_cast<std::uint16_t>(a | underline << kAttrUnderlineShift);
}

// Writes the cell's base codepoint and then any further codepoints the page keeps for it, so a
// grapheme cluster ends up as one UTF-8 string in one snapshot cell.
void appendCellText(std::string& out, const Page& page, const Cell& cell) {
  if (!cell.hasText()) return;
  appendUtf8(out, cell.codepoint());
  for (std::uint32_t extra : page.lookupGrapheme(&cell)) appendUtf8(out, extra);
}

class OurEngine final : public Engine {
 public:
  // A Terminal that cannot be made ends the process with status 1. The stream is bound to
  // terminal_ only after the move into the member, and feed_ holds the address of stream_, so the
  // engine has to stay at the address makeEngine's unique_ptr gives it.
  OurEngine(const EngineSetup& setup, bool live) : live_(live) {
    TerminalOptions options;
    options.cols = setup.cols;
    options.rows = setup.rows;
    options.max_scrollback_bytes = setup.scrollback_bytes;
    Result<Terminal> made = Terminal::init(options);
    if (!made) {
      std::fprintf(stderr, "bench_compare: cannot make a Terminal: %s\n", errorText(made.error()).data());
      std::exit(1);
    }
    terminal_ = std::move(*made);
    stream_.init(&terminal_);
    feed_.stream = &stream_;
  }
  // Teardown runs against setup order: the live feed's capture storage, then the stream, then the
  // terminal the stream points to.
  ~OurEngine() override {
    feed_.replayCapture.freeStorage();
    stream_.deinit();
    terminal_.deinit();
  }

  // The live path runs each read through the session's feed function; the bulk path hands the
  // whole read to the stream as one slice.
  void feed(const std::uint8_t* bytes, std::size_t length) override {
    if (live_) {
      feedSessionTerminal(feed_, bytes, length);
    } else {
      stream_.nextSlice(bytes, length);
    }
  }

  // Reads the active screen, which may be the alternate one, row by row from the top-left of its
  // active area.
  Snapshot snapshot() override {
    Snapshot s;
    const Screen& screen = *terminal_.active;
    const Pin top = screen.pages.getTopLeft(PointTag::active);
    Pin pin = top;
    for (std::uint16_t y = 0; y < terminal_.rows; ++y) {
      // Each row after the first is one pin below the previous, since consecutive rows can sit on
      // different pages.
      if (y > 0) pin = pin.down(1).pin;
      s.rows.push_back(rowCells(pin));
    }
    s.cursor_x = screen.cursor.x;
    s.cursor_y = screen.cursor.y;
    // The title holds its text and one NUL.
    s.title = terminal_.title.empty() ? std::string() : terminal_.title.substr(0, terminal_.title.size() - 1);
    s.scrollback = scrollback();
    return s;
  }

 private:
  // Builds one snapshot cell per character: the spacer tail of a wide character is skipped, so a
  // wide one is a single entry of width 2, just as the libvterm loop advances its column by the
  // cell's width.
  std::vector<SnapshotCell> rowCells(const Pin& pin) const {
    std::vector<SnapshotCell> out;
    const Page& page = pin.node->page;
    const Cell* cells = page.getCells(pin.row());
    for (std::uint16_t x = 0; x < terminal_.cols; ++x) {
      const Cell& cell = cells[x];
      if (cell.wide == Wide::spacer_tail) continue;
      SnapshotCell c;
      c.column = x;
      c.width = cell.wide == Wide::wide ? 2 : 1;
      appendCellText(c.text, page, cell);
      // A cell that holds only a background colour carries it in its content; any other cell takes
      // its colours and attributes from its style, and style id 0 leaves them all default.
      switch (cell.content_tag) {
        case ContentTag::bg_color_palette: c.bg = {SnapshotColor::Kind::palette, cell.colorPalette()}; break;
        case ContentTag::bg_color_rgb: {
          const RGB rgb = cell.colorRgb();
          c.bg = {SnapshotColor::Kind::rgb, std::uint32_t{rgb.r} << 16 | std::uint32_t{rgb.g} << 8 | rgb.b};
          break;
        }
        default:
          if (cell.style_id != 0) {
            const Style& style = page.getStyle(static_cast<StyleId>(cell.style_id));
            c.fg = fromStyleColor(style.fg_color);
            c.bg = fromStyleColor(style.bg_color);
            c.attributes = fromStyleFlags(style);
          }
          break;
      }
      normaliseEmpty(c);
      out.push_back(std::move(c));
    }
    return out;
  }

  // The newest history lines of the primary screen, as libvterm's host
  // keeps the lines it pushes out.
  std::vector<std::string> scrollback() const {
    std::vector<std::string> lines;
    const PageList& pages = terminal_.primary->pages;
    // At most kSnapshotScrollbackLines lines, fewer when the history is shorter: three history
    // rows give three lines.
    const std::size_t count = std::min<std::uint64_t>(pages.historyRows(), kSnapshotScrollbackLines);
    if (count == 0) return lines;
    // Starts count rows above the active area so the lines come oldest first and end with the row
    // just above the screen; this reads the primary screen even while the alternate one is active.
    Pin pin = pages.getTopLeft(PointTag::active).up(count).pin;
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) pin = pin.down(1).pin;
      std::string line;
      const Page& page = pin.node->page;
      const Cell* cells = page.getCells(pin.row());
      // Textless cells become spaces and trailing spaces are trimmed, the same shape
      // ScrollbackRing::newest gives libvterm's lines.
      for (std::uint16_t x = 0; x < page.size.cols; ++x) {
        if (cells[x].wide == Wide::spacer_tail) continue;
        if (cells[x].hasText()) {
          appendCellText(line, page, cells[x]);
        } else {
          line += ' ';
        }
      }
      trimTrailingBlanks(line);
      lines.push_back(std::move(line));
    }
    return lines;
  }

  bool live_;
  Terminal terminal_;
  Stream stream_;
  SessionLiveFeed feed_;
};

// Where libvterm's pushed-out lines go: whole lines of cells copied into a
// ring of the scrollback budget, its memory taken as lines arrive, as a host
// that keeps scrollback would.
class ScrollbackRing {
 public:
  // Members initialise in declaration order, and each one uses the earlier ones. Example with a
  // 4,096-byte line and a 1 MiB budget: capacity 256 lines, 256 lines per 1 MiB block, one block.
  // Both counts are at least 1 even when a line is wider than the budget or the block.
  ScrollbackRing(std::uint16_t cols, std::uint64_t budget)
      : line_bytes_(std::size_t{cols} * sizeof(VTermScreenCell)),
        capacity_(std::max<std::uint64_t>(1, budget / line_bytes_)),
        lines_per_block_(std::max<std::size_t>(1, kBlockBytes / line_bytes_)),
        blocks_((capacity_ + lines_per_block_ - 1) / lines_per_block_) {}

  // The slot wraps at capacity, so the oldest line is overwritten: with capacity 256 the 257th
  // push lands in slot 0. A block's memory is allocated on its first use, so memory grows as lines
  // arrive.
  void push(const VTermScreenCell* cells) {
    const std::uint64_t slot = pushed_ % capacity_;
    auto& block = blocks_[slot / lines_per_block_];
    if (!block) block.reset(new std::uint8_t[lines_per_block_ * line_bytes_]);
    std::memcpy(block.get() + (slot % lines_per_block_) * line_bytes_, cells, line_bytes_);
    ++pushed_;
  }

  // The text of the newest `count` lines held, oldest first.
  std::vector<std::string> newest(std::size_t count) const {
    // Takes the last count pushes, capped at what the ring still holds, and reads them oldest
    // first.
    const std::uint64_t held = std::min(pushed_, capacity_);
    count = std::min<std::uint64_t>(count, held);
    std::vector<std::string> lines;
    const std::size_t cols = line_bytes_ / sizeof(VTermScreenCell);
    for (std::uint64_t i = pushed_ - count; i < pushed_; ++i) {
      const std::uint64_t slot = i % capacity_;
      const auto* cells = reinterpret_cast<const VTermScreenCell*>(blocks_[slot / lines_per_block_].get() +
                                                                   (slot % lines_per_block_) * line_bytes_);
      std::string line;
      for (std::size_t x = 0; x < cols;) {
        const VTermScreenCell& cell = cells[x];
        if (cell.chars[0] == 0) {
          line += ' ';
        } else {
          for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k] != 0; ++k) appendUtf8(line, cell.chars[k]);
        }
        // Steps over a wide character's second column; a width of 0 counts as 1 so the loop always
        // advances.
        x += cell.width > 0 ? static_cast<std::size_t>(cell.width) : 1;
      }
      trimTrailingBlanks(line);
      lines.push_back(std::move(line));
    }
    return lines;
  }

 private:
  static constexpr std::size_t kBlockBytes = 1048576;
  std::size_t line_bytes_;
  std::uint64_t capacity_;
  std::size_t lines_per_block_;
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
  std::uint64_t pushed_ = 0;
};

// Maps libvterm's default foreground or background to the default kind, an indexed colour to its
// palette index, and anything else to the same 0xRRGGBB packing our side uses.
SnapshotColor fromVtermColor(const VTermColor& color, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color)) return {};
  if (VTERM_COLOR_IS_INDEXED(&color)) return {SnapshotColor::Kind::palette, color.indexed.idx};
  return {SnapshotColor::Kind::rgb,
          std::uint32_t{color.rgb.red} << 16 | std::uint32_t{color.rgb.green} << 8 | color.rgb.blue};
}

class VtermEngine final : public Engine {
 public:
  // UTF-8 input and the alternate screen are switched on before callbacks are registered with this
  // engine as user data, so the engine must stay at its address. sb_pushline copies each
  // pushed-out line into the ring; settermprop keeps only the title. The hard reset sets the
  // screen up before any input.
  explicit VtermEngine(const EngineSetup& setup) : setup_(setup), ring_(setup.cols, setup.scrollback_bytes) {
    vt_ = vterm_new(setup.rows, setup.cols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    callbacks_.sb_pushline = [](int, const VTermScreenCell* cells, void* user) {
      static_cast<VtermEngine*>(user)->ring_.push(cells);
      return 1;
    };
    callbacks_.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
      if (prop == VTERM_PROP_TITLE) static_cast<VtermEngine*>(user)->title_ = value->string;
      return 1;
    };
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_SCROLL);
    vterm_screen_reset(screen_, 1);
  }
  ~VtermEngine() override { vterm_free(vt_); }

  void feed(const std::uint8_t* bytes, std::size_t length) override {
    vterm_input_write(vt_, reinterpret_cast<const char*>(bytes), length);
    // Replies would pile up in libvterm's output buffer; a host reads them.
    char discard[4096];
    while (vterm_output_read(vt_, discard, sizeof discard) > 0) {
    }
  }

  // Pending damage is flushed before cells are read; the column then advances by each cell's width
  // so a wide character is one entry, matching rowCells. The cursor comes from the state layer.
  Snapshot snapshot() override {
    vterm_screen_flush_damage(screen_);
    Snapshot s;
    for (int row = 0; row < setup_.rows; ++row) {
      std::vector<SnapshotCell> cells;
      for (int col = 0; col < setup_.cols;) {
        VTermScreenCell cell;
        vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
        SnapshotCell c;
        c.column = static_cast<std::uint16_t>(col);
        c.width = static_cast<std::uint8_t>(cell.width > 0 ? cell.width : 1);
        for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k] != 0; ++k) appendUtf8(c.text, cell.chars[k]);
        c.fg = fromVtermColor(cell.fg, true);
        c.bg = fromVtermColor(cell.bg, false);
        std::uint16_t a = 0;
        if (cell.attrs.bold) a |= kAttrBold;
        if (cell.attrs.italic) a |= kAttrItalic;
        if (cell.attrs.blink) a |= kAttrBlink;
        if (cell.attrs.reverse) a |= kAttrReverse;
        if (cell.attrs.strike) a |= kAttrStrike;
        c.attributes = static_cast<std::uint16_t>(a | cell.attrs.underline << kAttrUnderlineShift);
        normaliseEmpty(c);
        col += c.width;
        cells.push_back(std::move(c));
      }
      s.rows.push_back(std::move(cells));
    }
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &cursor);
    s.cursor_x = static_cast<std::uint16_t>(cursor.col);
    s.cursor_y = static_cast<std::uint16_t>(cursor.row);
    s.title = title_;
    s.scrollback = ring_.newest(kSnapshotScrollbackLines);
    return s;
  }

 private:
  EngineSetup setup_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  ScrollbackRing ring_;
  std::string title_;
};

}  // namespace

// Returns nullptr only for a kind outside the three enumerators.
std::unique_ptr<Engine> makeEngine(EngineKind kind, const EngineSetup& setup) {
  switch (kind) {
    case EngineKind::ours_live: return std::make_unique<OurEngine>(setup, true);
    case EngineKind::ours_bulk: return std::make_unique<OurEngine>(setup, false);
    case EngineKind::vterm: return std::make_unique<VtermEngine>(setup);
  }
  return nullptr;
}

}  // namespace vostra::bench
