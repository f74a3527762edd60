// The session daemon: owns the listening socket, the pseudo-terminal with the
// session's command, the emulator and one Client per connection, and moves
// bytes between them in a single-threaded poll loop.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "core/base/allocator.h"
#include "keeper/byte_buffer.h"
#include "keeper/input_scanner.h"
#include "keeper/limits.h"
#include "keeper/output_queue.h"
#include "keeper/session_emulator.h"
#include "keeper/socket_file.h"
#include "keeper/wire_protocol.h"

namespace vostra {

struct Client {
  Client* next = nullptr;
  ByteBuffer input;
  OutputQueue output;
  InputScanner scanner;
  int fd = -1;
  ReplayMode replay_mode = ReplayMode::none;
  bool replay_pending = false;
  // The pending replay repaints a client that fell behind: it goes out once
  // the frame the client was receiving has been sent.
  bool repaint_when_drained = false;
  // The mode the client attached with, which repaints it when it falls
  // behind; none when it attached without replays (it is cut off instead).
  ReplayMode attach_mode = ReplayMode::none;
  std::uint16_t revents = 0;
  WindowSize size;
  // A window_size frame came this round; only the newest is applied, once
  // the round's frames have all been read.
  bool size_pending = false;
  bool attached = false;
  bool close_after_flush = false;
  // Its output was ended: nothing more is queued or attached; the record
  // goes at the next read.
  bool cut_off = false;
  // Connected by the process that created the session.
  bool from_creator = false;
  // When the client last took bytes, or when output began to wait for it
  // (monotonic milliseconds).
  long long last_progress = 0;
  // What its socket held unread then, when the system tells: a client that
  // reads that down is slow, not stalled.
  std::optional<std::size_t> socket_unread;

  explicit Client(Allocator allocator) : input(allocator), output(allocator) {}
};

struct Session {
  int listen_fd = -1;
  std::string_view socket_path;
  std::string_view program_name = "vostra";
  char* const* command = nullptr;

  int pty_master = -1;
  pid_t command_pid = -1;
  WindowSize size{24, 80, 0, 0};
  ByteBuffer pty_input;

  Client* clients = nullptr;  // newest first
  Client* active = nullptr;

  std::unique_ptr<SessionEmulator> emulator;  // none when it could not be made
  std::uint16_t terminal_cols = 0;
  std::uint16_t terminal_rows = 0;

  SocketIdentity socket_identity;

  struct pollfd* poll_fds = nullptr;
  std::size_t poll_capacity = 0;

  Allocator allocator = cAllocator();
  // accept failed for lack of descriptors: the listening socket rests until
  // a client goes away.
  bool accept_paused = false;
  // A client with output waiting that takes none of it for this long is cut
  // off, unless it can be repainted (kStalledClientMillis unless set).
  int stall_limit_millis = kStalledClientMillis;

  // The process that created the session (the daemon's parent), whose
  // attach the daemon waits for; -1 when none.
  pid_t creator_pid = -1;
  // That client has attached and taken its repaint, or did not attach in
  // the time it was given: the daemon waits for it no more.
  bool creator_served = false;
  // The command's output is not read until the creating client has
  // attached (or gone, or this time has passed): it has seen nothing of the
  // session yet, and attaching without a repaint it would miss the start.
  bool holding_for_creator = false;
  long long hold_until = 0;
  // The command's side of the pseudo-terminal has closed: the daemon
  // delivers what is queued, waits for the creating client, then ends.
  bool command_ended = false;
  long long ended_at = 0;

  Session() : pty_input(cAllocator()) {}
  explicit Session(Allocator a) : pty_input(a), allocator(a) {}
};

enum class ReplayResult { nothing = 0, incomplete = 1, complete = 2 };

// Runs the daemon of a session created by this process; never returns.
[[noreturn]] void runSessionDaemon(Session& session, int error_pipe);

// A new, unattached client for an accepted connection (nullptr on memory
// exhaustion); it goes to the head of the list.
Client* addClient(Session& session, int fd);

// Handles every complete frame in the client's input buffer. False when the
// client was dropped (its record is gone).
bool handleClientFrames(Session& session, Client& client);

// Applies the newest window size each client sent since the last call:
// once per round of the poll loop, so that a flood of sizes costs one
// resize a round.
void applyNewestWindowSizes(Session& session);

// The stall limit the environment asks for (VOSTRA_STALL_LIMIT_MS, in
// milliseconds), else kStalledClientMillis.
int stallLimitFromEnvironment();

// Appends a frame to the client's output queue. When the queue would pass
// its limit, an attached client is repainted once it has caught up and any
// other is cut off. False when the frame was not queued.
bool queueFrame(Session& session, Client& client, FrameType type, std::span<const std::uint8_t> payload);
void queueReply(Session& session, Client& client, const ReplyPayload& reply);
void replyOutOfMemory(Session& session, Client& client);

void applyWindowSize(Session& session, const WindowSize& size);
void repickActiveClient(Session& session, Client& client);
void dropClient(Session& session, Client& client);
void cutOffClient(Session& session, Client& client);

// Writes the waiting keyboard input to the pseudo-terminal as far as it
// takes it.
void writePtyInput(Session& session);

ReplayResult sendReplayToClient(Session& session, Client& client, ReplayMode mode);

// One read of the command's output: fed to the emulator, sent or queued to
// every attached client, and pending replays retried.
void relayCommandOutput(Session& session, std::span<const std::uint8_t> bytes);

// The command's side of the pseudo-terminal has closed.
void endCommand(Session& session);

// Ends the output of clients that have taken nothing for too long: cut off
// while the command runs, dropped once it has ended.
void endStalledClients(Session& session, long long now);

// Monotonic milliseconds.
long long monotonicMillis();

// Frees every client and the poll array (tests and fuzzing).
void releaseSessionClients(Session& session);

}  // namespace vostra
