/*
 * Relays between the user's terminal and a session over a nonblocking socket. Keystrokes become
 * data frames queued in a SessionQueue, and the server's data frames are written to standard
 * output. Window changes and detach requests arrive through signal handlers that only set flags
 * and poke the self-pipe, so the single poll loop wakes and acts on them. The terminal runs in raw
 * mode built from the attributes in gSavedTerminal and is restored by the fatal-signal handler or
 * at process exit. Every banner is preceded by a reset of terminal modes.
 */
#include "keeper/attach_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "keeper/colour_watch.h"
#include "keeper/limits.h"
#include "keeper/message_line.h"
#include "keeper/self_pipe.h"
#include "keeper/socket_file.h"

namespace vostra {

SavedTerminal gSavedTerminal;

namespace {

std::atomic<bool> gDetachRequested{false};
ColourWatch gSessionColours;
std::atomic<bool> gWindowChanged{false};

// ESC[999H puts the cursor on the bottom row, since the row number clamps to the screen, and CR LF
// starts a fresh line there for the message.
constexpr std::string_view kDetachedBanner = "\x1b[999H\r\n[detached]\r\n";
constexpr std::string_view kSessionEndedBanner = "\x1b[999H\r\n[vostra: session ended]\r\n";
constexpr std::string_view kConnectionLostBanner = "\x1b[999H\r\n[vostra: connection lost]\r\n";
constexpr std::string_view kReadErrorBanner = "\x1b[999H\r\n[read error]\r\n";
constexpr std::string_view kPollFailedBanner = "\x1b[999H\r\n[poll failed]\r\n";

void writeText(int fd, std::string_view text) { writeAll(fd, text.data(), text.size()); }

void restoreTerminal() {
  if (gSavedTerminal.saved) tcsetattr(STDIN_FILENO, TCSADRAIN, &gSavedTerminal.attributes);
}

void restoreTerminalAtExit() { restoreTerminal(); }

// The mode reset always goes to standard output, even when the banner goes to standard error. The
// colour reset is sent only when the session's output was seen to change colours.
void writeBanner(int fd, std::string_view banner) {
  writeText(STDOUT_FILENO, kTerminalModeReset);
  if (gSessionColours.changed()) writeText(STDOUT_FILENO, kColourReset);
  writeText(fd, banner);
}

// Re-arms itself in case signal() reset the disposition, then leaves all the work to the loop.
void onDetachSignal(int) {
  signal(SIGUSR2, onDetachSignal);
  gDetachRequested.store(true);
  pokeSignalPipe();
}

void onWindowChange(int) {
  signal(SIGWINCH, onWindowChange);
  gWindowChanged.store(true);
  pokeSignalPipe();
}

// _exit skips the atexit handler, hence the explicit restoreTerminal first. SIGHUP and SIGINT are
// shown as a detach; any other signal is named on standard error.
void onFatalSignal(int signal_number) {
  if (signal_number == SIGHUP || signal_number == SIGINT) {
    writeBanner(STDOUT_FILENO, kDetachedBanner);
  } else {
    MessageLine banner;
    banner.add("\x1b[999H\r\n[got signal ").addDecimal(signal_number).add(" - dying]\r\n");
    writeBanner(STDERR_FILENO, banner.view());
  }
  restoreTerminal();
  _exit(1);
}

// Frames on their way to the session. The socket never blocks the loop:
// what it does not take waits here, so that detaching and window changes
// work while the session is not reading.
class SessionQueue {
 public:
  explicit SessionQueue(int fd) : fd_(fd) {}
  std::size_t pending() const { return bytes_.size(); }
  bool hasRoom() const { return pending() < kMaxAttachInputQueue; }

  // Queues the frame and writes as much as the socket takes. False when the
  // queue cannot grow.
  bool send(FrameType type, std::span<const std::uint8_t> payload) {
    std::uint8_t header[kFrameHeaderBytes];
    writeFrameHeader(header, static_cast<std::uint8_t>(type), static_cast<std::uint32_t>(payload.size()));
    // send does not check hasRoom, which only stops the loop from reading more input, so one frame
    // can push pending past kMaxAttachInputQueue.
    if (!bytes_.append(header, sizeof(header)) || !bytes_.append(payload)) return false;
    flush();
    return true;
  }

  void flush() {
    while (!bytes_.empty()) {
      ssize_t written = write(fd_, bytes_.data(), bytes_.size());
      if (written < 0 && errno == EINTR) continue;
      // A full socket keeps the rest queued; the loop asks for POLLOUT while anything is pending
      // and flushes again.
      if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (written <= 0) {
        // The connection is broken; the next read reports how it ended.
        bytes_.clear();
        return;
      }
      bytes_.consumeFront(static_cast<std::size_t>(written));
    }
  }

 private:
  int fd_;
  ByteBuffer bytes_;
};

bool sendWindowSize(SessionQueue& queue) {
  struct winsize ws {};
  // A failed query sends an all-zero size rather than failing the attach.
  if (ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) != 0) ws = {};
  WindowSize size{ws.ws_row, ws.ws_col, ws.ws_xpixel, ws.ws_ypixel};
  std::uint8_t payload[kWindowSizeBytes];
  encodeWindowSize(size, payload);
  return queue.send(FrameType::window_size, payload);
}

// Sends the window size when it changed and the queue has room for it; a
// change seen while the queue is full stays flagged until there is room.
bool sendWindowChange(SessionQueue& queue) {
  // The order matters: exchange clears the flag only when there is room, so a change is not lost
  // while the queue is full. Returns true when nothing was sent.
  if (!queue.hasRoom() || !gWindowChanged.exchange(false)) return true;
  return sendWindowSize(queue);
}

void enterRawMode() {
  struct termios raw = gSavedTerminal.attributes;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cflag &= ~static_cast<tcflag_t>(PARENB);
  raw.c_cflag |= CS8;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSADRAIN, &raw);
}

// The connection ended: the session is gone, unless this client was cut off
// while the session still answers.
bool sessionAnswers(std::string_view socket_path) {
  int probe = connectSession(socket_path, kLivenessProbeMillis);
  if (probe < 0) return false;
  // A dying daemon may still have its listening socket: only an answer to a
  // command proves it alive.
  writeFrame(probe, FrameType::command, {});
  // Closing the write half lets the daemon see end of input after the empty command; one byte back
  // within kLivenessProbeMillis counts as alive.
  shutdown(probe, SHUT_WR);
  struct pollfd fd = {probe, POLLIN, 0};
  std::uint8_t byte;
  bool answered = poll(&fd, 1, kLivenessProbeMillis) == 1 && recv(probe, &byte, 1, 0) == 1;
  close(probe);
  return answered;
}

// Exit status 1 when the session still answers (only this client lost its connection), 0 when the
// session is gone.
int reportEndOfConnection(std::string_view socket_path) {
  if (sessionAnswers(socket_path)) {
    writeBanner(STDOUT_FILENO, kConnectionLostBanner);
    return 1;
  }
  writeBanner(STDOUT_FILENO, kSessionEndedBanner);
  return 0;
}

}  // namespace

void writeFrame(int fd, FrameType type, std::span<const std::uint8_t> payload) {
  std::uint8_t header[kFrameHeaderBytes];
  writeFrameHeader(header, static_cast<std::uint8_t>(type), static_cast<std::uint32_t>(payload.size()));
  // A failed header write skips the payload; an empty payload writes nothing after the header.
  if (writeAll(fd, header, sizeof(header)) <= 0) return;
  if (!payload.empty()) writeAll(fd, payload.data(), payload.size());
}

DrainResult drainServerFrames(ByteBuffer& buffer, OnReply on_reply) {
  DrainResult result;
  std::size_t offset = 0;
  while (buffer.size() - offset >= kFrameHeaderBytes) {
    FrameView frame;
    FrameScan scan = scanFrame(buffer.span().subspan(offset), frame);
    // An oversized frame drops everything buffered and returns a blank result, which also discards
    // any write failure seen earlier in the walk.
    if (scan == FrameScan::oversized) {
      buffer.clear();
      return DrainResult{};
    }
    if (scan == FrameScan::need_more) break;
    if (frame.type == static_cast<std::uint8_t>(FrameType::data)) {
      // Colours are tracked even after a failed write, so a later banner still knows whether to
      // reset them.
      gSessionColours.scan(frame.payload);
      if (!result.write_failed && !frame.payload.empty() &&
          writeAll(STDOUT_FILENO, frame.payload.data(), frame.payload.size()) <= 0) {
        result.write_failed = true;
      }
    } else if (frame.type == static_cast<std::uint8_t>(FrameType::reply) && on_reply == OnReply::stop) {
      // Returning here skips consumeFront, so the reply span stays valid inside the buffer. After
      // a failed write the reply is not reported.
      if (result.write_failed) return result;
      result.has_reply = true;
      result.reply = frame.payload;
      return result;
    }
    offset += frame.total;
  }
  // Frames handled so far are dropped; a partial frame stays for the next recv.
  buffer.consumeFront(offset);
  return result;
}

int runAttachClient(int socket_fd, ReplayMode mode, std::string_view socket_path) {
  setProcessTitle("attach");
  // The signal pipe is made before the handlers that poke it are installed.
  std::atexit(restoreTerminalAtExit);
  makeSignalPipe();
  // Ignoring SIGPIPE makes a write to a closed socket fail with EPIPE instead of killing the
  // client.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGHUP, onFatalSignal);
  signal(SIGTERM, onFatalSignal);
  signal(SIGINT, onFatalSignal);
  signal(SIGQUIT, onFatalSignal);
  signal(SIGWINCH, onWindowChange);
  signal(SIGUSR2, onDetachSignal);
  enterRawMode();
  writeText(STDOUT_FILENO, "\x1b[H\x1b[J");
  int flags = fcntl(socket_fd, F_GETFL);
  // Nonblocking, so SessionQueue::flush returns on EAGAIN instead of stalling the loop.
  if (flags >= 0) fcntl(socket_fd, F_SETFL, flags | O_NONBLOCK);
  SessionQueue toSession(socket_fd);
  std::uint8_t modeByte = static_cast<std::uint8_t>(mode);
  if (!sendWindowSize(toSession) ||
      !toSession.send(FrameType::attach, std::span<const std::uint8_t>(&modeByte, 1))) {
    return 1;
  }

  ByteBuffer received;
  std::uint8_t chunk[kReadChunk];
  for (;;) {
    // The user's terminal is read only while the queue has room: a session
    // that does not read holds the rest of a paste back in the terminal.
    const bool readInput = toSession.hasRoom();
    // poll ignores a negative descriptor, so standard input is not watched while the queue is
    // full. POLLOUT is asked for only while bytes are waiting.
    struct pollfd fds[3] = {{readInput ? STDIN_FILENO : -1, POLLIN, 0},
                            {socket_fd, static_cast<short>(POLLIN | (toSession.pending() > 0 ? POLLOUT : 0)), 0},
                            {gSignalPipe.read_fd, POLLIN, 0}};
    nfds_t count = gSignalPipe.read_fd >= 0 ? 3 : 2;
    int ready = poll(fds, count, -1);
    // Saved at once, since the calls below may change errno.
    int pollError = errno;
    // A detach request is handled before anything else, even a failed poll.
    if (gDetachRequested.load()) {
      // Whatever the session has not taken by now is dropped with the
      // connection.
      toSession.send(FrameType::detach, {});
      writeBanner(STDOUT_FILENO, kDetachedBanner);
      return 0;
    }
    if (ready > 0 && count == 3 && (fds[2].revents & POLLIN)) drainSignalPipe();
    if (ready < 0) {
      if (pollError == EINTR || pollError == EAGAIN) {
        if (!sendWindowChange(toSession)) return 1;
        continue;
      }
      writeBanner(STDERR_FILENO, kPollFailedBanner);
      return 1;
    }
    if (fds[1].revents & POLLOUT) toSession.flush();
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t got = recv(socket_fd, chunk, sizeof(chunk), 0);
      // A clean close or reset alone does not settle the outcome: the liveness probe decides
      // between a lost connection and an ended session.
      if (got == 0 || (got < 0 && errno == ECONNRESET)) return reportEndOfConnection(socket_path);
      if (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        writeBanner(STDOUT_FILENO, kReadErrorBanner);
        return 1;
      }
      if (got > 0) {
        if (!received.append(chunk, static_cast<std::size_t>(got))) return 1;
        // Replies are skipped in attach mode; a partial frame waits in received.
        drainServerFrames(received, OnReply::skip);
      }
    }
    if (!sendWindowChange(toSession)) return 1;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t got = read(STDIN_FILENO, chunk, sizeof(chunk));
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // End of input on the user's terminal, or a read error, ends the client with status 1.
      if (got <= 0) return 1;
      if (!toSession.send(FrameType::data, std::span<const std::uint8_t>(chunk, static_cast<std::size_t>(got)))) {
        return 1;
      }
    }
  }
}

}  // namespace vostra
