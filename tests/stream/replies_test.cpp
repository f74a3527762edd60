// Requests in, replies out, through a host that answers DA1 62 with features
// 22 and 52, DA2 (1, 10, 0), DA3 unit id 0xAB12 and a 24x80 size with 9x18
// pixel cells; modes with their side effects.
#include <gtest/gtest.h>

#include "tests/stream/stream_fixture.h"

namespace vostra::testing {
namespace {

// One request fed to a fresh host and the exact replies it must write, in order; an empty list
// means no reply at all.
struct ReplyCase {
  std::string input;
  std::vector<std::string> writes;
};

// Each case gets its own host, so replies and modes never carry over. Each case is then rerun byte
// by byte, through the live feed and cut at every point, and every run must reach the same
// snapshot.
void runReplies(const std::vector<ReplyCase>& cases, const HostSettings& settings = {}) {
  for (const ReplyCase& c : cases) {
    StreamHost host(settings);
    host.feed(c.input);
    EXPECT_EQ(host.writes, c.writes) << escaped(c.input);
    expectSplitInvariant(c.input, settings);
  }
}

// ENQ gives the answerback. DA1 answers CSI c, CSI 1 c, ESC Z and an ESC followed by the 8-bit
// form. DA2 lists (1, 10, 0), and DA3 wraps unit id 0xAB12 as eight hex digits. DSR is answered
// only for a lone 5 or 6; no parameter, 0, two parameters or a private 6 get nothing.
TEST(StreamReplies, DeviceReports) {
  // With margins and origin mode set, CUP 2;4 lands inside the region and CPR reports 2;4 again,
  // relative to the margins. An empty xtversion falls back to a built-in name. Kitty flags: after
  // pushes of 1 and 3, a pop gives 1 and a pop of 8 empties the stack to 0. =2;2 ORs 2 into 5,
  // giving 7, and =4;3 clears 4, giving 3. Mode 4 and flags 40 change nothing, and a bare = sets
  // 0. A push of 32, or a push with two parameters, leaves 0.
  runReplies({
      {"\x05", {"hi"}},
      {"\x1b[c", {"\x1b[?62;22;52c"}},
      {"\x1b[1c", {"\x1b[?62;22;52c"}},
      {"\x1bZ", {"\x1b[?62;22;52c"}},
      {"\x1b\x9a", {"\x1b[?62;22;52c"}},
      {"\x1b[>c", {"\x1b[>1;10;0c"}},
      {"\x1b[=c", {"\x1bP!|0000AB12\x1b\\"}},
      {"\x1b[5n", {"\x1b[0n"}},
      {"\x1b[n\x1b[0n\x1b[5;5n\x1b[?6n", {}},
      {"\x1b[5;10H\x1b[6n", {"\x1b[5;10R"}},
      {"\x1b[24;80H\x1b[6n", {"\x1b[24;80R"}},
      {"\x1b[3;20r\x1b[?69h\x1b[4;40s\x1b[?6h\x1b[2;4H\x1b[6n", {"\x1b[2;4R"}},
      {"\x1b[?996n", {"\x1b[?997;1n"}},
      {"\x1b[?998n", {"\x1b[?999;1n"}},
      {"\x1b[>q\x1b[>0q", {"\x1bP>|libbrastel\x1b\\", "\x1bP>|libbrastel\x1b\\"}},
      {"\x1b[?u\x1b[>1u\x1b[>3u\x1b[?u\x1b[<u\x1b[?u\x1b[<8u\x1b[?u",
       {"\x1b[?0u", "\x1b[?3u", "\x1b[?1u", "\x1b[?0u"}},
      {"\x1b[=5u\x1b[?u\x1b[=2;2u\x1b[?u\x1b[=4;3u\x1b[?u\x1b[=1;4u\x1b[=40u\x1b[?u\x1b[=u\x1b[?u",
       {"\x1b[?5u", "\x1b[?7u", "\x1b[?3u", "\x1b[?3u", "\x1b[?0u"}},
      {"\x1b[>32u\x1b[?u\x1b[>1;2u\x1b[?u", {"\x1b[?0u", "\x1b[?0u"}},
  });
}

// Answerbacks of up to 255 bytes are sent; 256 bytes and an empty one send nothing.
TEST(StreamReplies, AnswerbackAndVersionLengths) {
  const std::pair<std::size_t, bool> answerbacks[] = {{255, true}, {256, false}, {0, false}};
  for (const auto& [length, sent] : answerbacks) {
    HostSettings settings;
    settings.answerback = std::string(length, 'a');
    StreamHost host(settings);
    host.feed("\x05");
    EXPECT_EQ(host.writes, sent ? std::vector<std::string>{settings.answerback} : std::vector<std::string>{})
        << length;
  }
  // An xtversion of 281 bytes is still answered and 282 is not; with the 4-byte opening and the
  // 2-byte ST, the largest reply answered is 287 bytes.
  const std::pair<std::size_t, bool> names[] = {{281, true}, {282, false}};
  for (const auto& [length, sent] : names) {
    HostSettings settings;
    settings.xtversion = std::string(length, 'n');
    StreamHost host(settings);
    host.feed("\x1b[>q");
    EXPECT_EQ(host.writes.size(), sent ? 1u : 0u) << length;
  }
  // A set xtversion goes between the opening and ST exactly as given.
  HostSettings named;
  named.xtversion = "term 1.0";
  StreamHost host(named);
  host.feed("\x1b[>q");
  EXPECT_EQ(host.writes, std::vector<std::string>{"\x1bP>|term 1.0\x1b\\"});
}

// Nine pushes into a stack that keeps eight drop the first value, 1. Popping then shows 8 down to
// 2, and the eighth pop empties the stack, reporting 0 rather than 1.
TEST(StreamReplies, KittyKeyboardRingAndScreens) {
  StreamHost host;
  for (int flags = 1; flags <= 9; ++flags) host.feed("\x1b[>" + std::to_string(flags) + "u");
  std::vector<std::string> want;
  for (int i = 0; i < 8; ++i) {
    host.feed("\x1b[<u\x1b[?u");
    want.push_back("\x1b[?" + std::to_string(i < 7 ? 8 - i : 0) + "u");
  }
  EXPECT_EQ(host.writes, want);

  // Each screen has its own flags: the 5 pushed on the main screen is not seen on the alternate
  // one, and the 2 pushed there is gone on return.
  StreamHost screens;
  screens.feed("\x1b[>5u\x1b[?1049h\x1b[?u\x1b[>2u\x1b[?1049l\x1b[?u");
  EXPECT_EQ(screens.writes, (std::vector<std::string>{"\x1b[?0u", "\x1b[?5u"}));
}

// DECRQM answers 1 for set, 2 for reset and 4 for private 117. It answers 0 for unknown modes:
// 9999, 40000, and ANSI 117 or 25. Mode 5522 stays unknown without a clipboard_read callback, even
// after being set. DECCOLM stays reset while mode 40 is off. A request with no parameter, with
// two, or without $ gets no reply.
TEST(StreamReplies, ModeReports) {
  // Size reports come from the size callback. CSI 18 t gives 24 rows by 80 columns; 14 t gives 24
  // × 18 = 432 by 80 × 9 = 720 pixels; 16 t gives the 18 by 9 pixel cell; 18;0 t gives nothing. 21
  // t reports the title, empty until OSC 2 sets it. Each set of mode 2048 reports the size, even
  // when it is already set; resetting it is silent.
  runReplies({
      {"\x1b[?25$p\x1b[?25l\x1b[?25$p", {"\x1b[?25;1$y", "\x1b[?25;2$y"}},
      {"\x1b[4$p\x1b[4h\x1b[4$p", {"\x1b[4;2$y", "\x1b[4;1$y"}},
      {"\x1b[?117$p\x1b[117$p\x1b[?9999$p\x1b[?40000$p\x1b[25$p",
       {"\x1b[?117;4$y", "\x1b[117;0$y", "\x1b[?9999;0$y", "\x1b[?40000;0$y", "\x1b[25;0$y"}},
      {"\x1b[?5522h\x1b[?5522$p", {"\x1b[?5522;0$y"}},
      {"\x1b[?3h\x1b[?3$p", {"\x1b[?3;2$y"}},
      {"\x1b[$p\x1b[?1;2$p\x1b[?p\x1b[p", {}},
      {"\x1b[18t\x1b[14t\x1b[16t\x1b[18;0t", {"\x1b[8;24;80t", "\x1b[4;432;720t", "\x1b[6;18;9t"}},
      {"\x1b[21t\x1b]2;abc\x07\x1b[21t", {"\x1b]l\x1b\\", "\x1b]labc\x1b\\"}},
      {"\x1b[?2048h\x1b[?2048h\x1b[?2048l", {"\x1b[48;24;80;432;720t", "\x1b[48;24;80;432;720t"}},
      {"\x1b[?2033h", {"\x1b[?999;1n"}},
  });
  // With a clipboard_read callback installed, mode 5522 is known: reset (2) until set, then 1.
  HostSettings clipboard;
  clipboard.clipboard_read = true;
  runReplies({{"\x1b[?5522$p\x1b[?5522h\x1b[?5522$p", {"\x1b[?5522;2$y", "\x1b[?5522;1$y"}}}, clipboard);
  // With no size from the host, neither the pixel report nor the resize notice is sent.
  HostSettings no_size;
  no_size.size = std::nullopt;
  runReplies({{"\x1b[14t\x1b[?2048h", {}}}, no_size);
}

// DECRQSS of SGR starts with 0 and lists the current attributes. The underline colour 58 is left
// out, indexed and RGB colours come back in colon form, and a new foreground keeps the old
// background. DECSTBM reports 1;24 for the full screen. DECSLRM is invalid (0$r) until mode 69 is
// set. Unknown selectors get 0$r, and a three-byte selector gets no reply. A parameter before $q
// is ignored, and CAN ends the string like ST.
TEST(StreamReplies, DcsRequests) {
  // XTGETTCAP names match in either hex case and are echoed in upper case, with one reply per
  // known name. Empty and non-hex entries are skipped, and unknown names get no reply. One name is
  // answered bare, with no value. An empty query and an unhandled DCS q are silent.
  runReplies({
      {"\x1b[1;2;3;53;5m\x1bP$qm\x1b\\", {"\x1bP1$r0;1;2;3;53;5m\x1b\\"}},
      {"\x1bP$qm\x1b\\", {"\x1bP1$r0m\x1b\\"}},
      {"\x1b[4;58;5;3mX\x1bP$qm\x1b\\\x1b[4:5m\x1bP$qm\x1b\\", {"\x1bP1$r0;4m\x1b\\", "\x1bP1$r0;4:5m\x1b\\"}},
      {"\x1b[37;101m\x1bP$qm\x1b\\\x1b[90;48;5;16m\x1bP$qm\x1b\\\x1b[97;38:2::255:128:0m\x1bP$qm\x1b\\",
       {"\x1bP1$r0;37;101m\x1b\\", "\x1bP1$r0;90;48:5:16m\x1b\\", "\x1bP1$r0;38:2::255:128:0;48:5:16m\x1b\\"}},
      {"\x1b[2 q\x1bP$q q\x1b\\\x1b[5 q\x1bP$q q\x1b\\", {"\x1bP1$r2 q\x1b\\", "\x1bP1$r5 q\x1b\\"}},
      {"\x1bP$qr\x1b\\", {"\x1bP1$r1;24r\x1b\\"}},
      {"\x1bP$qs\x1b\\\x1b[?69h\x1bP$qs\x1b\\", {"\x1bP0$r\x1b\\", "\x1bP1$r1;80s\x1b\\"}},
      {"\x1bP$q\x1b\\\x1bP$qx\x1b\\\x1bP$qxy\x1b\\", {"\x1bP0$r\x1b\\", "\x1bP0$r\x1b\\", "\x1bP0$r\x1b\\"}},
      {"\x1bP$qabc\x1b\\", {}},
      {"\x1bP5$qm\x1b\\", {"\x1bP1$r0m\x1b\\"}},
      {"\x1bP$qm\x18", {"\x1bP1$r0m\x1b\\"}},
      {"\x1bP+q436f;6b6631\x1b\\", {"\x1bP1+r436F=323536\x1b\\", "\x1bP1+r6B6631=1B4F50\x1b\\"}},
      {"\x1bP+q436F;;zz;43\x1b\\", {"\x1bP1+r436F=323536\x1b\\"}},
      {"\x1bP+q616d;544E;\x1b\\", {"\x1bP1+r616D\x1b\\"}},
      {"\x1bP+q\x1b\\\x1bPq#1\x1b\\", {}},
  });
  // The terminal name comes back hex-encoded, two digits a byte.
  HostSettings named;
  named.terminal_name = "ab";
  runReplies({{"\x1bP+q544e\x1b\\", {"\x1bP1+r544E=6162\x1b\\"}}}, named);
  // 128 bytes give 256 hex digits; adding the 10-byte opening up to "=" and the 2-byte ST makes a
  // 268-byte reply.
  named.terminal_name = std::string(128, 'x');
  StreamHost longest(named);
  longest.feed("\x1bP+q544E\x1b\\");
  ASSERT_EQ(longest.writes.size(), 1u);
  EXPECT_EQ(longest.writes[0].size(), 268u);
  // One byte more and no reply is sent.
  named.terminal_name = std::string(129, 'x');
  runReplies({{"\x1bP+q544E\x1b\\", {}}}, named);
}

// An overlong DECRQSS body is refused with an out-of-memory line. Unknown hooks are logged with
// their intermediates and final as numbers: 113 is q, 36 is $ and 112 is p.
TEST(StreamReplies, DcsLogsAndLimits) {
  StreamHost host;
  host.feed("\x1bP$qabc\x1b\\\x1bPq data\x1b\\\x1bP1;2$p\x1b\\");
  EXPECT_EQ(host.log, (std::vector<std::string>{
                          "info(terminal_dcs): error putting byte into DCS handler err=error.OutOfMemory",
                          "info(terminal_dcs): unknown DCS hook: .{ .intermediates = {  }, .params = {  }, .final = 113 }",
                          "info(terminal_dcs): unknown DCS hook: .{ .intermediates = { 36 }, .params = { 1, 2 }, .final = 112 }",
                      }));
  // A request of exactly the limit is taken whole; one byte more is refused.
  StreamHost limit;
  // The data after "+q" is "436F;" (5 bytes) plus the limit minus 5 semicolons, exactly the limit.
  const std::string full = "\x1bP+q436F;" + std::string(kDcsMaxBytesDefault - 5, ';');
  limit.feed(full + "\x1b\\");
  EXPECT_EQ(limit.writes, std::vector<std::string>{"\x1bP1+r436F=323536\x1b\\"});
  limit.writes.clear();
  // One more semicolon passes the limit, so the whole request is dropped, the leading name
  // included.
  limit.feed(full + ";\x1b\\");
  EXPECT_TRUE(limit.writes.empty());
  EXPECT_TRUE(limit.hasLog("info(terminal_dcs): error putting byte into DCS handler err=error.OutOfMemory"));
}

// The default checksum is the 16-bit negated sum: "A" (0x41) gives 0x10000 - 0x41 = FFBF, while
// XTCHECKSUM 1 reports 0041. Bold adds 0x80 (FF3F), and flag 2 leaves attributes out. Written
// spaces count 0x20: 0x41 + 0x20 + 0x42 = 0x83. A rectangle with its top below its bottom sums to
// 0. Rows past the screen are clamped, so only row 24's Z counts. With flag 5, e plus U+0301 gives
// 0x65 + 0x301 = 0x366, and flag 21 drops the mark. In origin mode the rectangle is relative to
// the margins.
TEST(StreamReplies, RectangleChecksum) {
  runReplies({
      {"A\x1b[1;1;1;1;1;1*y", {"\x1bP1!~FFBF\x1b\\"}},
      {"A\x1b[1#y\x1b[1;1;1;1;1;1*y", {"\x1bP1!~0041\x1b\\"}},
      {"\x1b[1mA\x1b[1;1;1;1;1;1*y\x1b[2#y\x1b[1;1;1;1;1;1*y", {"\x1bP1!~FF3F\x1b\\", "\x1bP1!~FFBF\x1b\\"}},
      {"A B\x1b[1#y\x1b[1;1;1;1;1;3*y", {"\x1bP1!~0083\x1b\\"}},
      {" B\x1b[1#y\x1b[1;1;1;1;1;2*y", {"\x1bP1!~0062\x1b\\"}},
      {"\x1b[5;1;10;1;3;80*y", {"\x1bP5!~0000\x1b\\"}},
      {"\x1b[24;1HZ\x1b[1#y\x1b[7;1;100;1;200;80*y", {"\x1bP7!~005A\x1b\\"}},
      {"\xe4\xb8\x80\x1b[1;1;1;1;1;2*y\x1b[16#y\x1b[1;1;1;1;1;2*y", {"\x1bP1!~FFCA\x1b\\", "\x1bP1!~B200\x1b\\"}},
      {"e\xcc\x81\x1b[5#y\x1b[1;1;1;1;1;1*y\x1b[21#y\x1b[1;1;1;1;1;1*y",
       {"\x1bP1!~0366\x1b\\", "\x1bP1!~0065\x1b\\"}},
      {"\x1b[6;20r\x1b[6;1HQ\x1b[?6h\x1b[1#y\x1b[1;1;1;1;1;1*y", {"\x1bP1!~0051\x1b\\"}},
  });
  // Only the low bits are kept: 33 is stored as 1.
  StreamHost host;
  host.feed("\x1b[33#y");
  EXPECT_EQ(host.terminal.flags.checksum_flags, 1u);
  // Wrong parameter counts are logged as invalid, and CSI y with no intermediate or another one as
  // unimplemented.
  host.feed("\x1b[1;2#y\x1b[1;2;3;4;5;6;7*y\x1b[y\x1b[$y");
  EXPECT_EQ(host.log, (std::vector<std::string>{"warning(stream): invalid XTCHECKSUM command: ESC [ # { 1, 2 } y",
                                                "warning(stream): invalid DECRQCRA command: ESC [ * { 1, 2, 3, 4, 5, 6, 7 } y",
                                                "warning(stream): ignoring unimplemented CSI y: ESC [  {  } y",
                                                "warning(stream): ignoring unimplemented CSI y: ESC [ $ {  } y"}));
  // With DECRQCRA refused there is no reply, and XTCHECKSUM is ignored too, so the flags stay 0.
  HostSettings closed;
  closed.allow_decrqcra = false;
  StreamHost refused(closed);
  refused.feed("A\x1b[*y\x1b[1#y");
  EXPECT_TRUE(refused.writes.empty());
  EXPECT_EQ(refused.terminal.flags.checksum_flags, 0u);
}

TEST(StreamModes, SideEffects) {
  StreamHost host;
  host.feed("\x1b[4h\x1b[?4h");
  EXPECT_TRUE(host.terminal.mode(Mode::insert));
  EXPECT_TRUE(host.terminal.mode(Mode::smooth_scroll));
  // Each parameter is applied in turn. 9999 is logged once although it is given twice, because of
  // the warn-once keys this host's routed feeds keep.
  host.feed("\x1b[?25;9999;7l\x1b[?25;9999;7h");
  EXPECT_EQ(host.log, std::vector<std::string>{"warning(stream): unimplemented mode: 9999"});
  host.log.clear();
  // Empty set-mode requests pass silently; a > or ?$ prefix is logged as invalid.
  host.feed("\x1b[?h\x1b[h\x1b[>25h\x1b[?25$h");
  EXPECT_EQ(host.log, (std::vector<std::string>{"warning(stream): invalid set mode command: ESC [ > { 25 } h",
                                                "warning(stream): invalid set mode command: ESC [ ?$ { 25 } h"}));

  // Resetting 1000 turns mouse event tracking off even though 1002 was set last, while the 1002
  // mode flag itself stays set.
  host.feed("\x1b[?1000h\x1b[?1002h\x1b[?1000l");
  EXPECT_EQ(host.terminal.flags.mouse_event, static_cast<unsigned>(MouseEvent::none));
  EXPECT_TRUE(host.terminal.mode(Mode::mouse_button));
  host.feed("\x1b[?1006h");
  EXPECT_EQ(host.terminal.flags.mouse_format, static_cast<unsigned>(MouseFormat::sgr));
  // Resetting 1005 returns to the X10 format even though SGR was the format in use.
  host.feed("\x1b[?1005l");
  EXPECT_EQ(host.terminal.flags.mouse_format, static_cast<unsigned>(MouseFormat::x10));

  // With side margins 3..40 and top and bottom 5..20, setting origin mode homes the cursor to the
  // region's corner, (2, 4) zero-based; resetting it homes to (0, 0).
  host.feed("\x1b[?69h\x1b[5;20r\x1b[3;40s\x1b[10;10H\x1b[?6h");
  EXPECT_EQ(host.cursor().x, 2);
  EXPECT_EQ(host.cursor().y, 4);
  host.feed("\x1b[?6l");
  EXPECT_EQ(host.cursor().x, 0);
  EXPECT_EQ(host.cursor().y, 0);
  // Turning mode 69 off resets the side margins to the full width and leaves the cursor column
  // alone.
  host.feed("\x1b[5;5H\x1b[?69l");
  EXPECT_EQ(host.terminal.scrolling_region.left, 0);
  EXPECT_EQ(host.terminal.scrolling_region.right, 79);
  EXPECT_EQ(host.cursor().x, 4);

  // Only changes are reported: the repeated set gives no second event.
  host.feed("\x1b[?2026h\x1b[?2026h\x1b[?2026l");
  EXPECT_EQ(host.events, (std::vector<std::string>{"sync 1", "sync 0"}));

  // A restore before any save brings back the initial visible cursor.
  host.feed("\x1b[?25l\x1b[?25r");
  EXPECT_TRUE(host.terminal.mode(Mode::cursor_visible));
  host.feed("\x1b[?25l\x1b[?25s\x1b[?25h\x1b[?25r");
  EXPECT_FALSE(host.terminal.mode(Mode::cursor_visible));
  host.log.clear();
  // Unknown save and restore modes are logged every time, not once.
  host.feed("\x1b[?9999s\x1b[?9999r\x1b[?9999s");
  EXPECT_EQ(host.log, (std::vector<std::string>{"warning(stream): unimplemented save mode: 9999",
                                                "warning(stream): unimplemented restore mode: 9999",
                                                "warning(stream): unimplemented save mode: 9999"}));

  host.feed("\x1b=");
  EXPECT_TRUE(host.terminal.mode(Mode::keypad_application));
  host.feed("\x1b>");
  EXPECT_FALSE(host.terminal.mode(Mode::keypad_application));
}

TEST(StreamModes, ScreensAndSaveCursor) {
  StreamHost host;
  // 1049 saves the cursor and switches to a cleared alternate screen, so "alt" is printed from
  // column 4, where "main" left the cursor.
  host.feed("main\x1b[?1049halt");
  EXPECT_EQ(host.text(), "    alt");
  EXPECT_TRUE(host.terminal.mode(Mode::alternate_screen_saved));
  // Leaving brings back the main text and the saved column.
  host.feed("\x1b[?1049l");
  EXPECT_EQ(host.text(), "main");
  EXPECT_EQ(host.cursor().x, 4);
  // 1048 saves and restores the cursor alone: CUP 3;3 is (2, 2) zero-based, and the home move in
  // between is undone.
  host.feed("\x1b[3;3H\x1b[?1048h\x1b[H\x1b[?1048l");
  EXPECT_EQ(host.cursor().x, 2);
  EXPECT_EQ(host.cursor().y, 2);
}

TEST(StreamModes, ColumnSwitch) {
  StreamHost host;
  // Without mode 40, DECCOLM is ignored: no width change and no clear.
  host.feed("text\x1b[?3h");
  EXPECT_FALSE(host.terminal.mode(Mode::column_switch));
  EXPECT_EQ(host.terminal.cols, 80);
  EXPECT_EQ(host.text(), "text");

  // With mode 40, the switch to 132 columns clears the screen and homes the cursor.
  host.feed("\x1b[?40h\x1b[5;5H\x1b[?3h");
  EXPECT_TRUE(host.terminal.mode(Mode::column_switch));
  EXPECT_EQ(host.terminal.cols, 132);
  EXPECT_EQ(host.text(), "");
  EXPECT_EQ(host.cursor().x, 0);
  EXPECT_EQ(host.cursor().y, 0);
  host.feed("more\x1b[?3l");
  EXPECT_EQ(host.terminal.cols, 80);
  EXPECT_EQ(host.text(), "");
  host.feed("again\x1b[?3l");
  EXPECT_EQ(host.text(), "") << "an unchanged width still clears";
  std::string problem;
  // The resized screen must still pass the terminal's own consistency check.
  EXPECT_TRUE(host.terminal.verify(&problem)) << problem;
}

TEST(StreamDevice, StateWithoutReplies) {
  HostSettings settings;
  // Without callbacks, state still changes but nothing can be written.
  settings.callbacks = false;
  StreamHost host(settings);
  // A bare >s stores 1 and >1s stores 2; a parameter of 2, or two parameters, are logged as
  // invalid and leave 2.
  host.feed("\x1b[>s");
  EXPECT_EQ(host.terminal.flags.shift_escape, 1u);
  host.feed("\x1b[>1s");
  EXPECT_EQ(host.terminal.flags.shift_escape, 2u);
  host.feed("\x1b[>2s\x1b[>0;1s");
  EXPECT_EQ(host.terminal.flags.shift_escape, 2u);
  // Text written while 1$} is active does not reach the main display; 0$} returns to it.
  host.feed("\x1b[1$}hidden\x1b[0$}shown");
  EXPECT_EQ(host.text(), "shown");
  host.feed("\x1b[2$}\x1b[$}\x1b[}\x1b[$n\x1b[$%n\x1b[?c\x1b[?c\x1b[?1c");
  EXPECT_EQ(host.log, (std::vector<std::string>{
                          "warning(stream): invalid XTSHIFTESCAPE command: ESC [ > { 2 } s",
                          "warning(stream): invalid XTSHIFTESCAPE command: ESC [ > { 0, 1 } s",
                          "warning(stream): unimplemented CSI callback: ESC [ $ { 2 } }",
                          "warning(stream): unimplemented CSI callback: ESC [ $ {  } }",
                          "warning(stream): unimplemented CSI callback: ESC [  {  } }",
                          "warning(stream): unknown CSI n with intermediate: 36",
                          "warning(stream): ignoring unimplemented CSI n with intermediates: $%",
                          "warning(stream): invalid device attributes command: ESC [ ? {  } c",
                          "warning(stream): invalid device attributes command: ESC [ ? { 1 } c",
                      }));
  // Kitty flags are kept without callbacks, but the query has nowhere to reply.
  host.feed("\x1b[>5u\x1b[?u");
  EXPECT_EQ(host.screen().kitty_keyboard.current(), 5);
  EXPECT_TRUE(host.writes.empty());
}

TEST(StreamReplies, WindowOperationLogs) {
  StreamHost host;
  // These well-formed window operations are taken silently.
  host.feed("\x1b[22;0t\x1b[22;2t\x1b[23;0t\x1b[22;0;1t\x1b[8;24;80t");
  EXPECT_TRUE(host.log.empty());
  // A bare 22 or 23 is logged, while 22;1 and 22;5 pass silently. 11 is logged once for two uses,
  // and an empty CSI t is logged as an error.
  host.feed("\x1b[22t\x1b[22;1t\x1b[22;5t\x1b[23t\x1b[8;24;80;1t\x1b[11t\x1b[11t\x1b[t\x1b[>14t");
  EXPECT_EQ(host.log, (std::vector<std::string>{
                          "warning(stream): ignoring CSI 22/23 t with extra parameters: ESC [  { 22 } t",
                          "warning(stream): ignoring CSI 22/23 t with extra parameters: ESC [  { 23 } t",
                          "warning(stream): ignoring CSI 8 t with extra parameters: ESC [  { 8, 24, 80, 1 } t",
                          "warning(stream): ignoring CSI t with unimplemented parameter: ESC [  { 11 } t",
                          "error(stream): ignoring CSI t with no parameters: ESC [  {  } t",
                          "warning(stream): ignoring unimplemented CSI t with intermediates: ESC [ > { 14 } t",
                      }));
}

}  // namespace
}  // namespace vostra::testing
