// The murkel-test-relay program under a small descriptor limit: every
// connection that ends gives its descriptor and threads back, running out
// of descriptors or threads for a while does not stop it from accepting,
// connections that never prove their key are closed, and running out of
// memory drops one connection, not the relay.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include "helpers.h"
#include "peerlink/overlay/relayproto.h"
#include "peerlink/overlay/relayserver.h"
#include "peerlink/support/format.h"
#include "peerlink/support/sockets.h"

namespace murkel {
namespace {

const std::string relayProgram = std::string(MURKEL_BUILD_DIR) + "/murkel-test-relay";
const std::string relayUsage = "usage: murkel-test-relay [port]\n";
constexpr int descriptorLimit = 64;

// The relay program with its descriptor limit lowered.
class LimitedRelay {
 public:
  // The handshake timeout is long unless a test is about it.
  explicit LimitedRelay(const std::string& handshakeTimeoutMs = "3600000")
      : child_({"/bin/sh", "-c", "ulimit -n " + std::to_string(descriptorLimit) + " && exec \"$0\"", relayProgram},
               {"MURKEL_EXPOSE_VERBOSE=1", "MURKEL_RELAY_HANDSHAKE_TIMEOUT=" + handshakeTimeoutMs}) {
    const std::string line = child_.readLine(testing::kWait);
    EXPECT_TRUE(std::regex_match(line, std::regex("port \\d+"))) << line << child_.stderrText();
    port_ = static_cast<std::uint16_t>(std::atoi(line.c_str() + 5));
  }
  // Ends it through its standard input, as a parent would.
  int stop() {
    child_.closeStdin();
    return child_.wait(testing::kWait);
  }

  testing::Child& child() { return child_; }
  std::uint16_t port() const { return port_; }

 private:
  testing::Child child_;
  std::uint16_t port_ = 0;
};

// A connection to the relay whose reads give up after the safety net.
int connectTo(std::uint16_t port) {
  const int fd = openSocket(AF_INET, SOCK_STREAM);
  timeval limit{static_cast<time_t>(testing::kWait.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  return fd;
}

// The relay's public key from its greeting, after which the node proves its
// key and is admitted when `admit` is set.
Result<overlay::Key32> greet(int fd, bool admit, const overlay::PrivateKey& node = overlay::PrivateKey::generate(),
                             const std::string& nodeName = "t") {
  Result<overlay::Frame> hello = overlay::readFrame(fd);
  if (!hello) return failWith(hello.error());
  if (hello->type != overlay::FrameType::serverKey || hello->body.size() != 64) {
    return failWith(Error::make("not a server key"));
  }
  overlay::Key32 key, challenge;
  std::copy_n(hello->body.begin(), 32, key.begin());
  std::copy_n(hello->body.begin() + 32, 32, challenge.begin());
  if (admit) {
    const auto name = std::span(reinterpret_cast<const std::uint8_t*>(nodeName.data()), nodeName.size());
    if (Error err = overlay::writeFrame(fd, overlay::FrameType::clientInfo,
                                        overlay::sealClientInfo(node, key, challenge, name))) {
      return failWith(err);
    }
    Result<overlay::Frame> admitted = overlay::readFrame(fd);
    if (!admitted) return failWith(admitted.error());
    if (admitted->type != overlay::FrameType::serverInfo) return failWith(Error::make("not admitted"));
  }
  return key;
}

// A node admitted through a relay with a short handshake timeout: a busy
// machine may let the timeout pass before the node answers, so it tries
// again. `refused` counts the tries that failed, which the log must show
// as timeouts.
Result<int> admittedNode(std::uint16_t port, int& refused,
                         const overlay::PrivateKey& node = overlay::PrivateKey::generate()) {
  const auto until = Clock::now() + testing::kWait;
  for (;;) {
    const int fd = connectTo(port);
    Result<overlay::Key32> key = greet(fd, true, node);
    if (key) return fd;
    ::close(fd);
    if (Clock::now() > until) return failWith(key.error());
    ++refused;
  }
}

// Sends the node a packet through the relay; what comes back.
Result<overlay::Frame> echo(int fd, const overlay::PrivateKey& node) {
  const overlay::Key32 self = node.publicRaw();
  std::vector<std::uint8_t> packet(self.begin(), self.end());
  packet.push_back('p');
  if (Error err = overlay::writeFrame(fd, overlay::FrameType::sendPacket, packet)) return failWith(err);
  return overlay::readFrame(fd);
}

// An in-process relay that keeps its log lines.
class LoggedRelay {
 public:
  // The handshake timeout is an hour: a connection it closes sooner was refused.
  LoggedRelay()
      : relay_(Logf([this](std::string_view f, std::span<const Arg> args) {
                 std::lock_guard lock(mu_);
                 lines_.push_back(formatArgs(f, args));
               }),
               std::chrono::hours(1)) {}
  overlay::RelayServer& operator*() { return relay_; }
  overlay::RelayServer* operator->() { return &relay_; }
  // How many times the line was logged.
  long count(const std::string& line) {
    std::lock_guard lock(mu_);
    return std::count(lines_.begin(), lines_.end(), line);
  }
  std::string all() {
    std::lock_guard lock(mu_);
    std::string text;
    for (const std::string& line : lines_) text += line + "\n";
    return text;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  overlay::RelayServer relay_;
};

// Waits until the process runs no more than `threads` threads (where /proc
// tells); the count it ended with.
int threadsDownTo(pid_t pid, int threads) {
  if (!std::filesystem::exists("/proc/self/status")) return threads;
  const auto until = Clock::now() + testing::kWait;
  while (testing::threadsOf(pid) > threads && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return testing::threadsOf(pid);
}

TEST(TestRelay, WrongCommandLines) {
  const std::vector<std::vector<std::string>> cases = {{"--help"}, {"-h"}, {"x"}, {"-1"}, {"65536"}, {"80x"}, {"1", "2"}};
  for (const auto& arguments : cases) {
    std::vector<std::string> argv = {relayProgram};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const testing::Outcome outcome = testing::run(argv);
    EXPECT_EQ(outcome.status, 2) << arguments[0];
    EXPECT_EQ(outcome.err, relayUsage) << arguments[0];
    EXPECT_EQ(outcome.out, "") << arguments[0];
  }
}

TEST(TestRelay, EndedConnectionsGiveTheirDescriptorsAndThreadsBack) {
  LimitedRelay relay;
  const bool proc = std::filesystem::exists("/proc/self/status");
  const int idleThreads = proc ? testing::threadsOf(relay.child().pid()) : 0;
  overlay::Key32 first{};
  // Nodes that are admitted and nodes that leave before proving their key.
  for (int cycle = 0; cycle < 300; ++cycle) {
    const int fd = connectTo(relay.port());
    Result<overlay::Key32> key = greet(fd, cycle % 2 == 0);
    ::close(fd);
    ASSERT_TRUE(key) << "cycle " << cycle << ": " << key.error().text();
    if (cycle == 0) first = *key;
    relay.child().stderrText();  // keeps the pipe of its log lines from filling up
  }
  const int fd = connectTo(relay.port());
  Result<overlay::Key32> key = greet(fd, true);
  ASSERT_TRUE(key) << key.error().text();
  EXPECT_EQ(*key, first);
  ::close(fd);

  if (proc) {
    // The last connection's threads end soon after it; none of the others stay.
    EXPECT_EQ(threadsDownTo(relay.child().pid(), idleThreads), idleThreads);
  }
  EXPECT_EQ(relay.stop(), 0);
}

// Out of descriptors, accepting fails until connections end: the relay
// waits a little and accepts again. (A process that really runs out cannot
// be checked under the sanitizers, which need descriptors of their own.)
TEST(TestRelay, AcceptsAgainAfterRunningOutOfDescriptors) {
  for (const int error : {EMFILE, ENFILE}) {
    SCOPED_TRACE(std::strerror(error));
    std::mutex mu;
    std::vector<std::string> lines;
    overlay::RelayServer relay(Logf([&](std::string_view f, std::span<const Arg> args) {
      std::lock_guard lock(mu);
      lines.push_back(formatArgs(f, args));
    }));
    relay.failAccepts(3, error);
    ASSERT_FALSE(relay.start());
    const int fd = connectTo(relay.port());
    Result<overlay::Key32> key = greet(fd, true);
    EXPECT_TRUE(key) << key.error().text();
    ::close(fd);
    relay.close();
    const std::string waits = "relay: accept: " + std::string(std::strerror(error)) + "; trying again in ";
    std::lock_guard lock(mu);
    ASSERT_GE(lines.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[i], waits + std::to_string(10 << i) + " ms");
  }
}

// Connections that take the greeting and never answer it hold no threads
// and are closed after the handshake timeout; an admitted node stays.
TEST(TestRelay, ClosesConnectionsThatDoNotFinishTheirHandshake) {
  LimitedRelay relay("200");
  const pid_t pid = relay.child().pid();
  const int idleThreads = testing::threadsOf(pid);
  const overlay::PrivateKey stayingKey = overlay::PrivateKey::generate();
  int refused = 0;
  Result<int> staying = admittedNode(relay.port(), refused, stayingKey);
  ASSERT_TRUE(staying) << staying.error().text();

  constexpr int silentCount = 20;
  std::vector<int> silent;
  for (int i = 0; i < silentCount; ++i) {
    silent.push_back(connectTo(relay.port()));
    ASSERT_TRUE(greet(silent.back(), false));
  }
  // The admitted node's two threads, none for the silent ones.
  if (std::filesystem::exists("/proc/self/status")) {
    EXPECT_EQ(testing::threadsOf(pid), idleThreads + 2);
  }
  for (const int fd : silent) {
    Result<overlay::Frame> frame = overlay::readFrame(fd);
    ASSERT_FALSE(frame);
    ASSERT_TRUE(frame.error().is(ErrorKind::EndOfFile)) << frame.error().text();
    ::close(fd);
  }

  // Its timeout came before theirs: a packet to itself still comes back.
  const overlay::Key32 self = stayingKey.publicRaw();
  std::vector<std::uint8_t> packet(self.begin(), self.end());
  packet.push_back('p');
  ASSERT_FALSE(overlay::writeFrame(*staying, overlay::FrameType::sendPacket, packet));
  Result<overlay::Frame> echoed = overlay::readFrame(*staying);
  ASSERT_TRUE(echoed) << echoed.error().text();
  EXPECT_EQ(echoed->type, overlay::FrameType::recvPacket);
  EXPECT_EQ(echoed->body, packet);
  ::close(*staying);

  Result<int> fd = admittedNode(relay.port(), refused);
  ASSERT_TRUE(fd) << fd.error().text();
  ::close(*fd);
  EXPECT_EQ(threadsDownTo(pid, idleThreads), idleThreads);
  EXPECT_EQ(relay.stop(), 0);
  const std::string log = relay.child().stderrText();
  int timedOut = 0;
  for (std::size_t at = 0; (at = log.find("relay: refusing a node: no handshake within 200 ms\n", at)) != std::string::npos;
       ++at) {
    ++timedOut;
  }
  EXPECT_EQ(timedOut, silentCount + refused) << log;
}

// A connection whose serving thread or writer cannot start is dropped with
// a log line; the relay serves the next node and closes cleanly.
TEST(TestRelay, DropsAConnectionWhoseThreadsCannotStart) {
  for (const int nth : {1, 2}) {
    SCOPED_TRACE(nth == 1 ? "serving thread" : "writer");
    std::mutex mu;
    std::vector<std::string> lines;
    overlay::RelayServer relay(Logf([&](std::string_view f, std::span<const Arg> args) {
      std::lock_guard lock(mu);
      lines.push_back(formatArgs(f, args));
    }));
    ASSERT_FALSE(relay.start());
    relay.failThreadStart(nth);
    const int dropped = connectTo(relay.port());
    Result<overlay::Key32> refused = greet(dropped, true);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(ErrorKind::EndOfFile)) << refused.error().text();
    ::close(dropped);
    const int fd = connectTo(relay.port());
    Result<overlay::Key32> key = greet(fd, true);
    EXPECT_TRUE(key) << key.error().text();
    ::close(fd);
    relay.close();
    std::lock_guard lock(mu);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "relay: dropping a connection: cannot start a thread: " +
                            std::string(std::strerror(EAGAIN)));
  }
}

// A pending handshake's frame head announcing more than any node's client
// info is refused as soon as it arrives, so that no connection holds memory
// for what it only announces; the largest real answer is admitted.
TEST(TestRelay, RefusesAClientInfoHeadLargerThanAnyAnswer) {
  LoggedRelay relay;
  ASSERT_FALSE(relay->start());
  // The largest client info a node can send: a name of the largest size.
  const int largest = connectTo(relay->port());
  Result<overlay::Key32> admitted =
      greet(largest, true, overlay::PrivateKey::generate(), std::string(overlay::maxClientNameSize, 'n'));
  EXPECT_TRUE(admitted) << admitted.error().text() << relay.all();
  ::close(largest);

  const std::uint32_t tooLarge[] = {overlay::maxClientInfoBody + 1, overlay::maxFrameBody, ~0u};
  for (const std::uint32_t length : tooLarge) {
    SCOPED_TRACE(length);
    const int fd = connectTo(relay->port());
    ASSERT_TRUE(greet(fd, false));
    const std::uint8_t head[overlay::frameHeadSize] = {static_cast<std::uint8_t>(overlay::FrameType::clientInfo),
                                                       static_cast<std::uint8_t>(length >> 24),
                                                       static_cast<std::uint8_t>(length >> 16),
                                                       static_cast<std::uint8_t>(length >> 8),
                                                       static_cast<std::uint8_t>(length)};
    ASSERT_EQ(::send(fd, head, sizeof head, 0), static_cast<ssize_t>(sizeof head));
    Result<overlay::Frame> frame = overlay::readFrame(fd);
    ASSERT_FALSE(frame);
    EXPECT_TRUE(frame.error().is(ErrorKind::EndOfFile)) << frame.error().text();
    ::close(fd);
    const std::string refusal =
        "relay: refusing a node: client info of " + std::to_string(length) + " bytes is too large";
    EXPECT_EQ(relay.count(refusal), 1) << relay.all();
  }
  relay->close();
}

// Out of memory while one connection is served (its greeting, its
// admission, a packet it sends), the relay drops that connection with a log
// line, serves the next node and closes cleanly.
TEST(TestRelay, DropsAConnectionWhenMemoryRunsOut) {
  struct Case {
    const char* where;
    int nth;  // of the relay's allocations from the new connection on
  };
  for (const Case& c : {Case{"greeting", 1}, Case{"admission", 2}, Case{"packet", 3}}) {
    SCOPED_TRACE(c.where);
    LoggedRelay relay;
    ASSERT_FALSE(relay->start());
    const overlay::PrivateKey staying = overlay::PrivateKey::generate();
    const int stayingFd = connectTo(relay->port());
    ASSERT_TRUE(greet(stayingFd, true, staying));

    relay->failAllocation(c.nth);
    const int fd = connectTo(relay->port());
    // How the connection ended: at its greeting, its admission or its echo.
    const Error ended = [fd] {
      const overlay::PrivateKey dropped = overlay::PrivateKey::generate();
      Result<overlay::Key32> key = greet(fd, true, dropped);
      if (!key) return key.error();
      Result<overlay::Frame> echoed = echo(fd, dropped);
      return echoed ? Error::make("the packet came back") : echoed.error();
    }();
    EXPECT_TRUE(ended.is(ErrorKind::EndOfFile)) << ended.text();
    ::close(fd);
    EXPECT_EQ(relay.count("relay: dropping a connection: out of memory"), 1) << relay.all();

    // The node admitted before stays, and a new one is served.
    Result<overlay::Frame> echoed = echo(stayingFd, staying);
    EXPECT_TRUE(echoed) << echoed.error().text();
    const overlay::PrivateKey next = overlay::PrivateKey::generate();
    const int nextFd = connectTo(relay->port());
    ASSERT_TRUE(greet(nextFd, true, next));
    echoed = echo(nextFd, next);
    ASSERT_TRUE(echoed) << echoed.error().text();
    EXPECT_EQ(echoed->type, overlay::FrameType::recvPacket);
    ::close(nextFd);
    ::close(stayingFd);
    relay->close();
  }
}

}  // namespace
}  // namespace murkel
