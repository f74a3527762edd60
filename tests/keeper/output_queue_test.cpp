// The client output queue over a real socket: shared chunks, partial sends,
// and dropping all but the frame in progress.
#include "keeper/output_queue.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "keeper/wire_protocol.h"

namespace vostra {
namespace {

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A connected pair whose sending end is non-blocking with a small buffer.
struct SocketPair {
  SocketPair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    sender = fds[0];
    receiver = fds[1];
    int size = 4096;
    setsockopt(sender, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    fcntl(sender, F_SETFL, O_NONBLOCK);
    fcntl(receiver, F_SETFL, O_NONBLOCK);
  }
  ~SocketPair() {
    if (sender >= 0) close(sender);
    if (receiver >= 0) close(receiver);
  }
  std::string receive() {
    std::string out;
    char chunk[65536];
    ssize_t got;
    while ((got = read(receiver, chunk, sizeof(chunk))) > 0) out.append(chunk, static_cast<std::size_t>(got));
    return out;
  }
  int sender = -1;
  int receiver = -1;
};

// Two queues sharing `count` frames "0 ...", "1 ...", each `size` bytes of
// payload; `expected` is what each of them should deliver.
struct SharedFrames {
  SharedFrames(int count, std::size_t size) {
    for (int i = 0; i < count; ++i) {
      std::string payload = std::to_string(i) + " ";
      payload.resize(size, static_cast<char>('a' + i % 26));
      OutputChunk* chunk = makeFrameChunk(allocator, 1, bytes(payload));
      EXPECT_TRUE(a.push(chunk));
      EXPECT_TRUE(b.push(chunk));
      releaseChunk(allocator, chunk);
      expected += test::frame(1, payload);
    }
  }
  Allocator allocator = cAllocator();
  OutputQueue a{allocator};
  OutputQueue b{allocator};
  std::string expected;
};

TEST(OutputQueue, SharedChunksReachEveryPeerWhole) {
  SharedFrames frames(200, 1000);
  EXPECT_EQ(frames.a.size(), frames.expected.size());
  EXPECT_EQ(frames.a.pieces(), 200u);
  SocketPair first, second;
  std::string got_a, got_b;
  for (int round = 0; round < 100000 && !(frames.a.empty() && frames.b.empty()); ++round) {
    EXPECT_NE(frames.a.sendTo(first.sender), SendOutcome::failed);
    got_a += first.receive();
    // The second peer reads only every other round: its queue lags.
    if (round % 2 == 0) {
      EXPECT_NE(frames.b.sendTo(second.sender), SendOutcome::failed);
      got_b += second.receive();
    }
  }
  EXPECT_EQ(got_a, frames.expected);
  EXPECT_EQ(got_b, frames.expected);
  EXPECT_EQ(frames.a.size(), 0u);
}

TEST(OutputQueue, KeepsOnlyTheFrameInProgress) {
  SharedFrames frames(50, 3000);
  SocketPair pair;
  ASSERT_EQ(frames.a.sendTo(pair.sender), SendOutcome::would_block);
  std::string got = pair.receive();
  frames.a.keepOnlyFrameInProgress();
  EXPECT_EQ(frames.a.pieces(), 1u);
  while (frames.a.sendTo(pair.sender) != SendOutcome::drained) got += pair.receive();
  got += pair.receive();
  // Whole frames only, in order from the first.
  std::span<const std::uint8_t> rest = bytes(got);
  FrameView frame;
  int index = 0;
  while (scanFrame(rest, frame) == FrameScan::frame) {
    std::string payload(reinterpret_cast<const char*>(frame.payload.data()), frame.payload.size());
    EXPECT_EQ(std::stoi(payload), index);
    rest = rest.subspan(frame.total);
    ++index;
  }
  EXPECT_TRUE(rest.empty());
  EXPECT_GT(index, 0);
  // Nothing begun: everything goes.
  frames.b.keepOnlyFrameInProgress();
  EXPECT_TRUE(frames.b.empty());
  EXPECT_EQ(frames.b.size(), 0u);
}

TEST(OutputQueue, ClosedPeerFails) {
  SharedFrames frames(3, 10);
  SocketPair pair;
  close(pair.receiver);
  pair.receiver = -1;
  signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(frames.a.sendTo(pair.sender), SendOutcome::failed);
  EXPECT_EQ(frames.b.pieces(), 3u);
}

}  // namespace
}  // namespace vostra
