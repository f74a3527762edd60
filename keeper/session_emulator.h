// What the session daemon needs of its terminal emulator, behind one narrow
// interface: the daemon relays bytes whether or not an emulator exists.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "keeper/byte_buffer.h"
#include "keeper/key_event.h"

namespace vostra {

struct Terminal;

// A repaint of the session for an attaching client.
struct ReplayRendering {
  ByteBuffer bytes;
  // Holds the sequence the command is in the middle of (the client can
  // follow live output after it).
  bool complete = false;
};

class SessionEmulator {
 public:
  virtual ~SessionEmulator() = default;

  // The command's output, 1 to 4,096 bytes at a time.
  virtual void feed(std::span<const std::uint8_t> bytes) = 0;
  // False when the emulator keeps its old size.
  virtual bool resize(std::uint16_t cols, std::uint16_t rows) = 0;
  // Whether the bytes of the sequence in progress are all kept.
  virtual bool replayCaptureValid() const = 0;
  // The repaint (the whole history when `scrollback`, else the screen);
  // nothing when it cannot be made now (memory).
  virtual std::optional<ReplayRendering> renderReplay(bool scrollback) = 0;
  // The keyboard modes the command has set.
  virtual KeyEncodeOptions keyEncodeOptions() const = 0;
  // The session's screen and history, for capture-pane; none when the
  // emulator keeps no screen.
  virtual const Terminal* terminal() const { return nullptr; }
};

// The session's emulator at the given size: a Terminal with a bounded
// scrollback fed through the session Stream; nullptr when it cannot be made
// (the daemon then runs without one).
std::unique_ptr<SessionEmulator> makeSessionEmulator(std::uint16_t cols, std::uint16_t rows);

}  // namespace vostra
