// Bytes in, screen text, replies, host calls and log lines out: C0, C1, ESC
// and CSI dispatch, SGR, REP and the cursor style through the real Stream
// into a real Terminal.
#include <gtest/gtest.h>

#include "tests/stream/stream_fixture.h"

namespace vostra::testing {
namespace {

// One table row for runCases. The optional fields skip their check when absent, and logs and
// events are checked only when non-empty, so an empty vector means "not checked" rather than
// "expect nothing"; events defaults to empty so rows may leave it out.
struct Case {
  const char* name;
  std::string input;
  std::optional<std::string> text;  // the active area, when checked
  std::optional<std::pair<int, int>> cursor;  // x, y
  std::vector<std::string> logs;  // exact lines, in order (only when non-empty)
  std::vector<std::string> events = {};
};

// Joins rows copies of row with a newline between them and none at the end, e.g. rowsOf(2, "ab")
// gives "ab\nab" and rowsOf(0, ...) gives an empty string; the DECALN case uses it for 24 rows of
// 80 'E'.
std::string rowsOf(int rows, const std::string& row) {
  std::string out;
  for (int i = 0; i < rows; ++i) {
    if (i != 0) out += "\n";
    out += row;
  }
  return out;
}

// Every case gets a fresh StreamHost, so no mode, pen or warn-once state carries from one row to
// the next. The Terminal verify and expectSplitInvariant run for every case, whatever optional
// fields it sets.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamHost host;
    host.feed(c.input);
    if (c.text) {
      EXPECT_EQ(host.text(), *c.text) << escaped(c.input);
    }
    if (c.cursor) {
      // Cursor positions are zero-based: "hello" leaves x at 5, and CUP 5;5 elsewhere lands on (4,
      // 4).
      EXPECT_EQ(host.cursor().x, c.cursor->first) << escaped(c.input);
      EXPECT_EQ(host.cursor().y, c.cursor->second) << escaped(c.input);
    }
    // When checked, logs must match exactly and in order, so one extra or repeated warning fails
    // the row.
    if (!c.logs.empty()) {
      EXPECT_EQ(host.log, c.logs) << escaped(c.input);
    }
    if (!c.events.empty()) {
      EXPECT_EQ(host.events, c.events) << escaped(c.input);
    }
    std::string problem;
    EXPECT_TRUE(host.terminal.verify(&problem)) << problem;
    expectSplitInvariant(c.input);
  }
}

// An incomplete or invalid sequence becomes U+FFFD and the next byte is still decoded: "\xe2\x82A"
// prints the replacement then A, with the cursor at x 2. In the last row, "ab\rc" overwrites a, LF
// moves down but keeps column 1, HT goes to column 8, x prints there, and BS steps back so y
// overwrites it: row 1 is 8 spaces then y, with the cursor at (9, 1).
TEST(StreamDispatch, TextAndUtf8) {
  const std::string fffd = "\xef\xbf\xbd";
  runCases({
      {"plain", "hello", "hello", std::pair{5, 0}, {}},
      {"split euro", "a\xe2\x82\xac", "a\xe2\x82\xac", std::pair{2, 0}, {}},
      {"broken then A", "\xe2\x82" "A", fffd + "A", std::pair{2, 0}, {}},
      {"surrogate", "\xed\xa0\x80", fffd + fffd + fffd, std::nullopt, {}},
      {"overlong", "\xc0\xaf", fffd + fffd, std::nullopt, {}},
      {"lone continuation", "\x80", fffd, std::nullopt, {}},
      {"raw CSI byte", "\x9b" "5", fffd + "5", std::nullopt, {}},
      {"broken by CSI", "\xe2\x82\x1b[m!", fffd + "!", std::nullopt, {}},
      {"decoded C1 dropped", "a\xc2\x85" "b\xc2\x9b", "ab", std::pair{2, 0},
       {"warning(stream): ignoring UTF-8-decoded C1 controls, first: 0x85"}},
      {"CR LF BS HT", "ab\rc\n\tx\by", "cb\n        y", std::pair{9, 1}, {}},
  });
}

// Warnings are logged once per key: the repeated 0x10 logs once, and ESC # 3 and ESC 3 share the
// final so only the first logs. A C0 byte inside CSI parameters is dropped without breaking them,
// so "1\x10" "0C" moves 10 columns. ESC ( 8 carries an intermediate, so it is not DECRC and the
// cursor stays home. RIS reports the sync mode set earlier as cleared before its other events.
TEST(StreamDispatch, C0AndEsc) {
  runCases({
      {"enquiry", "\x05", "", std::nullopt, {}},
      {"bell", "\x07", std::nullopt, std::nullopt, {}, {"bell"}},
      {"invalid C0 once", "\x10\x10\x03", "", std::nullopt,
       {"warning(stream): invalid C0 character, ignoring: 0x10", "warning(stream): invalid C0 character, ignoring: 0x3"}},
      {"C0 in CSI params dropped silently", "\x1b[1\x10" "0C", "", std::pair{10, 0}, {}},
      {"CAN ends CSI silently", "\x1b[12\x18" "A", "A", std::nullopt, {}},
      {"CAN after designator warns", "\x1b(\x18" "A", "A", std::nullopt,
       {"warning(stream): invalid C0 character, ignoring: 0x18"}},
      {"BEL inside CSI params", "\x1b[1\x07m", std::nullopt, std::nullopt, {}, {"bell"}},
      {"DECALN", "ab\x1b#8", rowsOf(24, std::string(80, 'E')), std::pair{0, 0}, {}},
      {"unimplemented ESC once per final", "\x1b#3\x1b" "3\x1b#3", "", std::nullopt,
       {"warning(stream): unimplemented ESC action: ESC # 3"}},
      {"ESC 1 format", "\x1b" "1", "", std::nullopt, {"warning(stream): unimplemented ESC action: ESC  1"}},
      {"designation intermediates", "\x1b-A\x1b((B\x1b" "B", "", std::nullopt,
       {"warning(stream): invalid charset intermediate: { 45 }",
        "warning(stream): invalid charset intermediate: { 40, 40 }",
        "warning(stream): invalid charset intermediate: {  }"}},
      {"ESC ( 7 invalid", "\x1b(7\x1b(7", "", std::nullopt,
       {"warning(stream): invalid command: ESC ( 7", "warning(stream): invalid command: ESC ( 7"}},
      {"ESC ( 8 unimplemented, not restore", "\x1b[5;5H\x1b" "7\x1b[H\x1b(8", "", std::pair{0, 0},
       {"warning(stream): unimplemented ESC action: ESC ( 8"}},
      {"save and restore", "\x1b[5;5H\x1b" "7\x1b[H\x1b" "8", "", std::pair{4, 4}, {}},
      {"ST does nothing", "\x1b\\\x1b(\\", "", std::nullopt, {}},
      {"DEC special graphics via G0", "\x1b(0qx\x1b(Bq", "\xe2\x94\x80\xe2\x94\x82q", std::nullopt, {}},
      {"SO SI with G1", "\x1b)0\x0eq\x0fq", "\xe2\x94\x80q", std::nullopt, {}},
      {"single shift maps one character", "\x1b*0\x1bNqq", "\xe2\x94\x80q", std::nullopt, {}},
      {"8-bit IND", "a\x1b\x84" "b", "a\n b", std::nullopt, {"info(stream): executing C1 0x84 as ESC D"}},
      {"NEL", "ab\x1b" "Ec", "ab\nc", std::nullopt, {}},
      {"RI at top scrolls down", "a\x1bM" "b", " b\na", std::nullopt, {}},
      {"ESC = with intermediate", "\x1b(=", "", std::nullopt, {"warning(stream): unimplemented setMode: ESC ( ="}},
      {"ESC D with intermediate", "\x1b(D", "", std::nullopt, {"warning(stream): invalid index command: ESC ( D"}},
      {"RIS callbacks in order", "\x1b[?2026h\x1b" "c", std::nullopt, std::nullopt, {},
       {"sync 1", "sync 0", "progress 0", "status 5 ", "full_reset"}},
  });
}

// REP repeats the last printed character, with 0 and the default both meaning once. Over chunks:
// "y" plus 5000 copies is 5001 cells on 80 columns, the last at index 5000, which is row 62 column
// 40, so the cursor ends at x 41 on the bottom row 23 after scrolling. The relative moves run 5G x
// 4, 3d y 2, 2a x 6, 4e y 6, 2` x 1. 24 parameters still reach the handler, while a 25th drops the
// whole sequence, leaving the cursor at (2, 1).
TEST(StreamDispatch, Csi) {
  runCases({
      {"colon only for m", "\x1b[1:2H", "", std::pair{0, 0},
       {"warning(stream): CSI colon or mixed separators only allowed for 'm' command, got: ESC [  { 1, 2 } H"}},
      {"REP", "x\x1b[5b", "xxxxxx", std::nullopt, {}},
      {"REP zero and default", "x\x1b[0b\x1b[b", "xxx", std::nullopt, {}},
      {"REP before anything printed", "\x1b[3b", "", std::pair{0, 0}, {}},
      {"REP over chunks", "y\x1b[5000b", std::nullopt, std::pair{41, 23}, {}},
      {"CUU two params", "\x1b[5;5H\x1b[2;3A", "", std::pair{4, 4},
       {"warning(stream): invalid cursor up command: ESC [  { 2, 3 } A"}},
      {"CUU intermediate", "\x1b[5;5H\x1b[?k", "", std::pair{4, 4},
       {"warning(stream): ignoring unimplemented CSI A with intermediates: ?"}},
      {"CUU 0 moves one", "\x1b[5;5H\x1b[0A", "", std::pair{4, 3}, {}},
      {"CUP and HVP", "\x1b[3;7H\x1b[f\x1b[2;2f", "", std::pair{1, 1}, {}},
      {"CUP too many", "\x1b[1;2;3H", "", std::pair{0, 0}, {"warning(stream): invalid CUP command: ESC [  { 1, 2, 3 } H"}},
      {"CHA HPA VPA HPR VPR", "\x1b[5G\x1b[3d\x1b[2a\x1b[4e\x1b[2`", "", std::pair{1, 6}, {}},
      {"HPR stops at last column", "\x1b[65535a", "", std::pair{79, 0}, {}},
      {"CNL CPL", "\x1b[5;5H\x1b[2E\x1b[3;3H\x1b[1F", "", std::pair{0, 1}, {}},
      {"ICH 0 inserts one", "abc\x1b[1G\x1b[0@", " abc", std::nullopt, {}},
      {"ICH intermediate", "\x1b[?@", "", std::nullopt, {"warning(stream): ignoring unimplemented CSI @: ESC [ ? {  } @"}},
      {"DCH ECH", "abcdef\x1b[2G\x1b[2P\x1b[X", "a ef", std::nullopt, {}},
      {"EL modes", "abcdef\x1b[3G\x1b[K\rxy\x1b[1G\x1b[1K", " y", std::nullopt, {}},
      {"EL invalid", "\x1b[3K", "", std::nullopt, {"warning(stream): invalid erase line command: ESC [  { 3 } K"}},
      {"ED invalid forms", "\x1b[>2J\x1b[4J\x1b[2;0J", "", std::nullopt,
       {"warning(stream): invalid erase display command: ESC [ > { 2 } J",
        "warning(stream): invalid erase display command: ESC [  { 4 } J",
        "warning(stream): invalid erase display command: ESC [  { 2, 0 } J"}},
      {"ED complete", "ab\ncd\x1b[2J", "", std::nullopt, {}},
      {"IL DL", "a\r\nb\r\nc\x1b[2;1H\x1b[L\x1b[4;1H\x1b[M", "a\n\nb", std::nullopt, {}},
      {"SU SD", "a\r\nb\x1b[S\x1b[2T", "\n\nb", std::nullopt, {}},
      {"SD too many", "\x1b[1;2;3;4;5T", "", std::nullopt,
       {"warning(stream): invalid scroll down command: ESC [  { 1, 2, 3, 4, 5 } T"}},
      {"tab set and clear", "\x1b[3g\x1b[5G\x1b[W\x1b[1G\t", "", std::pair{4, 0}, {}},
      {"CTC 5 clears all", "\x1b[5W\t", "", std::pair{79, 0}, {}},
      {"DECST8C", "\x1b[5W\x1b[?5W\t", "", std::pair{8, 0}, {}},
      {"CTC invalid", "\x1b[?2W\x1b[5$W\x1b[$%W", "", std::nullopt,
       {"warning(stream): invalid cursor tabulation control: ESC [ ? { 2 } W",
        "warning(stream): invalid cursor tabulation control: ESC [ $ { 5 } W",
        "warning(stream): ignoring unimplemented CSI W with intermediates: $%"}},
      {"TBC forms", "\x1b[g\x1b[1g\x1b[300g", "", std::nullopt,
       {"warning(stream): invalid tab clear command: ESC [  {  } g",
        "warning(stream): unknown tab clear mode: @enumFromInt(1)", "warning(stream): invalid tab clear mode: 300"}},
      {"DECSTBM homes", "\x1b[5;5H\x1b[2;10r", "", std::pair{0, 0}, {}},
      {"DECSTBM invalid and bad intermediate", "\x1b[1;2;3r\x1b[$r", "", std::nullopt,
       {"warning(stream): invalid DECSTBM command: ESC [  { 1, 2, 3 } r",
        "warning(stream): unknown CSI s with intermediate: ESC [ $ {  } r"}},
      {"CSI s saves without mode 69", "\x1b[3;3H\x1b[s\x1b[H\x1b[u", "", std::pair{2, 2}, {}},
      {"DECSLRM ignored without mode 69", "\x1b[3;3H\x1b[2;10s", "", std::pair{2, 2}, {}},
      {"DECSLRM with mode 69", "\x1b[?69h\x1b[3;3H\x1b[2;10s", "", std::pair{0, 0}, {}},
      {"CSI 7 u restores", "\x1b[3;4H\x1b" "7\x1b[H\x1b[7u", "", std::pair{3, 2}, {}},
      {"no operation finals", "\x1b[~\x1b[5z\x1b[?i", "", std::nullopt,
       {"warning(stream): unimplemented CSI action: ESC [  {  } ~",
        "warning(stream): unimplemented CSI action: ESC [  { 5 } z",
        "warning(stream): unimplemented CSI action: ESC [ ? {  } i"}},
      {"24 parameters reach their row", "\x1b[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1A", "", std::nullopt,
       {"warning(stream): invalid cursor up command: ESC [  { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "
        "1, 1, 1, 1, 1, 1 } A"}},
      {"25 parameters dropped silently", "\x1b[2;3H\x1b[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1H", "",
       std::pair{2, 1}, {}},
      {"ESC abandons CSI", "ab\x1b[1\x1b[2J", "", std::nullopt, {}},
  });
}

TEST(StreamDispatch, OriginModeSingleCoordinateMoves) {
  // With origin mode the coordinate a move keeps is counted from the margins,
  // like CUP counts both.
  StreamHost host;
  // Margins: rows 5 to 20 (zero-based 4 to 19) and columns 10 to 40 (9 to 39), with DECSLRM
  // enabled by mode 69 first, then origin mode on.
  host.feed("\x1b[?69h\x1b[5;20r\x1b[10;40s\x1b[?6h");
  // CUP 3;4 under origin mode gives y = 4 + 2 = 6 and x = 9 + 3 = 12.
  host.feed("\x1b[3;4H");
  EXPECT_EQ(host.cursor().x, 12);
  EXPECT_EQ(host.cursor().y, 6);
  // CHA 2 gives x = 9 + 1 = 10; the row is untouched.
  host.feed("\x1b[2G");
  EXPECT_EQ(host.cursor().x, 10);
  EXPECT_EQ(host.cursor().y, 6);
  // VPA 5 gives y = 4 + 4 = 8.
  host.feed("\x1b[5d");
  EXPECT_EQ(host.cursor().y, 8);
  EXPECT_EQ(host.cursor().x, 10);
  // HPR 2 adds to the current x (10 to 12), and VPR 1 adds to y (8 to 9).
  host.feed("\x1b[2a\x1b[1e");
  EXPECT_EQ(host.cursor().x, 12);
  EXPECT_EQ(host.cursor().y, 9);
}

// 22 clears the bold from A, 38;5 and 48;2 set palette and RGB colours, and the colon form 4:3
// selects curly underline. Unknown parameter 1000 is skipped without a log line, so the 9 after it
// still applies; a bare m resets to the default style.
TEST(StreamDispatch, Sgr) {
  StreamHost host;
  host.feed("\x1b[1;31;44mA\x1b[22;38;5;200;48;2;1;2;3mB\x1b[4:3;58;2;9;8;7mC\x1b[1000;9mD\x1b[mE");
  EXPECT_EQ(host.text(), "ABCDE");
  EXPECT_TRUE(host.styleAt(0, 0).has(Style::kBold));
  EXPECT_EQ(host.styleAt(0, 0).fg_color.tag, StyleColor::Tag::palette);
  EXPECT_EQ(host.styleAt(0, 0).fg_color.palette, 1);
  EXPECT_EQ(host.styleAt(0, 0).bg_color.palette, 4);
  EXPECT_FALSE(host.styleAt(1, 0).has(Style::kBold));
  EXPECT_EQ(host.styleAt(1, 0).fg_color.palette, 200);
  EXPECT_EQ(host.styleAt(1, 0).bg_color.tag, StyleColor::Tag::rgb);
  EXPECT_EQ(host.styleAt(2, 0).underline(), UnderlineStyle::curly);
  EXPECT_EQ(host.styleAt(2, 0).underline_color.rgb, (RGB{9, 8, 7}));
  EXPECT_TRUE(host.styleAt(3, 0).has(Style::kStrikethrough)) << "unknown 1000 skipped, 9 applied";
  EXPECT_TRUE(host.styleAt(4, 0).isDefault());
  EXPECT_TRUE(host.log.empty());

  // Bold then reset-bold clears faint too; an SGR already in effect leaves the
  // style id as it is.
  host.feed("\x1b[2;1;22mF\x1b[1m");
  // Feeding an SGR that changes nothing must not register a new style, so the id stays as it was.
  const StyleId id = host.cursor().style_id;
  host.feed("\x1b[1m");
  EXPECT_EQ(host.cursor().style_id, id);
  // F sits at column 5 after "ABCDE" and was printed after 2;1;22, which clears both faint and
  // bold.
  EXPECT_TRUE(host.styleAt(5, 0).isDefault());
}

// The unknown-intermediate warning is keyed per intermediate byte, so the second "?" is silent but
// "=" logs.
TEST(StreamDispatch, SgrIntermediatesAndModifyKeys) {
  runCases({
      {"unknown intermediate once per byte", "\x1b[?m\x1b[?m\x1b[=m", "", std::nullopt,
       {"warning(stream): unknown CSI m with intermediate: 63", "warning(stream): unknown CSI m with intermediate: 61"}},
      {"two intermediates", "\x1b[?$m", "", std::nullopt,
       {"warning(stream): ignoring unimplemented CSI m with intermediates: ?$"}},
      {"invalid modify key format", "\x1b[>3m\x1b[>1;2;3m", "", std::nullopt,
       {"warning(stream): invalid setModifyKeyFormat: ESC [ > { 3 } m",
        "warning(stream): invalid setModifyKeyFormat: ESC [ > { 1, 2, 3 } m"}},
  });
  // Each input with whether modify_other_keys_2 ends up set: >4;2m and >4:2m set it; a later >4,
  // >4;1, >m, >0m or >1n clears it; >3m leaves it set.
  const std::pair<const char*, bool> forms[] = {
      {"\x1b[>4;2m", true}, {"\x1b[>4:2m", true}, {"\x1b[>4;2m\x1b[>4m", false}, {"\x1b[>4;2m\x1b[>4;1m", false},
      {"\x1b[>4;2m\x1b[>m", false}, {"\x1b[>4;2m\x1b[>0m", false}, {"\x1b[>4;2m\x1b[>3m", true},
      {"\x1b[>4;2m\x1b[>1n", false},
  };
  // Each form runs in a fresh host, so one form's setting never leaks into the next.
  for (const auto& [input, set] : forms) {
    StreamHost host;
    host.feed(input);
    EXPECT_EQ(host.terminal.flags.modify_other_keys_2, set ? 1u : 0u) << escaped(input);
  }
}

// DECSCUSR 3 gives a blinking underline and 6 a steady bar. DECSCA 1 protects P and 2 stops before
// Q, in DEC mode; the selective erase then keeps only P, and the cursor does not move, so R and S
// land at columns 2 and 3. ESC V and ESC W protect R alone and switch the screen to ISO
// protection.
TEST(StreamDispatch, CursorStyleAndProtection) {
  runCases({
      {"DECSCUSR errors", "\x1b[7 q\x1b[1;2 q", "", std::nullopt,
       {"warning(stream): invalid cursor style value: 7",
        "warning(stream): invalid set cursor style command: ESC [   { 1, 2 } q"}},
      {"q intermediates", "\x1b[q\x1b[!q\x1b[ !q", "", std::nullopt,
       {"warning(stream): ignoring unimplemented CSI q with intermediates: ",
        "warning(stream): ignoring unimplemented CSI q with intermediates: !",
        "warning(stream): ignoring unimplemented CSI q with intermediates:  !"}},
      {"DECSCA invalid", "\x1b[3\"q\x1b[1;1\"q", "", std::nullopt,
       {"warning(stream): invalid set protected mode command: ESC [ \" { 3 } q",
        "warning(stream): invalid set protected mode command: ESC [ \" { 1, 1 } q"}},
  });
  StreamHost host;
  host.feed("\x1b[3 q");
  EXPECT_EQ(host.cursor().shape, CursorShape::underline);
  EXPECT_TRUE(host.terminal.mode(Mode::cursor_blink));
  host.feed("\x1b[6 q");
  EXPECT_EQ(host.cursor().shape, CursorShape::bar);
  EXPECT_FALSE(host.terminal.mode(Mode::cursor_blink));
  host.feed("\x1b[1\"qP\x1b[2\"qQ");
  EXPECT_TRUE(host.cellAt(0, 0)->protected_);
  EXPECT_FALSE(host.cellAt(1, 0)->protected_);
  EXPECT_EQ(host.screen().protected_mode, ProtectedMode::dec);
  host.feed("\x1b[?2J");
  EXPECT_EQ(host.text(), "P") << "selective erase keeps protected cells";
  host.feed("\x1bVR\x1bWS");
  EXPECT_TRUE(host.cellAt(2, 0)->protected_);
  EXPECT_FALSE(host.cellAt(3, 0)->protected_);
  EXPECT_EQ(host.screen().protected_mode, ProtectedMode::iso);
}

// DECALN fills with E using the pen's colours but not its bold, turns origin mode off, and resets
// the scrolling region to the full 24 by 80 screen.
TEST(StreamDispatch, DecalnKeepsColoursDropsFlags) {
  StreamHost host;
  host.feed("\x1b[5;10r\x1b[?6h\x1b[1;31;44m\x1b#8");
  EXPECT_EQ(host.row(23), std::string(80, 'E'));
  const Style& style = host.styleAt(79, 23);
  EXPECT_FALSE(style.has(Style::kBold));
  EXPECT_EQ(style.fg_color.palette, 1);
  EXPECT_EQ(style.bg_color.palette, 4);
  EXPECT_FALSE(host.terminal.mode(Mode::origin));
  EXPECT_EQ(host.terminal.scrolling_region, (ScrollingRegion{0, 23, 0, 79}));
  EXPECT_FALSE(host.cursor().style.has(Style::kBold));
  std::string problem;
  EXPECT_TRUE(host.terminal.verify(&problem)) << problem;
}

// After RIS the primary screen is active, the cursor is visible with a default pen, and margins
// and modify-keys are reset. No sync events appear because mode 2026 was never set here, and text
// printed afterwards shows on the primary screen.
TEST(StreamDispatch, FullResetThroughTheStream) {
  StreamHost host;
  host.feed("abc\x1b[?25l\x1b[1m\x1b[5;10r\x1b[?1049hx\x1b[1$}\x1b[>4;2m\x1b" "c");
  EXPECT_EQ(host.text(), "");
  EXPECT_TRUE(host.terminal.mode(Mode::cursor_visible));
  EXPECT_EQ(host.terminal.active, host.terminal.primary);
  EXPECT_TRUE(host.cursor().style.isDefault());
  EXPECT_EQ(host.terminal.scrolling_region, (ScrollingRegion{0, 23, 0, 79}));
  EXPECT_EQ(host.terminal.flags.modify_other_keys_2, 0u);
  host.feed("shown");
  EXPECT_EQ(host.text(), "shown");
  EXPECT_EQ(host.events, (std::vector<std::string>{"progress 0", "status 5 ", "full_reset"}));
}

// Keys come from the number alone, so C0 byte 0x17 and CSI 23 t collide and only the first logs.
// With key 23 taken, 15 more keys fill the table's 16 slots.
TEST(StreamDispatch, WarnOnceTableIsShared) {
  StreamHost host;
  // 0x17 as a C0 byte and CSI 23 t share the key 23.
  host.feed("\x17\x1b[23t");
  EXPECT_EQ(host.log, std::vector<std::string>{"warning(stream): invalid C0 character, ignoring: 0x17"});
  host.log.clear();
  // Fill the table: 15 more keys, then a seventeenth logs nothing.
  for (int key = 3000; key < 3015; ++key) host.feed("\x1b[?" + std::to_string(key) + "h");
  EXPECT_EQ(host.log.size(), 15u);
  host.log.clear();
  // With the table full, a new key (2000) and ESC # 3 log nothing, and 3000 is already present.
  host.feed("\x1b[?2000h\x1b[?3000h\x1b#3");
  EXPECT_TRUE(host.log.empty());
}

// With callbacks off, enquiry, bell and the report requests produce no reply, no host event and no
// warning.
TEST(StreamDispatch, NoCallbacksNoReplies) {
  HostSettings settings;
  settings.callbacks = false;
  StreamHost host(settings);
  host.feed("\x05\x07\x1b[c\x1b[>c\x1b[5n\x1b[6n\x1b[18t\x1b[?25$p\x1bP$qm\x1b\\\x1bP+q436f\x1b\\\x1b[*y");
  EXPECT_TRUE(host.writes.empty());
  EXPECT_TRUE(host.events.empty());
  EXPECT_TRUE(host.log.empty());
}

}  // namespace
}  // namespace vostra::testing
