// capture-pane: the words, the range against the screen and its history, and
// the text of the rows.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "emulator_fixture.h"
#include "harness.h"
#include "keeper/capture_pane.h"
#include "keeper/session_daemon.h"

namespace vostra {
namespace {

using test::FedTerminal;

// kMin and kMax mark the open ends of a range: "-S -" gives kMin and "-E -" gives kMax. kMax as
// the end is also the default, meaning up to the last screen row, as the first case shows.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(CapturePaneArguments, OptionsAndMessages) {
  // A case with an empty error must parse into exactly these options. The options are listed as
  // -e, -J, start and end; -p is accepted but changes no field.
  struct Case {
    std::vector<std::string_view> words;
    CapturePaneOptions options;
    std::string error;
  };
  // The number rules: underscores are allowed only between digits ("1__0" gives 10, but "_1" and
  // "1_" fail), and a sign needs digits after it. kMin itself parses, but one more than kMax
  // fails. A repeated option keeps its last value.
  const Case cases[] = {
      {{}, {}, ""},
      {{"-e", "-J", "-p"}, {true, true, 0, kMax}, ""},
      {{"-eJp"}, {true, true, 0, kMax}, ""},
      {{"-S", "-3", "-E", "-1"}, {false, false, -3, -1}, ""},
      {{"-S-5"}, {false, false, -5, kMax}, ""},
      {{"-eS5", "-E+7"}, {true, false, 5, 7}, ""},
      {{"-S", "1_0", "-E", "1__0"}, {false, false, 10, 10}, ""},
      {{"-S", "-", "-E", "-"}, {false, false, kMin, kMax}, ""},
      {{"-S", "-9223372036854775808"}, {false, false, kMin, kMax}, ""},
      {{"-S", "1", "-S", "2"}, {false, false, 2, kMax}, ""},
      // The value ends the word: the letters after S belong to it.
      {{"-Se"}, {}, "capture-pane: bad line 'e'"},
      {{"-x"}, {}, "capture-pane: unknown option -x"},
      {{"-ex"}, {}, "capture-pane: unknown option -x"},
      {{"-S"}, {}, "capture-pane: -S needs a line"},
      {{"-e", "-E"}, {}, "capture-pane: -E needs a line"},
      {{"-S", "1x"}, {}, "capture-pane: bad line '1x'"},
      {{"-S", ""}, {}, "capture-pane: bad line ''"},
      {{"-S", "_1"}, {}, "capture-pane: bad line '_1'"},
      {{"-S", "-_1"}, {}, "capture-pane: bad line '-_1'"},
      {{"-S", "1_"}, {}, "capture-pane: bad line '1_'"},
      {{"-S", "+"}, {}, "capture-pane: bad line '+'"},
      {{"-S", "9223372036854775808"}, {}, "capture-pane: bad line '9223372036854775808'"},
      {{"foo"}, {}, "capture-pane: unexpected argument 'foo'"},
      {{"-"}, {}, "capture-pane: unexpected argument '-'"},
      {{""}, {}, "capture-pane: unexpected argument ''"},
      // The first error ends the command.
      {{"-x", "foo"}, {}, "capture-pane: unknown option -x"},
  };
  for (const Case& c : cases) {
    auto parsed = parseCapturePaneArguments(c.words);
    // The words are joined into a label so that a failing case names its input; an unexpected
    // error also prints the parser's message.
    std::string label;
    for (std::string_view w : c.words) label += std::string(w) + " ";
    if (c.error.empty()) {
      ASSERT_TRUE(std::holds_alternative<CapturePaneOptions>(parsed)) << label << std::get<std::string>(parsed);
      EXPECT_EQ(std::get<CapturePaneOptions>(parsed), c.options) << label;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << label;
      EXPECT_EQ(std::get<std::string>(parsed), c.error) << label;
    }
  }
}

// 10 rows of history above a 24-row screen.
TEST(CapturePaneRange, ResolvedAgainstScreenAndHistory) {
  FedTerminal t(80, 24);
  for (int i = 1; i <= 34; ++i) t.feed(std::to_string(i) + (i < 34 ? "\r\n" : ""));
  const PageList& pages = t.terminal.active->pages;
  ASSERT_EQ(pages.historyRows(), 10u);
  struct Case {
    std::int64_t start, end;
    CaptureRange range;
  };
  // A line number n becomes 10 + n, clamped to 0..33. For example, -3 gives 7, and 1000 gives 33.
  // A start after its end is swapped first, so {5, 2} becomes 12..15.
  const Case cases[] = {
      {0, kMax, {10, 33}},        // the screen
      {-3, -1, {7, 9}},           // the last three history rows
      {kMin, kMax, {0, 33}},      // "-S -": everything
      {5, 2, {12, 15}},           // swapped
      {0, 1000, {10, 33}},        // stops at the last screen row
      {-1000000, 0, {0, 10}},     // starts at the oldest row
      {-1000000, -2000000, {0, 0}},  // entirely above: the oldest row
      {kMax, kMax, {33, 33}},
  };
  for (const Case& c : cases) {
    CapturePaneOptions options;
    options.start = c.start;
    options.end = c.end;
    EXPECT_EQ(resolveCaptureRange(pages, options), c.range) << c.start << " " << c.end;
  }
}

// Captures into a fresh buffer, fails the test if the capture reports an error, and returns the
// bytes.
std::string capture(const Terminal& t, CapturePaneOptions options) {
  ByteBuffer out;
  EXPECT_TRUE(captureTerminalRows(t, options, out));
  return std::string(out.view());
}

TEST(CapturePaneText, RowsJoinsAndEscapes) {
  FedTerminal t(20, 4);
  t.feed("ab  \r\n" + std::string(45, 'x') + "\r\n\x1b[31mred\x1b[0m");
  // Plain: trailing blanks gone, one newline per row, a wrapped line as rows.
  EXPECT_EQ(capture(t.terminal, {}), std::string(20, 'x') + "\n" + std::string(20, 'x') + "\n" + std::string(5, 'x') + "\nred\n");
  CapturePaneOptions join;
  join.join = true;
  // Line -1 reaches back to the history row "ab  ", so the capture starts with it.
  join.start = -1;
  join.end = 2;
  // Joined: one line, trailing blanks of the rows kept.
  std::string joined = capture(t.terminal, join);
  EXPECT_TRUE(joined.starts_with("ab  ")) << joined;
  EXPECT_NE(joined.find("\n" + std::string(45, 'x')), std::string::npos) << joined;
  CapturePaneOptions vt;
  vt.vt = true;
  vt.start = 3;
  vt.end = 3;
  const std::string escaped = capture(t.terminal, vt);
  // SGR 31 is stored as palette colour 1 and written in the palette form.
  EXPECT_EQ(escaped, "\x1b[0m\x1b[38;5;1mred\x1b[0m\n");
}

TEST(CapturePaneText, AlternateScreenHasNoHistory) {
  FedTerminal t(20, 3);
  // Two of the five lines scroll into the main screen's history. Switching to the alternate screen
  // and homing the cursor leaves three alternate rows, so even a capture from kMin shows only
  // those.
  t.feed("1\r\n2\r\n3\r\n4\r\n5\x1b[?1049h\x1b[Hfull");
  CapturePaneOptions all;
  all.start = kMin;
  EXPECT_EQ(capture(t.terminal, all), "full\n\n\n");
}

TEST(CapturePaneText, OutOfMemoryIsReported) {
  FedTerminal t(20, 3);
  t.feed("text");
  // With 0, the capture's first allocation through this buffer fails, and the Status has to report
  // it.
  FailingAllocator failing{cAllocator(), 0};
  ByteBuffer out(failing.allocator());
  Status status = captureTerminalRows(t.terminal, {}, out);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), Error::OutOfMemory);
}

// The command as the daemon runs it: data frames, then one reply.
TEST(CapturePaneCommand, FramesAndReplies) {
  auto run = [](Session& session, std::vector<std::string_view> args) {
    // The client has no socket, so everything the command writes stays in its queue and can be
    // decoded here.
    Client* client = addClient(session, -1);
    capturePaneCommand(session, *client, args);
    std::vector<std::pair<int, std::string>> frames;
    const std::string queued = test::queuedBytes(client->output);
    std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(queued.data()), queued.size());
    FrameView frame;
    while (scanFrame(rest, frame) == FrameScan::frame) {
      frames.emplace_back(frame.type, std::string(frame.payload.begin(), frame.payload.end()));
      // frame.total counts the header as well as the payload, so this steps to the next frame.
      rest = rest.subspan(frame.total);
    }
    dropClient(session, *client);
    return frames;
  };
  using Frames = std::vector<std::pair<int, std::string>>;
  Session session;
  session.emulator = makeSessionEmulator(10, 2);
  const std::string hello = "hello";
  session.emulator->feed({reinterpret_cast<const std::uint8_t*>(hello.data()), hello.size()});
  // Type 1 carries the rows ("hello" and the empty second row). The type 6 reply starts with a 0
  // byte on success, or a 1 byte and the message on error.
  EXPECT_EQ(run(session, {}), (Frames{{1, "hello\n\n"}, {6, std::string(1, '\0')}}));
  // A bad word ends the command before any data frame is sent.
  EXPECT_EQ(run(session, {"-S", "1", "-x"}), (Frames{{6, "\1capture-pane: unknown option -x"}}));
  session.emulator.reset();
  EXPECT_EQ(run(session, {}), (Frames{{6, "\1capture-pane: no screen"}}));
  releaseSessionClients(session);
}

}  // namespace
}  // namespace vostra
