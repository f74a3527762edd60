// Bytes real programs wrote (vim, less, man, top, htop, dialog, whiptail,
// nano, emacs, mc, vttest, a shell) fed through the real Stream into a
// Terminal of the recorded size, in 4,096-byte reads, in reads of 1,021, a
// byte at a time and through the session's live feed; the visible screen,
// the cursor and the newest rows of scrollback must match what a reference
// terminal showed for the same bytes. How the recordings were made:
// recordings/README.md.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/screen/page_formatter.h"
#include "core/screen/terminal.h"
#include "core/stream/live_feed.h"
#include "core/stream/stream.h"

namespace vostra {
namespace {

const std::filesystem::path kRecordings = VOSTRA_CONFORMANCE_RECORDINGS;

// The screen a reference terminal showed after the first `bytes` bytes.
struct Reference {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::uint16_t cursor_x = 0;
  std::uint16_t cursor_y = 0;
  std::size_t bytes = 0;
  std::vector<std::string> lines;
  std::vector<std::string> history;  // the newest rows of scrollback, oldest first
};

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Blocks of a line "size COLS ROWS cursor X Y bytes N history H", ROWS
// lines of screen and H lines of scrollback.
std::vector<Reference> readReferences(const std::filesystem::path& path) {
  std::vector<Reference> refs;
  std::istringstream in(readFile(path));
  for (std::string header; std::getline(in, header);) {
    unsigned cols = 0, rows = 0, x = 0, y = 0;
    unsigned long bytes = 0;
    unsigned history = 0;
    if (std::sscanf(header.c_str(), "size %u %u cursor %u %u bytes %lu history %u", &cols, &rows, &x, &y, &bytes,
                    &history) != 6) {
      ADD_FAILURE() << path << ": bad header '" << header << "'";
      return refs;
    }
    Reference ref;
    ref.cols = static_cast<std::uint16_t>(cols);
    ref.rows = static_cast<std::uint16_t>(rows);
    ref.cursor_x = static_cast<std::uint16_t>(x);
    ref.cursor_y = static_cast<std::uint16_t>(y);
    ref.bytes = bytes;
    for (std::string line; ref.lines.size() < rows && std::getline(in, line);) ref.lines.push_back(line);
    for (std::string line; ref.history.size() < history && std::getline(in, line);) ref.history.push_back(line);
    refs.push_back(std::move(ref));
  }
  return refs;
}

std::string trimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

struct Screenshot {
  std::vector<std::string> lines;
  std::vector<std::string> history;
  std::uint16_t cursor_x = 0;
  std::uint16_t cursor_y = 0;
};

// One row as plain text, trailing blanks trimmed as the reference does.
std::string rowText(const PageList& pages, PointTag tag, std::uint32_t y, std::uint16_t cols) {
  StringWriter writer;
  PageListFormatter formatter;
  formatter.list = &pages;
  formatter.start_pin = pages.pointToPin(Point{tag, 0, y});
  formatter.end_pin = pages.pointToPin(Point{tag, static_cast<std::uint16_t>(cols - 1), y});
  if (!formatter.start_pin || !formatter.end_pin || !formatter.format(writer)) {
    ADD_FAILURE() << "cannot format row " << y;
  }
  return trimRight(writer.out);
}

// The visible rows and the newest `history` rows of scrollback.
Screenshot screenshot(const Terminal& terminal, std::size_t history) {
  Screenshot shot;
  const PageList& pages = terminal.active->pages;
  for (std::uint32_t y = 0; y < terminal.rows; ++y) shot.lines.push_back(rowText(pages, PointTag::active, y, terminal.cols));
  const std::uint64_t kept = pages.historyRows();
  for (std::uint64_t y = kept - std::min<std::uint64_t>(kept, history); y < kept; ++y) {
    shot.history.push_back(rowText(pages, PointTag::history, static_cast<std::uint32_t>(y), terminal.cols));
  }
  shot.cursor_x = terminal.active->cursor.x;
  shot.cursor_y = terminal.active->cursor.y;
  return shot;
}

// Where our emulator and the reference terminal part ways on purpose: the
// row we show instead (kCursor: the cursor as "x y"; kSkipScreen: the
// reference cannot serve for this screen at all; kSkipScrollback: nor for
// its scrollback), and why.
constexpr int kCursor = -1;
constexpr int kSkipScreen = -2;
constexpr int kSkipScrollback = -3;
// In place of a byte offset: every screen of the recording.
constexpr std::size_t kEveryScreen = SIZE_MAX;

struct Deviation {
  std::string_view recording;
  std::size_t bytes;
  int row;
  std::string_view ours;
  std::string_view why;
};

constexpr std::string_view kDelRow = "         `abcdefghijklmnopqrstuvwxyz{|}~\x7f      `abcdefghijklmnopqrstuvwxyz{|}~\x7f";
constexpr std::string_view kDelPrinted = "DEL is printed like any other character of the ground state; tmux drops it";

constexpr Deviation kDeviations[] = {
    {"scroll_regions", 754, 6, "after il",
     "IL returns the cursor to the left margin, as DEC terminals do; tmux keeps the column"},
    {"terminfo_editing", 2022, 7, "row 08 abcdefghijklmnopqrstuvwxyz 0123456789 漢 かな ABCDEFGHIJ",
     "DCH on the right half of a wide character clears both halves first; tmux shifts the row "
     "under the wide character and leaves it overlapping the next one"},
    {"vttest_charsets_vt102", 2493, 5, kDelRow, kDelPrinted},
    {"vttest_charsets_vt102", 2493, 7,
     "          !\"£$%&'()*+,-./0123456789:;<=>?       !\"£$%&'()*+,-./0123456789:;<=>?",
     "the British set (ESC ( A) shows # as a pound sign; tmux has no British set"},
    {"vttest_charsets_vt102", 2493, 9, kDelRow, kDelPrinted},
    {"vttest_charsets_vt102", 2493, 12,
     "         @ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_      @ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_",
     "0x5F stays an underscore in the DEC special graphics set, where a VT100 shows a blank"},
    {"vttest_charsets_vt102", 2493, 13,
     "         ◆▒␉␌␍␊°±␤␋┘┐┌└┼⎺⎻─⎼⎽├┤┴┬│≤≥π≠£·\x7f      ◆▒␉␌␍␊°±␤␋┘┐┌└┼⎺⎻─⎼⎽├┤┴┬│≤≥π≠£·\x7f",
     kDelPrinted},
    {"vttest_charsets_vt102", 2493, 17, kDelRow, kDelPrinted},
    {"vttest_charsets_vt102", 2493, 21, kDelRow, kDelPrinted},
    {"vttest_screen", 2933, kSkipScreen, "",
     "vttest allows DECCOLM (mode 40) and switches to 132 columns, which we do; tmux stays at 80"},
    {"vttest_screen", 5052, kSkipScreen, "", "132 columns, as above"},
    {"vttest_screen", 17853, 1, "",
     "DECSTBM homes the cursor to the region's top in origin mode, so the line lands at the bottom "
     "as vttest asks; tmux homes to the screen's top"},
    {"vttest_screen", 17853, 23, "Origin mode test. This line should be at the bottom of the screen.",
     "see the row above"},
    {"vttest_cursor", 13227, kSkipScreen, "", "132 columns, as above"},
    {"vttest_cursor", 14002, kSkipScreen, "",
     "autowrap test: we pair every capital with its small letter on one row as vttest asks; tmux "
     "puts the small letter of every fourth pair on the next row (BS and a print at the pending "
     "wrap)"},
    {"vttest_cursor", 14811, kSkipScreen, "", "132 columns, as above"},
    {"edge_printing", 994, 8, "漢漢漢漢|e\u0301ee|",
     "REP repeats the last printed character, also a wide one, and a combining mark does not "
     "replace it; tmux repeats neither"},
    {"edge_printing", 994, 11, "   字かな",
     "ICH on the right half of a wide character clears both halves; tmux keeps the character"},
    {"edge_printing", 994, 12, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxW",
     "DECSC saves the pending wrap and DECRC restores it, so V wraps to the next row; tmux "
     "overwrites the last column"},
    {"edge_printing", 994, 13, "V", "see the row above"},
    {"edge_printing", 994, 14, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxQRW",
     "BS with the wrap pending moves one column left, as on a VT100; in tmux the first BS only "
     "cancels the pending wrap"},
    {"edge_printing", 994, 17, "a\u200db 👩\u200d💻 c 🇺🇸🇨 d",
     "a zero width joiner after a letter joins that letter's cell; tmux moves it on"},
    {"vttest_ecma48", 9249, kSkipScreen, "",
     "CHT (CSI I): our rows match the plain tabs below them as vttest asks; tmux has no CHT"},
    {"vttest_ecma48", 11363, kSkipScreen, "", "HPR (CSI a): we draw vttest's box; tmux has no HPR"},
    {"vttest_ecma48", 15715, kSkipScreen, "", "VPR (CSI e): we draw vttest's box; tmux has no VPR"},
    {"vttest_ecma48", 17919, kSkipScreen, "",
     "REP after REP repeats the last printed character again (12 +'s, which vttest calls "
     "undefined); tmux repeats only right after a printed character"},
    {"vttest_ecma48", 19560, kSkipScreen, "",
     "CSI 0 S scrolls nothing here; tmux (and vttest) read 0 as 1"},
    {"vttest_ecma48", kEveryScreen, kSkipScrollback, "", "follows from the REP and SU rows above"},
    // tmux keeps the rows that scroll out of the top of any scrolling
    // region; we keep only those of a region that spans the whole screen.
    {"scroll_regions", kEveryScreen, kSkipScrollback, "", "rows scrolled out of a region"},
    {"terminfo_editing", kEveryScreen, kSkipScrollback, "", "rows scrolled out of a region"},
    {"vttest_bugs", kEveryScreen, kSkipScrollback, "", "rows scrolled out of a region"},
    {"vttest_cursor", kEveryScreen, kSkipScrollback, "", "rows scrolled out of a region"},
    {"vttest_screen", kEveryScreen, kSkipScrollback, "", "rows scrolled out of a region"},
};

// Reads of 4,096 bytes as the session reads the pseudo-terminal, reads of
// an odd size so that characters and sequences split elsewhere, single
// bytes, and the session's own live feed (with its replay capture) in reads
// of 4,096.
enum class Feed { reads_of_4096, reads_of_1021, byte_at_a_time, live_feed };

void compare(const std::string& name, const Reference& ref, const Screenshot& shot) {
  std::vector<std::string> expected = ref.lines;
  std::string expected_cursor = std::to_string(ref.cursor_x) + " " + std::to_string(ref.cursor_y);
  bool check_scrollback = true;
  for (const Deviation& d : kDeviations) {
    if (d.recording != name || (d.bytes != ref.bytes && d.bytes != kEveryScreen)) continue;
    if (d.row == kSkipScreen) return;
    if (d.row == kSkipScrollback) {
      check_scrollback = false;
    } else if (d.row == kCursor) {
      expected_cursor = d.ours;
    } else {
      expected[static_cast<std::size_t>(d.row)] = d.ours;
    }
  }
  const std::string where = name + " after " + std::to_string(ref.bytes) + " bytes at " + std::to_string(ref.cols) +
                            "x" + std::to_string(ref.rows);
  ASSERT_EQ(shot.lines.size(), expected.size());
  for (std::size_t y = 0; y < expected.size(); ++y) {
    EXPECT_EQ(shot.lines[y], expected[y]) << where << ": row " << y;
  }
  EXPECT_EQ(std::to_string(shot.cursor_x) + " " + std::to_string(shot.cursor_y), expected_cursor)
      << where << ": cursor";
  if (check_scrollback) {
    EXPECT_EQ(shot.history, ref.history) << where << ": scrollback";
  }
}

// After a resize the two terminals may place the rewrapped text apart
// vertically (tmux keeps the cursor's row; we keep the top row or the
// cursor's distance from the bottom less what the text above it gained), so
// scrollback and screen are compared as one text: its newest lines and the
// cursor's column and row counted from the last line with text.
void compareRewrapped(const std::string& name, const Reference& ref, const Screenshot& shot) {
  const std::string where = name + " resized to " + std::to_string(ref.cols) + "x" + std::to_string(ref.rows);
  auto joined = [](const std::vector<std::string>& history, const std::vector<std::string>& screen,
                   std::size_t cursor_y, long& cursor_from_end) {
    std::vector<std::string> all = history;
    all.insert(all.end(), screen.begin(), screen.end());
    while (!all.empty() && all.back().empty()) all.pop_back();
    cursor_from_end = static_cast<long>(history.size() + cursor_y) - static_cast<long>(all.size());
    return all;
  };
  long ref_cursor = 0, our_cursor = 0;
  const auto expected = joined(ref.history, ref.lines, ref.cursor_y, ref_cursor);
  const auto got = joined(shot.history, shot.lines, shot.cursor_y, our_cursor);
  const std::size_t n = std::min(expected.size(), got.size());
  EXPECT_GE(got.size(), std::min<std::size_t>(expected.size(), ref.rows)) << where << ": lines of text";
  for (std::size_t i = 1; i <= n; ++i) {
    EXPECT_EQ(got[got.size() - i], expected[expected.size() - i]) << where << ": line " << i << " from the end";
  }
  EXPECT_EQ(shot.cursor_x, ref.cursor_x) << where << ": cursor column";
  EXPECT_EQ(our_cursor, ref_cursor) << where << ": cursor row from the last line with text";
}

// With VOSTRA_CONFORMANCE_DUMP set to a folder, our screens are written
// there in the reference's format, for diffing against NAME.ref.
void dump(const std::string& name, const Reference& ref, const Screenshot& shot, bool first) {
  const char* folder = std::getenv("VOSTRA_CONFORMANCE_DUMP");
  if (folder == nullptr) return;
  std::ofstream out(std::filesystem::path(folder) / (name + ".ours"), first ? std::ios::trunc : std::ios::app);
  out << "size " << ref.cols << " " << ref.rows << " cursor " << shot.cursor_x << " " << shot.cursor_y << " bytes "
      << ref.bytes << " history " << shot.history.size() << "\n";
  for (const std::string& line : shot.lines) out << line << "\n";
  for (const std::string& line : shot.history) out << line << "\n";
}

// Feeds the recording and compares the screen at every reference's offset,
// resizing the Terminal where the reference was taken at another size.
void play(const std::string& name, const std::string& bytes, const std::vector<Reference>& refs, Feed feed) {
  TerminalOptions options;
  options.cols = refs.front().cols;
  options.rows = refs.front().rows;
  options.max_scrollback_bytes = 1048576;
  auto made = Terminal::init(options);
  ASSERT_TRUE(made) << "Terminal::init failed";
  Terminal terminal = std::move(*made);
  Stream stream;
  stream.init(&terminal);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  SessionLiveFeed live;
  live.stream = &stream;
  std::size_t at = 0;
  bool fed_any = false;
  for (const Reference& ref : refs) {
    // A second reference for the same bytes: the window was resized.
    if (fed_any && ref.bytes == at) {
      const Status resized = terminal.resize(terminal.active->alloc, ResizeRequest{std::nullopt, ref.cols, ref.rows});
      ASSERT_TRUE(resized) << "resize to " << ref.cols << "x" << ref.rows << ": " << errorText(resized.error());
      const Screenshot shot = screenshot(terminal, ref.history.size() + ref.rows);
      if (feed == Feed::reads_of_4096) dump(name, ref, shot, false);
      compareRewrapped(name, ref, shot);
      continue;
    }
    while (at < ref.bytes) {
      if (feed == Feed::live_feed) {
        const std::size_t n = std::min<std::size_t>(4096, ref.bytes - at);
        feedSessionTerminal(live, data + at, n);
        at += n;
      } else if (feed != Feed::byte_at_a_time) {
        const std::size_t n = std::min<std::size_t>(feed == Feed::reads_of_4096 ? 4096 : 1021, ref.bytes - at);
        stream.nextSlice(data + at, n);
        at += n;
      } else {
        stream.next(data[at++]);
      }
    }
    fed_any = true;
    const Screenshot shot = screenshot(terminal, ref.history.size());
    if (feed == Feed::reads_of_4096) dump(name, ref, shot, &ref == &refs.front());
    compare(name, ref, shot);
  }
  std::string problem;
  EXPECT_TRUE(terminal.verify(&problem)) << problem;
  live.replayCapture.freeStorage();
  stream.deinit();
  terminal.deinit();
}

std::vector<std::string> recordingNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(kRecordings)) {
    if (entry.path().extension() == ".bin") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class Conformance : public ::testing::TestWithParam<std::string> {};

TEST_P(Conformance, ScreenMatchesReference) {
  // Programs send sequences we do not handle (and log); that is no failure.
  setLogSink([](std::string_view) {});
  const std::string name = GetParam();
  const std::string bytes = readFile(kRecordings / (name + ".bin"));
  const std::vector<Reference> refs = readReferences(kRecordings / (name + ".ref"));
  ASSERT_FALSE(bytes.empty());
  ASSERT_FALSE(refs.empty());
  ASSERT_EQ(refs.back().bytes, bytes.size()) << "reference older than the recording";
  for (Feed feed : {Feed::reads_of_4096, Feed::reads_of_1021, Feed::byte_at_a_time, Feed::live_feed}) {
    SCOPED_TRACE(feed == Feed::reads_of_4096    ? "reads of 4096 bytes"
                 : feed == Feed::reads_of_1021  ? "reads of 1021 bytes"
                 : feed == Feed::byte_at_a_time ? "a byte at a time"
                                                : "the session's live feed");
    play(name, bytes, refs, feed);
  }
  setLogSink(nullptr);
}

// Windows change size while programs write: the recordings fed in reads of
// varying length with a resize to a random size (1 to 140 columns, 1 to 50
// rows) after each read; the page list must stay sound throughout.
TEST(ConformanceResize, RecordingsSurviveResizesBetweenReads) {
  setLogSink([](std::string_view) {});
  std::mt19937 random(20261217);
  for (const char* name : {"shell_session", "vim_edit", "scrollback_flood", "edge_printing", "vttest_screen"}) {
    SCOPED_TRACE(name);
    const std::string bytes = readFile(kRecordings / (std::string(name) + ".bin"));
    TerminalOptions options;
    options.max_scrollback_bytes = 20000;
    auto made = Terminal::init(options);
    ASSERT_TRUE(made);
    Terminal terminal = std::move(*made);
    Stream stream;
    stream.init(&terminal);
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t n = std::min<std::size_t>(1 + random() % 3000, bytes.size() - at);
      stream.nextSlice(std::string_view(bytes).substr(at, n));
      at += n;
      const auto cols = static_cast<std::uint16_t>(1 + random() % 140);
      const auto rows = static_cast<std::uint16_t>(1 + random() % 50);
      const Status resized = terminal.resize(terminal.active->alloc, ResizeRequest{std::nullopt, cols, rows});
      ASSERT_TRUE(resized) << "at " << at << " to " << cols << "x" << rows;
      std::string problem;
      ASSERT_TRUE(terminal.verify(&problem)) << "at " << at << " after a resize to " << cols << "x" << rows << ": "
                                             << problem;
    }
    stream.deinit();
    terminal.deinit();
  }
  setLogSink(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Recordings, Conformance, ::testing::ValuesIn(recordingNames()),
                         [](const ::testing::TestParamInfo<std::string>& param) { return param.param; });

}  // namespace
}  // namespace vostra
