/*
 * Builds the reproducible byte streams behind each workload kind. generateWorkload seeds one
 * splitmix64 generator from the seed and the kind, then asks appendUnit for unit after unit with a
 * running index, and keeps whole units until the next would pass the requested size. Every unit
 * generator draws from that one generator, so the number and order of draws in each fixes all
 * later bytes for a seed; adding or moving a draw changes the whole stream. workloads() is the
 * name table that workloadByName and the command-line tool search.
 */
#include "bench/workload/workload.h"

#include <array>
#include <cstdio>

namespace vostra::bench {
namespace {

// splitmix64: small, fast and the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // Each call advances the state by a fixed step and scrambles it, so the sequence depends only on
  // the seed.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // In [0, bound).
  std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(next() % bound); }
  // Costs one draw per pick, so an item listed twice comes up twice as often.
  template <typename T, std::size_t N>
  const T& pick(const std::array<T, N>& items) {
    return items[below(N)];
  }

 private:
  std::uint64_t state_;
};

// 24 bytes hold the 20 digits of the largest 64-bit value plus the terminator.
void appendNumber(std::string& out, std::uint64_t value) {
  char buffer[24];
  int n = std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(value));
  out.append(buffer, static_cast<std::size_t>(n));
}

// Writes ESC [, the parameters separated by ';', then final: params {3, 1} with 'H' give
// \x1b[3;1H.
void appendCsi(std::string& out, std::initializer_list<std::uint32_t> params, char final) {
  out += "\x1b[";
  bool first = true;
  for (std::uint32_t p : params) {
    if (!first) out += ';';
    first = false;
    appendNumber(out, p);
  }
  out += final;
}

// INFO is listed twice, so it is drawn two times in six; the trailing spaces keep every level five
// characters wide.
constexpr std::array<std::string_view, 6> kLevels = {"INFO ", "DEBUG", "WARN ", "ERROR", "INFO ", "TRACE"};
constexpr std::array<std::string_view, 12> kWords = {
    "request", "connection", "accepted", "timeout",  "user", "cache",
    "miss",    "flushed",    "retrying", "database", "ok",   "session"};

void asciiLogLine(Random& r, std::string& out, std::uint64_t index) {
  char stamp[64];
  int n = std::snprintf(stamp, sizeof stamp, "2026-12-17T%02u:%02u:%02u.%03uZ ", r.below(24), r.below(60),
                        r.below(60), r.below(1000));
  out.append(stamp, static_cast<std::size_t>(n));
  out += r.pick(kLevels);
  out += " [worker-";
  appendNumber(out, r.below(32));
  out += "] ";
  // Mostly short lines; about one in eight wraps at 80 columns.
  std::uint32_t words = r.below(8) == 0 ? 14 + r.below(16) : 3 + r.below(6);
  for (std::uint32_t i = 0; i < words; ++i) {
    out += r.pick(kWords);
    out += ' ';
  }
  out += "id=";
  appendNumber(out, index);
  out += " dur=";
  appendNumber(out, r.below(5000));
  out += "ms\r\n";
}

// Each piece is one user-perceived character or word, valid UTF-8.
constexpr std::array<std::string_view, 28> kUtf8Pieces = {
    "caf\xc3\xa9",                                      // café
    "na\xc3\xafve",                                     // naïve
    "\xc3\xb1" "and\xc3\xba",                          // ñandú
    "Stra\xc3\x9f" "e",                                 // Straße
    "\xce\xb1\xce\xb2\xce\xb3",                         // αβγ
    "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", // привет
    "\xe6\xbc\xa2\xe5\xad\x97",                         // 漢字
    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",             // 日本語
    "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4",             // 한국어
    "\xe3\x81\x8b\xe3\x81\xaa",                         // かな
    "\xf0\x9f\x98\x80",                                 // 😀
    "\xf0\x9f\x9a\x80",                                 // 🚀
    "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd",                 // 👍🏽
    "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7",  // family, ZWJ
    "\xf0\x9f\x8f\xb3\xef\xb8\x8f\xe2\x80\x8d\xf0\x9f\x8c\x88",                  // rainbow flag
    "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa",                 // flag DE
    "e\xcc\x81",                                        // e + combining acute
    "a\xcc\x8a\xcc\x81",                                // a + two combining marks
    "n\xcc\x83",                                        // n + combining tilde
    "\xe2\x9c\x93",                                     // ✓
    "\xe2\x86\x92",                                     // →
    "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x82",             // box drawing
    "hello",
    "world",
    "value=42",
    "\xc3\xa0 la mode",                                 // à la mode
    "\xef\xbc\xa1\xef\xbc\xa2",                         // fullwidth AB
    "\xe0\xa4\xa8\xe0\xa4\xae\xe0\xa4\xb8\xe0\xa5\x8d\xe0\xa4\xa4\xe0\xa5\x87",  // नमस्ते
};

void mixedUtf8Line(Random& r, std::string& out) {
  // Between 4 and 13 pieces, each followed by a space.
  std::uint32_t pieces = 4 + r.below(10);
  for (std::uint32_t i = 0; i < pieces; ++i) {
    out += r.pick(kUtf8Pieces);
    out += ' ';
  }
  out += "\r\n";
}

constexpr std::array<std::uint32_t, 6> kAttributes = {1, 3, 4, 7, 9, 2};

// One line of 80 cells, each with its own colours and attributes.
void sgrDenseLine(Random& r, std::string& out) {
  // Every cell opens with a reset, so no attribute carries over; with count 1, attribute 4,
  // foreground 200 and background 17 the cell reads \x1b[0;4;38;5;200;48;5;17m followed by its
  // character.
  for (int x = 0; x < 80; ++x) {
    out += "\x1b[0";
    std::uint32_t count = r.below(3);
    for (std::uint32_t i = 0; i < count; ++i) {
      out += ';';
      appendNumber(out, r.pick(kAttributes));
    }
    out += ";38;5;";
    appendNumber(out, r.below(256));
    out += ";48;5;";
    appendNumber(out, r.below(256));
    out += 'm';
    // '!' plus 0 to 93 spans the printable ASCII characters from '!' to '~'.
    out += static_cast<char>('!' + r.below(94));
  }
  out += "\x1b[0m\r\n";
}

void truecolorLine(Random& r, std::string& out) {
  for (int x = 0; x < 80; ++x) {
    // Two sequences per cell, each with three fresh values from 0 to 255; braced-list order fixes
    // the draws left to right.
    appendCsi(out, {38, 2, r.below(256), r.below(256), r.below(256)}, 'm');
    appendCsi(out, {48, 2, r.below(256), r.below(256), r.below(256)}, 'm');
    out += static_cast<char>('!' + r.below(94));
  }
  // The reset keeps the last cell's colours from reaching the next line.
  out += "\x1b[0m\r\n";
}

// One frame of a full-screen program at 80x24 inside the alternate screen:
// synchronized update, a header, a list redrawn row by row, a log pane that
// scrolls inside margins, a status line.
void tuiFrame(Random& r, std::string& out, std::uint64_t index) {
  // Only the first frame enters the alternate screen and clears it.
  if (index == 0) out += "\x1b[?1049h\x1b[H\x1b[2J";
  // Now and then the program suspends and resumes (leaves and re-enters).
  if (index % 50 == 49) out += "\x1b[?1049l\x1b[?1049h\x1b[H\x1b[2J";
  // The synchronized update and hidden cursor set here are both undone at the end of the frame.
  out += "\x1b[?2026h\x1b[?25l";
  out += "\x1b[1;1H\x1b[7m top - frame ";
  appendNumber(out, index);
  out += "  load average: ";
  appendNumber(out, r.below(9));
  out += ".";
  appendNumber(out, r.below(100));
  out += "\x1b[K\x1b[0m";
  // Twelve list rows, 3 to 14, each positioned directly and ended with erase to end of line so
  // shorter text leaves no remains.
  for (std::uint32_t row = 3; row <= 14; ++row) {
    appendCsi(out, {row, 1}, 'H');
    if (r.below(4) == 0) out += "\x1b[1;32m";
    appendNumber(out, 1000 + r.below(60000));
    out += "  ";
    out += r.pick(kWords);
    out += "  ";
    appendNumber(out, r.below(100));
    out += ".";
    appendNumber(out, r.below(10));
    out += "%\x1b[0m\x1b[K";
  }
  // Log pane: rows 16 to 22, new lines scroll only there.
  out += "\x1b[16;22r\x1b[22;1H";
  // Each CR LF at row 22, the bottom margin, scrolls only rows 16 to 22.
  std::uint32_t lines = 1 + r.below(3);
  for (std::uint32_t i = 0; i < lines; ++i) {
    out += "\r\n";
    out += r.pick(kWords);
    out += ": ";
    out += r.pick(kWords);
    out += "\x1b[K";
  }
  // Resetting the margins before the status line lets the status line and later frames address the
  // full screen again.
  out += "\x1b[r";
  out += "\x1b[24;1H\x1b[44;37m NORMAL \x1b[0m ";
  out += r.pick(kWords);
  out += "\x1b[K";
  // The cursor ends somewhere in the list area, rows 3 to 14.
  appendCsi(out, {3 + r.below(12), 1 + r.below(70)}, 'H');
  out += "\x1b[?25h\x1b[?2026l";
}

// Scrolls a bottom region (log under a fixed header) and a top region
// (status lines above a fixed footer), with reverse index and SU/SD.
void regionScrollUnit(Random& r, std::string& out, std::uint64_t index) {
  // Units come in blocks of 32: even blocks scroll the bottom region, rows 5 to 24, and odd blocks
  // the top region, rows 1 to 18; index 40 is in block 1, so it uses the top region.
  bool bottom = (index / 32) % 2 == 0;
  // The first unit of a block sets the margins and puts the cursor on the region's last row; the
  // block's last unit resets them.
  if (index % 32 == 0) {
    out += bottom ? "\x1b[5;24r\x1b[24;1H" : "\x1b[1;18r\x1b[18;1H";
  }
  // Cases 0 to 2 each come up one time in eight; in the other five of eight the unit writes only
  // its line.
  switch (r.below(8)) {
    case 0:
      out += "\x1b[2S";
      break;
    case 1:
      // Reverse index at the top margin scrolls the region down; the cursor then goes back to the
      // last row so the line below lands there.
      out += bottom ? "\x1b[5;1H\x1bM" : "\x1b[1;1H\x1bM";
      out += bottom ? "\x1b[24;1H" : "\x1b[18;1H";
      break;
    case 2:
      out += "\x1b[T";
      out += bottom ? "\x1b[24;1H" : "\x1b[18;1H";
      break;
    default:
      break;
  }
  out += r.pick(kWords);
  out += ' ';
  appendNumber(out, index);
  out += ' ';
  out += r.pick(kWords);
  out += "\r\n";
  if (index % 32 == 31) out += "\x1b[r";
}

// A window title of up to a kilobyte (OSC 0 or 2, both engines keep it)
// between lines of text. Alternates the BEL and ST terminators.
void longOscUnit(Random& r, std::string& out, std::uint64_t index) {
  // index % 4 gives OSC 2 for 0 and 1 and OSC 0 for 2 and 3, while parity picks the terminator, so
  // any four consecutive units cover all four pairings.
  out += index % 4 < 2 ? "\x1b]2;" : "\x1b]0;";
  // 256 to 1024 letters.
  std::uint32_t length = 256 + r.below(769);
  for (std::uint32_t i = 0; i < length; ++i) out += static_cast<char>('a' + r.below(26));
  out += index % 2 == 0 ? "\x07" : "\x1b\\";
  out += " osc ";
  appendNumber(out, index);
  out += "\r\n";
}

// A line of words, about one in three an OSC 8 hyperlink, as a compiler or
// `ls --hyperlink` writes them.
void hyperlinkLine(Random& r, std::string& out, std::uint64_t index) {
  std::uint32_t words = 4 + r.below(8);
  for (std::uint32_t i = 0; i < words; ++i) {
    if (r.below(3) == 0) {
      out += "\x1b]8;id=";
      // A line has at most 11 words, so index * 16 + i never repeats across lines.
      appendNumber(out, index * 16 + i);
      out += ";file:///home/user/src/";
      out += r.pick(kWords);
      out += '/';
      appendNumber(out, r.below(100000));
      out += ".cpp\x1b\\";
      out += r.pick(kWords);
      // An OSC 8 with empty parameters and URI closes the link after its one word.
      out += "\x1b]8;;\x1b\\";
    } else {
      out += r.pick(kWords);
    }
    out += ' ';
  }
  out += "\r\n";
}

void appendUnit(WorkloadKind kind, Random& r, std::string& out, std::uint64_t index) {
  switch (kind) {
    case WorkloadKind::ascii_logs: asciiLogLine(r, out, index); break;
    case WorkloadKind::mixed_utf8: mixedUtf8Line(r, out); break;
    case WorkloadKind::sgr_dense: sgrDenseLine(r, out); break;
    case WorkloadKind::truecolor: truecolorLine(r, out); break;
    case WorkloadKind::tui_redraw: tuiFrame(r, out, index); break;
    case WorkloadKind::scroll_flood: out += "y\r\n"; break;
    case WorkloadKind::region_scroll: regionScrollUnit(r, out, index); break;
    case WorkloadKind::long_osc: longOscUnit(r, out, index); break;
    case WorkloadKind::hyperlinks: hyperlinkLine(r, out, index); break;
  }
}

}  // namespace

// Listed in enum order; the stream benchmark indexes its cache by kind and relies on that.
const std::vector<WorkloadInfo>& workloads() {
  static const std::vector<WorkloadInfo> list = {
      {WorkloadKind::ascii_logs, "ascii_logs", "ASCII log lines"},
      {WorkloadKind::mixed_utf8, "mixed_utf8", "accents, CJK, emoji with ZWJ, combining marks"},
      {WorkloadKind::sgr_dense, "sgr_dense", "every cell its own 256-colour fg/bg and attributes"},
      {WorkloadKind::truecolor, "truecolor", "every cell its own 24-bit fg/bg"},
      {WorkloadKind::tui_redraw, "tui_redraw", "TUI frames: 1049, 2026, CUP, EL, margins"},
      {WorkloadKind::scroll_flood, "scroll_flood", "`yes`: y CR LF"},
      {WorkloadKind::region_scroll, "region_scroll", "scrolling inside top and bottom margins"},
      {WorkloadKind::long_osc, "long_osc", "OSC 0 and 2 titles of 256 to 1,024 bytes"},
      {WorkloadKind::hyperlinks, "hyperlinks", "OSC 8 hyperlinks on a third of the words"},
  };
  return list;
}

// Exact, case-sensitive match; an unknown name gives nullopt.
std::optional<WorkloadKind> workloadByName(std::string_view name) {
  for (const WorkloadInfo& info : workloads()) {
    if (info.name == name) return info.kind;
  }
  return std::nullopt;
}

std::string generateWorkload(WorkloadKind kind, std::size_t size, std::uint64_t seed) {
  // Shifting the kind into the top byte gives each kind a different stream for the same seed.
  Random r(seed ^ (static_cast<std::uint64_t>(kind) << 56));
  std::string out;
  out.reserve(size + 65536);
  std::string unit;
  for (std::uint64_t index = 0;; ++index) {
    unit.clear();
    appendUnit(kind, r, unit, index);
    // The first unit is kept even when it alone passes size; a scroll_flood workload of size 10
    // takes three 3-byte units, 9 bytes, and stops because a fourth would make 12.
    if (!out.empty() && out.size() + unit.size() > size) break;
    out += unit;
  }
  return out;
}

}  // namespace vostra::bench
