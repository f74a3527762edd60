// send-keys: its words as bytes, its options, and the real command typing
// into a real session.
#include "keeper/send_keys.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace vostra {
namespace {

using test::PtyProcess;

// Error messages begin with the binary's path, so expected stderr text is built from V.
const std::string V = VOSTRA_BINARY;

// Encodes the words the way send-keys would and returns the bytes; an encoding failure fails the
// test but still returns what was written. Words are key names unless literal is set, and the
// default options are the defaults used with a terminal.
std::string typed(std::vector<std::string_view> words, bool literal = false,
                  KeyEncodeOptions options = kDefaultTerminalKeyOptions) {
  ByteBuffer out;
  EXPECT_TRUE(encodeSendKeys(out, words, literal, options));
  return std::string(out.view());
}

TEST(SendKeys, WordsBecomeKeys) {
  struct Case {
    std::vector<std::string_view> words;
    std::string expected;
  };
  // The second case gives the length 14 explicitly because C-space encodes as a NUL byte, which
  // would end the literal early. "\x1b" "A" is split because a hex escape would otherwise take the
  // A as well. Words that aren't key names, such as "C-foo", a lone "^" or "C-", pass through as
  // text.
  std::vector<Case> cases = {
      {{"echo hi", "Enter"}, "echo hi\r"},
      {{"C-c", "^c", "c-c", "M-x", "C-m", "C-i", "C-[", "S-a", "BTab", "C-space", "space"},
       std::string("\x03\x03\x03\x1bx\r\t\x1b" "A\x1b[Z\0 ", 14)},
      {{"F5", "S-F5", "F1", "Up"}, "\x1b[15~\x1b[15;2~\x1bOP\x1b[A"},
      {{"enter", "ENTER", "esc", "bspace"}, "\r\r\x1b\x7f"},
      {{"PgUp", "NPage", "DC", "IC", "Home", "End"}, "\x1b[5~\x1b[6~\x1b[3~\x1b[2~\x1b[H\x1b[F"},
      {{"C-foo", "^", "C-", "-", "a"}, "C-foo^C--a"},
      {{"C-S-a", "S-Up", "M-Enter", "C-I", "m-S-x"}, "\x01\x1b[1;2A\x1b\r\t\x1bX"},
      {{"C-\xc3\xa9"}, "\x1b[233;5u"},
      {{"^\xff"}, "^\xff"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    // A failure is labelled with the case's first word, or with nothing for the empty case.
    EXPECT_EQ(typed(c.words), c.expected) << (c.words.empty() ? "" : c.words[0]);
  }
  // With literal set, key names are sent as their own letters.
  EXPECT_EQ(typed({"C-c", "Enter"}, true), "C-cEnter");
}

TEST(SendKeys, FollowsTheTerminalModes) {
  KeyEncodeOptions kitty = kDefaultTerminalKeyOptions;
  kitty.kitty_flags = 1;
  // With kitty flag 1, C-a and Escape use the CSI u form (97 with modifier 5, and 27), while Enter
  // stays a plain carriage return.
  EXPECT_EQ(typed({"C-a", "Escape", "Enter"}, false, kitty), "\x1b[97;5u\x1b[27u\r");
  KeyEncodeOptions otherKeys = kDefaultTerminalKeyOptions;
  otherKeys.modify_other_keys = true;
  // modifyOtherKeys turns BTab into the CSI 27 form: Shift (2) on Tab (9).
  EXPECT_EQ(typed({"BTab"}, false, otherKeys), "\x1b[27;2;9~");
  KeyEncodeOptions cursor = kDefaultTerminalKeyOptions;
  cursor.cursor_keys = true;
  // Application cursor-key mode switches Up from CSI A to SS3 A.
  EXPECT_EQ(typed({"Up"}, false, cursor), "\x1bOA");
  // Without a terminal every mode is off: Alt sends no ESC prefix.
  EXPECT_EQ(typed({"M-x"}, false, KeyEncodeOptions{}), "x");
}

TEST(SendKeys, Options) {
  struct Case {
    std::vector<std::string_view> args;
    bool literal;
    char unknown;
    std::vector<std::string_view> keys;
  };
  std::vector<Case> cases = {
      {{"-l", "C-c"}, true, 0, {"C-c"}},
      {{"--", "-l"}, false, 0, {"-l"}},
      {{"-ll", "--", "x"}, true, 0, {"x"}},
      {{"-", "a"}, false, 0, {"-", "a"}},
      {{"a", "-l"}, false, 0, {"a", "-l"}},
      {{"-x", "a"}, false, 'x', {}},
      {{"-lx"}, true, 'x', {}},
      {{}, false, 0, {}},
  };
  for (const Case& c : cases) {
    SendKeysArguments parsed = parseSendKeysArguments(c.args);
    EXPECT_EQ(parsed.unknown_option, c.unknown);
    // Once an option is unknown, the literal flag and keys are not checked.
    if (c.unknown != 0) continue;
    EXPECT_EQ(parsed.literal, c.literal);
    EXPECT_EQ(std::vector<std::string_view>(parsed.keys.begin(), parsed.keys.end()), c.keys);
  }
}

struct CatSession {
  // The shell waits on `read x` before it switches the terminal to raw mode without echo and runs
  // `cat -vT`. From then on, each byte it receives shows up in a visible form, for example Ctrl-C
  // as ^C and NUL as ^@.
  CatSession() : path(dir / "s"), client({path, "--", "sh", "-c", "read x; stty raw -echo; echo ready; exec cat -vT"}) {
    EXPECT_TRUE(test::startCommand(client));
    EXPECT_TRUE(client.waitForOutput("ready"));
  }
  // Runs send-keys and returns what cat shows for it.
  std::string send(std::vector<std::string> args, const std::string& expected) {
    // Only output after this point counts, so earlier sends cannot satisfy the wait or appear in
    // the returned text.
    std::size_t from = client.output().size();
    args.insert(args.begin(), {"send-keys", path});
    test::RunResult r = test::runVostra(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(client.waitForOutput(expected, test::kWait, from)) << client.output().substr(from);
    return client.output().substr(from);
  }
  test::TempDir dir;
  std::string path;
  PtyProcess client;
};

TEST(SendKeysEndToEnd, TypesIntoTheSession) {
  CatSession s;
  s.send({"echo hi", "Enter"}, "echo hi^M");
  // The trailing "." gives the expected text a visible end after the space.
  s.send({"C-c", "^c", "c-c", "M-x", "C-m", "C-i", "C-[", "S-a", "BTab", "C-space", "space", "."},
         "^C^C^C^[x^M^I^[A^[[Z^@ .");
  s.send({"F5", "S-F5", "F1", "Up"}, "^[[15~^[[15;2~^[OP^[[A");
  s.send({"-l", "C-c"}, "C-c");
  s.send({"--", "-l"}, "-l");

  // A rejected call exits with status 1 and types nothing. Once the later "fin" arrives, "oops"
  // must still be absent from everything shown since `from`.
  std::size_t from = s.client.output().size();
  test::RunResult bad = test::runVostra({"send-keys", s.path, "-x", "oops"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, V + ": send-keys: unknown option -x\n");
  s.send({"fin"}, "fin");
  EXPECT_EQ(s.client.output().find("oops", from), std::string::npos);
}

TEST(SendKeysEndToEnd, FollowsModesTheCommandSets) {
  test::TempDir dir;
  std::string path = dir / "s";
  // The command sets a mode, then shows what it reads.
  auto run = [&](const std::string& mode, std::vector<std::string> keys, const std::string& expected) {
    // Each run gets a new session whose command prints a mode sequence before cat starts. In
    // order, the runs use application cursor keys, the kitty keyboard flags, and modifyOtherKeys
    // level 2.
    PtyProcess client({path, "--", "sh", "-c", "read x; stty raw -echo; printf '" + mode + "'; echo ready; exec cat -vT"});
    ASSERT_TRUE(test::startCommand(client));
    ASSERT_TRUE(client.waitForOutput("ready"));
    keys.insert(keys.begin(), {"send-keys", path});
    EXPECT_EQ(test::runVostra(keys).status, 0);
    EXPECT_TRUE(client.waitForOutput(expected)) << mode;
    // SIGUSR2 detaches the client, and endSessions ends the session so the next run can create a
    // fresh one at the same path.
    client.signal(SIGUSR2);
    client.waitExit();
    test::endSessions(path);
  };
  run("\\033[?1h", {"Up"}, "^[OA");
  run("\\033[>1u", {"C-a", "Escape"}, "^[[97;5u^[[27u");
  run("\\033[>4;2m", {"BTab"}, "^[[27;2;9~");
}

TEST(SendKeysEndToEnd, RefusedWhileTheCommandIsNotReading) {
  test::TempDir dir;
  std::string path = dir / "s";
  PtyProcess client({path, "--", "sh", "-c", "read x; stty raw -echo; echo ready; exec sleep 1000"});
  ASSERT_TRUE(test::startCommand(client));
  ASSERT_TRUE(client.waitForOutput("ready"));
  std::vector<std::string> args{"send-keys", path, "-l"};
  // Twelve 100,000-byte words, 1.2 MB in all, are sent to a command that only sleeps. The first
  // call still succeeds, and the second is refused because that input is still unread.
  for (int i = 0; i < 12; ++i) args.push_back(std::string(100'000, 'k'));
  test::RunResult first = test::runVostra(args);
  EXPECT_EQ(first.status, 0) << first.err;
  test::RunResult second = test::runVostra({"send-keys", path, "x"});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, V + ": send-keys: the program hasn't read earlier input yet\n");
}

}  // namespace
}  // namespace vostra
