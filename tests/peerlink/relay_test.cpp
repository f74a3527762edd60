// The murkel-test-relay program under a small descriptor limit: every
// connection that ends gives its descriptor and threads back, and running
// out of descriptors for a while does not stop it from accepting.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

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
constexpr int descriptorLimit = 64;

// The relay program with its descriptor limit lowered.
class LimitedRelay {
 public:
  LimitedRelay()
      : child_({"/bin/sh", "-c", "ulimit -n " + std::to_string(descriptorLimit) + " && exec \"$0\"", relayProgram},
               {"MURKEL_EXPOSE_VERBOSE=1"}) {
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

// The relay's public key from its greeting, after which a node proves its
// key and is admitted when `admit` is set.
Result<overlay::Key32> greet(int fd, bool admit) {
  Result<overlay::Frame> hello = overlay::readFrame(fd);
  if (!hello) return failWith(hello.error());
  if (hello->type != overlay::FrameType::serverKey || hello->body.size() != 64) {
    return failWith(Error::make("not a server key"));
  }
  overlay::Key32 key, challenge;
  std::copy_n(hello->body.begin(), 32, key.begin());
  std::copy_n(hello->body.begin() + 32, 32, challenge.begin());
  if (admit) {
    const std::uint8_t name[] = {'t'};
    const overlay::PrivateKey node = overlay::PrivateKey::generate();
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
    const auto until = Clock::now() + testing::kWait;
    while (testing::threadsOf(relay.child().pid()) > idleThreads && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(testing::threadsOf(relay.child().pid()), idleThreads);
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

}  // namespace
}  // namespace murkel
