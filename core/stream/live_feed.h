// The session's live feed: every read of the pseudo-terminal goes through
// feedSessionTerminal, which hands the read to the bulk feed up to its last
// ESC, takes the rest in runs or a byte at a time, and keeps the bytes of
// the sequence in progress (replayCapture) so that a replay can leave an
// attaching client's terminal inside the same sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vostra {

struct Stream;

// At most this many bytes of a sequence are held.
inline constexpr std::size_t kReplayCaptureMax = 16384;
// Storage up to this capacity is kept between sequences.
inline constexpr std::size_t kReplayCaptureKeep = 4096;

struct ReplayCapture {
  std::uint8_t* bytes = nullptr;  // malloc'd storage
  std::size_t length = 0;
  std::size_t capacity = 0;
  // False when bytes of the sequence in progress were lost.
  bool valid = true;

  std::string_view view() const { return {reinterpret_cast<const char*>(bytes), length}; }
  // Empties the capture, keeping storage of up to kReplayCaptureKeep bytes.
  void reset();
  void freeStorage();
  // False when memory ran out (nothing appended).
  bool append(std::uint8_t byte);
  // False when memory ran out (nothing appended).
  bool append(const std::uint8_t* more, std::size_t count);
};

struct SessionLiveFeed {
  // The session's stream; none when the session has no Terminal.
  Stream* stream = nullptr;
  ReplayCapture replayCapture;
};

// Feeds one read of the command's output; never fails.
void feedSessionTerminal(SessionLiveFeed& feed, const std::uint8_t* bytes, std::size_t length);

}  // namespace vostra
