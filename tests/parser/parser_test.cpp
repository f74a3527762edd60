/*
 * Checks the parser through ParserHarness against a table of byte sequences, each with its
 * expected action trace and log lines. Each input is also cut at every position and fed in two
 * bulk pieces, which must give the same trace as a whole per-byte feed. Further tests pin the log
 * text of CSI and ESC commands and check a few transition-table entries directly. A last test
 * feeds weighted random bytes both per byte and in random pieces, requiring no limit violations
 * and equal traces.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/stream/parser.h"
#include "core/stream/parser_table.h"
#include "tests/parser/parser_harness.h"

namespace vostra {
namespace {

using testing::LineEnds;
using testing::LogCapture;
using testing::ParserHarness;

struct Case {
  const char* name;
  std::string input;
  std::string actions;
  std::vector<std::string> logs = {};
};

std::string repeat(std::string_view text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

const std::string kSepWarning = "CSI colon or mixed separators only allowed for 'm' command, got: ";

// Each case gives the input, the exact trace and the exact log lines, including the newline kept
// by LineEnds::keep. An empty trace means the sequence is dropped without any action.
std::vector<Case> sequenceCases() {
  return {
      // CSI parameters and intermediates.
      {"cup", "\x1b[1;2H", "csi:[1;2]H"},
      {"no params", "\x1b[H", "csi:[]H"},
      {"private and intermediate in order", "\x1b[?1;2$p", "csi:?$[1;2]p"},
      {"saturates at 65535", "\x1b[99999m", "csi:[65535]m"},
      {"saturates without wrapping", "\x1b[65536;6553600m", "csi:[65535;65535]m"},
      {"trailing separator adds nothing", "\x1b[1;m", "csi:[1]m"},
      {"leading empty parameter is 0", "\x1b[;5m", "csi:[0;5]m"},
      {"23 separators then digits: 24 params", "\x1b[" + repeat("1;", 23) + "9m",
       "csi:[" + repeat("1;", 23) + "9]m"},
      {"24 separators: dropped silently", "\x1b[" + repeat("1;", 24) + "m", ""},
      {"24 separators and more digits: dropped", "\x1b[" + repeat("1;", 24) + "77m", ""},
      {"colon in SGR", "\x1b[4:3m", "csi:[4:3]m"},
      {"colon and intermediate in SGR kept", "\x1b[4:3 m", "csi: [4:3]m"},
      {"colon outside SGR, after params", "\x1b[1:2H", "", {"warning(stream): " + kSepWarning + "ESC [  { 1, 2 } H\n"}},
      {"colon outside SGR, after intermediate", "\x1b[1:2$p", "",
       {"warning(parser): " + kSepWarning + "ESC [ $ { 1, 2 } p\n"}},
      {"colon first goes to csi_ignore", "\x1b[:H", ""},
      {"private marker after params ignores", "\x1b[1?h", ""},
      {"parameter after intermediate ignores", "\x1b[ 1h", ""},
      {"ESC abandons a CSI", "\x1b[1\x1b[2J", "csi:[2]J"},
      {"C1 CSI after ESC", "\x1b\x9b" "5n", "csi:[5]n"},
      {"C1 CSI in csi_entry changes nothing", "\x1b[\x9b" "5n", "csi:[5]n"},
      {"DEL inside CSI is ignored", "\x1b[1\x7f;2H", "csi:[1;2]H"},

      // C0 controls inside sequences.
      {"BEL inside csi_param executes", "\x1b[1\x07m", "exec:07 csi:[1]m"},
      {"0x10 inside csi_param is dropped", "\x1b[1\x10m", "csi:[1]m"},
      {"CAN in csi_param ends silently", "\x1b[1\x18m", "print:m"},
      {"CAN in csi_intermediate executes", "\x1b[1$\x18", "exec:18"},
      {"SUB in escape executes", "\x1b\x1a", "exec:1a"},
      {"LF in escape executes and goes on", "\x1b\n7", "exec:0a esc:7"},

      // ESC sequences.
      {"designate charset", "\x1b(B", "esc:(B"},
      {"fifth intermediate dropped", "\x1b(((((B", "esc:((((B", {"warning(parser): invalid intermediates count\n"}},
      {"ESC ESC re-enters nothing", "\x1b\x1b" "c", "esc:c"},
      {"C1 control in escape executes", "\x1b\x85", "exec:85"},
      {"high byte in escape changes nothing", "\x1b\xe9" "c", "esc:c"},

      // UTF-8 in ground.
      {"euro", "\xe2\x82\xac", "print:<U+20AC>"},
      {"broken off by ASCII", "\xe2\x82" "A", "print:<U+FFFD>A"},
      {"broken off by ESC", "\xe2\x82\x1b[m", "print:<U+FFFD> csi:[]m"},
      {"lone continuation", "\x80", "print:<U+FFFD>"},
      {"overlong", "\xc0\xaf", "print:<U+FFFD><U+FFFD>"},
      {"surrogate", "\xed\xa0\x80", "print:<U+FFFD><U+FFFD><U+FFFD>"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "print:<U+FFFD><U+FFFD><U+FFFD><U+FFFD>"},
      {"four bytes", "\xf0\x9f\x98\x80", "print:<U+1F600>"},
      {"raw C1 in ground prints U+FFFD", "\x9b", "print:<U+FFFD>"},
      {"decoded C1 in ground is dropped", "a\xc2\x9b" "b", "print:ab"},

      // OSC strings.
      {"title with BEL", "\x1b]0;title\x07", "osc:change_window_title(title)"},
      {"title with ST", "\x1b]0;title\x1b\\", "osc:change_window_title(title) esc:\\"},
      {"0x9C is OSC text", "\x1b]0;ti\x9ctle\x07", "osc:change_window_title(ti\x9ctle)"},
      {"C1 OSC", "\x9d" "2;x\x07", "print:<U+FFFD>2;x exec:07"},
      {"C1 OSC after ESC", "\x1b\x9d" "2;x\x07", "osc:change_window_title(x)"},
      {"OSC cancelled by CAN", "\x1b]0;title\x18", "exec:18"},
      {"C0 inside OSC is ignored", "\x1b]0;a\x01" "b\x07", "osc:change_window_title(ab)"},

      // DCS strings.
      {"DECRQSS", "\x1bP$qm\x1b\\", "hook:$[]q put:m unhook esc:\\"},
      {"DCS ended by CAN", "\x1bP$qm\x18", "hook:$[]q put:m unhook exec:18"},
      {"DCS params", "\x1bP1;2|ab\x1b\\", "hook:[1;2]| put:ab unhook esc:\\"},
      {"DCS takes C1 and 0x9C as data", "\x1bPq\x90\x9c" "a\x1b\\", "hook:[]q put:\x90\x9c" "a unhook esc:\\"},
      {"DCS with 24 separators has no hook", "\x1bP" + repeat("1;", 24) + "qab\x1b\\", "put:ab unhook esc:\\"},
      {"colon in DCS ignores the string", "\x1bP1:2qab\x1b\\", "esc:\\"},
      {"C1 DCS after ESC", "\x1b\x90q\x1b\\", "hook:[]q unhook esc:\\"},

      // APC, SOS and PM strings.
      {"kitty APC", "\x1b_Ga=q\x1b\\", "apc_start apc:Ga=q apc_end:st esc:\\"},
      {"APC cut by CAN", "\x1b_G\x18", "apc_start apc:G apc_end:cut exec:18"},
      {"APC keeps C0 bytes", "\x1b_a\x01\x1b\\", "apc_start apc:a\x01 apc_end:st esc:\\"},
      // In a UTF-8 terminal 0x80-0xFF are string data, C1 codes and 0x9C
      // included, as in DCS and OSC strings.
      {"APC keeps UTF-8 text", "\x1b_x\xe2\x82\xacyz\x1b\\", "apc_start apc:x\xe2\x82\xacyz apc_end:st esc:\\"},
      {"C1 bytes are APC data", "\x1b_G\x85\x98\x9c\x9f" "a\x1b\\", "apc_start apc:G\x85\x98\x9c\x9f" "a apc_end:st esc:\\"},
      {"SOS keeps UTF-8 text", "\x1bX\xc3\xa9\x18", "apc_start apc:\xc3\xa9 apc_end:cut exec:18"},
      {"PM takes the APC road", "\x1b^x\x1b\\", "apc_start apc:x apc_end:st esc:\\"},
  };
}

// Each case gets a fresh harness and log capture, so no state or log line leaks from one case into
// the next.
TEST(Parser, SequencesGiveTheirActions) {
  for (const Case& c : sequenceCases()) {
    LogCapture logs(LineEnds::keep);
    ParserHarness harness;
    harness.feed(c.input);
    EXPECT_EQ(harness.trace(), c.actions) << c.name;
    EXPECT_EQ(logs.log, c.logs) << c.name;
    EXPECT_TRUE(harness.violations.empty()) << c.name;
  }
}

// Both halves go through the same harness, so parser state, the UTF-8 state and any OSC run must
// carry across the cut. For an input of n bytes, cuts run from 1 to n-1. The capture here only
// keeps warnings off standard error; its log is not compared.
TEST(Parser, SplitAnywhereGivesTheSameActions) {
  LogCapture logs(LineEnds::keep);
  for (const Case& c : sequenceCases()) {
    ParserHarness whole;
    whole.feed(c.input);
    for (std::size_t cut = 1; cut < c.input.size(); ++cut) {
      ParserHarness split;
      split.feedBulk(c.input.substr(0, cut));
      split.feedBulk(c.input.substr(cut));
      EXPECT_EQ(split.trace(), whole.trace()) << c.name << " cut at " << cut;
    }
  }
}

TEST(Parser, CommandsFormatForLogs) {
  const std::uint16_t params[] = {1, 2};
  const std::uint16_t mode[] = {25};
  // The separator mask does not show in the log form, so sep 1 and sep 0 give the same text. Empty
  // intermediates leave two spaces after "ESC [".
  EXPECT_EQ((CsiCommand{"", params, 0, 'H'}.format().view()), "ESC [  { 1, 2 } H");
  EXPECT_EQ((CsiCommand{"", params, 1, 'H'}.format().view()), "ESC [  { 1, 2 } H");
  EXPECT_EQ((CsiCommand{"?", mode, 0, 'h'}.format().view()), "ESC [ ? { 25 } h");
  EXPECT_EQ((CsiCommand{"", {}, 0, 'H'}.format().view()), "ESC [  {  } H");
  EXPECT_EQ((EscCommand{"(", 'B'}.format().view()), "ESC ( B");
  EXPECT_EQ((EscCommand{"", 'c'}.format().view()), "ESC  c");

  // The longest command fits whole.
  std::uint16_t full[kMaxParams];
  // kMaxParams parameters at the largest value with four intermediates make the longest text a
  // command can have; the expected string spells out 23 "65535, " and a last 65535.
  std::fill(std::begin(full), std::end(full), 65535);
  std::string expected = "ESC [ ?>$! { " + repeat("65535, ", 23) + "65535 } m";
  EXPECT_EQ((CsiCommand{"?>$!", full, 0, 'm'}.format().view()), expected);
}

TEST(Parser, TableFollowsTheDiagramWhereItMatters) {
  // The table is indexed first by byte, then by state.
  auto at = [](unsigned byte, ParserState state) { return transitionTable[byte][static_cast<std::size_t>(state)]; };
  // CAN, SUB and ESC leave every state.
  for (std::size_t s = 0; s < kParserStateCount; ++s) {
    auto state = static_cast<ParserState>(s);
    EXPECT_EQ(at(0x1B, state).next, ParserState::escape);
    EXPECT_EQ(at(0x18, state).next, ParserState::ground);
    EXPECT_EQ(at(0x1A, state).next, ParserState::ground);
  }
  // Only the string states take C1 bytes as data.
  EXPECT_EQ(at(0x9C, ParserState::dcs_passthrough).action, TransitionAction::put);
  EXPECT_EQ(at(0x9C, ParserState::osc_string).action, TransitionAction::osc_put);
  // In csi_param, 0x9C leaves for ground instead of being taken.
  EXPECT_EQ(at(0x9C, ParserState::csi_param).next, ParserState::ground);
  // In the SOS/PM/APC state, every byte from 0x80 to 0xFF stays in the state as apc_put data.
  for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
    const Transition t = at(byte, ParserState::sos_pm_apc_string);
    EXPECT_EQ(t.next, ParserState::sos_pm_apc_string) << byte;
    EXPECT_EQ(t.action, TransitionAction::apc_put) << byte;
  }
}

// Random bytes weighted toward the ones that steer the parser.
std::string randomInput(std::mt19937& random, std::size_t length) {
  // Repeated characters raise the odds of ESC, brackets, separators and digits. The tail adds C1
  // bytes and UTF-8 lead and continuation bytes.
  static const std::string kInteresting =
      "\x1b\x1b\x1b[[[]]]PP__^X\\;;;::0123456789?$ !\"'(mHqp|\x07\x18\x1a\x7f\x90\x9b\x9c\x9d\x9e\x9f\x85"
      "\xc2\xe2\x82\xac\xed\xf0\xf4\x80\xbf\xff";
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    // One byte in four is uniformly random, so bytes outside the list still appear.
    if (random() % 4 == 0) {
      out += static_cast<char>(random() % 256);
    } else {
      out += kInteresting[random() % kInteresting.size()];
    }
  }
  return out;
}

TEST(Parser, RandomBytesKeepTheLimits) {
  std::mt19937 random(12345);
  LogCapture logs(LineEnds::keep);  // Keeps warnings off standard error.
  for (int iteration = 0; iteration < 2000; ++iteration) {
    std::string input = randomInput(random, 1 + random() % 400);
    // max_bytes is 300 and the unknown-bytes limit alternates between 0 and 40 by iteration, so
    // both settings meet long OSC strings.
    ParserHarness perByte(300, iteration % 2 == 0 ? 0 : 40);
    perByte.feed(input);
    EXPECT_TRUE(perByte.violations.empty()) << ::testing::PrintToString(input);

    // Fed in random pieces, with OSC text in runs, the actions are the same.
    ParserHarness pieces(300, iteration % 2 == 0 ? 0 : 40);
    std::size_t at = 0;
    while (at < input.size()) {
      // Pieces of 1 to 24 bytes; substr clips the last one to what is left.
      std::size_t length = 1 + random() % 24;
      pieces.feedBulk(std::string_view(input).substr(at, length));
      at += length;
    }
    // ASSERT stops at the first mismatch, printing the input that caused it.
    ASSERT_EQ(pieces.trace(), perByte.trace()) << ::testing::PrintToString(input);
  }
}

}  // namespace
}  // namespace vostra
