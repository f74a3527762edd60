#include "keeper/session_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "keeper/daemon_commands.h"
#include "keeper/inside_session.h"
#include "keeper/limits.h"
#include "keeper/message_line.h"
#include "keeper/self_pipe.h"
#include "platform/peer_credentials.h"
#include "platform/pty.h"
#include "platform/socket_unread.h"

namespace vostra {

namespace {

// What signal handlers and the exit handler may read.
Session* gDaemonSession = nullptr;
std::atomic<bool> gRecheckSocket{false};

constexpr std::uint8_t kReplayReset[] = {0x1b, 'c', 0x1b, '[', '3', 'J'};
constexpr std::size_t kFirstPollCapacity = 17;

void removeSocketAtExit() {
  if (gDaemonSession != nullptr) removeOwnSocketFile(gDaemonSession->socket_path, gDaemonSession->socket_identity);
}

void onTerminate(int) {
  Session* session = gDaemonSession;
  if (session != nullptr) {
    if (session->command_pid > 0) kill(-session->command_pid, SIGHUP);
    removeOwnSocketFile(session->socket_path, session->socket_identity);
  }
  _exit(1);
}

void onSigusr1(int) {
  signal(SIGUSR1, onSigusr1);
  gRecheckSocket.store(true);
  pokeSignalPipe();
}

bool setNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void makeActive(Session& session, Client& client, bool always_apply) {
  session.active = &client;
  if (always_apply || client.size.cols != session.size.cols || client.size.rows != session.size.rows) {
    applyWindowSize(session, client.size);
    // The client's newest size is the session's now.
    client.size_pending = false;
  }
}

void handleData(Session& session, Client& client, std::span<const std::uint8_t> payload) {
  if (payload.empty()) return;
  bool keystroke = scanClientInput(client.scanner, payload);
  if (keystroke && client.attached && session.active != &client && client.size.known()) {
    makeActive(session, client, false);
  }
  if (session.pty_input.append(payload)) writePtyInput(session);
}

// Stores the size; it is applied with the round's newest sizes.
void handleWindowSize(Client& client, std::span<const std::uint8_t> payload) {
  WindowSize size;
  if (!decodeWindowSize(payload, size)) return;
  client.size = clampWindowSize(size);
  client.size_pending = client.size.known();
}

// The creating client attached, or will not: the command's output flows.
void endCreatorHold(Session& session, const Client& client) {
  if (client.from_creator) session.holding_for_creator = false;
}

// Whether a replay has gone out whole. Once the command has ended, nothing
// can continue a sequence in progress, so a replay without it is whole too.
bool replayWhole(const Session& session, ReplayResult result) {
  return result == ReplayResult::complete || (result == ReplayResult::incomplete && session.command_ended);
}

// The client owes nothing more: it takes live output from now on.
void settleReplay(Client& client) {
  client.replay_mode = ReplayMode::none;
  client.replay_pending = false;
  client.repaint_when_drained = false;
  client.attached = true;
}

void handleAttach(Session& session, Client& client, std::span<const std::uint8_t> payload) {
  endCreatorHold(session, client);
  if (client.size.known()) makeActive(session, client, false);
  ReplayMode mode = replayModeFromPayload(payload);
  client.attach_mode = mode;
  client.replay_mode = mode;
  client.replay_pending = mode != ReplayMode::none;
  client.repaint_when_drained = false;
  if (mode == ReplayMode::none) {
    client.attached = true;
  } else {
    ReplayResult result = sendReplayToClient(session, client, mode);
    if (replayWhole(session, result)) {
      settleReplay(client);
    } else if (result == ReplayResult::incomplete) {
      client.attached = true;
    }
  }
  if (client.cut_off) {
    client.attached = false;
    client.replay_pending = false;
    return;
  }
  if (client.attached && client.size.known()) makeActive(session, client, false);
}

void handleDetach(Session& session, Client& client) {
  client.replay_mode = ReplayMode::none;
  client.replay_pending = false;
  client.repaint_when_drained = false;
  client.attach_mode = ReplayMode::none;
  client.attached = false;
  repickActiveClient(session, client);
}

void handleCommandFrame(Session& session, Client& client, std::span<const std::uint8_t> payload) {
  if (client.attached || client.replay_pending) {
    queueReply(session, client, makeReply(CommandStatus::error, "commands need a connection of their own"));
    return;
  }
  client.close_after_flush = true;
  CommandWords words;
  switch (splitCommandWords(payload, session.allocator, words)) {
    case SplitResult::empty:
      queueReply(session, client, makeReply(CommandStatus::error, "empty command"));
      return;
    case SplitResult::malformed:
      queueReply(session, client, makeReply(CommandStatus::error, "malformed command"));
      return;
    case SplitResult::out_of_memory:
      replyOutOfMemory(session, client);
      return;
    case SplitResult::ok:
      break;
  }
  std::span<const std::string_view> all(words.words, words.count);
  dispatchDaemonCommand(session, client, all[0], all.subspan(1));
  session.allocator.freeArray(words.words, words.count);
}

// The client took bytes (or output began to wait for it) at `now`. The
// socket's backlog matters only while output waits: a queue that starts
// again reads it afresh.
void noteProgress(Client& client, long long now) {
  client.last_progress = now;
  if (!client.output.empty()) client.socket_unread = platformSocketUnread(client.fd);
}

// Whether the client has read from its socket since its last progress: the
// daemon sends again only once most of the socket is free, which a slow
// reader on a busy machine may take longer than a stall to reach.
bool tookFromSocket(Client& client) {
  std::optional<std::size_t> unread = platformSocketUnread(client.fd);
  return unread && client.socket_unread && *unread < *client.socket_unread;
}

// Writes as much of the client's queue as the socket takes. False when the
// client had to be dropped.
bool flushClientOutput(Session& session, Client& client, long long now) {
  const std::size_t before = client.output.size();
  SendOutcome outcome = client.output.sendTo(client.fd);
  if (outcome == SendOutcome::failed) {
    dropClient(session, client);
    return false;
  }
  if (client.output.size() != before) noteProgress(client, now);
  return true;
}

// Reads and handles one piece of the client's input. False when dropped.
bool readClient(Session& session, Client& client) {
  std::uint8_t chunk[kReadChunk];
  ssize_t count = recv(client.fd, chunk, sizeof(chunk), 0);
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
  // A peer that went away with unread data shows as ECONNRESET: end of file.
  if (count <= 0 || !client.input.append(chunk, static_cast<std::size_t>(count))) {
    dropClient(session, client);
    return false;
  }
  return handleClientFrames(session, client);
}

bool growPollArray(Session& session, std::size_t needed) {
  if (needed <= session.poll_capacity) return true;
  std::size_t capacity = session.poll_capacity == 0 ? kFirstPollCapacity : session.poll_capacity;
  while (capacity < needed) capacity = capacity + 1 + (capacity + 1) / 2 + 16;
  void* moved = session.poll_fds == nullptr
                    ? session.allocator.alloc(capacity * sizeof(struct pollfd), alignof(struct pollfd))
                    : session.allocator.remap(session.poll_fds, session.poll_capacity * sizeof(struct pollfd),
                                              capacity * sizeof(struct pollfd), alignof(struct pollfd));
  if (moved == nullptr) return false;
  session.poll_fds = static_cast<struct pollfd*>(moved);
  session.poll_capacity = capacity;
  return true;
}

std::size_t rebuildPollArray(Session& session) {
  std::size_t count = 3;
  for (Client* c = session.clients; c != nullptr; c = c->next) ++count;
  if (!growPollArray(session, count)) std::exit(1);
  struct pollfd* fds = session.poll_fds;
  fds[0] = {session.accept_paused ? -1 : session.listen_fd, POLLIN, 0};
  // While output is held for the creating client the master is left alone
  // (a command that has already ended would report a hang-up every pass).
  fds[1] = {session.command_ended || session.holding_for_creator ? -1 : session.pty_master,
            static_cast<short>(POLLIN | (session.pty_input.empty() ? 0 : POLLOUT)), 0};
  fds[2] = {gSignalPipe.read_fd, POLLIN, 0};
  bool backlogged = session.pty_input.size() > kMaxPendingPtyInput;
  std::size_t index = 3;
  for (Client* c = session.clients; c != nullptr; c = c->next, ++index) {
    short events = 0;
    if (!c->close_after_flush && !(backlogged && c->attached)) events |= POLLIN;
    if (!c->output.empty()) events |= POLLOUT;
    fds[index] = {c->fd, events, 0};
  }
  return count;
}

void recheckSocket(Session& session) {
  if (!gRecheckSocket.exchange(false)) return;
  // A session whose command has ended takes no new clients.
  if (session.command_ended && session.listen_fd < 0) return;
  if (isOwnSocketFile(session.socket_path, session.socket_identity)) return;
  int fresh = createListenSocket(session.socket_path, ReplacePolicy::any_socket);
  if (fresh < 0) return;
  if (session.listen_fd >= 0) close(session.listen_fd);
  session.listen_fd = fresh;
  session.accept_paused = false;
  recordSocketIdentity(session.socket_path, session.socket_identity);
}

void acceptOne(Session& session) {
  int fd = accept(session.listen_fd, nullptr, nullptr);
  if (fd < 0) {
    if (errno == EMFILE || errno == ENFILE) session.accept_paused = true;
    return;
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  // Only the session's own user may type into it or read it.
  std::optional<uid_t> peer = platformPeerUid(fd);
  if (!peer || *peer != geteuid() || !setNonBlocking(fd)) {
    close(fd);
    return;
  }
  Client* client = addClient(session, fd);
  if (client == nullptr) {
    close(fd);
    return;
  }
  std::optional<pid_t> peer_pid = platformPeerPid(fd);
  client->from_creator = session.creator_pid > 0 && peer_pid && *peer_pid == session.creator_pid;
}

// Nobody can connect any more: the socket file goes first, so that a client
// that sees its connection end finds the session gone.
void stopListening(Session& session) {
  if (session.listen_fd < 0) return;
  removeOwnSocketFile(session.socket_path, session.socket_identity);
  session.socket_identity.recorded = false;
  close(session.listen_fd);
  session.listen_fd = -1;
}

// The client that created the session has been repainted: after the
// command's end there is nobody left to wait for.
void noteCreatorServed(Session& session, const Client& client) {
  if (session.creator_served || !client.from_creator || !client.attached || client.replay_pending ||
      !client.output.empty()) {
    return;
  }
  session.creator_served = true;
  if (session.command_ended) stopListening(session);
}

// Once the command has ended, a client goes when everything queued for it
// has been sent, except the creating client the daemon still waits for.
bool doneAfterEnd(const Session& session, const Client& client) {
  if (!session.command_ended || !client.output.empty()) return false;
  return !(client.from_creator && !session.creator_served && session.listen_fd >= 0);
}

// The creating client has not attached in the time it is given: the
// command's output flows, and the session does not wait for that client
// again when the command ends.
void endCreatorHoldWhenDue(Session& session, long long now) {
  if (!session.holding_for_creator || now < session.hold_until) return;
  session.holding_for_creator = false;
  session.creator_served = true;
}

// Once the command has ended: clients go as soon as they have everything,
// and the daemon ends when nobody is left and nobody is waited for.
void finishWhenDone(Session& session, long long now) {
  if (!session.command_ended) return;
  if (now - session.ended_at >= kCreatorWaitMillis) stopListening(session);
  Client* next = nullptr;
  for (Client* c = session.clients; c != nullptr; c = next) {
    next = c->next;
    if (doneAfterEnd(session, *c)) dropClient(session, *c);
  }
  if (session.listen_fd < 0 && session.clients == nullptr) std::exit(0);
}

int stallLimit(const Session& session) { return session.command_ended ? kFinalStallMillis : session.stall_limit_millis; }

// Whether waiting output can end the client. One attached with replays
// holds at most the frame in progress and is repainted when it reads
// again, so it may stop for as long as the command runs; one that cannot be
// repainted (attached without replays, detached, a command connection) may
// not, nor may anyone once the command has ended.
bool stallLimited(const Session& session, const Client& client) {
  if (client.output.empty() || client.cut_off) return false;
  return session.command_ended || client.attach_mode == ReplayMode::none || client.close_after_flush;
}

long long stallStart(const Session& session, const Client& client) {
  return session.command_ended && session.ended_at > client.last_progress ? session.ended_at : client.last_progress;
}

// Milliseconds until the next deadline (a stalled client, the end of the
// wait for the creating client), or -1 when there is none.
int pollTimeout(const Session& session, long long now) {
  long long next = -1;
  auto consider = [&](long long deadline) {
    if (next < 0 || deadline < next) next = deadline;
  };
  if (session.command_ended && session.listen_fd >= 0) consider(session.ended_at + kCreatorWaitMillis);
  if (session.holding_for_creator) consider(session.hold_until);
  for (const Client* c = session.clients; c != nullptr; c = c->next) {
    if (stallLimited(session, *c)) consider(stallStart(session, *c) + stallLimit(session));
  }
  if (next < 0) return -1;
  return next <= now ? 0 : static_cast<int>(next - now);
}

// Whether a pending replay can go out now: a repaint after falling behind
// waits until the frame the client was receiving has gone out, and every
// replay waits for the sequence in progress to be kept whole (unless the
// command has ended).
bool replayDue(const Session& session, const Client& client) {
  if (!client.replay_pending || !session.emulator) return false;
  if (client.repaint_when_drained && !client.output.empty()) return false;
  return session.command_ended || session.emulator->replayCaptureValid();
}

void retryReplay(Session& session, Client& client) {
  ReplayResult result = sendReplayToClient(session, client, client.replay_mode);
  if (client.cut_off || !replayWhole(session, result)) return;
  const bool was_attached = client.attached;
  settleReplay(client);
  if (!was_attached && client.size.known()) makeActive(session, client, false);
}

void readPty(Session& session) {
  std::uint8_t chunk[kReadChunk];
  ssize_t count = read(session.pty_master, chunk, sizeof(chunk));
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (count <= 0) {
    endCommand(session);
    return;
  }
  relayCommandOutput(session, std::span<const std::uint8_t>(chunk, static_cast<std::size_t>(count)));
}

// Sends one frame straight from the read while nothing else waits for the
// client; returns how many of its bytes went out.
std::size_t sendDirect(Client& client, std::uint8_t* header, std::span<const std::uint8_t> payload) {
  struct iovec pieces[2] = {{header, kFrameHeaderBytes},
                            {const_cast<std::uint8_t*>(payload.data()), payload.size()}};
  for (;;) {
    ssize_t sent = writev(client.fd, pieces, 2);
    if (sent > 0) return static_cast<std::size_t>(sent);
    // Errors show up again when the queue is flushed.
    if (sent < 0 && errno == EINTR) continue;
    return 0;
  }
}

// Whether `bytes` more may wait for the client within `limit`. Every queued
// piece counts with its bookkeeping, so that tiny frames cannot outgrow it.
bool roomFor(const Client& client, std::size_t bytes, std::size_t limit = kMaxClientQueue) {
  return client.output.size() + (client.output.pieces() + 1) * kQueuedPieceCost + bytes <= limit;
}

// How much live output may wait for the client: one that a repaint can
// bring up to date is not sent more than it can catch up on.
std::size_t liveOutputLimit(const Client& client) {
  return client.attach_mode == ReplayMode::none ? kMaxClientQueue : kMaxLiveOutputLag;
}

// Queues the rest of a chunk from `offset` on; false when it could not be.
bool pushChunk(Client& client, OutputChunk* chunk, std::size_t offset) {
  const bool was_empty = client.output.empty();
  if (!client.output.push(chunk, offset)) return false;
  if (was_empty) noteProgress(client, monotonicMillis());
  return true;
}

// The client's queue would pass its limit. One that attached with replays
// is repainted from the session's state once it has caught up, instead of
// being sent what it missed; any other is cut off.
void fallBehind(Session& session, Client& client) {
  if (!client.attached || client.attach_mode == ReplayMode::none || client.close_after_flush) {
    cutOffClient(session, client);
    return;
  }
  client.output.keepOnlyFrameInProgress();
  client.replay_mode = client.attach_mode;
  client.replay_pending = true;
  client.repaint_when_drained = true;
}

void resetSignalsForCommand() {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) signal(signal_number, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void runCommand(Session& session, int error_pipe) {
  resetSignalsForCommand();
  exportSessionPath(session.socket_path);
  execvp(session.command[0], session.command);
  int error = errno;
  if (error_pipe >= 0) dup2(error_pipe, STDERR_FILENO);
  MessageLine()
      .add(session.program_name)
      .add(": could not execute ")
      .add(session.command[0])
      .add(": errno ")
      .addDecimal(error)
      .add("\r\n")
      .writeTo(STDERR_FILENO);
  _exit(127);
}

[[noreturn]] void failPty(Session& session, int error) {
  MessageLine()
      .add(session.program_name)
      .add(": could not allocate a pty: errno ")
      .addDecimal(error)
      .add("\n")
      .writeTo(STDERR_FILENO);
  std::exit(1);
}

void redirectStandardStreams() {
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd < 0) return;
  dup2(null_fd, STDIN_FILENO);
  dup2(null_fd, STDOUT_FILENO);
  dup2(null_fd, STDERR_FILENO);
  if (null_fd > STDERR_FILENO) close(null_fd);
}

}  // namespace

Client* addClient(Session& session, int fd) {
  void* memory = session.allocator.alloc(sizeof(Client), alignof(Client));
  if (memory == nullptr) return nullptr;
  Client* client = new (memory) Client(session.allocator);
  client->fd = fd;
  client->next = session.clients;
  session.clients = client;
  return client;
}

bool handleClientFrames(Session& session, Client& client) {
  std::size_t offset = 0;
  while (client.input.size() - offset >= kFrameHeaderBytes) {
    FrameView frame;
    FrameScan scan = scanFrame(client.input.span().subspan(offset), frame);
    if (scan == FrameScan::oversized) {
      dropClient(session, client);
      return false;
    }
    if (scan == FrameScan::need_more) break;
    switch (static_cast<FrameType>(frame.type)) {
      case FrameType::data: handleData(session, client, frame.payload); break;
      case FrameType::window_size: handleWindowSize(client, frame.payload); break;
      case FrameType::attach: handleAttach(session, client, frame.payload); break;
      case FrameType::detach: handleDetach(session, client); break;
      case FrameType::command: handleCommandFrame(session, client, frame.payload); break;
      default: break;
    }
    offset += frame.total;
    // A command ends what this connection may say.
    if (client.close_after_flush) {
      offset = client.input.size();
      break;
    }
  }
  client.input.consumeFront(offset);
  return true;
}

void applyNewestWindowSizes(Session& session) {
  for (Client* c = session.clients; c != nullptr; c = c->next) {
    if (!c->size_pending) continue;
    c->size_pending = false;
    if (session.active == nullptr || session.active == c || !session.active->attached) makeActive(session, *c, true);
  }
}

int stallLimitFromEnvironment() {
  const char* text = std::getenv("VOSTRA_STALL_LIMIT_MS");
  if (text == nullptr || *text == '\0') return kStalledClientMillis;
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value <= 0 || value > kMaxStallLimitMillis) return kStalledClientMillis;
  return static_cast<int>(value);
}

bool queueFrame(Session& session, Client& client, FrameType type, std::span<const std::uint8_t> payload) {
  if (client.cut_off) return false;
  if (!roomFor(client, kFrameHeaderBytes + payload.size())) {
    fallBehind(session, client);
    return false;
  }
  OutputChunk* chunk = makeFrameChunk(session.allocator, static_cast<std::uint8_t>(type), payload);
  if (chunk == nullptr) return false;
  const bool queued = pushChunk(client, chunk, 0);
  releaseChunk(session.allocator, chunk);
  return queued;
}

void queueReply(Session& session, Client& client, const ReplyPayload& reply) {
  queueFrame(session, client, FrameType::reply, reply.span());
}

void replyOutOfMemory(Session& session, Client& client) {
  queueReply(session, client, makeReply(CommandStatus::error, "out of memory"));
}

void applyWindowSize(Session& session, const WindowSize& requested) {
  const WindowSize size = clampWindowSize(requested);
  session.size = size;
  if (session.pty_master >= 0) {
    struct winsize ws {};
    ws.ws_row = size.rows;
    ws.ws_col = size.cols;
    ws.ws_xpixel = size.width;
    ws.ws_ypixel = size.height;
    ioctl(session.pty_master, TIOCSWINSZ, &ws);
  }
  if (session.emulator && size.known() && session.emulator->resize(size.cols, size.rows)) {
    session.terminal_cols = size.cols;
    session.terminal_rows = size.rows;
  }
}

void repickActiveClient(Session& session, Client& client) {
  if (session.active != &client) return;
  session.active = nullptr;
  Client* only = nullptr;
  std::size_t attached = 0;
  for (Client* c = session.clients; c != nullptr; c = c->next) {
    if (!c->attached) continue;
    ++attached;
    only = c;
  }
  if (attached == 1 && only->size.known()) makeActive(session, *only, false);
}

void dropClient(Session& session, Client& client) {
  endCreatorHold(session, client);
  client.attached = false;
  repickActiveClient(session, client);
  if (session.active == &client) session.active = nullptr;
  if (client.fd >= 0) close(client.fd);
  for (Client** link = &session.clients; *link != nullptr; link = &(*link)->next) {
    if (*link == &client) {
      *link = client.next;
      break;
    }
  }
  session.accept_paused = false;
  client.~Client();
  session.allocator.free(&client, sizeof(Client));
}

void cutOffClient(Session& session, Client& client) {
  endCreatorHold(session, client);
  client.cut_off = true;
  client.replay_pending = false;
  client.repaint_when_drained = false;
  client.attached = false;
  repickActiveClient(session, client);
  if (session.active == &client) session.active = nullptr;
  client.output.clear();
  if (client.fd >= 0) shutdown(client.fd, SHUT_RDWR);
}

void writePtyInput(Session& session) {
  while (!session.pty_input.empty()) {
    ssize_t written = write(session.pty_master, session.pty_input.data(), session.pty_input.size());
    if (written > 0) {
      session.pty_input.consumeFront(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    session.pty_input.clear();
    return;
  }
}

ReplayResult sendReplayToClient(Session& session, Client& client, ReplayMode mode) {
  if (!session.emulator) return ReplayResult::nothing;
  std::optional<ReplayRendering> rendering = session.emulator->renderReplay(mode == ReplayMode::scrollback);
  if (!rendering) return ReplayResult::nothing;
  // The repaint goes out in frames a client can take; the queue limit holds
  // for the repaint as a whole.
  std::size_t pieces = (rendering->bytes.size() + kCaptureFrameBytes - 1) / kCaptureFrameBytes;
  std::size_t total = kFrameHeaderBytes + sizeof(kReplayReset) + pieces * (kFrameHeaderBytes + kQueuedPieceCost) +
                      rendering->bytes.size();
  if (!roomFor(client, total)) {
    cutOffClient(session, client);
  } else {
    queueFrame(session, client, FrameType::data, kReplayReset);
    std::span<const std::uint8_t> bytes = rendering->bytes.span();
    while (!bytes.empty()) {
      std::size_t take = bytes.size() < kCaptureFrameBytes ? bytes.size() : kCaptureFrameBytes;
      queueFrame(session, client, FrameType::data, bytes.first(take));
      bytes = bytes.subspan(take);
    }
  }
  return rendering->complete ? ReplayResult::complete : ReplayResult::incomplete;
}

void relayCommandOutput(Session& session, std::span<const std::uint8_t> bytes) {
  if (session.emulator) session.emulator->feed(bytes);
  std::uint8_t header[kFrameHeaderBytes];
  writeFrameHeader(header, static_cast<std::uint8_t>(FrameType::data), static_cast<std::uint32_t>(bytes.size()));
  const std::size_t total = kFrameHeaderBytes + bytes.size();
  // Framed once, for every client that cannot take the read at once.
  OutputChunk* shared = nullptr;
  Client* next = nullptr;
  for (Client* c = session.clients; c != nullptr; c = next) {
    next = c->next;
    if (!c->attached || c->replay_pending || c->cut_off) continue;
    const std::size_t sent = c->output.empty() ? sendDirect(*c, header, bytes) : 0;
    if (sent == total) continue;
    // A frame begun straight from the read always has room: the queue was empty.
    if (!roomFor(*c, total - sent, liveOutputLimit(*c))) {
      fallBehind(session, *c);
      continue;
    }
    if (shared == nullptr) shared = makeFrameChunk(session.allocator, header[0], bytes);
    if (shared == nullptr || !pushChunk(*c, shared, sent)) {
      // The frame is lost to this client; once begun, so is its framing.
      if (sent != 0) cutOffClient(session, *c);
    }
  }
  releaseChunk(session.allocator, shared);
  if (!session.emulator || !session.emulator->replayCaptureValid()) return;
  for (Client* c = session.clients; c != nullptr; c = next) {
    next = c->next;
    if (replayDue(session, *c)) retryReplay(session, *c);
  }
}

void endCommand(Session& session) {
  session.command_ended = true;
  session.ended_at = monotonicMillis();
  Client* next = nullptr;
  for (Client* c = session.clients; c != nullptr; c = next) {
    next = c->next;
    if (replayDue(session, *c)) retryReplay(session, *c);
  }
  if (session.creator_served) stopListening(session);
}

void endStalledClients(Session& session, long long now) {
  Client* next = nullptr;
  for (Client* c = session.clients; c != nullptr; c = next) {
    next = c->next;
    if (!stallLimited(session, *c) || now - stallStart(session, *c) < stallLimit(session)) continue;
    if (tookFromSocket(*c)) {
      noteProgress(*c, now);
      continue;
    }
    if (session.command_ended) {
      dropClient(session, *c);
    } else {
      cutOffClient(session, *c);
    }
  }
}

long long monotonicMillis() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

void releaseSessionClients(Session& session) {
  while (session.clients != nullptr) dropClient(session, *session.clients);
  if (session.poll_fds != nullptr) {
    session.allocator.free(session.poll_fds, session.poll_capacity * sizeof(struct pollfd));
  }
  session.poll_fds = nullptr;
  session.poll_capacity = 0;
}

void runSessionDaemon(Session& session, int error_pipe) {
  gDaemonSession = &session;
  // Before anything else: the parent is the client that creates the session.
  session.creator_pid = getppid();
  setsid();
  std::atexit(removeSocketAtExit);
  makeSignalPipe();
  signal(SIGPIPE, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  signal(SIGTERM, onTerminate);
  signal(SIGINT, onTerminate);
  signal(SIGUSR1, onSigusr1);

  session.size = clampWindowSize(session.size);
  struct winsize ws {};
  ws.ws_row = session.size.rows;
  ws.ws_col = session.size.cols;
  int master = -1;
  pid_t pid = platformForkPty(&master, &ws);
  if (pid < 0) failPty(session, errno);
  if (pid == 0) runCommand(session, error_pipe);
  session.command_pid = pid;
  session.pty_master = master;
  if (!setNonBlocking(master)) failPty(session, errno);
  fcntl(master, F_SETFD, FD_CLOEXEC);

  std::uint16_t cols = session.size.cols == 0 ? 80 : session.size.cols;
  std::uint16_t rows = session.size.rows == 0 ? 24 : session.size.rows;
  session.emulator = makeSessionEmulator(cols, rows);
  if (session.emulator) {
    session.terminal_cols = cols;
    session.terminal_rows = rows;
  }

  setProcessTitle("session");
  if (error_pipe >= 0) close(error_pipe);
  redirectStandardStreams();

  session.stall_limit_millis = stallLimitFromEnvironment();
  session.holding_for_creator = true;
  session.hold_until = monotonicMillis() + kCreatorWaitMillis;
  for (;;) {
    endCreatorHoldWhenDue(session, monotonicMillis());
    finishWhenDone(session, monotonicMillis());
    std::size_t count = rebuildPollArray(session);
    int ready = poll(session.poll_fds, count, pollTimeout(session, monotonicMillis()));
    if (ready < 0) {
      if (errno != EINTR && errno != EAGAIN) std::exit(1);
      recheckSocket(session);
      continue;
    }
    struct pollfd* fds = session.poll_fds;
    if (fds[2].revents & POLLIN) drainSignalPipe();
    recheckSocket(session);
    if (fds[1].revents & POLLOUT) writePtyInput(session);

    std::size_t index = 3;
    for (Client* c = session.clients; c != nullptr; c = c->next, ++index) c->revents = static_cast<std::uint16_t>(fds[index].revents);
    if (fds[0].fd >= 0 && (fds[0].revents & POLLIN)) acceptOne(session);

    const long long now = monotonicMillis();
    Client* next = nullptr;
    for (Client* c = session.clients; c != nullptr; c = next) {
      next = c->next;
      std::uint16_t events = c->revents;
      c->revents = 0;
      if ((events & POLLOUT) && !flushClientOutput(session, *c, now)) continue;
      if (c->close_after_flush && c->output.empty()) {
        dropClient(session, *c);
        continue;
      }
      if (c->repaint_when_drained && replayDue(session, *c)) retryReplay(session, *c);
      noteCreatorServed(session, *c);
      if (events & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) readClient(session, *c);
    }
    applyNewestWindowSizes(session);
    endStalledClients(session, now);

    if (fds[1].fd >= 0 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL))) readPty(session);
  }
}

}  // namespace vostra
