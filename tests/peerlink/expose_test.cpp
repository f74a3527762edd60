// The real murkel-expose binary against a relay and a relay-map server on
// loopback, with a unix-socket echo server behind it.
#include <gtest/gtest.h>
#include <signal.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "helpers.h"
#include "peerlink/client.h"
#include "peerlink/overlay/relayserver.h"
#include "peerlink/support/sockets.h"

namespace murkel {
namespace {

using namespace std::chrono_literals;

const std::string exposeProgram = std::string(MURKEL_BUILD_DIR) + "/murkel-expose";
const std::string clientProgram = std::string(MURKEL_BUILD_DIR) + "/murkel-test-client";
const std::string usageLine = "usage: murkel-expose <unix-socket-path>\n";

// Echoes every connection on a unix socket, passing its end of file on.
class EchoSocket {
 public:
  explicit EchoSocket(const std::string& path) : path_(path) {
    fd_ = openSocket(AF_UNIX, SOCK_STREAM);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    thread_ = std::thread([this] {
      for (;;) {
        const int conn = acceptSocket(fd_);
        if (conn < 0) return;
        std::thread([conn] {
          char buffer[4096];
          for (;;) {
            const ssize_t n = ::read(conn, buffer, sizeof buffer);
            if (n <= 0) break;
            if (sendNoSignal(conn, buffer, static_cast<std::size_t>(n)) != n) break;
          }
          ::shutdown(conn, SHUT_WR);
          char rest;
          while (::read(conn, &rest, 1) > 0) {
          }
          ::close(conn);
        }).detach();
      }
    });
  }
  ~EchoSocket() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    ::unlink(path_.c_str());
  }

 private:
  std::string path_;
  int fd_;
  std::thread thread_;
};

class Expose : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(relay.start());
    dir = testing::tempDir();
    map = std::make_unique<testing::MapServer>(
        "{\"Regions\":{\"7\":{\"RegionID\":7,\"RegionCode\":\"loop\",\"Nodes\":[{\"Name\":\"7a\",\"RegionID\":7,"
        "\"HostName\":\"localhost\",\"IPv4\":\"127.0.0.1\",\"DERPPort\":" +
        std::to_string(relay.port()) + "}]}}}");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::vector<std::string> environment(std::vector<std::string> extra = {}) {
    extra.push_back("MURKEL_DERP_MAP_URL=" + map->url());
    return extra;
  }

  std::unique_ptr<PeerClient> client(const std::string& address) {
    PeerClient::Options options;
    options.derpMapURL = map->url();
    options.derpMapCache = std::make_shared<memDERPMapCache>();
    auto [ctx, cancel] = withTimeout(Context::background(), testing::kWait);
    auto c = PeerClient::connect(ctx, address, options);
    cancel();
    EXPECT_TRUE(c) << c.error().text();
    return c ? std::move(*c) : nullptr;
  }

  overlay::RelayServer relay;
  std::string dir;
  std::unique_ptr<testing::MapServer> map;
};

using testing::readToEnd;

void expectAddressLine(const std::string& line) {
  EXPECT_TRUE(std::regex_match(line, std::regex("address mk[A-Za-z0-9_-]{102,104}"))) << line;
  const std::string keys = testing::python(
      "import base64, cbor2, sys\n"
      "s = sys.argv[1][len('address mk'):]\n"
      "print(list(cbor2.loads(base64.urlsafe_b64decode(s + '=' * (-len(s) % 4))).keys()))\n",
      {line});
  EXPECT_EQ(keys, "['p', 'k', 'i']\n");
}

int exitWithin(testing::Child& child) { return child.wait(testing::kWait); }

TEST_F(Expose, WrongCommandLines) {
  const std::vector<std::vector<std::string>> cases = {{}, {"a", "b"}, {"-h"}, {"-"}};
  std::vector<std::future<testing::Outcome>> outcomes;  // side by side: each start takes a while
  for (const auto& arguments : cases) {
    std::vector<std::string> argv = {exposeProgram};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    outcomes.push_back(std::async(std::launch::async, [this, argv] { return testing::run(argv, "", environment()); }));
  }
  auto debugRun = std::async(std::launch::async, [this] {
    return testing::run({exposeProgram, dir + "/s"}, "", environment({"QV_DEBUG_ADDR=maybe"}));
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const testing::Outcome outcome = outcomes[i].get();
    EXPECT_EQ(outcome.status, 2) << cases[i].size();
    EXPECT_EQ(outcome.err, usageLine);
    EXPECT_EQ(outcome.out, "");
  }
  const testing::Outcome debug = debugRun.get();
  EXPECT_EQ(debug.status, 1);
  EXPECT_EQ(debug.err, "invalid boolean environment variable QV_DEBUG_ADDR value \"maybe\"\n");
  EXPECT_EQ(debug.out, "");
}

TEST_F(Expose, StartFailures) {
  // Standard input at /dev/null ends at once, and that stops the program:
  // the line is the one of every stop, and the log says why.
  const testing::Outcome stopped =
      testing::run({"/bin/sh", "-c", "exec \"$0\" \"$1\" </dev/null", exposeProgram, dir + "/s"}, "", environment());
  EXPECT_EQ(stopped.out, "error stopped while starting\n");
  EXPECT_EQ(stopped.status, 1);
  EXPECT_TRUE(std::regex_match(stopped.err, std::regex("murkel-expose: \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d "
                                                        "stopped while starting: standard input ended\n")))
      << stopped.err;

  map->setMode("500");
  testing::Child child({exposeProgram, dir + "/s"}, environment());
  EXPECT_EQ(child.readLine(testing::kWait),
            "error choosing a relay: fetching DERPMap for region -1: fetching " + map->url() +
                ": 500 Internal Server Error");
  EXPECT_EQ(exitWithin(child), 1);
}

TEST_F(Expose, ServesTheUnixSocketOnPort80) {
  EchoSocket echo(dir + "/echo.sock");
  testing::Child expose({exposeProgram, dir + "/echo.sock"},
                        environment({"MURKEL_EXPOSE_VERBOSE=1", "QV_DEBUG_ADDR=1"}));
  const std::string line = expose.readLine(testing::kWait);
  expectAddressLine(line);
  auto c = client(line.substr(8));
  ASSERT_TRUE(c);

  for (int round = 0; round < 2; ++round) {
    auto [ctx, cancel] = withTimeout(Context::background(), testing::kWait);
    auto conn = c->dialTCP(ctx, 80);
    cancel();
    ASSERT_TRUE(conn) << conn.error().text();
    const std::string message(200000 + round, static_cast<char>('a' + round));
    std::thread writer([&] {
      EXPECT_FALSE(writeAll(**conn, {reinterpret_cast<const std::uint8_t*>(message.data()), message.size()}));
      EXPECT_FALSE((*conn)->CloseWrite());  // the echo server answers our end of file with its own
    });
    EXPECT_EQ(readToEnd(**conn), message);
    writer.join();
    (*conn)->Close();
  }
  auto [ctx, cancel] = withTimeout(Context::background(), testing::kWait);
  auto refused = c->dialTCP(ctx, 81);
  cancel();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorKind::Refused)) << refused.error().text();

  // The test client program works like netcat through the overlay.
  const testing::Outcome netcat =
      testing::run({clientProgram, line.substr(8), "80"}, "through the program\n", environment());
  EXPECT_EQ(netcat.status, 0) << netcat.err;
  EXPECT_EQ(netcat.out, "through the program\n");
  EXPECT_TRUE(std::regex_search(netcat.err, std::regex("^endpoints: 127\\.0\\.0\\.1:\\d+\n"))) << netcat.err;
  const testing::Outcome closedPort = testing::run({clientProgram, line.substr(8), "81"}, "", environment());
  EXPECT_EQ(closedPort.status, 1);
  EXPECT_NE(closedPort.err.find("connection refused"), std::string::npos) << closedPort.err;

  expose.signal(SIGTERM);
  EXPECT_EQ(exitWithin(expose), 0);
  const std::string err = expose.stderrText();
  EXPECT_NE(err.find(" disco pub key: discokey:"), std::string::npos) << err;
  EXPECT_NE(err.find(" murkel address: \""), std::string::npos) << err;
  EXPECT_NE(err.find(" got meow from nodekey:"), std::string::npos) << err;
}

std::string readExactly(Conn& conn, std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t got = 0; got < size;) {
    auto n = conn.Read({reinterpret_cast<std::uint8_t*>(out.data()) + got, size - got});
    if (!n) return out.substr(0, got) + " (" + n.error().text() + ")";
    got += *n;
  }
  return out;
}

bool echoes(Conn& conn, const std::string& text) {
  if (writeAll(conn, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})) return false;
  return readExactly(conn, text.size()) == text;
}

// Whoever holds the address can open connections: past the bound the node
// refuses them with a reset and takes no thread for them, the connections
// it holds keep working, and one that ends makes room for the next.
TEST_F(Expose, ConnectionFloodIsRefusedPastTheBound) {
  if (!std::filesystem::exists("/proc/self/status")) GTEST_SKIP() << "no process status files here";
  EchoSocket echo(dir + "/echo.sock");
  testing::Child expose({exposeProgram, dir + "/echo.sock"}, environment({"MURKEL_EXPOSE_VERBOSE=1"}));
  const std::string line = expose.readLine(testing::kWait);
  expectAddressLine(line);
  auto c = client(line.substr(8));
  ASSERT_TRUE(c);
  const auto dial = [&] {
    auto [ctx, cancel] = withTimeout(Context::background(), testing::kWait);
    ScopedCancel done(cancel);
    return c->dialTCP(ctx, 80);
  };
  const int idle = testing::threadsOf(expose.pid());

  std::vector<std::shared_ptr<overlay::TCPConn>> conns;
  for (std::size_t i = 0; i < overlay::inboundFlowLimit; ++i) {
    auto conn = dial();
    ASSERT_TRUE(conn) << i << ": " << conn.error().text();
    ASSERT_TRUE(echoes(**conn, "hello " + std::to_string(i))) << i;
    conns.push_back(*conn);
  }
  const int full = testing::threadsOf(expose.pid());
  // A proxy and its two copies for each, and the handover threads of the last few.
  EXPECT_LE(full, idle + 4 * static_cast<int>(overlay::inboundFlowLimit));

  for (int i = 0; i < 64; ++i) {
    auto refused = dial();
    ASSERT_FALSE(refused) << i;
    EXPECT_TRUE(refused.error().is(ErrorKind::Refused)) << refused.error().text();
  }
  EXPECT_LE(testing::threadsOf(expose.pid()), full);
  for (std::size_t i = 0; i < conns.size(); ++i) EXPECT_TRUE(echoes(*conns[i], "again " + std::to_string(i))) << i;

  // The proxy gives its place back as it ends, just after the peer sees the
  // end: a retry is refused until then.
  ASSERT_FALSE(conns[0]->CloseWrite());
  EXPECT_EQ(readToEnd(*conns[0]), "");
  conns[0]->Close();
  const auto until = Clock::now() + testing::kWait;
  Result<std::shared_ptr<overlay::TCPConn>> admitted = dial();
  while (!admitted && admitted.error().is(ErrorKind::Refused) && Clock::now() < until) {
    expose.stderrText();  // keeps the pipe of its log lines from filling up
    admitted = dial();
  }
  ASSERT_TRUE(admitted) << admitted.error().text();
  EXPECT_TRUE(echoes(**admitted, "in its place"));

  expose.signal(SIGTERM);
  EXPECT_EQ(exitWithin(expose), 0);
  EXPECT_TRUE(std::regex_search(expose.stderrText(),
                                std::regex("netstack: refused tcp \\[fd7a:[0-9a-f:]+\\]:\\d+ -> \\[fd7a:[0-9a-f:]+\\]:80: "
                                           "256 inbound connections open\n")));
}

// Descriptors and threads of a running process.
struct Footprint {
  int descriptors = 0, threads = 0;
};

Footprint footprintOf(pid_t pid) { return {testing::descriptorsOf(pid), testing::threadsOf(pid)}; }

// Clients whose nodes vanish in the middle of a connection end nothing
// themselves: the node notices that they stopped answering and lets go of
// each one's unix connection and threads. A live client that stays idle
// all the while keeps its connection.
TEST_F(Expose, VanishedPeersLeaveNothingBehind) {
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "no process files here";
  EchoSocket echo(dir + "/echo.sock");
  // Probes every 100 ms; 50 unanswered end a connection, so the live
  // client is cut only if it misses five seconds of them.
  testing::Child expose({exposeProgram, dir + "/echo.sock"}, environment({"MURKEL_TCP_KEEPALIVE=100,100,50"}));
  const std::string line = expose.readLine(testing::kWait);
  expectAddressLine(line);
  auto c = client(line.substr(8));
  ASSERT_TRUE(c);
  auto [ctx, cancel] = withTimeout(Context::background(), testing::kWait);
  auto idle = c->dialTCP(ctx, 80);
  cancel();
  ASSERT_TRUE(idle) << idle.error().text();
  ASSERT_TRUE(echoes(**idle, "idle from now on"));
  const Footprint before = footprintOf(expose.pid());

  std::vector<std::unique_ptr<testing::Child>> peers;
  for (int i = 0; i < 20; ++i) {
    peers.push_back(std::make_unique<testing::Child>(std::vector<std::string>{clientProgram, line.substr(8), "80"},
                                                     environment()));
    peers.back()->writeStdin("x\n");
  }
  for (auto& peer : peers) ASSERT_EQ(peer->readLine(testing::kWait), "x") << peer->stderrText();
  const Footprint held = footprintOf(expose.pid());
  EXPECT_GE(held.descriptors, before.descriptors + 20);
  EXPECT_GE(held.threads, before.threads + 3 * 20);
  for (auto& peer : peers) {
    peer->signal(SIGKILL);
    EXPECT_EQ(peer->wait(testing::kWait), 128 + SIGKILL);
  }

  Footprint after = footprintOf(expose.pid());
  const auto until = Clock::now() + testing::kWait;
  while ((after.descriptors > before.descriptors || after.threads > before.threads) && Clock::now() < until) {
    std::this_thread::sleep_for(20ms);
    after = footprintOf(expose.pid());
  }
  EXPECT_LE(after.descriptors, before.descriptors);
  EXPECT_LE(after.threads, before.threads);
  EXPECT_TRUE(echoes(**idle, "still here"));

  expose.signal(SIGTERM);
  EXPECT_EQ(exitWithin(expose), 0);
}

TEST_F(Expose, MissingSocketClosesTheConnectionAndLogs) {
  const std::string missing = dir + "/missing.sock";
  testing::Child expose({exposeProgram, missing}, environment({"MURKEL_EXPOSE_VERBOSE=true"}));
  const std::string line = expose.readLine(testing::kWait);
  expectAddressLine(line);
  auto c = client(line.substr(8));
  ASSERT_TRUE(c);
  auto [ctx, cancel] = withTimeout(Context::background(), testing::kWait);
  auto conn = c->dialTCP(ctx, 80);
  cancel();
  ASSERT_TRUE(conn) << conn.error().text();
  EXPECT_EQ(readToEnd(**conn), "");

  expose.closeStdin();
  EXPECT_EQ(exitWithin(expose), 0);
  // Only the program's own lines: the library stays quiet unless the flag is "1".
  std::istringstream lines(expose.stderrText());
  int count = 0;
  for (std::string logLine; std::getline(lines, logLine); ++count) {
    EXPECT_TRUE(std::regex_match(logLine, std::regex("murkel-expose: \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d "
                                                     "dial unix " + missing + ": connect: No such file or directory")))
        << logLine;
  }
  EXPECT_EQ(count, 1);
}

// A parent may hand over a non-blocking standard input: having nothing to
// read yet is not its end.
TEST_F(Expose, NonBlockingStandardInputIsWaitedOn) {
  const std::string nonBlocking = "import os, sys; os.set_blocking(0, False); os.execv(sys.argv[1], sys.argv[1:])";
  testing::Child expose({"/usr/bin/python3", "-c", nonBlocking, exposeProgram, dir + "/s"}, environment());
  expectAddressLine(expose.readLine(testing::kWait));
  expose.closeStdin();
  EXPECT_EQ(exitWithin(expose), 0);
}

#ifdef __linux__
// The program notices that its parent went away. The test process becomes
// the orphan's new parent (a Linux facility), so that it can collect its
// exit status.
TEST_F(Expose, EndsWhenItsParentGoesAway) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  testing::Child parent({"/bin/sh", "-c", "exec 3<&0; \"$0\" \"$1\" <&3 3<&- & echo $!; exec sleep 60", exposeProgram,
                         dir + "/s"},
                        environment());
  const pid_t grandchild = std::atoi(parent.readLine(testing::kWait).c_str());
  ASSERT_GT(grandchild, 0);
  expectAddressLine(parent.readLine(testing::kWait));
  parent.signal(SIGKILL);
  EXPECT_EQ(parent.wait(testing::kWait), 128 + SIGKILL);
  int status = -1;
  const auto until = Clock::now() + testing::kWait;
  while (Clock::now() < until) {
    if (::waitpid(grandchild, &status, WNOHANG) == grandchild) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}
#endif

}  // namespace
}  // namespace murkel
