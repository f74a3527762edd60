// Replays and capture-pane end to end: the real vostra on real
// pseudo-terminals and sockets. The user's terminal is played by a Terminal
// of ours fed every byte the attach client writes.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "emulator_fixture.h"
#include "harness.h"
#include "keeper/capture_pane.h"
#include "keeper/colour_watch.h"
#include "keeper/wire_protocol.h"

namespace vostra {
namespace {

using test::FedTerminal;
using test::PtyProcess;
using test::RawClient;

// Error messages begin with this program path followed by ": ", so the expected stderr text below
// is built from it.
const std::string V = VOSTRA_BINARY;

// Everything after "--" is the command the session runs; here it is always sh -c with the script,
// so each test can write plain shell.
std::vector<std::string> sessionArgs(const std::string& path, const std::string& script) {
  return {path, "--", "sh", "-c", script};
}

// The subcommand and session path go before the caller's options, so {"-S", "-3"} runs
// "capture-pane <path> -S -3".
test::RunResult capturePane(const std::string& path, std::vector<std::string> args = {}) {
  args.insert(args.begin(), {"capture-pane", path});
  return test::runVostra(args);
}

// Lines a..b, each ended by a newline.
std::string seqLines(int a, int b) {
  std::string out;
  // For example, seqLines(75, 77) gives "75\n76\n77\n", and a > b gives an empty string.
  for (int i = a; i <= b; ++i) out += std::to_string(i) + "\n";
  return out;
}

// Creates the session and detaches its first client once `ready` shows.
void createDetached(const std::string& path, const std::string& script, const std::string& ready,
                    const test::RunOptions& options = {}) {
  PtyProcess creator(sessionArgs(path, script), 80, 24, options);
  ASSERT_TRUE(creator.waitForOutput(ready)) << creator.output();
  // The tests rely on SIGUSR2 making the client detach and exit with status 0, which leaves the
  // session at `path` for later clients.
  creator.signal(SIGUSR2);
  ASSERT_EQ(creator.waitExit(), 0);
}

// Attaches at 80x24 asking for the scrollback replay and checks that the
// reset frame comes first.
void attachExpectingReset(RawClient& raw) {
  raw.sendWindowSize(80, 24);
  // The window size goes out before the attach frame, whose payload is a single byte holding the
  // replay mode.
  raw.sendFrame(static_cast<std::uint8_t>(FrameType::attach),
                std::string(1, static_cast<char>(ReplayMode::scrollback)));
  auto reset = raw.readFrame();
  ASSERT_TRUE(reset);
  // The reset is a full terminal reset (ESC c) followed by erasing the saved lines (CSI 3 J), so
  // the replay lands on a blank terminal.
  EXPECT_EQ(reset->second, "\x1b" "c\x1b[3J");
}

std::string captureOf(const Terminal& t, std::int64_t start) {
  CapturePaneOptions options;
  // A start of 0 begins at the top screen row; the lowest int64 value is used below to take in all
  // the history as well.
  options.start = start;
  ByteBuffer out;
  EXPECT_TRUE(captureTerminalRows(t, options, out));
  return std::string(out.view());
}

TEST(CapturePaneEndToEnd, RangesAndMessages) {
  test::TempDir dir;
  const std::string path = dir / "s";
  PtyProcess client(sessionArgs(path, "seq 1 100; exec cat"));
  ASSERT_TRUE(client.waitForOutput("100\r\n"));
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Rows count from 0 at the top of the screen and go negative into history. After seq 1 100 on 24
  // rows, the screen holds 78..100 and a blank cursor row. So -S -3 -E -1 gives 75..77, -S 5 -E 2
  // is taken as rows 2..5 (80..83), "1_0" reads as row 10 (88), a value may be glued to its
  // option, and "-" means the oldest or the last row.
  const Case cases[] = {
      {{}, seqLines(78, 100) + "\n"},
      {{"-S", "-3", "-E", "-1"}, seqLines(75, 77)},
      {{"-S", "5", "-E", "2"}, seqLines(80, 83)},
      {{"-S", "1_0", "-E", "1_0"}, seqLines(88, 88)},
      {{"-S-1", "-E", "-"}, seqLines(77, 100) + "\n"},
      {{"-p", "-S", "-", "-E", "0"}, seqLines(1, 78)},
  };
  for (const Case& c : cases) {
    test::RunResult r = capturePane(path, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
  }

  const std::vector<std::pair<std::vector<std::string>, std::string>> errors = {
      {{"-x"}, "capture-pane: unknown option -x"},
      {{"-S"}, "capture-pane: -S needs a line"},
      {{"-S", "1x"}, "capture-pane: bad line '1x'"},
      {{"foo"}, "capture-pane: unexpected argument 'foo'"},
  };
  // Each bad command line fails with status 1, writes one line on stderr and nothing on stdout.
  for (const auto& [args, message] : errors) {
    test::RunResult r = capturePane(path, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, V + ": " + message + "\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST(CapturePaneEndToEnd, WrappedLinesAndColours) {
  test::TempDir dir;
  const std::string path = dir / "s";
  // printf '%0200d' writes 200 zeros, which wrap at 80 columns into rows of 80, 80 and 40 before
  // "red" on row 3.
  PtyProcess client(sessionArgs(path, "printf '%0200d\\n\\033[31mred\\033[0m\\n' 0; exec cat"));
  ASSERT_TRUE(client.waitForOutput("red"));
  // The 200-character line: three rows, or one line joined.
  EXPECT_EQ(capturePane(path, {"-E", "2"}).out,
            std::string(80, '0') + "\n" + std::string(80, '0') + "\n" + std::string(40, '0') + "\n");
  // -J joins the soft-wrapped rows 0..2 back into one 200-character line, so only one newline
  // remains.
  const std::string joined = capturePane(path, {"-J", "-E", "2"}).out;
  EXPECT_TRUE(joined.starts_with(std::string(200, '0'))) << joined;
  EXPECT_EQ(std::count(joined.begin(), joined.end(), '\n'), 1);
  // SGR 31 is kept as palette colour 1.
  EXPECT_EQ(capturePane(path, {"-e", "-S", "3", "-E", "3"}).out, "\x1b[0m\x1b[38;5;1mred\x1b[0m\n");
}

TEST(CapturePaneEndToEnd, LargeCaptureComesInSeveralFrames) {
  test::TempDir dir;
  const std::string path = dir / "s";
  // Colour changes on every other cell: escaped text several times the page.
  PtyProcess client(sessionArgs(
      path, "awk 'BEGIN { for (i = 0; i < 400; i++) { s = \"\"; for (j = 0; j < 30; j++) s = s \"\\033[3\" j % 8 \"mab\"; "
            "print s } }'; echo end; exec cat"));
  ASSERT_TRUE(client.waitForOutput("end"));
  RawClient raw(path);
  // Frame type 5 carries a command. The answer comes as type-1 data frames and ends with type 6.
  // Each of the 400 lines holds 30 colour switches, so the escaped text runs past 65,536 bytes.
  raw.sendFrame(5, test::commandPayload({"capture-pane", "-e", "-S", "-"}));
  std::size_t data_frames = 0;
  std::string text;
  for (;;) {
    auto frame = raw.readFrame();
    ASSERT_TRUE(frame);
    // The closing frame's payload is a single zero byte.
    if (frame->first == 6) {
      EXPECT_EQ(frame->second, std::string(1, '\0'));
      break;
    }
    ASSERT_EQ(frame->first, 1);
    // No data frame may exceed 65,536 bytes, which is why a capture larger than that has to take
    // at least two frames.
    EXPECT_LE(frame->second.size(), 65'536u);
    ++data_frames;
    text += frame->second;
  }
  EXPECT_GT(text.size(), 65'536u);
  EXPECT_GE(data_frames, 2u);
  EXPECT_NE(text.find("end"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n"));
  // After the closing frame the daemon ends the connection.
  EXPECT_TRUE(raw.waitClosed());
}

TEST(ReplayEndToEnd, FreshSessionGetsResetThenReplay) {
  test::TempDir dir;
  const std::string path = dir / "s";
  PtyProcess creator({path, "--", "cat"});
  ASSERT_TRUE(test::daemonPid(path));
  // The creating client has drawn the empty screen once the cursor-home sequence shows.
  ASSERT_TRUE(creator.waitForOutput("\x1b[1;1H"));
  RawClient raw(path);
  ASSERT_NO_FATAL_FAILURE(attachExpectingReset(raw));
  auto replay = raw.readFrame();
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->first, 1);
  // A replay opens by showing the cursor and ends by placing it, here at row 1, column 1 for an
  // empty screen.
  EXPECT_TRUE(replay->second.starts_with("\x1b[?25h"));
  EXPECT_TRUE(replay->second.ends_with("\x1b[1;1H"));
}

TEST(ReplayEndToEnd, LargeReplayComesInFramesAClientTakes) {
  test::TempDir dir;
  const std::string path = dir / "s";
  // Colour changes on every other cell make a replay of several frames.
  createDetached(path,
                 "awk 'BEGIN { for (i = 0; i < 400; i++) { s = \"\"; for (j = 0; j < 30; j++) s = s \"\\033[3\" j % 8 "
                 "\"mab\"; print s } }'; echo end; exec cat",
                 "end");
  RawClient raw(path);
  ASSERT_NO_FATAL_FAILURE(attachExpectingReset(raw));
  std::string replay;
  std::size_t frames = 0;
  // The replay is read frame by frame until the final cursor placement arrives: after "end" and
  // the blank line below it, the cursor sits on row 24.
  while (!replay.ends_with("\x1b[24;1H")) {
    auto frame = raw.readFrame();
    ASSERT_TRUE(frame) << frames << " frames, " << replay.size() << " bytes";
    EXPECT_EQ(frame->first, 1);
    EXPECT_LE(frame->second.size(), 65'536u);
    replay += frame->second;
    ++frames;
  }
  EXPECT_GE(frames, 2u);
  EXPECT_TRUE(replay.starts_with("\x1b[?25h"));
}

TEST(ReplayEndToEnd, KeypadModeComesBackInBothForms) {
  // Terminals that ignore mode 66 still know DECKPAM.
  for (const char* enable : {"\\033=", "\\033[?66h"}) {
    test::TempDir dir;
    const std::string path = dir / "s";
    createDetached(path, std::string("printf '") + enable + "ready'; exec cat", "ready");
    RawClient raw(path);
    ASSERT_NO_FATAL_FAILURE(attachExpectingReset(raw));
    auto replay = raw.readFrame();
    ASSERT_TRUE(replay);
    // Whichever of the two forms the command used, the replay carries both mode 66 and ESC =.
    EXPECT_NE(replay->second.find("\x1b[?66h"), std::string::npos) << enable;
    EXPECT_NE(replay->second.find("\x1b="), std::string::npos) << enable;
  }
}

// Detached, then attached again in a terminal whose screen must come out as
// the session's.
struct Reattach {
  const char* name;
  std::string script;
  std::string ready;
};

TEST(ReplayEndToEnd, ReattachedTerminalShowsTheSession) {
  const Reattach cases[] = {
      {"prompt after clear, with history", "seq 1 60; printf '\\033[H\\033[2J$ '; exec cat", "$"},
      {"short output, blank rows below", "echo one; printf 'two\\n\\033[1mbold\\033[0m'; exec cat", "bold"},
      {"full screen on the alternate screen",
       "seq 1 40; printf '\\033[?1049h\\033[H\\033[2J'; i=1; while [ $i -le 23 ]; do printf '\\033[7m~\\033[0m %d\\r\\n' "
       "$i; i=$((i+1)); done; printf '\\033[24;1H-- INSERT --\\033[3;5H'; exec cat",
       "INSERT"},
      {"long wrapped lines", "i=0; while [ $i -lt 30 ]; do printf 'line %d %0150d\\n' $i 0; i=$((i+1)); done; exec cat",
       "line 29"},
      {"a pager", "seq 1 50; seq -f 'row %g' 1 200 | TERM=xterm-256color LESS= less", "row 23"},
      {"back from the alternate screen",
       "seq 1 30; printf '\\033[?1049hALT\\033[?1049l'; echo after; exec cat", "after"},
  };
  for (const Reattach& c : cases) {
    test::TempDir dir;
    const std::string path = dir / "s";
    createDetached(path, c.script, c.ready);
    // -R screen once: it differs only in the history it leaves out.
    const bool first = &c == &cases[0];
    for (const char* mode : {"scrollback", "screen"}) {
      if (!first && std::string(mode) == "screen") continue;
      PtyProcess user({path, "-R", mode});
      FedTerminal terminal(80, 24);
      // `wanted` is the session's own visible screen and `everything` includes its history; the
      // local terminal must end up matching them.
      const std::string wanted = capturePane(path).out;
      const std::string everything = capturePane(path, {"-S", "-"}).out;
      EXPECT_NE(wanted.find(c.ready), std::string::npos) << c.name << ": " << wanted;
      std::size_t fed = 0;
      // Each poll feeds the local terminal only the bytes it has not seen yet, tracked by `fed`,
      // and retries until the screens match or waitFor gives up.
      const bool same = test::waitFor([&] {
        user.readAvailable();
        terminal.feed(std::string_view(user.output()).substr(fed));
        fed = user.output().size();
        return captureOf(terminal.terminal, 0) == wanted;
      });
      EXPECT_TRUE(same) << c.name << " " << mode << "\nwanted:\n" << wanted << "shown:\n" << captureOf(terminal.terminal, 0);
      // The history comes along by default, not with -R screen.
      if (std::string(mode) == "screen") {
        // With -R screen no history reaches the terminal, so its primary history stays empty.
        EXPECT_EQ(terminal.terminal.primary->pages.historyRows(), 0u) << c.name;
      } else if (terminal.terminal.active_key == ScreenKey::primary) {
        EXPECT_EQ(captureOf(terminal.terminal, std::numeric_limits<std::int64_t>::min()), everything) << c.name;
      }
      user.signal(SIGUSR2);
      EXPECT_EQ(user.waitExit(), 0);
    }
  }
}

TEST(ReplayEndToEnd, CharacterSplitAcrossTheAttachIsWhole) {
  test::TempDir dir;
  const std::string path = dir / "s";
  // The command stops between the bytes of a euro sign until a key comes.
  createDetached(path, "stty -echo; printf 'go \\342\\202'; read x; printf '\\254 done\\n'; exec cat", "go ");
  PtyProcess user({path});
  // The attaching client must already hold the half character before the rest arrives.
  ASSERT_TRUE(user.waitForOutput("\xe2\x82"));
  ASSERT_EQ(test::runVostra({"send-keys", path, "Enter"}).status, 0);
  ASSERT_TRUE(user.waitForOutput("done"));
  FedTerminal terminal(80, 24);
  terminal.feed(user.output());
  // The local terminal joins the bytes from both sides of the attach into one euro sign.
  EXPECT_TRUE(captureOf(terminal.terminal, 0).starts_with("go \xe2\x82\xac done\n")) << captureOf(terminal.terminal, 0);
}

std::size_t occurrences(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  // Searching again from at + 1 counts overlapping occurrences as well.
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

// The user's colours: a repaint sets only the colours the session changed,
// and leaving puts the user's own back only when the session changed any
// (a query changes nothing).
TEST(ReplayEndToEnd, OnlyColoursTheSessionChangedAreTouched) {
  // These are the bytes a client writes on leaving after putting the user's colours back; finding
  // them shows that a colour reset happened.
  const std::string reset = std::string(kColourReset) + "\x1b[999H\r\n[detached]";
  test::TempDir dir;
  struct Case {
    std::string script;
    std::vector<std::string> repainted;
    bool reset_on_leaving;
  };
  const Case cases[] = {
      {"printf '\\033]4;1;rgb:12/34/56\\007\\033]11;rgb:00/00/80\\033\\\\ready\\n'",
       {"\x1b]4;1;rgb:12/34/56\x1b\\", "\x1b]11;rgb:00/00/80\x1b\\"},
       true},
      {"printf '\\033]11;?\\007\\033]4;3;?\\033\\\\ready\\n'", {}, false},
  };
  for (const Case& c : cases) {
    // Each case gets its own session, named "1" or "0" after whether it expects a reset.
    const std::string path = dir / std::to_string(c.reset_on_leaving);
    // The creating client sees the command's own sequences live.
    PtyProcess creator(sessionArgs(path, c.script + "; exec cat"));
    ASSERT_TRUE(creator.waitForOutput("ready\r\n")) << creator.output();
    creator.signal(SIGUSR2);
    ASSERT_EQ(creator.waitExit(), 0);
    EXPECT_EQ(creator.output().find(reset) != std::string::npos, c.reset_on_leaving) << c.script;

    // A client attaching later sees them in the repaint.
    PtyProcess user({path});
    ASSERT_TRUE(user.waitForOutput("ready\r\n")) << user.output();
    // Changed palette entries arrive together in one OSC 4 sequence; queries alone must produce
    // none.
    EXPECT_EQ(occurrences(user.output(), "\x1b]4;"), c.repainted.empty() ? 0u : 1u) << c.script;
    for (const std::string& colour : c.repainted) {
      EXPECT_NE(user.output().find(colour), std::string::npos) << ::testing::PrintToString(colour);
    }
    user.signal(SIGUSR2);
    ASSERT_EQ(user.waitExit(), 0);
    EXPECT_EQ(user.output().find(reset) != std::string::npos, c.reset_on_leaving) << c.script;
  }
}

TEST(ReplayEndToEnd, OpenLongOscStringHoldsLiveOutput) {
  test::TempDir dir;
  const std::string path = dir / "s";
  // The title string is left open for 20,000 characters, and readiness means all of them have been
  // echoed.
  createDetached(path, "stty -echo; printf 'before\\n\\033]0;%020000d' 0; read x; printf '\\007after\\n'; exec cat",
                 std::string(20'000, '0'));
  RawClient raw(path);
  ASSERT_NO_FATAL_FAILURE(attachExpectingReset(raw));
  auto replay = raw.readFrame();
  ASSERT_TRUE(replay);
  EXPECT_NE(replay->second.find("before"), std::string::npos);
  ASSERT_EQ(test::runVostra({"send-keys", path, "Enter"}).status, 0);
  // No live output: a new reset and a whole replay that has the rest.
  auto second_reset = raw.readFrame();
  ASSERT_TRUE(second_reset);
  EXPECT_EQ(second_reset->second, "\x1b" "c\x1b[3J") << ::testing::PrintToString(second_reset->second.substr(0, 100));
  auto second = raw.readFrame();
  ASSERT_TRUE(second);
  EXPECT_NE(second->second.find("after"), std::string::npos);
  // From then on live output flows.
  ASSERT_EQ(test::runVostra({"send-keys", path, "typed", "Enter"}).status, 0);
  // After that second replay, typed input is echoed back as ordinary live data.
  EXPECT_TRUE(raw.waitForData("typed"));
}

}  // namespace
}  // namespace vostra
