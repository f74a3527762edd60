// The attach client: the user's terminal in raw mode, relayed to and from a
// session until the user detaches or the session ends.
#pragma once

#include <termios.h>

#include <span>
#include <string_view>

#include "keeper/byte_buffer.h"
#include "keeper/wire_protocol.h"

namespace vostra {

// The attributes of standard input read by main before attaching; restored
// at exit.
struct SavedTerminal {
  struct termios attributes {};
  bool saved = false;
};
extern SavedTerminal gSavedTerminal;

// Runs the client on a connected socket; returns the exit status.
int runAttachClient(int socket_fd, ReplayMode mode, std::string_view socket_path);

struct DrainResult {
  bool has_reply = false;
  std::span<const std::uint8_t> reply;  // a view into the buffer
  bool write_failed = false;
};

// What the frame reader does with a reply frame: a command client stops at
// it; an attach client, which never asked for one, skips it.
enum class OnReply { stop, skip };

// Handles the complete frames at the front of `buffer`: data payloads go to
// standard output; with `OnReply::stop` the first reply ends the walk (the
// buffer is then left as it is).
DrainResult drainServerFrames(ByteBuffer& buffer, OnReply on_reply = OnReply::stop);

// Writes one frame with blocking writes; errors are not reported.
void writeFrame(int fd, FrameType type, std::span<const std::uint8_t> payload);

// What a program may have left switched on in the user's terminal: written
// before every banner.
inline constexpr std::string_view kTerminalModeReset =
    "\x1b[?1049l\x1b[?25h\x1b[?9l\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1005l\x1b[?1006l"
    "\x1b[?1015l\x1b[?1016l\x1b[?1004l\x1b[?2004l\x1b[=0;1u\x1b[>4;0m\x1b[?1l\x1b>\x1b[0m"
    "\x1b[?69l\x1b[r";

}  // namespace vostra
