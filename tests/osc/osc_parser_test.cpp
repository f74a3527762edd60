/*
 * Tests OscParser by feeding it the text that follows ESC ], either byte by byte or in slices,
 * then ending it with a terminator and comparing a printed form of the resulting command, plus any
 * captured log lines, against expectations. OscRun wraps one parser configured with an optional
 * allocator, a byte limit and an unknown-number capture limit, and resets it before every run so
 * one object can parse many strings. The case table drives the main test and a byte-versus-slice
 * comparison. Further tests cover capture limits, allocator fallback and failure, the kitty colour
 * request cap, colour-list order, state names, randomized inputs and parseRgb.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/base/allocator.h"
#include "core/base/log.h"
#include "core/osc/osc_parser.h"
#include "tests/osc/osc_describe.h"
#include "tests/support/fed_terminal.h"

namespace vostra {
namespace {

using testing::describe;
using testing::describeKittyColorRequest;
using testing::LineEnds;
using testing::LogCapture;

// Default terminator; descriptions of commands that record their terminator end in ",bel" when it
// is used.
constexpr std::uint8_t kBel = 0x07;
// Used as an alternate terminator; the cases show commands that record the terminator drop the
// ",bel" suffix when it is used.
constexpr std::uint8_t kEsc = 0x1B;
// Ending with this byte yields no command in the cases, even for an otherwise valid title.
constexpr std::uint8_t kCan = 0x18;
// Default max_bytes handed to configure by OscRun and by the case table.
constexpr std::uint64_t kVostraMaxBytes = 8388608;

// Concatenates count copies of text; a count of 0 gives an empty string. Builds the long inputs
// that push captures past their limits.
std::string repeat(std::string_view text, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += text;
  return out;
}

// One OscParser, configured like a Stream would configure it.
class OscRun {
 public:
  // Defaults mirror a normal configuration: an allocator present, the large byte limit, and
  // max_unknown 0, which the cases show turns unrecognised numbers into no command. The address
  // passed is of the member copy allocator_, which lives as long as this OscRun.
  OscRun(bool with_allocator = true, std::uint64_t max_bytes = kVostraMaxBytes, std::uint64_t max_unknown = 0,
         Allocator allocator = cAllocator())
      : allocator_(allocator) {
    parser.configure(with_allocator ? &allocator_ : nullptr, max_bytes, max_unknown);
  }
  // parser is declared before allocator_, so allocator_ is destroyed first; resetting here in the
  // body lets the parser finish its cleanup while allocator_ still exists.
  ~OscRun() { parser.reset(); }

  // The text after ESC ], then the terminator. With `pieces` the text goes
  // through putSlice in chunks of that size.
  const OscCommand* run(std::string_view text, std::uint8_t terminator = kBel, std::size_t pieces = 0) {
    // Clears state from any earlier run on this object; several tests push more than one string
    // through the same OscRun.
    parser.reset();
    if (pieces == 0) {
      // Byte path: every byte goes through put, the reference the slice path is compared against.
      for (char c : text) parser.put(static_cast<std::uint8_t>(c));
    } else {
      // Slice path: text is cut into chunks of at most pieces bytes, e.g. 10 bytes with pieces 3
      // go as 3, 3, 3 and 1.
      std::size_t at = 0;
      while (at < text.size()) {
        std::size_t n = std::min(pieces, text.size() - at);
        auto chunk = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()) + at, n);
        // Each chunk must be consumed whole; inputs fed this way contain no C0 bytes, which are
        // the bytes at which a run stops.
        EXPECT_EQ(parser.putSlice(chunk), n);
        at += n;
      }
    }
    // The terminator byte is only passed to end, never fed as data; the result may be null when
    // the string yields no command.
    return parser.end(terminator);
  }

  // Public so tests can read the capture and its counters after a run.
  OscParser parser;

 private:
  // Copy of the allocator whose address the parser is given.
  Allocator allocator_;
};

// One table row. logs defaults to empty, so any unexpected warning fails the row; an empty
// expected skips the description check.
struct Case {
  std::string text;
  std::string expected;
  std::vector<std::string> logs = {};
  std::uint64_t max_unknown = 0;
  bool allocator = true;
  std::uint64_t max_bytes = kVostraMaxBytes;
  std::uint8_t terminator = kBel;
};

// Cases grouped by OSC number; each row runs against a fresh parser configured from its own
// fields.
std::vector<Case> oscCases() {
  // Only "104;1" without an allocator logs this; bare "104" without one gives no command and no
  // warning.
  const std::string kAllocatorWarning = "warning(osc): An allocator is required to process OSC 104 but none was provided.\n";
  // The first group shows the number machine: "01", a leading ";", "3" and "55" give no command
  // unless max_unknown is above zero, when the raw text is kept. With max_unknown 10,
  // "4242;abcdefghij" keeps its first 10 bytes, "4242;abcde", and is marked truncated; with 3 and
  // ESC it keeps "424". A byte at or above 0x80 inside a title passes through unchanged. max_bytes
  // 0 drops a clipboard string, while a missing allocator still lets a short one through.
  return {
      // The number machine and the capture.
      {.text = "0;hello", .expected = "title(hello)"},
      {.text = "0", .expected = "none"},
      {.text = "01;x", .expected = "none"},
      {.text = ";x", .expected = "none"},
      {.text = "3;x", .expected = "none"},
      {.text = "01;x", .expected = "unknown(01;x,bel)", .max_unknown = 100},
      {.text = ";x", .expected = "unknown(;x,bel)", .max_unknown = 100},
      {.text = "3;x", .expected = "unknown(3;x,bel)", .max_unknown = 100},
      {.text = "55", .expected = "unknown(55,bel)", .max_unknown = 100},
      {.text = "4242;abcdefghij", .expected = "unknown(4242;abcde,truncated,bel)", .max_unknown = 10},
      {.text = "4242", .expected = "unknown(424,truncated)", .max_unknown = 3, .terminator = kEsc},
      {.text = "0;x", .expected = "none", .terminator = kCan},
      {.text = "2;" + repeat("a", 2048), .expected = "none"},
      {.text = "0;ti\x9ctle", .expected = "title(ti\x9ctle)"},
      {.text = "104", .expected = "colors[reset_all],bel"},
      {.text = "104", .expected = "none", .allocator = false},
      {.text = "104;1", .expected = "none", .logs = {kAllocatorWarning}, .allocator = false},
      {.text = "52;c;aGk=", .expected = "none", .max_bytes = 0},
      {.text = "52;c;aGk=", .expected = "clipboard(c,aGk=,bel)", .allocator = false},
      // Titles, icon, working directory, mouse shape.
      {.text = "2;", .expected = "title()"},
      {.text = "2", .expected = "none"},
      {.text = "1;icon", .expected = "icon(icon)"},
      {.text = "7;file://h/tmp", .expected = "pwd(file://h/tmp)"},
      {.text = "7;" + repeat("d", 2048), .expected = "none"},
      {.text = "22;pointer;x", .expected = "mouse_shape(pointer;x)"},
      {.text = "22", .expected = "none"},
      // Hyperlinks.
      {.text = "8;;http://x", .expected = "link(-|http://x)"},
      {.text = "8;;", .expected = "link_end"},
      {.text = "8;id=a1;x", .expected = "link(a1|x)"},
      {.text = "8;id=a1:id=b2;x", .expected = "link(b2|x)"},
      {.text = "8;id=a1:id=;x", .expected = "link(a1|x)"},
      {.text = "8;id=;x", .expected = "link(-|x)"},
      {.text = "8;id=a1;", .expected = "none"},
      {.text = "8;foo=1:id=a1;x", .expected = "link(a1|x)", .logs = {"warning(osc_hyperlink): unknown hyperlink option: 'foo'\n"}},
      {.text = "8;flag:id=a1;x", .expected = "link(-|x)"},
      {.text = "8;:id=a1;x", .expected = "link(-|x)"},
      {.text = "8;ID=a1;x", .expected = "link(-|x)", .logs = {"warning(osc_hyperlink): unknown hyperlink option: 'ID'\n"}},
      {.text = "8;;http://x/?a=1;b:c", .expected = "link(-|http://x/?a=1;b:c)"},
      {.text = "8;x", .expected = "none"},
      {.text = "8", .expected = "none"},
      // Too long for the capture: the open link ends instead of running on.
      {.text = "8;;http://x/" + repeat("a", 3000), .expected = "link_end"},
      // Semantic prompts.
      {.text = "133;A", .expected = "prompt(A,)"},
      {.text = "133;P;k=c", .expected = "prompt(P,k=c)"},
      {.text = "133;D;0;err=x", .expected = "prompt(D,0;err=x)"},
      {.text = "133;L", .expected = "prompt(L,)"},
      {.text = "133;L;x", .expected = "none"},
      {.text = "133;a", .expected = "none"},
      {.text = "133;AB", .expected = "none"},
      {.text = "133;", .expected = "none"},
      {.text = "133", .expected = "none"},
      // Too long for the capture: the mark still applies, without options.
      {.text = "133;C;cmdline_url=" + repeat("%20", 1000), .expected = "prompt(C,)"},
      {.text = "133;L" + repeat("x", 3000), .expected = "none"},
      // OSC 9.
      {.text = "9;Build done", .expected = "notify(|Build done)"},
      {.text = "9;", .expected = "notify(|)"},
      {.text = "9;1;250", .expected = "osc9_1(250)"},
      {.text = "9;1;99999", .expected = "osc9_1(100)"},
      {.text = "9;1;x", .expected = "osc9_1(100)"},
      {.text = "9;1;20000", .expected = "osc9_1(10000)"},
      {.text = "9;1", .expected = "notify(|1)"},
      {.text = "9;1x", .expected = "notify(|1x)"},
      {.text = "9;4;1", .expected = "progress(1,0)"},
      {.text = "9;4;1;50", .expected = "progress(1,50)"},
      {.text = "9;4;1;150", .expected = "progress(1,100)"},
      {.text = "9;4;1;", .expected = "progress(1,-)"},
      {.text = "9;4;2;99999999999999999999", .expected = "progress(2,-)"},
      {.text = "9;4;3;50", .expected = "progress(3,-)"},
      {.text = "9;4;0", .expected = "progress(0,-)"},
      {.text = "9;4;5", .expected = "notify(|4;5)"},
      {.text = "9;9;/tmp", .expected = "pwd(/tmp)"},
      {.text = "9;9", .expected = "notify(|9)"},
      {.text = "9;12", .expected = "prompt(A,)"},
      {.text = "9;12;x", .expected = "prompt(A,)"},
      {.text = "9;10", .expected = "osc9_10(1,1)"},
      {.text = "9;10;0", .expected = "osc9_10(0,0)"},
      {.text = "9;10;2", .expected = "osc9_10(-,0)"},
      {.text = "9;10;3xyz", .expected = "osc9_10(-,1)"},
      {.text = "9;10;", .expected = "notify(|10;)"},
      {.text = "9;10;4", .expected = "notify(|10;4)"},
      {.text = "9;11;x", .expected = "osc9_11(x)"},
      {.text = "9;11", .expected = "notify(|11)"},
      {.text = "9;2;x", .expected = "osc9_2(x)"},
      {.text = "9;3;", .expected = "osc9_3(-)"},
      {.text = "9;3;t", .expected = "osc9_3(t)"},
      {.text = "9;5junk", .expected = "osc9_5"},
      {.text = "9;6;a", .expected = "osc9_6(a)"},
      {.text = "9;8", .expected = "notify(|8)"},
      // OSC 777.
      {.text = "777;notify;T;B;C", .expected = "notify(T|B;C)"},
      {.text = "777;notify;T", .expected = "none", .logs = {"warning(osc_rxvt_extension): rxvt notify extension is missing the title\n"}},
      {.text = "777;Notify;T;B", .expected = "none", .logs = {"warning(osc_rxvt_extension): unknown rxvt extension: Notify\n"}},
      {.text = "777;notify", .expected = "none"},
      // OSC 1337.
      {.text = "1337;currentdir=/srv", .expected = "pwd(/srv)"},
      {.text = "1337;CurrentDir=", .expected = "none"},
      {.text = "1337;CurrentDir", .expected = "none"},
      {.text = "1337;Copy=:aGk=", .expected = "clipboard(c,aGk=)"},
      {.text = "1337;Copy=:", .expected = "none"},
      {.text = "1337;Copy=:?", .expected = "none"},
      {.text = "1337;Copy=aGk=", .expected = "none"},
      {.text = "1337;SetMark", .expected = "none"},
      {.text = "1337;NoSuchKey=1", .expected = "none"},
      // Colour operations.
      {.text = "4;1;red;2;?", .expected = "colors[set palette 1 255,0,0; query palette 2],bel"},
      {.text = "4;1;?;2;?", .expected = "colors[query palette 1; query palette 2]", .terminator = kEsc},
      {.text = "4;1;bogus;2;red", .expected = "colors[],bel"},
      {.text = "4;261;red", .expected = "colors[],bel"},
      {.text = "4;512;red", .expected = "colors[],bel"},
      {.text = "4;0256;red", .expected = "colors[set special 0 255,0,0],bel"},
      {.text = "4;;;1;;red;2", .expected = "colors[set palette 1 255,0,0],bel"},
      {.text = "5;1;?;5;red", .expected = "colors[query special 1],bel"},
      {.text = "10;red;blue;?", .expected = "colors[set dynamic 10 255,0,0; set dynamic 11 0,0,255; query dynamic 12],bel"},
      {.text = "19;red;blue", .expected = "colors[set dynamic 19 255,0,0],bel"},
      {.text = "10;;?", .expected = "colors[query dynamic 10],bel"},
      {.text = "11;?;nope;?", .expected = "colors[query dynamic 11],bel"},
      {.text = "104;", .expected = "colors[reset_all],bel"},
      {.text = "104;x;3", .expected = "colors[reset palette 3],bel"},
      {.text = "104;999", .expected = "colors[reset_all],bel"},
      {.text = "104;256", .expected = "colors[reset special 0],bel"},
      {.text = "105;2;9", .expected = "colors[reset special 2],bel"},
      {.text = "105", .expected = "colors[reset_all_special],bel"},
      {.text = "110", .expected = "colors[reset dynamic 10],bel"},
      {.text = "119;;", .expected = "colors[reset dynamic 19],bel"},
      {.text = "110;1", .expected = "colors[],bel"},
      // Kitty colour protocol.
      {.text = "21", .expected = "none"},
      {.text = "21;", .expected = "kitty_colors[],bel", .logs = {"warning(osc_kitty_color): zero length key in kitty color protocol\n"}},
      {.text = "21;foreground=?;background=#000000;4=", .expected = "kitty_colors[query key 0; set key 1 0,0,0; reset palette 4],bel"},
      {.text = "21;foreground", .expected = "kitty_colors[reset key 0],bel"},
      {.text = "21;cursor=  ", .expected = "kitty_colors[reset key 4],bel"},
      {.text = "21;004= red ", .expected = "kitty_colors[set palette 4 255,0,0],bel"},
      {.text = "21;Foreground=?", .expected = "kitty_colors[],bel", .logs = {"warning(osc_kitty_color): unknown key in kitty color protocol: Foreground\n"}},
      {.text = "21;256=?;=red", .expected = "kitty_colors[],bel",
       .logs = {"warning(osc_kitty_color): unknown key in kitty color protocol: 256\n",
                "warning(osc_kitty_color): zero length key in kitty color protocol\n"}},
      {.text = "21;cursor_text=bogus", .expected = "kitty_colors[],bel",
       .logs = {"warning(osc_kitty_color): invalid color format in kitty color protocol: bogus\n"}},
      {.text = "21;" + repeat("1;", 525) + "2=?", .expected = "",  // Checked below: 526 requests.
       .terminator = kEsc},
      {.text = "21;" + repeat("1;", 526) + "2=?", .expected = "none",
       .logs = {"warning(osc_kitty_color): exceeded limit for number of keys in kitty color protocol, ignoring\n"}},
      // Drag and drop, kitty clipboard, kitty notifications.
      {.text = "72", .expected = "none"},
      {.text = "72;", .expected = "dnd(|-,bel)"},
      {.text = "72;t=a:m=1;abc", .expected = "dnd(t=a:m=1|abc,bel)"},
      {.text = "5522;type=read;dGV4dA==", .expected = "kitty_clipboard(type=read|dGV4dA==)", .terminator = kEsc},
      {.text = "5522", .expected = "none"},
      {.text = "99;e=1;" + repeat("x", 4096), .expected = "kitty_notify(e=1|" + repeat("x", 4096) + ",bel)"},
      {.text = "99;;" + repeat("x", 2049), .expected = "none",
       .logs = {"warning(kitty_desktop_notification): payload is too large: size=2049 max=2048\n"}},
      {.text = "99; e = 1 :e=x;" + repeat("x", 3000), .expected = "kitty_notify( e = 1 :e=x|" + repeat("x", 3000) + ",bel)"},
      {.text = "99;", .expected = "none", .logs = {"warning(kitty_desktop_notification): missing semicolon before payload\n"}},
      {.text = "99;;a\tb", .expected = "none", .logs = {"warning(kitty_desktop_notification): payload is not escape code safe UTF-8\n"}},
      {.text = "99;;caf\xc3\xa9", .expected = "kitty_notify(|caf\xc3\xa9,bel)"},
      // Clipboard.
      {.text = "52;c;aGVsbG8=", .expected = "clipboard(c,aGVsbG8=,bel)"},
      {.text = "52;;aGVsbG8=", .expected = "clipboard(c,aGVsbG8=,bel)"},
      {.text = "52;s;aGVsbG8", .expected = "clipboard(s,aGVsbG8)", .terminator = kEsc},
      {.text = "52;p;", .expected = "clipboard(p,,bel)"},
      {.text = "52;x;?", .expected = "clipboard(x,?,bel)"},
      {.text = "52;pc;aGk=", .expected = "none"},
      {.text = "52;", .expected = "none"},
      {.text = "52", .expected = "none"},
      // Text sizing.
      {.text = "66;s=2;hello", .expected = "text_sizing(s=2 w=0 n=0 d=0 v=0 h=0|hello)"},
      {.text = "66;;", .expected = "text_sizing(s=1 w=0 n=0 d=0 v=0 h=0|)"},
      {.text = "66", .expected = "none"},
      {.text = "66;s=2", .expected = "none", .logs = {"warning(kitty_text_sizing): missing semicolon before payload\n"}},
      {.text = "66;s=0:w=9:v=3:x=1:ss=2:h:x=99;a", .expected = "text_sizing(s=1 w=0 n=0 d=0 v=0 h=0|a)",
       .logs = {"warning(kitty_text_sizing): invalid value for key 's': error.InvalidValue\n",
                "warning(kitty_text_sizing): invalid value for key 'w': error.InvalidValue\n",
                "warning(kitty_text_sizing): invalid value for key 'v': error.InvalidValue\n",
                "warning(kitty_text_sizing): unknown key: 'x'\n",
                "warning(kitty_text_sizing): key must be a single character\n",
                "warning(kitty_text_sizing): missing value\n",
                "warning(kitty_text_sizing): invalid value for key 'x': error.InvalidValue\n"}},
      {.text = "66;n=1=5:d=0015;a", .expected = "text_sizing(s=1 w=0 n=1 d=15 v=0 h=0|a)"},
      {.text = "66;;" + repeat("x", 4096), .expected = "text_sizing(s=1 w=0 n=0 d=0 v=0 h=0|" + repeat("x", 4096) + ")"},
      {.text = "66;;" + repeat("x", 4097), .expected = "none", .logs = {"warning(kitty_text_sizing): payload is too long\n"}},
      {.text = "66;;a\x1b", .expected = "none", .logs = {"warning(kitty_text_sizing): payload is not escape code safe UTF-8\n"}},
      {.text = "66;;a\x80", .expected = "none", .logs = {"warning(kitty_text_sizing): payload is not escape code safe UTF-8\n"}},
      {.text = "66;;\xc2\x85", .expected = "none", .logs = {"warning(kitty_text_sizing): payload is not escape code safe UTF-8\n"}},
      // Context signals.
      {.text = "3008;start=abc", .expected = "context(start|abc|)"},
      {.text = "3008;end=abc;type=shell;user=x", .expected = "context(end|abc|type=shell;user=x)"},
      {.text = "3008;start=", .expected = "none", .logs = {"warning(osc_context_signal): OSC 3008: missing context ID\n"}},
      {.text = "3008;end=;x", .expected = "none", .logs = {"warning(osc_context_signal): OSC 3008: context ID length 0 out of range (1-64)\n"}},
      {.text = "3008;start=" + repeat("i", 64), .expected = "context(start|" + repeat("i", 64) + "|)"},
      {.text = "3008;start=" + repeat("i", 65), .expected = "none", .logs = {"warning(osc_context_signal): OSC 3008: context ID length 65 out of range (1-64)\n"}},
      {.text = "3008;start=a b", .expected = "context(start|a b|)"},
      {.text = "3008;start=a\tb", .expected = "none", .logs = {"warning(osc_context_signal): OSC 3008: invalid character 0x09 in context ID\n"}},
      {.text = "3008;stop=something-long", .expected = "none", .logs = {"warning(osc_context_signal): OSC 3008: expected 'start=' or 'end=' prefix, got: stop=somet\n"}},
      {.text = "3008;start", .expected = "none", .logs = {"warning(osc_context_signal): OSC 3008: expected 'start=' or 'end=' prefix, got: start\n"}},
      {.text = "3008;", .expected = "none"},
      // Program status.
      {.text = "7501;?", .expected = "status_query(,bel)"},
      {.text = "7501;?", .expected = "status_query()", .terminator = kEsc},
      {.text = "7501;state=working", .expected = "status(1|state=working)"},
      {.text = "7501; state = done :state=idle:id=a.b/c:app=x", .expected = "status(0| state = done :state=idle:id=a.b/c:app=x)"},
      {.text = "7501;id=a b:state=idle", .expected = "status(0|id=a b:state=idle)"},
      {.text = "7501;title=aGk:msg=aGVsbG8=:state=error", .expected = "status(4|title=aGk:msg=aGVsbG8=:state=error)"},
      {.text = "7501;state=Working", .expected = "none", .logs = {"warning(osc_program_status): invalid OSC 7501 report err=error.InvalidState\n"}},
      {.text = "7501;app=x", .expected = "none", .logs = {"warning(osc_program_status): invalid OSC 7501 report err=error.InvalidState\n"}},
      {.text = "7501;id=a/b/c/d/e/f/g/h/i:state=idle", .expected = "none", .logs = {"warning(osc_program_status): invalid OSC 7501 report err=error.TooLong\n"}},
      {.text = "7501;id=a//b:state=idle", .expected = "none", .logs = {"warning(osc_program_status): invalid OSC 7501 report err=error.InvalidId\n"}},
      {.text = "7501;id=a,b:state=idle", .expected = "none", .logs = {"warning(osc_program_status): invalid OSC 7501 report err=error.InvalidId\n"}},
      {.text = "7501;abcdefghijklmnopq=1:state=idle", .expected = "none", .logs = {"warning(osc_program_status): invalid OSC 7501 report err=error.TooLong\n"}},
      {.text = "7501;title=" + repeat("QUJD", 64) + "QQ==:state=idle", .expected = "none", .logs = {"warning(osc_program_status): invalid OSC 7501 report err=error.TooLong\n"}},
      {.text = "7501;title=" + repeat("QUJD", 64) + ":state=idle", .expected = "status(0|title=" + repeat("QUJD", 64) + ":state=idle)"},
      {.text = "7501;msg=AQ==:state=idle", .expected = "none", .logs = {"warning(osc_program_status): invalid OSC 7501 report err=error.InvalidText\n"}},
      {.text = "7501;msg=aGj:state=idle", .expected = "none", .logs = {"warning(osc_program_status): invalid OSC 7501 report err=error.InvalidText\n"}},
      {.text = "7501;state=idle:x=" + repeat("a", 4087 - 13), .expected = "status(0|state=idle:x=" + repeat("a", 4087 - 13) + ")"},
      {.text = "7501;state=idle:x=" + repeat("a", 4088 - 13), .expected = "none", .logs = {"warning(osc_program_status): OSC 7501 sequence too long len=4088\n"}},
  };
}

// Every row gets its own LogCapture and OscRun so logs and parser state never carry over between
// rows.
TEST(OscParser, StringsBecomeCommands) {
  for (const Case& c : oscCases()) {
    // Line ends are kept, which is why every expected log line ends in a newline.
    LogCapture logs(LineEnds::keep);
    // Configured from the row; the allocator default from the Case field overrides OscRun's own.
    OscRun run(c.allocator, c.max_bytes, c.max_unknown);
    const OscCommand* command = run.run(c.text, c.terminator);
    // Only the 526-request kitty row leaves expected empty; its description is checked in
    // KittyColorsStopAt526Requests.
    if (!c.expected.empty()) {
      EXPECT_EQ(describe(command), c.expected) << c.text;
    }
    // Logs are compared on every row, so a row expecting none fails if anything is logged.
    EXPECT_EQ(logs.log, c.logs) << c.text;
  }
}

// Checks that chunking the input never changes the result: for each row, putSlice at several chunk
// sizes must describe the same command as byte-by-byte put.
TEST(OscParser, SlicesGiveTheSameCommandsAsBytes) {
  for (const Case& c : oscCases()) {
    // The stream never hands C0 bytes to the OSC parser; a run stops at them.
    if (std::any_of(c.text.begin(), c.text.end(), [](char b) { return static_cast<unsigned char>(b) < 0x20; })) {
      // Such rows include the tab, ESC and other control bytes used in the kitty notification,
      // text sizing and context rows.
      continue;
    }
    // A size of 1 slices every byte, 5000 is larger than most texts so they arrive in a single
    // slice, and 3, 16 and 17 split them at varying offsets.
    for (std::size_t pieces : {1u, 3u, 16u, 17u, 5000u}) {
      // Only swallows warnings here; logs from the two runs are not compared.
      LogCapture logs(LineEnds::keep);
      // Two separate parsers so the byte run and the slice run share no state.
      OscRun byByte(c.allocator, c.max_bytes, c.max_unknown);
      OscRun bySlice(c.allocator, c.max_bytes, c.max_unknown);
      // The byte-by-byte result is the reference the slice result must match.
      std::string expected = describe(byByte.run(c.text, c.terminator));
      EXPECT_EQ(describe(bySlice.run(c.text, c.terminator, pieces)), expected) << c.text << " in " << pieces;
    }
  }
}

// Checks capture sizes at their boundaries and what happens when the allocator fails at the first
// buffer or when growing.
TEST(OscParser, CapturesKeepTheirLimits) {
  OscRun run;
  // 2047 bytes is the longest title accepted; the table shows 2048 yields no command.
  const OscCommand* title = run.run("2;" + repeat("a", 2047));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->change_window_title.title.size(), 2047u);
  // The capture stays NUL-terminated after the title's last byte.
  EXPECT_EQ(run.parser.capture().back(), '\0');

  // An allocating capture grows to its limit and no further.
  OscRun small(true, 5000);
  // 4997 data bytes fit within the 5000-byte limit.
  const OscCommand* clip = small.run("52;c;" + repeat("A", 4997));
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->clipboard_contents.data.size(), 4997u);
  // One more data byte tips the capture over 5000 and the whole clipboard string is dropped rather
  // than cut short.
  EXPECT_EQ(small.run("52;c;" + repeat("A", 4998)), nullptr);  // No room left for the NUL.

  // Unknown numbers longer than the inline buffer use the allocator.
  OscRun unknown(true, kVostraMaxBytes, 3000);
  // The 4005-byte text is kept as its first 3000 bytes, including the "4242;" prefix, as the
  // truncated rows in the table also show.
  const OscCommand* long_unknown = unknown.run("4242;" + repeat("z", 4000));
  ASSERT_NE(long_unknown, nullptr);
  EXPECT_EQ(long_unknown->unknown.data.size(), 3000u);
  EXPECT_TRUE(long_unknown->unknown.truncated);

  // A failed first buffer falls back to the inline capture; a failed growth
  // drops the string.
  FailingAllocator first{cAllocator(), 0, true};
  OscRun fallback(true, kVostraMaxBytes, 0, first.allocator());
  // A short clipboard string still parses when the first buffer cannot be had.
  EXPECT_EQ(describe(fallback.run("52;c;aGk=")), "clipboard(c,aGk=,bel)");
  FailingAllocator growth{cAllocator(), 1, true};
  OscRun starved(true, kVostraMaxBytes, 0, growth.allocator());
  // 3000 data bytes need the capture to grow; when growth fails the string yields no command.
  EXPECT_EQ(starved.run("52;c;" + repeat("A", 3000)), nullptr);
}

// Checks the upper bound of the kitty colour protocol: 525 "1;" keys plus "2=?" make 526 requests,
// all kept; one more "1;" makes 527 and, per the table, drops the command with a warning.
TEST(OscParser, KittyColorsStopAt526Requests) {
  OscRun run;
  const OscCommand* command = run.run("21;" + repeat("1;", 525) + "2=?");
  ASSERT_NE(command, nullptr);
  // 525 bare keys plus the final query give exactly 526 requests.
  EXPECT_EQ(command->kitty_color_protocol.requests.len, 526u);
  // The last request survives and is the query for palette entry 2, so the list is not cut short
  // before the limit.
  EXPECT_EQ(describeKittyColorRequest(command->kitty_color_protocol.requests[525]), "query palette 2");
}

// Checks that OSC 104 keeps duplicates and order: 300 items cycle through 0 to 255 and then 0 to
// 43, and each must appear at its own position.
TEST(OscParser, ColorListsKeepEveryItemInOrder) {
  std::string text = "104";
  // i % 256 makes items 256 to 299 repeat 0 to 43, so duplicates are present.
  for (int i = 0; i < 300; ++i) text += ";" + std::to_string(i % 256);
  OscRun run;
  const OscCommand* command = run.run(text);
  ASSERT_NE(command, nullptr);
  const ColorOperationList& list = command->color_operation.operations;
  ASSERT_EQ(list.size(), 300u);
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Each entry must be a palette target whose index is i % 256, e.g. entry 260 targets palette
    // 4.
    ASSERT_EQ(list[i].target, (ColorTarget{ColorTargetKind::palette, static_cast<std::uint8_t>(i % 256)})) << i;
  }

  // A segment that cannot be had empties the list and says so.
  LogCapture logs(LineEnds::keep);
  // This allocator is built with two arguments, unlike the three-argument ones used elsewhere.
  FailingAllocator failing{cAllocator(), 0};
  OscRun starved(true, kVostraMaxBytes, 0, failing.allocator());
  // A command is still returned, with an empty operation list instead of a partial one.
  const OscCommand* empty = starved.run("104;1;2;3");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->color_operation.operations.empty());
  // The failure is logged at info level with the error name and the text after "104;".
  EXPECT_EQ(logs.log, std::vector<std::string>{
                            "info(osc_color): failed to parse OSC 104 color request err=error.OutOfMemory data=1;2;3\n"});
}

// Numbered states print as their digits without the n prefix, e.g. n5522 as "5522"; other states
// print their own names.
TEST(OscParser, StateNamesAreTheirDigits) {
  EXPECT_EQ(formatOscState(OscState::start), "start");
  EXPECT_EQ(formatOscState(OscState::unknown_truncated), "unknown_truncated");
  EXPECT_EQ(formatOscState(OscState::n104), "104");
  EXPECT_EQ(formatOscState(OscState::n5522), "5522");
}

// Randomized check that slicing never changes the result and that capture counters never exceed
// their limit or capacity. The fixed seed makes every run repeat the same inputs.
TEST(OscParser, RandomStringsKeepTheirLimits) {
  std::mt19937 random(99);
  // Prefixes reach every handler; "5", "30" and "" start incomplete or unrecognised numbers.
  const std::vector<std::string> prefixes = {"0;", "8;", "133;", "9;", "4;", "21;", "52;", "66;", "72;", "99;",
                                             "104;", "777;", "1337;", "3008;", "5522;", "7501;", "5", "30", ""};
  // The alphabet has no C0 bytes, so slice runs never stop early; it includes separators, colour
  // syntax, bytes at or above 0x80 and a two-byte UTF-8 sequence.
  const std::string alphabet = "0123456789;:=?/abcxyz#rgbi.-_ ABC\x9c\xc3\xa9\xff";
  LogCapture logs(LineEnds::keep);
  for (int iteration = 0; iteration < 3000; ++iteration) {
    std::string text = prefixes[random() % prefixes.size()];
    // Every tenth iteration draws a length below 3000 to reach capture limits; the rest stay below
    // 60.
    std::size_t length = random() % (iteration % 10 == 0 ? 3000 : 60);
    for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    // Half the runs use a 100-byte limit, which most long inputs exceed.
    std::uint64_t max_bytes = random() % 2 == 0 ? 100 : kVostraMaxBytes;
    // About a third of runs disable unknown capture with 0; the rest draw a limit below 4000.
    std::uint64_t max_unknown = random() % 3 == 0 ? 0 : random() % 4000;
    OscRun byByte(true, max_bytes, max_unknown);
    OscRun bySlice(true, max_bytes, max_unknown);
    std::string expected = describe(byByte.run(text, kBel));
    // Slice size ranges from 1 to 40 bytes.
    ASSERT_EQ(describe(bySlice.run(text, kBel, 1 + random() % 40)), expected) << text;
    const OscParser& p = byByte.parser;
    // Counters are only checked when a capture exists after the run.
    if (p.capture_present) {
      ASSERT_LE(p.capture_used, p.capture_limit) << text;
      ASSERT_LE(p.capture_used, p.capture_capacity) << text;
    }
  }
}

// Allocation failures at any point drop strings but leak nothing (the
// sanitizer build checks for leaks at exit).
TEST(OscParser, AllocationFailuresLeakNothing) {
  // Fixed seed, so the same failure points repeat on every run.
  std::mt19937 random(5);
  // Each text is long enough to need allocation: large clipboard, colour and kitty lists, a long
  // unknown number, a kitty clipboard and a dynamic colour list.
  const std::vector<std::string> texts = {"52;c;" + repeat("A", 5000), "104;" + repeat("1;", 400),
                                          "21;" + repeat("1;", 300), "4242;" + repeat("x", 5000),
                                          "5522;" + repeat("y", 3000), "10;red;blue;?"};
  LogCapture logs(LineEnds::keep);
  for (int iteration = 0; iteration < 300; ++iteration) {
    // The failure parameters are drawn at random for each iteration, so allocation fails at
    // varying points.
    FailingAllocator failing{cAllocator(), random() % 6, random() % 2 == 0};
    // max_unknown 4000 makes the "4242" text go through the allocating unknown capture.
    OscRun run(true, kVostraMaxBytes, 4000, failing.allocator());
    // Three strings per parser exercise reset and reuse after a failed allocation.
    for (int strings = 0; strings < 3; ++strings) {
      const std::string& text = texts[random() % texts.size()];
      // Half the runs feed bytes one at a time; the rest use slices of 1 to 100 bytes.
      const OscCommand* command = run.run(text, kBel, random() % 2 == 0 ? 0 : 1 + random() % 100);
      // Every command that survives is walked through describe so its buffers are read, not just
      // returned.
      if (command != nullptr) describe(command);
    }
  }
}

// Checks colour specifications: hex with or without #, rgb: and rgbi: forms, and named colours,
// each either giving an RGB value or failing with InvalidFormat.
TEST(Rgb, SpecificationsParse) {
  struct RgbCase {
    const char* text;
    std::optional<RGB> rgb;
  };
  // Hex and rgb: components keep their top 8 bits: "#123456789" splits into 0x123, 0x456 and
  // 0x789, which give 18, 69 and 120; single digits scale up, so f becomes 255. rgbi: values are
  // multiplied by 255 and truncated, so 0.5 gives 127. Names ignore case, inner spaces and
  // surrounding whitespace, and "gray" and "web gray" differ as in the X11 list. Digit counts of 5
  // or 4, missing or extra components, an uppercase prefix and intensities above 1 or below 0 are
  // all rejected.
  const RgbCase cases[] = {
      {"#fff", RGB{255, 255, 255}},
      {"fff", RGB{255, 255, 255}},
      {"rgb:f/f/f", RGB{255, 255, 255}},
      {"#123456789", RGB{18, 69, 120}},
      {"#123456789abc", RGB{18, 86, 154}},
      {"#102030", RGB{16, 32, 48}},
      {"102030", RGB{16, 32, 48}},
      {"rgb:f/80/fff", RGB{255, 128, 255}},
      {"rgb:0/0/0", RGB{0, 0, 0}},
      {"rgbi:1/0.5/0", RGB{255, 127, 0}},
      {"rgbi:1./.5/0", RGB{255, 127, 0}},
      {"rgbi:0.6/0.2/-0", RGB{153, 51, 0}},
      {"rgbi:+1/0.1234567890123456789/0", RGB{255, 31, 0}},
      {" Red\t", RGB{255, 0, 0}},
      {"LightGoldenrodYellow", RGB{250, 250, 210}},
      {"light goldenrod yellow", RGB{250, 250, 210}},
      {"web gray", RGB{128, 128, 128}},
      {"gray", RGB{190, 190, 190}},
      {"green", RGB{0, 255, 0}},
      {"snow", RGB{255, 250, 250}},
      {"rebecca purple", RGB{102, 51, 153}},
      {"#12345", std::nullopt},
      {"#ffff", std::nullopt},
      {"#ggg", std::nullopt},
      {"rgb:12345/0/0", std::nullopt},
      {"rgb:ff/ff", std::nullopt},
      {"rgb:/0/0", std::nullopt},
      {"rgb:1/1/1/1", std::nullopt},
      {"RGB:f/f/f", std::nullopt},
      {"rgbi:1.1/0/0", std::nullopt},
      {"rgbi:./0/0", std::nullopt},
      {"rgbi:-0.5/0/0", std::nullopt},
      {"rgbi:0.1.2/0/0", std::nullopt},
      {"bogus", std::nullopt},
      {"", std::nullopt},
      {" \t", std::nullopt},
  };
  // Each case either expects a value or expects failure.
  for (const RgbCase& c : cases) {
    auto result = parseRgb(c.text);
    if (c.rgb) {
      ASSERT_TRUE(result.has_value()) << c.text;
      EXPECT_EQ(*result, *c.rgb) << c.text;
    } else {
      ASSERT_FALSE(result.has_value()) << c.text;
      // Every rejected form, empty and blank input included, reports the same error.
      EXPECT_EQ(result.error(), Error::InvalidFormat) << c.text;
    }
  }
}

}  // namespace
}  // namespace vostra
