// The Terminal: one complete emulator state, its two screens and every
// terminal operation the escape-sequence stream, the OSC handlers and the
// graphics protocols call. The operations live in one file per concept:
// cursor_movement.cpp, scrolling.cpp, erasing.cpp, printing.cpp,
// bulk_printing.cpp, screen_switching.cpp, full_reset.cpp, resize.cpp.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>

#include "core/base/allocator.h"
#include "core/base/error.h"
#include "core/screen/drag_and_drop_state.h"
#include "core/screen/glyph_registry.h"
#include "core/screen/modes.h"
#include "core/screen/palette.h"
#include "core/screen/screen.h"
#include "core/screen/sgr.h"
#include "core/screen/tabstops.h"

namespace vostra {

// What a full reset tells the host. The stream's handler implements it from
// its callbacks; each call does nothing when the matching callback is not
// installed.
class FullResetHost {
 public:
  virtual ~FullResetHost() = default;
  // synchronized_output(false); only called when mode 2026 was set.
  virtual void synchronizedOutputEnded() {}
  // Frees every OSC 5522 clipboard grant with `alloc` and empties the list.
  virtual void forgetClipboardGrants(Allocator alloc) { (void)alloc; }
  // progress_report with state 0 and no percentage.
  virtual void progressReportCleared() {}
  // program_status with an empty report whose state is clear.
  virtual void programStatusCleared() {}
  // full_reset, the very last step.
  virtual void fullReset() {}
};

struct DynamicColor {
  std::optional<RGB> override_;  // set by OSC commands
  std::optional<RGB> default_;   // from the options

  std::optional<RGB> get() const { return override_ ? override_ : default_; }
};

// Palette and dynamic colours, part of the options and of the Terminal.
struct TerminalColors {
  // Points at the built-in default palette, or at a table the Terminal owns.
  const Palette* default_palette = &vostra::defaultPalette();
  std::bitset<256> palette_overridden;
  Palette palette = vostra::defaultPalette();
  DynamicColor background;
  DynamicColor foreground;
  DynamicColor cursor_color;
};

struct TerminalOptions {
  std::optional<std::uint64_t> max_scrollback_bytes;
  std::optional<std::uint64_t> max_scrollback_rows;
  TerminalColors colors;
  std::uint64_t modes = kDefaultModeWord;
  std::uint64_t image_storage_limit = 0;
  ImageMediaConfig image_media;
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
  CursorShape cursor_shape = CursorShape::block;
  std::optional<bool> cursor_blink;
  std::uint8_t checksum_flags = 0;  // 5 bits
};

enum class MouseEvent : std::uint8_t { none = 0, x10 = 1, normal = 2, button = 3, any = 4 };
enum class MouseFormat : std::uint8_t { x10 = 0, utf8 = 1, sgr = 2, urxvt = 3, sgr_pixels = 4 };
enum class StatusDisplay : std::uint8_t { main = 0, status_line = 1 };

// One 32-bit word; the bit positions of the fields the system reads.
struct TerminalFlags {
  std::uint32_t prompt_redraw : 2 = 0;        // PromptRedraw
  std::uint32_t modify_other_keys_2 : 1 = 0;  // CSI > 4 ; 2 m
  std::uint32_t mouse_event : 3 = 0;          // MouseEvent
  std::uint32_t mouse_format : 3 = 0;         // MouseFormat
  std::uint32_t shift_escape : 2 = 0;
  std::uint32_t checksum_flags : 5 = 0;
  std::uint32_t dirty_palette : 1 = 0;
  std::uint32_t report_999 : 1 = 0;
  std::uint32_t grow_from_history : 1 = 0;
  std::uint32_t dirty_glyphs : 1 = 0;
  std::uint32_t reserved : 12 = 0;

  PromptRedraw promptRedraw() const { return static_cast<PromptRedraw>(prompt_redraw); }
};
static_assert(sizeof(TerminalFlags) == 4);

struct ScrollingRegion {
  std::uint16_t top = 0;
  std::uint16_t bottom = 0;
  std::uint16_t left = 0;
  std::uint16_t right = 0;

  bool operator==(const ScrollingRegion&) const = default;
};

// The pointer shape set by OSC 22; `text` at first.
using MouseShape = std::uint32_t;
inline constexpr MouseShape kMouseShapeText = 8;

enum class EraseDisplayMode : std::uint8_t { below = 0, above = 1, complete = 2, scrollback = 3, scroll_complete = 22 };
enum class EraseLineMode : std::uint8_t { right = 0, left = 1, complete = 2 };
enum class ScreenSwitch : std::uint8_t { mode_47 = 0, mode_1047 = 1, mode_1049 = 2 };

struct ResizeRequest {
  struct CellSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  std::optional<CellSize> cell_size;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
};

struct Terminal {
  Screen* active = nullptr;
  Screen* primary = nullptr;
  Screen* alternate = nullptr;
  std::uint8_t present = 0;  // bit per ScreenKey
  ScreenKey active_key = ScreenKey::primary;
  TabStops tabstops;
  // Both hold their text followed by one NUL that the length counts; empty
  // (no storage) at first.
  std::string pwd;
  std::string title;
  TerminalColors colors;
  ModeState modes;
  GlyphRegistry glyphs;
  DragAndDropState* drag_and_drop = nullptr;
  std::uint32_t width_px = 0;
  std::uint32_t height_px = 0;
  std::optional<std::uint32_t> last_printed;
  MouseShape mouse_shape = kMouseShapeText;
  TerminalFlags flags;
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
  ScrollingRegion scrolling_region;
  StatusDisplay status_display = StatusDisplay::main;
  CursorShape default_cursor_shape = CursorShape::block;
  std::optional<bool> default_cursor_blink;
  std::uint8_t default_checksum_flags = 0;

  static Result<Terminal> init(const TerminalOptions& options);
  void deinit();

  bool hasAlternate() const { return (present & 2) != 0; }
  Allocator allocator() const { return active->alloc; }
  bool mode(Mode m) const { return modes.get(m); }

  // Cursor movement, tab stops, margins and saved cursor.
  void cursorUp(std::uint64_t count);
  void cursorDown(std::uint16_t count);
  void cursorRight(std::uint16_t count);
  void cursorLeft(std::uint64_t count);
  void setCursorPos(std::uint64_t row, std::uint64_t col);
  void carriageReturn();
  void horizontalTab(std::uint16_t count);
  void horizontalTabBack(std::uint16_t count);
  void tabSet();
  void clearTabstopAtCursor();
  void resetTabstops();
  void setTopAndBottomMargin(std::uint16_t top, std::uint16_t bottom);
  void setLeftAndRightMargin(std::uint64_t left, std::uint64_t right);
  void leftRightMarginOrSaveCursor();
  void saveCursor();
  void restoreCursor();
  void setCursorStyle(std::uint8_t style);
  void setProtectedMode(ProtectedMode mode);

  // Scrolling and line insertion and deletion.
  Status index();
  // carriageReturn then index, without the calls between them on the bottom
  // row of a full-screen region that keeps scrollback.
  Status carriageReturnLineFeed();
  // Whether a line feed at the cursor only adds a row at the bottom: the
  // cursor on the last row of a full-screen region that keeps scrollback,
  // no placements to move, plain output.
  bool feedsHistory() const {
    const ScrollingRegion& region = scrolling_region;
    const Screen& screen = *active;
    return region.top == 0 && region.left == 0 && region.bottom + 1u == rows && region.right + 1u == cols &&
           screen.cursor.y == region.bottom && !screen.no_scrollback && !screen.images.hasPlacements() &&
           screen.cursor.semantic_content == SemanticContent::output;
  }
  // That line feed, with the cursor going to column 0 of the new blank row
  // (on failure nothing moved).
  Status appendRow();
  void reverseIndex();
  Status scrollUp(std::uint64_t count);
  void scrollDown(std::uint64_t count);
  void insertLines(std::uint64_t count);
  void deleteLines(std::uint64_t count);
  Status scrollWithPlacements();
  void eraseRowWithPlacements();
  void splitWideAtMargins(Page& page, Row* row);

  // Erasing and character editing.
  void eraseDisplay(EraseDisplayMode mode, bool protected_);
  void eraseLine(EraseLineMode mode, bool protected_);
  void eraseChars(std::uint64_t count);
  void deleteChars(std::uint64_t count);
  void insertBlanks(std::uint64_t count);

  // Printing.
  Status print(std::uint32_t cp);
  Status printSlice(const std::uint32_t* cps, std::size_t n);
  void printCell(std::uint32_t cp, Wide wide);
  Status printWrap();
  // printWrap by way of index, which every wrap but one adding a row at the
  // bottom takes.
  Status wrapByIndex();
  struct RunResult {
    std::size_t printed = 0;
    Status status;
  };
  RunResult printRun(const std::uint32_t* cps, std::size_t n, bool grapheme_mode, bool width_check);
  RunResult printWideRun(const std::uint32_t* cps, std::size_t n, bool grapheme_mode);
  // Writes narrow characters row after row, wrapping as print does, until
  // all n are written or a cell under the cursor needs more than a store.
  template <typename Char>
  RunResult writeNarrowRun(const Char* text, std::size_t n, bool translate);
  // Printable ASCII (0x20 to 0x7F) straight from the bytes: the effect of
  // print on each byte.
  Status printAscii(const std::uint8_t* bytes, std::size_t n);
  // Whether printSlice and printAscii may write runs of cells directly.
  bool printsInBulk() const;

  // SGR: applies one attribute to the cursor's style and registers it. When
  // the new style cannot be registered the old one is put back (failing
  // that, the default style); the first error is returned.
  Status setAttribute(const SgrAttribute& attribute);

  // Screen switching, full reset and resize.
  Status switchScreenMode(ScreenSwitch which, bool enabled);
  void fullReset(FullResetHost* host = nullptr);
  Status resize(Allocator alloc, const ResizeRequest& request);

  // Checks every present screen, and that the screens, margins and tab
  // stops fit the terminal's size (tests).
  bool verify(std::string* problem = nullptr) const;

  // Internal helpers shared by the operation files.
  std::uint16_t printLimit() const;
  void cursorMoveRightInRow(std::uint16_t n);
  Status printZeroWidth(std::uint32_t cp);
  Status printJoin(std::uint32_t cp, Cell* prev, std::uint16_t d);
  Status printWiden(std::uint32_t cp, std::uint16_t d);
  void cursorSetColumnInRow(std::uint16_t x);
};

}  // namespace vostra
