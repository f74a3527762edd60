/*
 * Turns rows of a session's active page list into text for the daemon's capture-pane command. The
 * arguments become CapturePaneOptions, whose signed row numbers resolveCaptureRange shifts by the
 * number of history rows and clamps into an inclusive range counted from the oldest row.
 * captureTerminalRows walks that range one pin at a time. For each row, captureRow runs a
 * PageListFormatter into a ByteBuffer and then adds the newline. capturePaneCommand sends the
 * buffer as data frames and ends with one ok reply, or it sends only an error reply.
 */
#include "keeper/capture_pane.h"

#include "core/screen/page_formatter.h"
#include "keeper/buffer_writer.h"
#include "keeper/daemon_commands.h"
#include "keeper/limits.h"
#include "keeper/session_daemon.h"

namespace vostra {

namespace {

// These stand for the open ends. A '-' after -S or -E sets one of them, and parseLineNumber can
// return them too.
constexpr std::int64_t kMinRow = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxRow = std::numeric_limits<std::int64_t>::max();

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A signed decimal number; underscores may stand between digits.
bool parseLineNumber(std::string_view text, std::int64_t& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // The sign must be followed by a digit and the text must end in one. So '', '-', '_1' and '1_'
  // fail, while '1__000' passes.
  if (i == text.size() || !isDigit(text[i]) || !isDigit(text.back())) return false;
  // Accumulated as a negative number so that the most negative value fits.
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] == '_') continue;
    if (!isDigit(text[i])) return false;
    const int digit = text[i] - '0';
    // This rejects a digit that would carry the value below kMinRow. value * 10 - digit >= kMinRow
    // holds just when value is at least (kMinRow + digit) / 10, because the division rounds toward
    // zero.
    if (value < (kMinRow + digit) / 10) return false;
    value = value * 10 - digit;
  }
  if (!negative) {
    // Only the negative form of 9223372036854775808 fits; without a '-' that number is refused
    // here.
    if (value == kMinRow) return false;
    value = -value;
  }
  out = value;
  return true;
}

std::int64_t saturatingAdd(std::int64_t a, std::uint64_t b) {
  // A history count above kMaxRow counts as kMaxRow, and an overflowing sum stops at kMaxRow. A
  // sum below zero is left for clampRow: with -S - (kMinRow) and 100 history rows the sum is
  // kMinRow + 100, which clampRow turns into 0.
  const std::int64_t addend = b > static_cast<std::uint64_t>(kMaxRow) ? kMaxRow : static_cast<std::int64_t>(b);
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, addend, &sum)) return kMaxRow;
  return sum;
}

std::uint64_t clampRow(std::int64_t row, std::uint64_t total) {
  // This needs total > 0, which captureTerminalRows checks first. With total 124, row -7 gives 0
  // and row 500 gives 123.
  if (row < 0) return 0;
  return static_cast<std::uint64_t>(row) >= total ? total - 1 : static_cast<std::uint64_t>(row);
}

// One row through the formatter, then its trailing spaces and its newline.
Status captureRow(const PageList& pages, const Pin& row, const CapturePaneOptions& options, bool last,
                  ByteBuffer& out) {
  // The trim below stops at this offset, so it never cuts an earlier row's text.
  const std::size_t row_start = out.size();
  PageListFormatter formatter;
  formatter.list = &pages;
  formatter.options.emit = options.vt ? FormatEmit::vt : FormatEmit::plain;
  formatter.options.unwrap = false;
  // Trimming is off under -J, so a row's blanks stay when it is joined to the next one.
  formatter.options.trim = !options.join;
  Pin start = row;
  start.x = 0;
  Pin end = row;
  // The end pin covers the whole row, from column 0 to the page's last column.
  end.x = static_cast<std::uint16_t>(row.node->page.size.cols - 1);
  formatter.start_pin = start;
  formatter.end_pin = end;
  ByteBufferWriter writer(out);
  if (auto s = formatter.format(writer); !s) return s;
  // Spaces that still end this row's bytes are cut off here, scanning back no further than
  // row_start.
  if (!options.join) {
    std::size_t length = out.size();
    while (length > row_start && out.data()[length - 1] == ' ') --length;
    out.truncate(length);
  }
  // Under -J a soft-wrapped row gets no newline, so the next row's text follows it directly. The
  // last row of the range always gets one.
  const bool continues = options.join && row.row()->wrap && !last;
  if (!continues && !out.push('\n')) return fail(Error::OutOfMemory);
  return {};
}

}  // namespace

std::variant<CapturePaneOptions, std::string> parseCapturePaneArguments(std::span<const std::string_view> args) {
  CapturePaneOptions options;
  // Letters may be bundled in one word: '-eJ' sets both, and '-eS-3' sets vt and then start -3. -S
  // or -E takes the rest of its word, or the next word when nothing is left, and ends the word.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view word = args[i];
    // A bare '-' or any word that does not start with '-' is refused here.
    if (word.size() < 2 || word[0] != '-') {
      return "capture-pane: unexpected argument '" + std::string(word) + "'";
    }
    for (std::size_t j = 1; j < word.size(); ++j) {
      const char letter = word[j];
      if (letter == 'e') {
        options.vt = true;
      } else if (letter == 'J') {
        options.join = true;
      } else if (letter == 'p') {
      } else if (letter == 'S' || letter == 'E') {
        std::string_view value;
        if (j + 1 < word.size()) {
          value = word.substr(j + 1);
        } else if (i + 1 < args.size()) {
          // The next word is taken as the value even when it starts with '-', so '-S -5' gives
          // start -5.
          value = args[++i];
        } else {
          return std::string("capture-pane: -") + letter + " needs a line";
        }
        std::int64_t line = 0;
        // A '-' picks the oldest history row for -S and the last row for -E, by way of kMinRow and
        // kMaxRow.
        if (value == "-") {
          line = letter == 'S' ? kMinRow : kMaxRow;
        } else if (!parseLineNumber(value, line)) {
          return "capture-pane: bad line '" + std::string(value) + "'";
        }
        (letter == 'S' ? options.start : options.end) = line;
        break;
      } else {
        return std::string("capture-pane: unknown option -") + letter;
      }
    }
  }
  return options;
}

CaptureRange resolveCaptureRange(const PageList& pages, const CapturePaneOptions& options) {
  const std::uint64_t total = pages.total_rows;
  const std::uint64_t history = pages.historyRows();
  // Worked case: 100 history rows and 24 screen rows give total 124. Then -S -5 -E 3 gives rows 95
  // to 103, and the default options give rows 100 to 123.
  CaptureRange range{clampRow(saturatingAdd(options.start, history), total),
                     clampRow(saturatingAdd(options.end, history), total)};
  // Reversed bounds are swapped, so -S 3 -E -5 names the same rows as -S -5 -E 3.
  if (range.first > range.last) std::swap(range.first, range.last);
  return range;
}

Status captureTerminalRows(const Terminal& terminal, const CapturePaneOptions& options, ByteBuffer& out) {
  const PageList& pages = terminal.active->pages;
  // With no rows, the buffer stays as it was and the status is success.
  if (pages.total_rows == 0) return {};
  const CaptureRange range = resolveCaptureRange(pages, options);
  // The first row is reached by moving down range.first rows from the top-left of
  // PointTag::screen. If that move fails, the capture ends with no error and nothing appended.
  Pin::Moved at = pages.getTopLeft(PointTag::screen).down(range.first);
  if (!at.ok()) return {};
  Pin row = at.pin;
  // The loop ends at range.last, or earlier with success when a row has no row below it.
  for (std::uint64_t y = range.first;; ++y) {
    const bool last = y == range.last;
    if (auto s = captureRow(pages, row, options, last, out); !s) return s;
    if (last) return {};
    Pin::Moved next = row.down(1);
    if (!next.ok()) return {};
    row = next.pin;
  }
}

void capturePaneCommand(Session& session, Client& client, std::span<const std::string_view> args) {
  std::variant<CapturePaneOptions, std::string> parsed = parseCapturePaneArguments(args);
  if (const std::string* message = std::get_if<std::string>(&parsed)) {
    queueReply(session, client, makeReply(CommandStatus::error, *message));
    return;
  }
  const Terminal* terminal = session.emulator ? session.emulator->terminal() : nullptr;
  if (terminal == nullptr) {
    queueReply(session, client, makeReply(CommandStatus::error, "capture-pane: no screen"));
    return;
  }
  ByteBuffer text(session.allocator);
  // A failed capture is answered as out of memory and sends no data frames.
  if (!captureTerminalRows(*terminal, std::get<CapturePaneOptions>(parsed), text)) {
    replyOutOfMemory(session, client);
    return;
  }
  // The text goes out in frames of at most kCaptureFrameBytes. A text 2.5 times that size goes as
  // two full frames and one half frame.
  std::span<const std::uint8_t> rest = text.span();
  while (!rest.empty()) {
    const std::size_t take = rest.size() < kCaptureFrameBytes ? rest.size() : kCaptureFrameBytes;
    queueFrame(session, client, FrameType::data, rest.first(take));
    rest = rest.subspan(take);
  }
  // The empty ok reply follows every data frame and marks the end of the text.
  queueReply(session, client, makeReply(CommandStatus::ok, ""));
}

}  // namespace vostra
