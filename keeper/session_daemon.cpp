#include "keeper/session_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "keeper/daemon_commands.h"
#include "keeper/limits.h"
#include "keeper/message_line.h"
#include "keeper/self_pipe.h"
#include "platform/peer_credentials.h"
#include "platform/pty.h"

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

long long monotonicMillis() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

void applyIfSizeDiffers(Session& session, const WindowSize& size) {
  if (size.cols != session.size.cols || size.rows != session.size.rows) applyWindowSize(session, size);
}

void makeActive(Session& session, Client& client, bool always_apply) {
  session.active = &client;
  if (always_apply) {
    applyWindowSize(session, client.size);
  } else {
    applyIfSizeDiffers(session, client.size);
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

void handleWindowSize(Session& session, Client& client, std::span<const std::uint8_t> payload) {
  WindowSize size;
  if (!decodeWindowSize(payload, size)) return;
  client.size = size;
  if (!size.known()) return;
  if (session.active == nullptr || session.active == &client || !session.active->attached) {
    makeActive(session, client, true);
  }
}

void handleAttach(Session& session, Client& client, std::span<const std::uint8_t> payload) {
  if (client.size.known()) makeActive(session, client, false);
  ReplayMode mode = replayModeFromPayload(payload);
  if (mode == ReplayMode::none) {
    client.replay_mode = ReplayMode::none;
    client.replay_pending = false;
    client.attached = true;
  } else {
    switch (sendReplayToClient(session, client, mode)) {
      case ReplayResult::complete:
        client.replay_mode = ReplayMode::none;
        client.replay_pending = false;
        client.attached = true;
        break;
      case ReplayResult::incomplete:
        client.replay_mode = mode;
        client.replay_pending = true;
        client.attached = true;
        break;
      case ReplayResult::nothing:
        client.replay_mode = mode;
        client.replay_pending = true;
        break;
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

// Writes as much of the client's queue as the socket takes. False when the
// client had to be dropped.
bool flushClientOutput(Session& session, Client& client) {
  while (!client.output.empty()) {
    ssize_t written = send(client.fd, client.output.data(), client.output.size(), 0);
    if (written > 0) {
      client.output.consumeFront(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    dropClient(session, client);
    return false;
  }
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
  fds[1] = {session.pty_master, static_cast<short>(POLLIN | (session.pty_input.empty() ? 0 : POLLOUT)), 0};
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
  if (addClient(session, fd) == nullptr) close(fd);
}

// The command's side has closed: deliver what is queued for a bounded time,
// then end.
[[noreturn]] void finishSession(Session& session) {
  removeOwnSocketFile(session.socket_path, session.socket_identity);
  session.socket_identity.recorded = false;
  if (session.listen_fd >= 0) close(session.listen_fd);
  session.listen_fd = -1;
  long long deadline = monotonicMillis() + kFinalFlushMillis;
  for (;;) {
    std::size_t count = 0;
    for (Client* c = session.clients; c != nullptr; c = c->next) count += c->output.empty() ? 0 : 1;
    long long left = deadline - monotonicMillis();
    if (count == 0 || left <= 0 || !growPollArray(session, count)) break;
    std::size_t index = 0;
    for (Client* c = session.clients; c != nullptr; c = c->next) {
      if (!c->output.empty()) session.poll_fds[index++] = {c->fd, POLLOUT, 0};
    }
    int ready = poll(session.poll_fds, count, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) break;
    Client* next = nullptr;
    for (Client* c = session.clients; c != nullptr; c = next) {
      next = c->next;
      if (c->output.empty()) continue;
      for (std::size_t i = 0; i < count; ++i) {
        if (session.poll_fds[i].fd == c->fd && session.poll_fds[i].revents != 0) {
          flushClientOutput(session, *c);
          break;
        }
      }
    }
  }
  std::exit(0);
}

void readPty(Session& session) {
  std::uint8_t chunk[kReadChunk];
  ssize_t count = read(session.pty_master, chunk, sizeof(chunk));
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (count <= 0) finishSession(session);
  relayCommandOutput(session, std::span<const std::uint8_t>(chunk, static_cast<std::size_t>(count)));
}

void resetSignalsForCommand() {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) signal(signal_number, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void runCommand(Session& session, int error_pipe) {
  resetSignalsForCommand();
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
      case FrameType::window_size: handleWindowSize(session, client, frame.payload); break;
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

bool queueFrame(Session& session, Client& client, FrameType type, std::span<const std::uint8_t> payload) {
  if (client.cut_off) return false;
  std::size_t needed = client.output.size() + kFrameHeaderBytes + payload.size();
  if (needed > kMaxClientQueue) {
    cutOffClient(session, client);
    return false;
  }
  if (!client.output.reserve(needed)) return false;
  std::uint8_t header[kFrameHeaderBytes];
  writeFrameHeader(header, static_cast<std::uint8_t>(type), static_cast<std::uint32_t>(payload.size()));
  client.output.append(header, sizeof(header));
  client.output.append(payload);
  return true;
}

void queueReply(Session& session, Client& client, const ReplyPayload& reply) {
  queueFrame(session, client, FrameType::reply, reply.span());
}

void replyOutOfMemory(Session& session, Client& client) {
  queueReply(session, client, makeReply(CommandStatus::error, "out of memory"));
}

void applyWindowSize(Session& session, const WindowSize& size) {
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
  client.cut_off = true;
  client.replay_pending = false;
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
  std::size_t total = client.output.size() + kFrameHeaderBytes + sizeof(kReplayReset) +
                      pieces * kFrameHeaderBytes + rendering->bytes.size();
  if (total > kMaxClientQueue) {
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
  Client* next = nullptr;
  for (Client* c = session.clients; c != nullptr; c = next) {
    next = c->next;
    if (c->attached && !c->replay_pending) queueFrame(session, *c, FrameType::data, bytes);
  }
  if (!session.emulator || !session.emulator->replayCaptureValid()) return;
  for (Client* c = session.clients; c != nullptr; c = next) {
    next = c->next;
    if (!c->replay_pending) continue;
    if (sendReplayToClient(session, *c, c->replay_mode) != ReplayResult::complete || c->cut_off) continue;
    c->replay_mode = ReplayMode::none;
    c->replay_pending = false;
    if (!c->attached) {
      c->attached = true;
      if (c->size.known()) makeActive(session, *c, false);
    }
  }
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
  setsid();
  std::atexit(removeSocketAtExit);
  makeSignalPipe();
  signal(SIGPIPE, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  signal(SIGTERM, onTerminate);
  signal(SIGINT, onTerminate);
  signal(SIGUSR1, onSigusr1);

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

  for (;;) {
    std::size_t count = rebuildPollArray(session);
    int ready = poll(session.poll_fds, count, -1);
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

    Client* next = nullptr;
    for (Client* c = session.clients; c != nullptr; c = next) {
      next = c->next;
      std::uint16_t events = c->revents;
      c->revents = 0;
      if ((events & POLLOUT) && !flushClientOutput(session, *c)) continue;
      if (c->close_after_flush && c->output.empty()) {
        dropClient(session, *c);
        continue;
      }
      if (events & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) readClient(session, *c);
    }

    if (fds[1].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) readPty(session);
  }
}

}  // namespace vostra
