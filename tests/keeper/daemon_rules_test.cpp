// The daemon's rules for frames, sizes, the active client, replays and
// queues, run in-process on a Session with a recording emulator.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "keeper/limits.h"
#include "keeper/session_daemon.h"

namespace vostra {
namespace {

class RecordingEmulator final : public SessionEmulator {
 public:
  std::string fed;
  std::vector<std::pair<int, int>> resizes;
  bool capture_valid = true;
  bool can_render = true;
  std::size_t render_bytes = 0;  // a rendering of this many bytes when set

  void feed(std::span<const std::uint8_t> bytes) override { fed.append(bytes.begin(), bytes.end()); }
  bool resize(std::uint16_t cols, std::uint16_t rows) override {
    resizes.emplace_back(cols, rows);
    return true;
  }
  bool replayCaptureValid() const override { return capture_valid; }
  std::optional<ReplayRendering> renderReplay(bool scrollback) override {
    if (!can_render) return std::nullopt;
    ReplayRendering r;
    if (render_bytes != 0) {
      r.bytes.append(std::string(render_bytes, 'r'));
    } else {
      r.bytes.append(scrollback ? "HISTORY+SCREEN" : "SCREEN");
    }
    r.complete = capture_valid;
    return r;
  }
  KeyEncodeOptions keyEncodeOptions() const override { return kDefaultTerminalKeyOptions; }
};

struct DecodedFrame {
  int type;
  std::string payload;
  bool operator==(const DecodedFrame&) const = default;
};

std::vector<DecodedFrame> takeOutput(Client& client) {
  std::vector<DecodedFrame> frames;
  const std::string queued = test::queuedBytes(client.output);
  std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(queued.data()), queued.size());
  FrameView frame;
  while (scanFrame(rest, frame) == FrameScan::frame) {
    frames.push_back({frame.type, std::string(frame.payload.begin(), frame.payload.end())});
    rest = rest.subspan(frame.total);
  }
  client.output.clear();
  return frames;
}

// Puts one frame of `bytes` in all into the client's queue.
void fillQueue(Session& session, Client& client, std::size_t bytes) {
  std::string payload(bytes - kFrameHeaderBytes, 'q');
  OutputChunk* chunk = makeFrameChunk(session.allocator, 1,
                                      {reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()});
  ASSERT_NE(chunk, nullptr);
  EXPECT_TRUE(client.output.push(chunk));
  releaseChunk(session.allocator, chunk);
}

std::string windowSize(std::uint16_t cols, std::uint16_t rows) {
  WindowSize size{rows, cols, 0, 0};
  std::uint8_t bytes[kWindowSizeBytes];
  encodeWindowSize(size, bytes);
  return std::string(reinterpret_cast<char*>(bytes), sizeof(bytes));
}

class DaemonRules : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pty_read_ = fds[0];
    session_.pty_master = fds[1];
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    auto emulator = std::make_unique<RecordingEmulator>();
    emulator_ = emulator.get();
    session_.emulator = std::move(emulator);
  }
  void TearDown() override {
    releaseSessionClients(session_);
    close(pty_read_);
    close(session_.pty_master);
  }

  Client* connect() { return addClient(session_, -1); }
  // Delivers raw bytes as if read from the client in one round of the poll
  // loop; false when it was dropped.
  bool deliver(Client* client, const std::string& bytes) {
    client->input.append(bytes);
    const bool kept = handleClientFrames(session_, *client);
    applyNewestWindowSizes(session_);
    return kept;
  }
  Client* attach(std::uint16_t cols, std::uint16_t rows, char mode = 0) {
    Client* c = connect();
    deliver(c, test::frame(2, windowSize(cols, rows)) + test::frame(3, std::string(1, mode)));
    takeOutput(*c);
    return c;
  }
  std::string typed() {
    std::string out;
    char chunk[4096];
    ssize_t got;
    while ((got = read(pty_read_, chunk, sizeof(chunk))) > 0) out.append(chunk, static_cast<std::size_t>(got));
    return out;
  }
  std::pair<int, int> sessionSize() const { return {session_.size.cols, session_.size.rows}; }

  Session session_;
  RecordingEmulator* emulator_ = nullptr;
  int pty_read_ = -1;
};

TEST_F(DaemonRules, ActiveClientFollowsAttachesAndKeystrokes) {
  Client* a = attach(80, 24);
  EXPECT_EQ(session_.active, a);
  EXPECT_EQ(sessionSize(), std::make_pair(80, 24));
  Client* b = attach(100, 30);
  EXPECT_EQ(session_.active, b);
  EXPECT_EQ(sessionSize(), std::make_pair(100, 30));
  EXPECT_EQ(emulator_->resizes.back(), std::make_pair(100, 30));

  // Replies and wheel reports of A's terminal are not typing.
  for (std::string reply : {"\x1b[12;40R", "\x1b[<65;10;5M", "\x1b[?1u", "\x1b]11;rgb:0000/", "0000/0000\x1b\\"}) {
    deliver(a, test::frame(1, reply));
    EXPECT_EQ(session_.active, b) << reply;
  }
  for (std::string key : {"a", "\x1b[<0;10;5M", "\x1bOA"}) {
    deliver(b, test::frame(1, "x"));
    ASSERT_EQ(session_.active, b);
    deliver(a, test::frame(1, key));
    EXPECT_EQ(session_.active, a) << key;
    EXPECT_EQ(sessionSize(), std::make_pair(80, 24));
  }
  // Everything typed reaches the command, replies included.
  EXPECT_NE(typed().find("\x1b[12;40R"), std::string::npos);
}

TEST_F(DaemonRules, RepicksTheActiveClientWhenItLeaves) {
  Client* a = attach(80, 24);
  Client* b = attach(100, 30);
  deliver(b, test::frame(4, ""));
  EXPECT_FALSE(b->attached);
  EXPECT_EQ(session_.active, a);
  EXPECT_EQ(sessionSize(), std::make_pair(80, 24));

  // With two left, nobody takes over until one types.
  Client* c = attach(120, 40);
  Client* d = attach(90, 20);
  deliver(d, test::frame(4, ""));
  EXPECT_EQ(session_.active, nullptr);
  EXPECT_EQ(sessionSize(), std::make_pair(90, 20));
  deliver(c, test::frame(1, "k"));
  EXPECT_EQ(session_.active, c);
  EXPECT_EQ(sessionSize(), std::make_pair(120, 40));

  // A lone remaining client whose size is unknown does not become active.
  dropClient(session_, *a);
  Client* unsized = connect();
  deliver(unsized, test::frame(3, std::string(1, '\0')));
  ASSERT_TRUE(unsized->attached);
  dropClient(session_, *c);
  EXPECT_EQ(session_.active, nullptr);
}

TEST_F(DaemonRules, WindowSizeFrames) {
  Client* a = attach(80, 24);
  Client* watcher = connect();
  deliver(watcher, test::frame(2, windowSize(132, 50)));
  EXPECT_EQ(session_.active, a);
  EXPECT_EQ(sessionSize(), std::make_pair(80, 24));
  EXPECT_EQ(watcher->size.cols, 132);

  deliver(a, test::frame(2, windowSize(81, 25).substr(0, 7)));
  EXPECT_EQ(sessionSize(), std::make_pair(80, 24));
  deliver(a, test::frame(2, windowSize(81, 25) + "xy"));
  EXPECT_EQ(sessionSize(), std::make_pair(81, 25));
  // A zero size is stored but never applied.
  deliver(a, test::frame(2, windowSize(0, 25)));
  EXPECT_EQ(sessionSize(), std::make_pair(81, 25));
  EXPECT_EQ(a->size.cols, 0);

  // Of the sizes read in one round, only the newest is applied.
  std::string flood;
  for (std::uint16_t cols = 100; cols < 200; ++cols) flood += test::frame(2, windowSize(cols, 30));
  const std::size_t resizes = emulator_->resizes.size();
  deliver(a, flood);
  EXPECT_EQ(emulator_->resizes.size(), resizes + 1);
  EXPECT_EQ(sessionSize(), std::make_pair(199, 30));
}

TEST_F(DaemonRules, ReplaysOnAttach) {
  struct Case {
    std::string payload;
    std::vector<DecodedFrame> expected;
  };
  const std::string reset = "\x1b" "c\x1b[3J";
  std::vector<Case> cases = {
      {"", {{1, reset}, {1, "HISTORY+SCREEN"}}},
      {"\x02", {{1, reset}, {1, "HISTORY+SCREEN"}}},
      {"\x01", {{1, reset}, {1, "SCREEN"}}},
      {"\x05", {{1, reset}, {1, "SCREEN"}}},
      {std::string(1, '\0'), {}},
  };
  for (const Case& c : cases) {
    Client* client = connect();
    deliver(client, test::frame(3, c.payload));
    EXPECT_TRUE(client->attached);
    EXPECT_FALSE(client->replay_pending);
    EXPECT_EQ(takeOutput(*client), c.expected) << int(c.payload.empty() ? -1 : c.payload[0]);
  }
}

// A replay goes out in frames a client can take; the queue limit holds for
// the replay as a whole.
TEST_F(DaemonRules, LargeReplayIsFramedAndCountedWhole) {
  emulator_->render_bytes = 150'000;
  Client* client = connect();
  deliver(client, test::frame(2, windowSize(80, 24)) + test::frame(3, std::string(1, '\2')));
  std::vector<DecodedFrame> frames = takeOutput(*client);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0], (DecodedFrame{1, "\x1b" "c\x1b[3J"}));
  EXPECT_EQ(frames[1].payload.size(), 65'536u);
  EXPECT_EQ(frames[2].payload.size(), 65'536u);
  EXPECT_EQ(frames[3].payload.size(), 150'000u - 2 * 65'536u);
  EXPECT_TRUE(client->attached);

  // Room for part of the replay only: the client is cut off, not sent half.
  Client* full = connect();
  fillQueue(session_, *full, kMaxClientQueue - 100'000);
  deliver(full, test::frame(2, windowSize(80, 24)) + test::frame(3, std::string(1, '\2')));
  EXPECT_TRUE(full->cut_off);
  EXPECT_TRUE(full->output.empty());
}

TEST_F(DaemonRules, PendingReplayHoldsLiveOutputUntilComplete) {
  Client* live = attach(80, 24);
  emulator_->capture_valid = false;
  Client* late = connect();
  deliver(late, test::frame(3, ""));
  EXPECT_TRUE(late->attached);
  EXPECT_TRUE(late->replay_pending);
  takeOutput(*late);

  auto out = [](const char* s) { return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s), std::strlen(s)); };
  relayCommandOutput(session_, out("during"));
  EXPECT_TRUE(takeOutput(*late).empty());
  EXPECT_EQ(takeOutput(*live), (std::vector<DecodedFrame>{{1, "during"}}));

  emulator_->capture_valid = true;
  relayCommandOutput(session_, out("end"));
  EXPECT_EQ(takeOutput(*late), (std::vector<DecodedFrame>{{1, "\x1b" "c\x1b[3J"}, {1, "HISTORY+SCREEN"}}));
  EXPECT_FALSE(late->replay_pending);
  relayCommandOutput(session_, out("after"));
  EXPECT_EQ(takeOutput(*late), (std::vector<DecodedFrame>{{1, "after"}}));
  EXPECT_EQ(emulator_->fed, "duringendafter");

  // Without a repaint the client waits unattached, and is attached (and
  // sized) by the retry that succeeds.
  emulator_->can_render = false;
  Client* waiting = connect();
  deliver(waiting, test::frame(2, windowSize(70, 20)) + test::frame(3, ""));
  EXPECT_FALSE(waiting->attached);
  EXPECT_TRUE(waiting->replay_pending);
  emulator_->can_render = true;
  relayCommandOutput(session_, out("x"));
  EXPECT_TRUE(waiting->attached);
  EXPECT_EQ(session_.active, waiting);
}

TEST_F(DaemonRules, CommandFramesTakeAConnectionOfTheirOwn) {
  Client* attached = attach(80, 24);
  deliver(attached, test::frame(5, test::commandPayload({"send-keys", "a"})));
  auto frames = takeOutput(*attached);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], (DecodedFrame{6, "\x01" "commands need a connection of their own"}));
  EXPECT_FALSE(attached->close_after_flush);

  struct Case {
    std::string payload;
    std::string reply;
  };
  std::vector<Case> cases = {
      {"", "\x01" "empty command"},
      {"send-keys", "\x01" "malformed command"},
      {std::string(1, '\0'), "\x01" "unknown command ''"},
      {test::commandPayload({"bogus", "x"}), "\x01" "unknown command 'bogus'"},
  };
  for (const Case& c : cases) {
    Client* client = connect();
    // A frame after the command is not acted on.
    deliver(client, test::frame(5, c.payload) + test::frame(1, "NOT TYPED"));
    EXPECT_TRUE(client->close_after_flush);
    EXPECT_EQ(takeOutput(*client), (std::vector<DecodedFrame>{{6, c.reply}}));
  }
  EXPECT_EQ(typed().find("NOT TYPED"), std::string::npos);
}

TEST_F(DaemonRules, FramesAcrossReadsAndOversizedHeaders) {
  Client* client = connect();
  std::string bytes = test::frame(1, "one") + test::frame(6, "ignored") + test::frame(99, "junk") + test::frame(1, "two");
  for (char byte : bytes) ASSERT_TRUE(deliver(client, std::string(1, byte)));
  EXPECT_EQ(typed(), "onetwo");

  ASSERT_TRUE(deliver(client, std::string("\x01\x01\x00\x40", 4)));
  EXPECT_FALSE(deliver(client, std::string(1, '\0')));  // 4,194,305 announced
  EXPECT_EQ(session_.clients, nullptr);
}

TEST_F(DaemonRules, QueueLimitCutsTheClientOff) {
  Client* slow = attach(80, 24);
  std::string chunk(kMaxFramePayload, 'o');
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size());
  std::size_t queued = 0;
  while (queueFrame(session_, *slow, FrameType::data, bytes)) queued += kFrameHeaderBytes + chunk.size();
  EXPECT_LE(queued, kMaxClientQueue);
  EXPECT_GT(queued + kFrameHeaderBytes + chunk.size(), kMaxClientQueue);
  EXPECT_FALSE(slow->attached);
  EXPECT_TRUE(slow->output.empty());
  EXPECT_EQ(session_.active, nullptr);
  // Nothing reaches it any more, not even by attaching again.
  deliver(slow, test::frame(3, ""));
  EXPECT_FALSE(slow->attached);
  EXPECT_TRUE(slow->output.empty());
  EXPECT_FALSE(queueFrame(session_, *slow, FrameType::data, bytes.first(1)));
}

// A client with replays that falls behind is not sent what it missed: once
// the frame it was receiving has gone out, it is repainted. A client
// without replays is cut off.
TEST_F(DaemonRules, FallingBehindRepaintsOnceTheFrameInProgressIsOut) {
  auto out = [](const std::string& s) { return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
  Client* idle = attach(80, 24, '\1');
  Client* busy = attach(80, 24, '\2');
  Client* plain = attach(80, 24, '\0');
  fillQueue(session_, *idle, kMaxClientQueue - 1000);
  fillQueue(session_, *plain, kMaxClientQueue - 1000);
  // The busy client is in the middle of receiving a frame.
  OutputChunk* begun = makeFrameChunk(session_.allocator, 1, out("begun"));
  busy->output.push(begun, 3);
  releaseChunk(session_.allocator, begun);
  fillQueue(session_, *busy, kMaxClientQueue - 1000);

  relayCommandOutput(session_, out(std::string(2000, 'x')));
  EXPECT_TRUE(plain->cut_off);
  EXPECT_FALSE(plain->attached);
  const std::string reset = "\x1b" "c\x1b[3J";
  // Nothing was begun: the repaint goes out at once, live output after it.
  EXPECT_TRUE(idle->attached);
  EXPECT_EQ(takeOutput(*idle), (std::vector<DecodedFrame>{{1, reset}, {1, "SCREEN"}}));
  relayCommandOutput(session_, out("next"));
  EXPECT_EQ(takeOutput(*idle), (std::vector<DecodedFrame>{{1, "next"}}));
  // The rest of the frame in progress stays, and the repaint waits for it.
  EXPECT_TRUE(busy->attached);
  EXPECT_TRUE(busy->replay_pending);
  EXPECT_EQ(test::queuedBytes(busy->output), test::frame(1, "begun").substr(3));
  busy->output.clear();
  relayCommandOutput(session_, out("after"));
  EXPECT_EQ(takeOutput(*busy), (std::vector<DecodedFrame>{{1, reset}, {1, "HISTORY+SCREEN"}}));
  relayCommandOutput(session_, out("live"));
  EXPECT_EQ(takeOutput(*busy), (std::vector<DecodedFrame>{{1, "live"}}));
}

// Output that waits too long ends a client that cannot be repainted: cut
// off while the command runs, dropped once it has ended. A client attached
// with replays is kept while the command runs, however long it stops.
TEST_F(DaemonRules, StalledClientsAreEnded) {
  session_.stall_limit_millis = 250;
  Client* repaintable = attach(80, 24, '\1');
  Client* plain = attach(80, 24, '\0');
  Client* detached = attach(80, 24, '\2');
  deliver(detached, test::frame(4, ""));
  Client* command = connect();
  deliver(command, test::frame(5, test::commandPayload({"bogus"})));
  Client* fresh = attach(80, 24, '\0');
  for (Client* c : {repaintable, plain, detached, command, fresh}) {
    fillQueue(session_, *c, 100);
    c->last_progress = 0;
  }
  fresh->last_progress = 1;
  endStalledClients(session_, 250);
  EXPECT_FALSE(repaintable->cut_off);
  EXPECT_TRUE(plain->cut_off);
  EXPECT_TRUE(detached->cut_off);
  EXPECT_TRUE(command->cut_off);
  EXPECT_FALSE(fresh->cut_off);
  endStalledClients(session_, 1'000'000'000);
  EXPECT_FALSE(repaintable->cut_off) << "kept while the command runs";
  EXPECT_TRUE(fresh->cut_off);

  // Once the command has ended, nobody is kept.
  endCommand(session_);
  repaintable->last_progress = 0;
  endStalledClients(session_, session_.ended_at + kFinalStallMillis - 1);
  EXPECT_FALSE(repaintable->cut_off);
  std::size_t before = 0;
  for (Client* c = session_.clients; c != nullptr; c = c->next) ++before;
  endStalledClients(session_, session_.ended_at + kFinalStallMillis);
  std::size_t after = 0;
  for (Client* c = session_.clients; c != nullptr; c = c->next) {
    EXPECT_NE(c, repaintable) << "dropped";
    ++after;
  }
  EXPECT_EQ(after, before - 1) << "the cut-off clients go when their reads end";
}

TEST(DaemonSettings, StallLimitFromTheEnvironment) {
  struct Case {
    const char* value;  // nullptr: unset
    int limit;
  };
  const Case cases[] = {
      {nullptr, kStalledClientMillis}, {"250", 250},  {"1", 1}, {"86400000", 86'400'000},
      {"", kStalledClientMillis},      {"0", kStalledClientMillis}, {"-5", kStalledClientMillis},
      {"25x", kStalledClientMillis},   {"86400001", kStalledClientMillis},
      {"99999999999999999999", kStalledClientMillis},
  };
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      unsetenv("VOSTRA_STALL_LIMIT_MS");
    } else {
      setenv("VOSTRA_STALL_LIMIT_MS", c.value, 1);
    }
    EXPECT_EQ(stallLimitFromEnvironment(), c.limit) << (c.value ? c.value : "unset");
  }
  unsetenv("VOSTRA_STALL_LIMIT_MS");
}

// A client that reads from its full socket is slow, not stalled, although
// the daemon has had no room to send it more; one that stops reading is.
TEST_F(DaemonRules, ReadingFromTheSocketIsProgress) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  Client* slow = attach(80, 24, '\0');  // one that cannot be repainted
  slow->fd = fds[0];  // closed with the client
  const std::string piece(kReadChunk, 'o');
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
  while (slow->output.empty()) relayCommandOutput(session_, bytes);
  char taken[4 * kReadChunk];  // more than a frame, whose end frees its room
  ASSERT_EQ(read(fds[1], taken, sizeof taken), static_cast<ssize_t>(sizeof taken));
  const long long later = slow->last_progress + session_.stall_limit_millis;
  endStalledClients(session_, later);
  EXPECT_FALSE(slow->cut_off);
  EXPECT_EQ(slow->last_progress, later);
  endStalledClients(session_, later + session_.stall_limit_millis);
  EXPECT_TRUE(slow->cut_off);
  close(fds[1]);
}

TEST(DaemonMemory, ExhaustionDropsTheReplyNotTheClient) {
  FailingAllocator failing{cAllocator()};
  Session session(failing.allocator());
  Client* client = addClient(session, -1);
  ASSERT_NE(client, nullptr);
  client->input.append(test::frame(5, test::commandPayload({"bogus"})));
  failing.fail_at = failing.allocations;  // every allocation from here on fails
  EXPECT_TRUE(handleClientFrames(session, *client));
  EXPECT_TRUE(client->output.empty());
  EXPECT_EQ(session.clients, client);
  EXPECT_EQ(addClient(session, -1), nullptr);
  failing.fail_at = SIZE_MAX;
  releaseSessionClients(session);
}

}  // namespace
}  // namespace vostra
