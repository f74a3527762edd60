// The vostra command line as a user meets it: messages, usage and exit
// statuses of the real binary.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "keeper/message_line.h"

namespace vostra {
namespace {

using test::Millis;

const std::string V = VOSTRA_BINARY;

TEST(CommandLine, MessagesAndStatuses) {
  test::TempDir dir;
  std::string s = dir / "s";
  close(open((dir / "file").c_str(), O_CREAT | O_WRONLY, 0600));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string out;
  };
  std::string tryHelp = "Try '" + V + " --help'.\n";
  std::vector<Case> cases = {
      {{}, 1, V + ": no socket path was specified.\n" + tryHelp, ""},
      {{"--", s}, 1, V + ": no socket path was specified.\n" + tryHelp, ""},
      {{"-R", "none"}, 1, V + ": no socket path was specified.\n" + tryHelp, ""},
      {{"--version"}, 0, "", V + " 0.16.0\n"},
      {{s, "--version"}, 0, "", V + " 0.16.0\n"},
      {{"-R"}, 1, V + ": -R requires an argument\n", ""},
      {{"-R", "all", s}, 1, V + ": invalid replay mode 'all'\n", ""},
      {{"-Rnone", s}, 1, V + ": unknown option '-Rnone'\n" + tryHelp, ""},
      {{"-x"}, 1, V + ": unknown option '-x'\n" + tryHelp, ""},
      {{s}, 1, V + ": attaching requires a terminal on stdin.\n", ""},
      {{"send-keys"}, 1, V + ": usage: " + V + " send-keys <socket> [args...]\n", ""},
      {{"send-keys", "-l", s}, 1, V + ": usage: " + V + " send-keys <socket> [args...]\n", ""},
      {{"capture-pane", ""}, 1, V + ": usage: " + V + " capture-pane <socket> [args...]\n", ""},
      {{"capture-pane", s}, 1, V + ": no session at " + s + "\n", ""},
      {{"send-keys", dir / "file/s", "x"}, 1, V + ": " + (dir / "file/s") + ": errno 20\n", ""},
      {{"send-keys", dir / std::string(104, 'x')}, 1, V + ": " + (dir / std::string(104, 'x')) + ": errno 36\n", ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += "[" + a + "]";
    test::RunResult r = test::runVostra(c.args);
    EXPECT_EQ(r.status, c.status) << shown;
    EXPECT_EQ(r.err, c.err) << shown;
    EXPECT_EQ(r.out, c.out) << shown;
  }
}

TEST(CommandLine, HelpIsTheUsageText) {
  test::TempDir dir;
  // Help wins wherever it stands among the options, without connecting.
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"-h"}, {dir / "s", "--help"}}) {
    test::RunResult r = test::runVostra(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1) {
      lines.push_back(r.out.substr(start, nl - start));
    }
    ASSERT_EQ(lines.size(), 28u);
    EXPECT_EQ(start, r.out.size());
    EXPECT_EQ(lines[0], V + " 0.16.0 -- attach-or-create terminal sessions with brastel scrollback");
    EXPECT_EQ(lines[3], "  " + V + " <socket> [-R none|screen|scrollback] [-- command...]");
    EXPECT_EQ(lines[9], "      SIGUSR2:  kill -USR2 <pid>");
    EXPECT_EQ(lines[11], "  " + V + " send-keys <socket> [-l] <key>...");
    EXPECT_TRUE(lines[12].ends_with("key names (Enter,"));
    EXPECT_EQ(lines[16], "  " + V + " capture-pane <socket> [-e] [-J] [-S start] [-E end]");
    EXPECT_TRUE(lines[17].ends_with("-e keeps"));
    EXPECT_EQ(lines[23], "  -R <mode>   Replay on attach: none | screen | scrollback (default).");
    EXPECT_TRUE(lines[27].starts_with("Report bugs to <"));
    for (int empty : {1, 7, 10, 15, 21, 26}) EXPECT_EQ(lines[empty], "") << empty;
  }
  EXPECT_FALSE(test::waitFor([&] { return !test::daemonPids(dir / "s").empty(); }, Millis(50)));
}

TEST(CommandLine, CommandPayloadLimit) {
  test::TempDir dir;
  // "send-keys" and NUL, then 32 words of 131,000 bytes and one more word,
  // each with its NUL: the payload is 4,194,304 bytes, then one more.
  for (std::size_t extra : {0u, 1u}) {
    std::vector<std::string> args{"send-keys", dir / "s"};
    for (int i = 0; i < 32; ++i) args.push_back(std::string(131'000, 'w'));
    args.push_back(std::string(2'261 + extra, 'z'));
    test::RunOptions options;
    options.stack_limit = 64u << 20;
    test::RunResult r = test::runVostra(args, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, extra == 0 ? V + ": no session at " + (dir / "s") + "\n"
                                : V + ": send-keys: arguments too long\n");
  }
}

TEST(CommandLine, CommandWordsReachTheSession) {
  test::TempDir dir;
  std::string path = dir / "s";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string shows;
  };
  std::vector<Case> cases = {
      // Options may stand between the path and the command; the command's own
      // words are never options.
      {{path, "-R", "none", "sh", "-c", "read x; echo \"[$0][$1]\"", "-R", "x"}, {}, "[-R][x]"},
      {{path, "sh", "-c", "read x; echo \"[$0]\"", "--help"}, {}, "[--help]"},
      {{"-", "--", "sh", "-c", "read x; echo dash; exec cat"}, {}, "dash"},
      // The default command is $SHELL, even an empty one.
      {{path}, {"SHELL="}, V + ": could not execute : errno 2\r"},
  };
  for (const Case& c : cases) {
    test::RunOptions options;
    options.cwd = dir.path();
    options.env = c.env;
    test::PtyProcess client(c.args, 80, 24, options);
    if (c.shows.starts_with(V)) {
      EXPECT_EQ(client.waitExit(), 1);
    } else {
      EXPECT_TRUE(test::startCommand(client));
    }
    EXPECT_TRUE(client.waitForOutput(c.shows)) << c.shows << "\n" << client.output();
    client.signal(SIGUSR2);
    client.waitExit();
    test::endSessions(path);
    test::endSessions("-");
  }
  EXPECT_TRUE(test::daemonPids("-").empty());
}

TEST(CommandLine, OverlongPathsAreShortenedInTheMiddle) {
  test::TempDir dir;
  // Too long for any socket: the messages would not fit their line.
  const std::string path = dir / (std::string(600, 'a') + "/" + std::string(600, 'z') + "/s");
  auto checkShortened = [&](const std::string& err, const std::string& before, const std::string& after) {
    SCOPED_TRACE(err.substr(0, 80));
    EXPECT_EQ(err.size(), 1024u);
    const std::size_t cut = err.find("...");
    ASSERT_NE(cut, std::string::npos);
    EXPECT_EQ(err.substr(0, cut), (V + ": " + before + path).substr(0, cut));
    const std::string tail = err.substr(cut + 3);
    ASSERT_TRUE(tail.ends_with(after));
    EXPECT_TRUE(path.ends_with(tail.substr(0, tail.size() - after.size())));
  };
  test::RunResult r = test::runVostra({"send-keys", path, "x"});
  EXPECT_EQ(r.status, 1);
  checkShortened(r.err, "", ": errno 36\n");
  // Attaching, with a terminal: the same line.
  test::PtyProcess client({path});
  EXPECT_EQ(client.waitExit(), 1);
  checkShortened(client.output().substr(0, client.output().find("\r\n")) + "\n", "", ": errno 36\n");
}

// A listening socket nobody accepts on: a daemon out of descriptors.
struct DeafListener {
  DeafListener(const std::string& path, int backlog) : fd(test::bindUnixSocket(path)) {
    EXPECT_EQ(listen(fd, backlog), 0);
    // With a backlog of 0, one waiting connection fills it.
    if (backlog == 0) {
      waiting = std::make_unique<test::RawClient>(path);
      EXPECT_TRUE(waiting->connected());
    }
  }
  ~DeafListener() { close(fd); }
  int fd = -1;
  std::unique_ptr<test::RawClient> waiting;
};

TEST(CommandLine, OneShotCommandsGiveUpOnASessionThatDoesNotAnswer) {
  test::TempDir dir;
  // Accepted into the backlog and never read; and not even let in.
  DeafListener unread(dir / "unread", 8);
  DeafListener full(dir / "full", 0);
  auto run = [&](std::vector<std::string> args) {
    return std::async(std::launch::async, [args] { return test::runVostra(args); });
  };
  auto capture = run({"capture-pane", dir / "unread"});
  auto keys = run({"send-keys", dir / "full", "x"});
  for (auto [result, path] : {std::pair{capture.get(), dir / "unread"}, {keys.get(), dir / "full"}}) {
    EXPECT_EQ(result.status, 1) << path;
    EXPECT_EQ(result.err, V + ": the session at " + path + " did not answer within 10 s\n");
    EXPECT_EQ(result.out, "");
  }
}

std::string repeat(const std::string& text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

// Makes a folder, or a link with the text `link_to`, at `name` under `base`,
// reaching it a folder at a time: the whole path may be longer than the
// system takes at once.
void makeEntry(const std::string& base, const std::string& name, mode_t mode, const std::string& link_to,
               bool foreign) {
  SCOPED_TRACE(name.substr(0, 80));
  int at = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::size_t start = 0;
  for (std::size_t slash; at >= 0 && (slash = name.find('/', start)) != std::string::npos; start = slash + 1) {
    int next = openat(at, name.substr(start, slash - start).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(at);
    at = next;
  }
  ASSERT_GE(at, 0);
  const std::string last = name.substr(start);
  if (!link_to.empty()) {
    EXPECT_EQ(symlinkat(link_to.c_str(), at, last.c_str()), 0);
  } else {
    EXPECT_EQ(mkdirat(at, last.c_str(), 0700), 0);
    EXPECT_EQ(fchmodat(at, last.c_str(), mode, 0), 0);
  }
  if (foreign) {
    EXPECT_EQ(fchownat(at, last.c_str(), 12345, 12345, AT_SYMLINK_NOFOLLOW), 0);
  }
  close(at);
}

// Every folder from the socket's up to the root, and every symbolic link on
// the way: others must not be able to rename a folder away and put one of
// their own in its place, nor point a link of theirs elsewhere. The refusal
// names the folder or link at fault.
TEST(CommandLine, RefusesSocketFoldersOthersCanChange) {
  test::TempDir dir;
  const bool root = geteuid() == 0;
  enum class Fault { none, writable, foreign_folder, foreign_link, too_many_links, missing };
  struct Entry {
    std::string name;
    mode_t mode = 0700;   // a folder's
    std::string link_to;  // not empty: a symbolic link with this text instead
    bool foreign = false;  // chown'ed to another user (when we are root)
  };
  struct Case {
    std::vector<Entry> entries;  // made in order
    std::string socket;
    Fault fault;
    std::string at_fault;  // as the path, or a link on it, names it
  };
  // Six links to "." under two more: each is followed once, as the system
  // follows it, however often the walk passes them.
  std::vector<Entry> linkChain = {{"ww4", 0777}, {"safe4"}, {"e"}, {"e/real"}, {"ww4/L1", 0, dir / "safe4"}};
  for (int i = 1; i <= 6; ++i) linkChain.push_back({"e/m" + std::to_string(i), 0, "."});
  linkChain.push_back({"safe4/L2", 0, dir / "e/m1/m2/m3/m4/m5/m6/real"});
  // More links than the system follows in one look-up.
  std::vector<Entry> loop = {{"loop"}};
  std::string loopSocket = "loop";
  for (int i = 1; i <= 41; ++i) {
    loop.push_back({"loop/m" + std::to_string(i), 0, "."});
    loopSocket += "/m" + std::to_string(i);
  }
  // A folder deeper than a whole path may name, reached through two links:
  // 22 names of 200 bytes, a link to the 11th and one in it to the 22nd.
  const std::string level(200, 'd');
  std::vector<Entry> deepTree = {{"deep"}};
  std::string tree = "deep";
  std::string upper;
  std::string lower;
  for (int i = 1; i <= 22; ++i) {
    tree += "/" + level;
    deepTree.push_back({tree, i == 22 ? mode_t{0777} : mode_t{0700}});
    (i <= 11 ? upper : lower) += (i == 1 || i == 12 ? "" : "/") + level;
  }
  deepTree.push_back({"deep/long1", 0, upper, root});
  deepTree.push_back({"deep/" + upper + "/h", 0, lower});
  std::vector<Case> cases = {
      {{{"open", 0777}}, "open/s", Fault::writable, "open"},
      {{{"group", 0770}}, "group/s", Fault::writable, "group"},
      {{{"sticky", 01777}}, "sticky/s", Fault::none, ""},  // others cannot remove or rename our files there
      {{{"private", 0700}}, "private/s", Fault::none, ""},
      // Above the socket's own folder, a folder every user may write to
      // without the sticky bit is refused, one shared with a group is not.
      {{{"ww", 0777}, {"ww/sub", 0700}}, "ww/sub/s", Fault::writable, "ww"},
      {{{"ww2", 0777}, {"ww2/a", 0700}, {"ww2/a/b", 0700}}, "ww2/a/b/s", Fault::writable, "ww2"},
      {{{"ww3", 0777}}, "ww3/missing/s", Fault::writable, "ww3"},  // refused before anything is made in it
      {{{"gw", 0770}, {"gw/sub", 0700}}, "gw/sub/s", Fault::none, ""},
      {{{"sw", 01777}, {"sw/sub", 0700}}, "sw/sub/s", Fault::none, ""},
      // The folders the socket lies in count, and so do those that hold the
      // links.
      {{{"link", 0, "ww/sub"}}, "link/s", Fault::writable, "ww"},
      {{{"ww/link", 0, "../private"}}, "ww/link/s", Fault::writable, "ww"},
      {linkChain, "ww4/L1/L2/s", Fault::writable, "ww4"},
      {loop, loopSocket + "/s", Fault::too_many_links, ""},
      // Our link into a shared folder, to a folder not made yet: making the
      // folders would not make it, and another user could.
      {{{"shared", 01777}, {"u1"}, {"u1/L", 0, "../shared/target"}}, "u1/L/default", Fault::missing,
       "u1/../shared/target"},
      root ? Case{deepTree, "deep/long1/h/s", Fault::foreign_link, "deep/long1"}
           : Case{deepTree, "deep/long1/h/s", Fault::writable, "deep/" + upper + "/" + lower},
  };
  if (root) {
    cases.push_back({{{"foreign", 0700, "", true}}, "foreign/s", Fault::foreign_folder, "foreign"});
    cases.push_back({{{"fo", 0755, "", true}, {"fo/sub", 0700}}, "fo/sub/s", Fault::foreign_folder, "fo"});
    // Its owner may replace a link, even in a sticky folder, and so may
    // the owner of a link that one of ours leads through.
    cases.push_back({{{"flink", 0, "private", true}}, "flink/s", Fault::foreign_link, "flink"});
    cases.push_back({{{"st", 01777}, {"st/l", 0, "../private", true}}, "st/l/s", Fault::foreign_link, "st/l"});
    cases.push_back({{{"c", 0700}, {"c/l", 0, "../flink"}}, "c/l/s", Fault::foreign_link, "c/../flink"});
    // A link whose text is nearly as long as a link may be.
    cases.push_back({{{"pub", 01777},
                      {"victim", 0700},
                      {"pub/evil", 0, "../victim", true},
                      {"pub/long", 0, repeat("./", 2040) + "evil"}},
                     "pub/long/sock",
                     Fault::foreign_link,
                     "pub/evil"});
  }
  for (const Case& c : cases) {
    for (const Entry& e : c.entries) makeEntry(dir.path(), e.name, e.mode, e.link_to, e.foreign);
    // Named as the user wrote the path, whole or relative.
    auto refusal = [&](const std::string& prefix) {
      if (c.fault == Fault::too_many_links) {
        return "refusing " + prefix + c.socket + ": more symbolic links on its way than the system follows";
      }
      return "refusing " + prefix + c.socket + ": its " + (c.fault == Fault::foreign_link ? "link " : "folder ") +
             std::string(MessageLine().addShortened(prefix + c.at_fault, kMessageBuffer / 2).view()) +
             (c.fault == Fault::writable  ? " is writable by other users"
              : c.fault == Fault::missing ? " does not exist"
                                          : " is owned by another user");
    };
    const std::string path = dir / c.socket;
    test::RunResult r = test::runVostra({"capture-pane", path});
    EXPECT_EQ(r.status, 1) << c.socket;
    EXPECT_EQ(r.err, c.fault == Fault::none ? V + ": no session at " + path + "\n"
                                            : V + ": " + refusal(dir.path() + "/") + "\n");
    if (c.fault == Fault::none) continue;
    // Attaching refuses it before creating anything there.
    test::RunOptions inDir;
    inDir.cwd = dir.path();
    test::PtyProcess client({c.socket, "--", "true"}, 80, 24, inDir);
    EXPECT_EQ(client.waitExit(), 1) << c.socket;
    EXPECT_NE(client.output().find(V + ": " + refusal("") + "\r\n"), std::string::npos) << client.output();
    EXPECT_NE(access(path.c_str(), F_OK), 0) << c.socket;
  }
  EXPECT_NE(access((dir / "ww3/missing").c_str(), F_OK), 0);
  EXPECT_NE(access((dir / "shared/target").c_str(), F_OK), 0);
  // A folder above where a relative path starts is named as it really is.
  char real[PATH_MAX];
  ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
  test::RunOptions inSub;
  inSub.cwd = dir / "ww/sub";
  EXPECT_EQ(test::runVostra({"capture-pane", "s"}, inSub).err,
            V + ": refusing s: its folder " + real + "/ww is writable by other users\n");
  // A folder at fault nearly as long as the path is shortened too, so that
  // the line is still written.
  std::string deep = dir / "long";
  ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  while (deep.size() + 1 < 1016) {
    deep += "/" + std::string(std::min<std::size_t>(200, 1016 - deep.size() - 1), 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  ASSERT_EQ(chmod(deep.c_str(), 0777), 0);
  ASSERT_EQ(mkdir((deep + "/p").c_str(), 0700), 0);
  const std::string err = test::runVostra({"capture-pane", deep + "/p/s"}).err;
  EXPECT_LE(err.size(), 1024u);
  EXPECT_TRUE(err.starts_with(V + ": refusing " + dir.path())) << err;
  EXPECT_NE(err.find(": its folder " + deep.substr(0, 200)), std::string::npos) << err;
  EXPECT_TRUE(err.ends_with(deep.substr(deep.size() - 200) + " is writable by other users\n")) << err;
  // A missing folder is made private, and a folder of root's is fine.
  test::RunResult r = test::runVostra({"capture-pane", "/vostra-no-such-session"});
  EXPECT_EQ(r.err, V + ": no session at /vostra-no-such-session\n");
}

}  // namespace
}  // namespace vostra
