// The glyph protocol end to end: APC strings through a real Stream into an
// 80x24 Terminal with a recording write callback, fed in bulk and one byte
// at a time; the replies, the registry and the log must agree.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/graphics/glyph_outline.h"
#include "tests/graphics/glyph_fixture.h"
#include "tests/support/fed_terminal.h"

namespace vostra {
namespace {

using testing::RecordingTerminal;
using namespace glyph_test;

// Builds an 'r' command with the payload as the last ';' item; the protocol always takes the final
// item as the payload, so options must sit between the letter and it.
std::string registration(const std::string& options, const std::string& payload = kTriangle) {
  return G("r;" + options + ";" + payload);
}

// The registry's code points, oldest first.
std::vector<std::uint32_t> registered(const Terminal& terminal) {
  // The vector is sized to the entry count before codepoints() fills it through data(), so an
  // empty registry gives an empty vector and the order matches the registry's, oldest first.
  std::vector<std::uint32_t> out(terminal.glyphs.size());
  terminal.glyphs.codepoints(out.data());
  return out;
}

// Each case runs both ways: bulk feeds the whole string at once, bytewise makes the parser carry
// its state across every byte boundary, and both must give the same replies, registry and log.
enum class Feed { bulk, bytewise };

// Feeds `input` one way and hands the terminal to `check`.
void fed(Feed how, const std::string& input, const std::function<void(RecordingTerminal&)>& check) {
  // A fresh 80x24 terminal per call, so no registration, reply or log line carries over from an
  // earlier case.
  RecordingTerminal t(testing::terminalOptions(80, 24));
  if (how == Feed::bulk) {
    t.feed(input);
  } else {
    t.feedBytewise(input);
  }
  // The check runs after feeding has finished, so it sees every write_pty call and log line the
  // input produced.
  check(t);
}

struct Case {
  std::string name;
  std::string input;
  // Compared element by element with the recorded writes, so both the order and the split into
  // separate calls matter; an empty list means nothing was written.
  std::vector<std::string> replies;  // one write_pty call each
  std::vector<std::uint32_t> codepoints;
  // When left empty, the log must stay entirely empty; when set, this line only has to appear
  // somewhere among the logged lines.
  std::string log = "";  // a warning that must be logged
};

// The warning logged for strings that never become a command; such strings get no reply and change
// nothing in the registry.
const std::string kSplitError = "warning(terminal_apc): glyph protocol error: error.InvalidFormat";

// Each case lists the input, the exact writes, the registry's code points oldest first, and an
// optional warning.
std::vector<Case> cases() {
  const std::string T = kTriangle;
  // A registration that succeeds with the default triangle; several cases use it as a prefix, so
  // their first expected reply is this one's status=0.
  const std::string e000 = registration("cp=e000;fmt=glyf");
  return {
      {"support", G("s"), {R("s;fmt=glyf")}, {}},
      {"support ignores its options", G("s;fmt=colrv1;x"), {R("s;fmt=glyf")}, {}},
      {"register", e000, {R("r;cp=e000;status=0")}, {0xE000}},
      {"query registered, upper-case cp", e000 + G("q;cp=E000"),
       {R("r;cp=e000;status=0"), R("q;cp=e000;status=glossary")}, {0xE000}},
      {"query unregistered", G("q;cp=e000"), {R("q;cp=e000;status=")}, {}},
      {"query outside the areas is looked up", G("q;cp=41"), {R("q;cp=41;status=")}, {}},
      {"query without or with a bad cp", G("q") + G("q;cp=") + G("q;cp=zz") + G("q;cp=200000"), {}, {}},
      {"no cp", registration("fmt=glyf"), {R("r;cp=0;status=1;reason=malformed_payload")}, {}},
      {"invalid cp", registration("cp=-1;fmt=glyf"), {R("r;cp=0;status=1;reason=malformed_payload")}, {}},
      {"last cp counts", registration("cp=e001;fmt=glyf;cp=e002"), {R("r;cp=e002;status=0")}, {0xE002}},
      {"cp with separators", registration("cp=+e_001;fmt=glyf"), {R("r;cp=e001;status=0")}, {0xE001}},
      {"out of namespace", registration("cp=41;fmt=glyf"), {R("r;cp=41;status=1;reason=out_of_namespace")}, {}},
      {"payload before namespace", registration("cp=41;fmt=glyf", "AAAA"),
       {R("r;cp=41;status=1;reason=malformed_payload")}, {}},
      {"last of the first area", registration("cp=f8ff;fmt=glyf"), {R("r;cp=f8ff;status=0")}, {0xF8FF}},
      {"past the first area", registration("cp=f900;fmt=glyf"), {R("r;cp=f900;status=1;reason=out_of_namespace")},
       {}},
      {"planes 15 and 16", registration("cp=ffffd;fmt=glyf") + registration("cp=10fffd;fmt=glyf"),
       {R("r;cp=ffffd;status=0"), R("r;cp=10fffd;status=0")}, {0xFFFFD, 0x10FFFD}},
      {"plane 16 noncharacter", registration("cp=10fffe;fmt=glyf"),
       {R("r;cp=10fffe;status=1;reason=out_of_namespace")}, {}},
      {"colrv1", registration("cp=e000;fmt=colrv1"), {R("r;cp=e000;status=1;reason=malformed_payload")}, {}},
      {"misspelt format", registration("cp=e000;fmt=glyph"), {R("r;cp=e000;status=1;reason=malformed_payload")}, {}},
      {"format missing", registration("cp=e000"), {R("r;cp=e000;status=1;reason=malformed_payload")}, {}},
      {"composite", registration("cp=e000;fmt=glyf", "//8AAAAAAAAAAA=="),
       {R("r;cp=e000;status=1;reason=composite_unsupported")}, {}},
      {"instructions", registration("cp=e000;fmt=glyf", "AAAAAAAAAAAAAAAF"),
       {R("r;cp=e000;status=1;reason=hinting_unsupported")}, {}},
      {"zero contours, nothing more", registration("cp=e000;fmt=glyf", "AAAAAAAAAAAAAA=="),
       {R("r;cp=e000;status=0")}, {0xE000}},
      {"zero contours, no instructions", registration("cp=e000;fmt=glyf", "AAAAAAAAAAAAAAAA"),
       {R("r;cp=e000;status=0")}, {0xE000}},
      {"reply=2", registration("cp=e000;fmt=glyf;reply=2") + registration("cp=41;fmt=glyf;reply=2"),
       {R("r;cp=41;status=1;reason=out_of_namespace")}, {0xE000}},
      {"reply=0", registration("cp=e000;fmt=glyf;reply=0") + registration("cp=41;fmt=glyf;reply=0"), {}, {0xE000}},
      {"reply=7 and reply=12 are all",
       registration("cp=e000;fmt=glyf;reply=7") + registration("cp=41;fmt=glyf;reply=12"),
       {R("r;cp=e000;status=0"), R("r;cp=41;status=1;reason=out_of_namespace")}, {0xE000}},
      {"clear cp=zz", e000 + G("c;cp=zz"), {R("r;cp=e000;status=0"), R("c;status=1;reason=malformed_payload")},
       {0xE000}},
      {"clear cp=41", G("c;cp=41"), {R("c;status=1;reason=out_of_namespace")}, {}},
      {"clear unregistered", G("c;cp=e001"), {R("c;status=0")}, {}},
      {"clear one", e000 + registration("cp=e001;fmt=glyf") + G("c;cp=e000"),
       {R("r;cp=e000;status=0"), R("r;cp=e001;status=0"), R("c;status=0")}, {0xE001}},
      {"clear all", e000 + registration("cp=e001;fmt=glyf") + G("c"),
       {R("r;cp=e000;status=0"), R("r;cp=e001;status=0"), R("c;status=0")}, {}},
      {"re-registering makes the newest", e000 + registration("cp=e001;fmt=glyf") + e000,
       {R("r;cp=e000;status=0"), R("r;cp=e001;status=0"), R("r;cp=e000;status=0")}, {0xE001, 0xE000}},
      {"full reset empties the registry", e000 + "\x1b" "c", {R("r;cp=e000;status=0")}, {}},
      // Strings that are no command: logged, never answered.
      {"empty", G(""), {}, {}, kSplitError},
      {"no second ';'", G("r;reply=2"), {}, {}, kSplitError},
      // The payload is always the last item, so this one is "reply=2".
      {"payload is the last item", G("r;cp=e000;fmt=glyf;reply=2"),
       {R("r;cp=e000;status=1;reason=malformed_payload")}, {}},
      {"no ';' after the letter", G("sx"), {}, {}, kSplitError},
      {"unknown letter", G("x;cp=e000"), {}, {}, kSplitError},
      {"lone r", G("r"), {}, {}, kSplitError},
      // Options.
      {"upm 0", registration("cp=e000;fmt=glyf;upm=0"), {R("r;cp=e000;status=1;reason=malformed_payload")}, {}},
      {"aw not a number", registration("cp=e000;fmt=glyf;aw=1x"), {R("r;cp=e000;status=1;reason=malformed_payload")},
       {}},
      {"lh over 32 bits", registration("cp=e000;fmt=glyf;lh=4294967296"),
       {R("r;cp=e000;status=1;reason=malformed_payload")}, {}},
      {"width 3", registration("cp=e000;fmt=glyf;width=3"), {R("r;cp=e000;status=1;reason=malformed_payload")}, {}},
      {"unknown size", registration("cp=e000;fmt=glyf;size=big"), {R("r;cp=e000;status=1;reason=malformed_payload")},
       {}},
      {"align without ','", registration("cp=e000;fmt=glyf;align=center"),
       {R("r;cp=e000;status=1;reason=malformed_payload")}, {}},
      {"align with a third word", registration("cp=e000;fmt=glyf;align=start,end,end"),
       {R("r;cp=e000;status=1;reason=malformed_payload")}, {}},
      {"baseline is vertical only", registration("cp=e000;fmt=glyf;align=baseline,start"),
       {R("r;cp=e000;status=1;reason=malformed_payload")}, {}},
      {"items without '=' and unknown keys", registration("cp=e000;junk;x=1;fmt=glyf"), {R("r;cp=e000;status=0")},
       {0xE000}},
      {"pad 1.5", registration("cp=e000;fmt=glyf;pad=1.5,0,0,0"), {R("r;cp=e000;status=1;reason=malformed_payload")},
       {}},
      {"pad -0.1", registration("cp=e000;fmt=glyf;pad=0,-0.1,0,0"),
       {R("r;cp=e000;status=1;reason=malformed_payload")}, {}},
      {"pad with three", registration("cp=e000;fmt=glyf;pad=0,0,0"), {R("r;cp=e000;status=1;reason=malformed_payload")},
       {}},
      {"pad with five", registration("cp=e000;fmt=glyf;pad=0,0,0,0,0"),
       {R("r;cp=e000;status=1;reason=malformed_payload")}, {}},
      {"pad '.'", registration("cp=e000;fmt=glyf;pad=.,0,0,0"), {R("r;cp=e000;status=1;reason=malformed_payload")},
       {}},
      // Payloads.
      {"length not a multiple of 4", registration("cp=e000;fmt=glyf", T.substr(1)),
       {R("r;cp=e000;status=1;reason=malformed_payload")}, {}},
      {"not base64", registration("cp=e000;fmt=glyf", "AA*A" + T.substr(4)),
       {R("r;cp=e000;status=1;reason=malformed_payload")}, {}},
      {"'=' inside", registration("cp=e000;fmt=glyf", "AA==" + T), {R("r;cp=e000;status=1;reason=malformed_payload")},
       {}},
      {"white space", registration("cp=e000;fmt=glyf", "AAAA AAAAAAA"),
       {R("r;cp=e000;status=1;reason=malformed_payload")}, {}},
      {"empty payload", registration("cp=e000;fmt=glyf", ""), {R("r;cp=e000;status=1;reason=malformed_payload")}, {}},
      {"end points not increasing", registration("cp=e000;fmt=glyf", base64(glyph({2, 2}, {1, 1, 1}, {}))),
       {R("r;cp=e000;status=1;reason=malformed_payload")}, {}},
      {"repeat past the points", registration("cp=e000;fmt=glyf", base64(glyph({2}, {0x39, 3}, {}))),
       {R("r;cp=e000;status=1;reason=malformed_payload")}, {}},
      {"coordinates cut short", registration("cp=e000;fmt=glyf", base64(glyph({0}, {0x01}, {0x00}))),
       {R("r;cp=e000;status=1;reason=malformed_payload")}, {}},
      {"instruction length missing", registration("cp=e000;fmt=glyf", base64(header(1) + std::string("\0\2", 2))),
       {R("r;cp=e000;status=1;reason=malformed_payload")}, {}},
      // A payload over the glyph APC maximum never arrives at the registry.
      {"payload over the APC maximum", G("r;cp=e000;fmt=glyf;" + std::string(1048576, 'A')), {}, {},
       "warning(terminal_apc): glyph protocol error: error.OutOfMemory"},
  };
}

// Every table case is checked in both feed modes, with the case name and mode in each failure
// message.
TEST(GlyphProtocol, RepliesRegistryAndLog) {
  for (const Case& c : cases()) {
    for (Feed how : {Feed::bulk, Feed::bytewise}) {
      // In this table only the over-maximum case, over a megabyte of 'A's, passes this bound;
      // feeding it one byte at a time would be slow, so it runs in bulk only.
      if (how == Feed::bytewise && c.input.size() > 100000) continue;
      fed(how, c.input, [&](RecordingTerminal& t) {
        const std::string label = c.name + (how == Feed::bulk ? " (bulk)" : " (bytewise)");
        EXPECT_EQ(t.writes, c.replies) << label;
        EXPECT_EQ(registered(t.terminal), c.codepoints) << label;
        // Checking for the exact expected line, rather than comparing the whole log, lets other
        // lines appear alongside it.
        const bool log_as_expected = c.log.empty() ? t.log.empty() : t.hasLog(c.log);
        EXPECT_TRUE(log_as_expected) << label << "\n" << ::testing::PrintToString(t.log);
      });
    }
  }
}

// The three inputs are a successful registration, a refused one with reply=0 that writes nothing,
// and a malformed clear; each must still set the flag to 1.
TEST(GlyphProtocol, RegisterSetsTheGlyphsDirtyBitWhateverTheOutcome) {
  for (const std::string& input : {registration("cp=e000;fmt=glyf"), registration("cp=41;fmt=glyf;reply=0"),
                                   G("c;cp=zz")}) {
    RecordingTerminal t(testing::terminalOptions(80, 24));
    t.feed(input);
    EXPECT_EQ(t.terminal.flags.dirty_glyphs, 1u) << input;
  }
  // Support and query commands only read, so after both the flag must still be 0.
  RecordingTerminal t(testing::terminalOptions(80, 24));
  t.feed(G("s") + G("q;cp=e000"));
  EXPECT_EQ(t.terminal.flags.dirty_glyphs, 0u);
}

// What the options store, and the outline read from the payload.
TEST(GlyphProtocol, EntryHoldsOptionsAndOutline) {
  // Each option string is appended after "cp=e000;fmt=glyf;" and sent with the triangle payload; a
  // null check means the registration must fail and leave no entry at e000.
  struct EntryCase {
    std::string options;
    std::function<void(const GlyphEntry&)> check;
  };
  const std::vector<EntryCase> cases = {
      {"", [](const GlyphEntry& e) {
         // With no options given, upm, aw and lh are all 1000 and the width is 1.
         EXPECT_EQ(e.upm, 1000u);
         EXPECT_EQ(e.aw, 1000u);
         EXPECT_EQ(e.lh, 1000u);
         EXPECT_EQ(e.width, 1);
         // These are the constraint codes the parser stores by default; the cases below show which
         // codes the named size and align words map to.
         EXPECT_EQ(e.constraint.size_code, 0);
         EXPECT_EQ(e.constraint.align_horizontal_code, 3);
         EXPECT_EQ(e.constraint.align_vertical_code, 3);
         EXPECT_EQ(e.constraint.fourth_code, 2);
         EXPECT_EQ(e.fixed_scale[0], 1.0);
         // Pads are never negative (a -0.1 pad is refused), so a zero sum here means all four are
         // zero.
         EXPECT_EQ(e.pad[0] + e.pad[1] + e.pad[2] + e.pad[3], 0.0);
         ASSERT_EQ(e.outline.end_points_len, 1u);
         EXPECT_EQ(e.outline.end_points[0], 2);
         ASSERT_EQ(e.outline.points_len, 3u);
         // The points kTriangle holds: one contour ending at index 2, all three points on the
         // curve.
         const GlyphPoint expected[] = {{0, 0, true}, {100, 0, true}, {100, 100, true}};
         for (int i = 0; i < 3; ++i) {
           EXPECT_EQ(e.outline.points[i].x, expected[i].x) << i;
           EXPECT_EQ(e.outline.points[i].y, expected[i].y) << i;
           EXPECT_EQ(e.outline.points[i].on_curve, expected[i].on_curve) << i;
         }
       }},
      {"upm=2048;lh=3000", [](const GlyphEntry& e) {
         EXPECT_EQ(e.upm, 2048u);
         // aw was not given, so it follows upm: upm=2048 gives aw 2048, while an explicit lh=3000
         // stays as given.
         EXPECT_EQ(e.aw, 2048u);
         EXPECT_EQ(e.lh, 3000u);
       }},
      {"upm=1_000;aw=-0", nullptr},  // aw 0 fails
      {"width=2;size=stretch;align=end,baseline", [](const GlyphEntry& e) {
         EXPECT_EQ(e.width, 2);
         // From these cases: size=stretch stores 4, cover 2 and advance 0; align=end stores 2 and
         // start 1 on either axis, and vertical baseline stores 1.
         EXPECT_EQ(e.constraint.size_code, 4);
         EXPECT_EQ(e.constraint.align_horizontal_code, 2);
         EXPECT_EQ(e.constraint.align_vertical_code, 1);
       }},
      {"size=cover;align=start,end", [](const GlyphEntry& e) {
         EXPECT_EQ(e.constraint.size_code, 2);
         EXPECT_EQ(e.constraint.align_horizontal_code, 1);
         EXPECT_EQ(e.constraint.align_vertical_code, 2);
       }},
      {"size=advance;align=center,start", [](const GlyphEntry& e) {
         EXPECT_EQ(e.constraint.size_code, 0);
         EXPECT_EQ(e.constraint.align_vertical_code, 1);
       }},
      {"pad=0.5,0,0.5,0", [](const GlyphEntry& e) { EXPECT_EQ(e.pad[0] + e.pad[2], 0.0); }},
      {"pad=0,0.5,0,+.5", [](const GlyphEntry& e) { EXPECT_EQ(e.pad[1] + e.pad[3], 0.0); }},
      {"pad=0.5,0,0.49,0", [](const GlyphEntry& e) {
         // 0.5 and 0.49 on opposite sides sum to 0.99 and leave room, so both are kept; in the two
         // cases above, opposite pads summing to 1 are both stored as 0.
         EXPECT_EQ(e.pad[0], 0.5);
         EXPECT_EQ(e.pad[2], 0.49);
       }},
      // Only the first 15 digits after the '.' count.
      {"pad=0.1234567890123456789,-0,0,0", [](const GlyphEntry& e) {
         // Digits after the fifteenth decimal place are dropped, so 0.1234567890123456789 is
         // stored as 0.123456789012345; the "-0" for pad[1] is accepted and stored as zero.
         EXPECT_DOUBLE_EQ(e.pad[0], 0.123456789012345);
         EXPECT_EQ(e.pad[1], 0.0);
       }},
      // 1 is in range; with nothing opposite it still leaves no room.
      {"pad=0,1.00000000000000099,0,0", [](const GlyphEntry& e) { EXPECT_EQ(e.pad[1], 0.0); }},
  };
  // A fresh terminal per case, so the entry found at e000 can only come from this case's options.
  for (const EntryCase& c : cases) {
    RecordingTerminal t(testing::terminalOptions(80, 24));
    t.feed(registration("cp=e000;fmt=glyf;" + c.options));
    const GlyphEntry* entry = t.terminal.glyphs.find(0xE000);
    // A case without a check expects the registration to have been refused, leaving nothing stored
    // at e000.
    if (!c.check) {
      EXPECT_EQ(entry, nullptr) << c.options;
      continue;
    }
    // The recorded writes are printed on failure, so the refusal reason shows when an expected
    // entry is missing.
    ASSERT_NE(entry, nullptr) << c.options << ::testing::PrintToString(t.writes);
    c.check(*entry);
  }
}

TEST(GlyphProtocol, OldestOfMoreThan1024IsDropped) {
  auto many = [](std::uint32_t first, std::uint32_t count) {
    std::string out;
    // reply=0 suppresses every reply; hex() writes lowercase digits without a prefix, e.g. 0xE400
    // becomes "e400".
    for (std::uint32_t cp = first; cp < first + count; ++cp) out += registration("reply=0;fmt=glyf;cp=" + hex(cp));
    return out;
  };
  for (Feed how : {Feed::bulk, Feed::bytewise}) {
    // 1025 registrations cover e000 through e400, one more than the registry keeps.
    fed(how, many(0xE000, 1025), [](RecordingTerminal& t) {
      EXPECT_TRUE(t.writes.empty());
      const auto cps = registered(t.terminal);
      ASSERT_EQ(cps.size(), 1024u);
      // 0xE000 + 1024 = 0xE400, so dropping only e000 leaves e001 as the oldest entry and e400 as
      // the newest.
      EXPECT_EQ(cps.front(), 0xE001u);
      EXPECT_EQ(cps.back(), 0xE400u);
      EXPECT_EQ(t.terminal.glyphs.find(0xE000), nullptr);
    });
    // Re-registering the first before the 1,025th makes the second the oldest.
    fed(how, many(0xE000, 1024) + many(0xE000, 1) + many(0xE400, 1), [](RecordingTerminal& t) {
      const auto cps = registered(t.terminal);
      ASSERT_EQ(cps.size(), 1024u);
      EXPECT_NE(t.terminal.glyphs.find(0xE000), nullptr);
      EXPECT_EQ(t.terminal.glyphs.find(0xE001), nullptr);
      EXPECT_EQ(cps.front(), 0xE002u);
      // e400 came after the re-registered e000, so e000 sits second from the end.
      EXPECT_EQ(cps[cps.size() - 2], 0xE000u);
    });
  }
}

TEST(GlyphProtocol, PointLimit) {
  const std::uint32_t limit = kGlyphMaxPoints;
  // Pinning the constant means a change to the point limit also has to update this test.
  ASSERT_EQ(limit, 5461u);
  for (Feed how : {Feed::bulk, Feed::bytewise}) {
    // pointsGlyph codes 5461 points as 21 runs of 256 plus a run of 85, and one more point makes
    // the last run 86; only the point count decides the outcome.
    fed(how,
        registration("cp=e000;fmt=glyf", base64(pointsGlyph(limit))) +
            registration("cp=e001;fmt=glyf", base64(pointsGlyph(limit + 1))),
        [&](RecordingTerminal& t) {
          // The glyph at the limit is accepted and the one past it is refused with
          // payload_too_large rather than malformed_payload.
          EXPECT_EQ(t.writes, (std::vector<std::string>{R("r;cp=e000;status=0"),
                                                         R("r;cp=e001;status=1;reason=payload_too_large")}));
          const GlyphEntry* entry = t.terminal.glyphs.find(0xE000);
          ASSERT_NE(entry, nullptr);
          EXPECT_EQ(entry->outline.points_len, limit);
        });
  }
}

TEST(GlyphProtocol, DecodedPayloadLimit) {
  // 65,536 decoded bytes are read (and found to hold an empty glyph); one
  // group more is too large before anything is decoded.
  const std::string at_limit = base64(std::string(kGlyphPayloadMaxBytes, '\0'));
  // A length that is a multiple of 4 makes the first payload well-formed base64, so only its
  // decoded size is being tested.
  ASSERT_EQ(at_limit.size() % 4, 0u);
  RecordingTerminal t(testing::terminalOptions(80, 24));
  // The extra group follows the first payload's padding, which would otherwise be a malformed '='
  // inside; the expected payload_too_large reason shows the size check comes before any decoding.
  t.feed(registration("cp=e000;fmt=glyf", at_limit) + registration("cp=e001;fmt=glyf", at_limit + "AAAA"));
  EXPECT_EQ(t.writes,
            (std::vector<std::string>{R("r;cp=e000;status=0"), R("r;cp=e001;status=1;reason=payload_too_large")}));
}

// Every byte the registry holds is the Terminal's, and RIS and teardown give
// it back (LeakSanitizer checks the teardown).
TEST(GlyphProtocol, MemoryStaysBoundedAndIsFreed) {
  // One terminal throughout, so registrations accumulate and the registry must stay within its
  // entry bound.
  RecordingTerminal t(testing::terminalOptions(80, 24));
  // A glyph with the maximum point count, the largest outline a registration can store.
  const std::string big = base64(pointsGlyph(kGlyphMaxPoints));
  for (std::uint32_t cp = 0xF0000; cp < 0xF0000 + 1100; ++cp) {
    // Odd code points get the largest glyph and even ones the triangle; reply=2 answers only
    // failures, so an empty write list means all 1100 registrations succeeded.
    t.feed(registration("reply=2;fmt=glyf;cp=" + hex(cp), cp % 2 ? big : std::string(kTriangle)));
  }
  EXPECT_TRUE(t.writes.empty());
  // 1100 registrations exceed the entry bound, so the oldest were dropped and the size stops at
  // kMaxEntries.
  EXPECT_EQ(t.terminal.glyphs.size(), GlyphRegistry::kMaxEntries);
  // The full reset (ESC c) must free every entry and leave the registry empty.
  t.feed("\x1b" "c");
  EXPECT_TRUE(t.terminal.glyphs.empty());
  // After the reset the registry must still accept a registration, this time holding exactly one
  // entry.
  t.feed(registration("cp=e000;fmt=glyf", big));
  EXPECT_EQ(t.terminal.glyphs.size(), 1u);
}

}  // namespace
}  // namespace vostra
