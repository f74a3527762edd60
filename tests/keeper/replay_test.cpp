// The replay: the snapshot renderer's output, the session emulator's replay
// with the sequence in progress, and a round trip of random streams through
// a replay into a fresh Terminal.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "emulator_fixture.h"
#include "keeper/replay_snapshot.h"
#include "keeper/session_emulator.h"
#include "tests/screen/failing_memory.h"

namespace vostra {
namespace {

using test::FedTerminal;
using test::terminalPicture;

std::string snapshot(Terminal& t) {
  std::optional<ByteBuffer> bytes = renderReplaySnapshot(t);
  EXPECT_TRUE(bytes.has_value());
  return bytes ? std::string(bytes->view()) : std::string();
}

std::span<const std::uint8_t> asBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Each piece of `in_order` must appear, each after the one before.
::testing::AssertionResult appearInOrder(const std::string& text, const std::vector<std::string>& in_order) {
  std::size_t at = 0;
  for (const std::string& piece : in_order) {
    std::size_t found = text.find(piece, at);
    if (found == std::string::npos) return ::testing::AssertionFailure() << "missing (in order): " << piece;
    at = found + piece.size();
  }
  return ::testing::AssertionSuccess();
}

TEST(ReplaySnapshot, RendersStateInItsOrder) {
  struct Case {
    const char* name;
    std::string input;
    std::string starts;
    std::vector<std::string> in_order;
    std::vector<std::string> absent;
    std::string ends;
  };
  const Case cases[] = {
      {"fresh", "", "\x1b[?25h", {}, {"\x1b[?1049h", "\x1b[?47h", "\x1b]4;", "\x1b]1"}, "\x1b[1;1H"},
      // Only the colours the session changed: the user's own stay.
      {"changed colours",
       "\x1b]4;1;rgb:12/34/56\x07\x1b]11;rgb:00/00/80\x07\x1b]4;200;#ffffff\x1b\\",
       "",
       {"\x1b]4;1;rgb:12/34/56\x1b\\", "\x1b]4;200;rgb:ff/ff/ff\x1b\\", "\x1b]11;rgb:00/00/80\x1b\\"},
       {"\x1b]4;0;", "\x1b]4;2;", "\x1b]10;", "\x1b]12;"},
       ""},
      {"colours changed and put back", "\x1b]4;1;rgb:12/34/56\x07\x1b]104\x07\x1b]12;rgb:00/00/80\x07\x1b]112\x07",
       "", {}, {"\x1b]4;", "\x1b]12;"}, ""},
      {"hidden cursor", "\x1b[?25l", "\x1b[?25l", {"\x1b[?25l"}, {}, ""},
      {"in the alternate screen",
       "prim\x1b[?1049halt",
       "",
       {"prim", "\x1b[?1049h\x1b[?6l\x1b[H\x1b[0m", "alt"},
       {"\x1b[?47h"},
       "\x1b[1;8H"},
      {"back from the alternate screen",
       "\x1b[?1049halt\x1b[?1049lprim",
       "",
       {"prim", "\x1b[?47h\x1b[H\x1b[0m", "alt", "\x1b[?47l"},
       {"\x1b[?1049h"},
       "\x1b[1;5H"},
      {"mouse tracking rebuilt", "\x1b[?1000h\x1b[?1002h\x1b[?1006h", "", {"\x1b[?1002h", "\x1b[?1006h"},
       {"\x1b[?1000h"}, ""},
      {"synchronized output not handed on", "\x1b[?2026h", "", {}, {"\x1b[?2026h"}, ""},
      {"origin mode after the margins", "\x1b[5;20r\x1b[?6h\x1b[3;3H", "", {"\x1b[5;20r", "\x1b[?6h"}, {},
       "\x1b[3;3H"},
      // Rows are written relying on autowrap: it goes off only after them.
      {"autowrap after the contents", "\x1b[?7labc", "", {"abc", "\x1b[?7l"}, {}, "\x1b[1;4H"},
      // Insert mode would push aside what the rows print over.
      {"insert mode after the contents", "\x1b[4habc", "", {"abc", "\x1b[4h"}, {}, "\x1b[1;4H"},
      {"working directory and tab stops", "\x1b]7;file://host/tmp\x07\x1b[3g\x1b[5G\x1bH", "",
       {"\x1b[3g\x1b[5G\x1bH", "\x1b]7;file://host/tmp\x1b\\"}, {}, ""},
      {"keyboard and pen", "\x1b[>4;2m\x1b[>5u\x1b[1;31m", "", {"\x1b[>4;2m", "\x1b[=5;1u"}, {}, ""},
  };
  for (const Case& c : cases) {
    FedTerminal t(80, 24);
    t.feed(c.input);
    const std::string out = snapshot(t.terminal);
    EXPECT_TRUE(out.starts_with(c.starts)) << c.name;
    EXPECT_TRUE(appearInOrder(out, c.in_order)) << c.name;
    for (const std::string& a : c.absent) EXPECT_EQ(out.find(a), std::string::npos) << c.name << ": " << a;
    EXPECT_TRUE(out.ends_with(c.ends)) << c.name << ": " << ::testing::PrintToString(out.substr(out.size() - std::min<std::size_t>(out.size(), 80)));
    // The mode word is swapped during the call and put back.
    FedTerminal again(80, 24);
    again.feed(c.input);
    EXPECT_EQ(t.terminal.modes.values, again.terminal.modes.values) << c.name;
  }
}

TEST(ReplaySnapshot, SoftWrappedTextSurvivesAutowrapOff) {
  FedTerminal source(10, 4);
  source.feed("0123456789abcdef\x1b[?7l");
  FedTerminal target(10, 4);
  target.feed(snapshot(source.terminal));
  EXPECT_EQ(terminalPicture(target.terminal), terminalPicture(source.terminal));
}

// The cell written again for a pending wrap brings its own style, whatever
// pen the steps before left in force.
TEST(ReplaySnapshot, CellWrittenAgainForAPendingWrapKeepsItsStyle) {
  FedTerminal source(10, 4);
  source.feed("0123456789\x1b[31m");
  FedTerminal target(10, 4);
  target.feed(snapshot(source.terminal));
  EXPECT_EQ(terminalPicture(target.terminal), terminalPicture(source.terminal));
}

TEST(ReplaySnapshot, CursorWaitingToWrapWrapsOnTheClient) {
  FedTerminal source(10, 4);
  source.feed("\x1b[32m0123456789");
  ASSERT_TRUE(source.terminal.active->cursor.pending_wrap);
  FedTerminal target(10, 4);
  target.feed(snapshot(source.terminal));
  source.feed("X");
  target.feed("X");
  EXPECT_EQ(terminalPicture(target.terminal), terminalPicture(source.terminal));
}

// The session emulator: Terminal, live feed and the replay of both modes.
struct Emulator {
  explicit Emulator(std::uint16_t cols = 80, std::uint16_t rows = 24) : e(makeSessionEmulator(cols, rows)) {}
  void feed(std::string_view s) {
    // The daemon reads at most 4,096 bytes at a time.
    for (std::size_t i = 0; i < s.size(); i += 4096) e->feed(asBytes(s.substr(i, 4096)));
  }
  ReplayRendering replay(bool scrollback) {
    std::optional<ReplayRendering> r = e->renderReplay(scrollback);
    EXPECT_TRUE(r.has_value());
    return r ? std::move(*r) : ReplayRendering{};
  }
  std::unique_ptr<SessionEmulator> e;
};

TEST(SessionReplay, CarriesTheSequenceInProgress) {
  struct Case {
    const char* name;
    std::string before;
    std::string tail;  // what the replay must end with
    bool complete;
  };
  const Case cases[] = {
      {"idle", "abc", "\x1b[1;4H", true},
      {"half a character", "abc\xe2\x82", "\x1b[1;4H\xe2\x82", true},
      {"half an escape sequence", "abc\x1b[3", "\x1b[1;4H\x1b[3", true},
      {"an open OSC string", "abc\x1b]0;title", "\x1b[1;4H\x1b]0;title", true},
      {"an OSC string longer than the capture", "abc\x1b]0;" + std::string(20'000, 't'), "\x1b[1;4H", false},
  };
  for (const Case& c : cases) {
    Emulator em;
    em.feed(c.before);
    for (bool scrollback : {true, false}) {
      ReplayRendering r = em.replay(scrollback);
      EXPECT_TRUE(std::string(r.bytes.view()).ends_with(c.tail)) << c.name;
      EXPECT_EQ(r.complete, c.complete) << c.name;
    }
    EXPECT_EQ(em.e->replayCaptureValid(), c.complete) << c.name;
  }
  // Once the long string ends, the capture is whole again.
  Emulator em;
  em.feed("\x1b]0;" + std::string(20'000, 't'));
  em.feed("\x07 done");
  EXPECT_TRUE(em.e->replayCaptureValid());
  EXPECT_TRUE(em.replay(true).complete);
}

TEST(SessionReplay, ScreenModeLeavesTheHistoryOut) {
  Emulator em;
  std::string lines;
  for (int i = 1; i <= 100; ++i) lines += std::to_string(i) + "\r\n";
  em.feed(lines);
  const std::string scrollback(em.replay(true).bytes.view());
  const std::string screen(em.replay(false).bytes.view());
  EXPECT_NE(scrollback.find("\r\n50\r\n"), std::string::npos);
  EXPECT_EQ(screen.find("\r\n50\r\n"), std::string::npos);
  EXPECT_NE(screen.find("\r\n100\r\n"), std::string::npos);

  // Both rebuild the same screen.
  FedTerminal from_scrollback(80, 24), from_screen(80, 24);
  from_scrollback.feed(scrollback);
  from_screen.feed(screen);
  EXPECT_EQ(terminalPicture(from_screen.terminal), terminalPicture(*em.e->terminal()));
  EXPECT_EQ(terminalPicture(from_scrollback.terminal), terminalPicture(*em.e->terminal()));
  EXPECT_EQ(from_scrollback.terminal.active->pages.historyRows(), em.e->terminal()->active->pages.historyRows());
}

TEST(SessionReplay, KeyOptionsFollowTheCommandsModes) {
  Emulator em;
  EXPECT_EQ(em.e->keyEncodeOptions(), kDefaultTerminalKeyOptions);
  em.feed("\x1b[?1h\x1b[?66h\x1b[?67h\x1b[?1036l\x1b[>4;2m\x1b[>5u");
  KeyEncodeOptions expected = kDefaultTerminalKeyOptions;
  expected.cursor_keys = expected.keypad_application = expected.backarrow = true;
  expected.meta_escape = false;
  expected.modify_other_keys = true;
  expected.kitty_flags = 5;
  EXPECT_EQ(em.e->keyEncodeOptions(), expected);
  EXPECT_TRUE(em.e->resize(100, 30));
  EXPECT_EQ(em.e->terminal()->cols, 100);
}

// A resize that runs out of page memory half way is logged once, and the
// session's Terminal stays whole at whatever size it reached.
TEST(SessionEmulator, FailedResizeIsLoggedOnceAndLeavesASoundTerminal) {
  Emulator em;
  em.feed(std::string(80 * 1773, 'x'));
  Terminal& t = const_cast<Terminal&>(*em.e->terminal());
  vostra::testing::FailingTerminalMemory memory;
  memory.install(t);
  vostra::testing::FailingTerminalMemory::drainPools(*t.primary);
  memory.pages.fail_at = memory.pages.allocations;  // no new page from here on
  vostra::testing::LogCapture log;
  EXPECT_FALSE(em.e->resize(7, 24));
  vostra::testing::FailingTerminalMemory::uninstall(t);
  EXPECT_EQ(log.log, std::vector<std::string>{"warning(session): terminal resize failed err=error.OutOfMemory"});
  std::string problem;
  EXPECT_TRUE(t.verify(&problem)) << problem;
  em.feed("after");
  EXPECT_TRUE(t.verify(&problem)) << problem;
}

// Where a random stream sets its scrolling region and margins: after all
// its text, or anywhere, so that text wraps and scrolls inside them.
enum class MarginsAt { end, anywhere };

// Random streams built from pieces a program writes (text of every width,
// cursor motion, editing, margins, modes, pens, links, charsets, kitty
// keyboard) and some raw bytes.
std::vector<std::string> randomPieces(std::mt19937& rng, std::uint16_t cols, std::uint16_t rows, MarginsAt margins) {
  auto n = [&](int limit) { return std::to_string(1 + rng() % static_cast<unsigned>(limit)); };
  const std::vector<std::string> fixed = {
      "abc", "Hello world ", "\xe2\x82\xac", "\xe6\xbc\xa2\xe5\xad\x97", "e\xcc\x81", "\xf0\x9f\x98\x80", "\t",
      "\r", "\n", "\r\n", "\b", "\x1b" "7", "\x1b" "8", "\x1b" "D", "\x1b" "M", "\x1b" "E", "\x1bH", "\x1b[3g",
      "\x1b(0", "\x1b(B", "\x0e", "\x0f", "\x1b[>1u", "\x1b[<u", "\x1b[=5;1u", "\x1b[1\"q", "\x1b[0\"q",
      "\x1b]8;;http://x/\x1b\\", "\x1b]8;id=7;http://y/\x07", "\x1b]8;;\x1b\\", "\x1b]7;file://h/tmp\x07",
      "\x1b]4;1;rgb:12/34/56\x07", "\x1b[0m", "\x1b[1m", "\x1b[3m", "\x1b[4:3m", "\x1b[7m", "\x1b[9m", "\x1b[22m",
      "\x1b[>4;2m", "\x1b[>4;0m", "\x1b[r", "\x1b[?69l", "\x1b[s", "\x1b[u"};
  const std::vector<std::string> modes = {"1", "6", "7", "25", "1000", "1002", "1003", "1006", "1016",
                                          "2004", "1049", "47", "1047", "2026", "66", "1004"};
  std::vector<std::string> pieces;
  const int count = 20 + static_cast<int>(rng() % 120);
  for (int i = 0; i < count; ++i) {
    std::string out;
    switch (rng() % 20) {
      case 0: out += "\x1b[" + n(rows) + ";" + n(cols) + "H"; break;
      case 1: out += "\x1b[" + n(4) + "ABCD"[rng() % 4]; break;
      case 2: out += "\x1b[" + std::to_string(rng() % 4) + "JK"[rng() % 2]; break;
      case 3: out += "\x1b[" + n(3) + "LM@PXST"[rng() % 7]; break;
      case 6: out += "\x1b[?" + modes[rng() % modes.size()] + "hl"[rng() % 2]; break;
      case 7: out += "\x1b[" + std::string(rng() % 2 ? "4" : "20") + "hl"[rng() % 2]; break;
      case 8: out += "\x1b[3" + std::to_string(rng() % 8) + "m"; break;
      case 9: out += "\x1b[38;5;" + std::to_string(rng() % 256) + "m"; break;
      case 10: out += "\x1b[4" + std::to_string(rng() % 8) + "m"; break;
      case 11: out += "\x1b[48;2;" + std::to_string(rng() % 256) + ";2;3m"; break;
      case 12: out += std::string(1 + rng() % (2 * cols), static_cast<char>('a' + rng() % 26)); break;
      case 13:
        for (int k = static_cast<int>(rng() % 6); k >= 0; --k) out += static_cast<char>(rng() % 256);
        break;
      default: out += fixed[rng() % fixed.size()]; break;
    }
    pieces.push_back(std::move(out));
  }
  std::vector<std::string> region_pieces;
  if (rng() % 2) {
    const unsigned top = 1 + rng() % rows;
    region_pieces.push_back("\x1b[" + std::to_string(top) + ";" + std::to_string(top + rng() % (rows - top + 1)) +
                            "r");
  }
  if (rng() % 3 == 0) {
    const unsigned left = 1 + rng() % cols;
    region_pieces.push_back("\x1b[?69h\x1b[" + std::to_string(left) + ";" +
                            std::to_string(left + rng() % (cols - left + 1)) + "s");
  }
  if (rng() % 2) region_pieces.push_back("\x1b[?6h");
  for (std::string& piece : region_pieces) {
    const std::size_t at = margins == MarginsAt::end ? pieces.size() : rng() % (pieces.size() + 1);
    pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(at), std::move(piece));
  }
  pieces.push_back("\x1b[" + n(rows) + ";" + n(cols) + "Hx");
  return pieces;
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& p : pieces) out += p;
  return out;
}

// One random stream into a session, its replays (with and without history)
// into fresh terminals of the same size: both show what the session shows.
void expectRoundTrip(std::uint32_t seed, MarginsAt margins) {
  std::mt19937 rng(seed);
  const auto cols = static_cast<std::uint16_t>(10 + rng() % 30);
  const auto rows = static_cast<std::uint16_t>(4 + rng() % 10);
  Emulator source(cols, rows);
  const std::string stream = joined(randomPieces(rng, cols, rows, margins));
  source.feed(stream);
  const std::string expected = terminalPicture(*source.e->terminal());
  for (bool scrollback : {true, false}) {
    FedTerminal target(cols, rows);
    target.feed(source.replay(scrollback).bytes.view());
    ASSERT_EQ(terminalPicture(target.terminal), expected)
        << "seed " << seed << (margins == MarginsAt::end ? "" : " margins anywhere")
        << (scrollback ? " scrollback" : " screen") << "\nstream: " << ::testing::PrintToString(stream);
  }
}

// Kept to what a ctest run under the sanitizers affords (a few seconds);
// seeds that once failed are kept beyond the range.
constexpr std::uint32_t kRoundTripSeeds = 300;
constexpr std::uint32_t kFormerlyFailingSeeds[] = {517, 523, 626, 992, 1039, 1550, 1817, 1870, 2424, 2449, 8504};
constexpr std::uint32_t kMarginsAnywhereSeeds = 120;

TEST(ReplayRoundTrip, RandomStreamsSurviveTheReplay) {
  for (std::uint32_t seed = 1; seed <= kRoundTripSeeds; ++seed) {
    expectRoundTrip(seed, MarginsAt::end);
    if (::testing::Test::HasFatalFailure()) return;
  }
  for (std::uint32_t seed : kFormerlyFailingSeeds) {
    expectRoundTrip(seed, MarginsAt::end);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Text that wraps inside a scrolling region or left and right margins comes
// back cell for cell: joined rows are written through every column.
TEST(ReplayRoundTrip, TextWrappedInsideMarginsSurvivesTheReplay) {
  for (std::uint32_t seed = 1; seed <= kMarginsAnywhereSeeds; ++seed) {
    expectRoundTrip(seed, MarginsAt::anywhere);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace vostra

