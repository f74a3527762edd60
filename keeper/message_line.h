// One diagnostic line assembled in a fixed 1,024-byte buffer and written
// with one write. Uses no allocation, so it is safe after fork and in signal
// handlers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "keeper/limits.h"

namespace vostra {

class MessageLine {
 public:
  MessageLine& add(std::string_view text);
  MessageLine& addDecimal(long long value);
  // The one piece of the line that gives way when the line would not fit
  // its buffer (a socket path, an argument): its middle is replaced by
  // "...", so the line is still written. Once per line.
  MessageLine& addShortenable(std::string_view text);
  // A second long piece beside the shortenable one: cut in its middle the
  // same way to at most `most` bytes, so that the line still fits.
  MessageLine& addShortened(std::string_view text, std::size_t most);
  std::string_view view() const { return {buffer_, length_}; }
  // False when the line did not fit even with its shortenable piece cut
  // down; such a line is not written.
  bool fits() const { return fits_; }
  // Writes the whole line (retrying after signals) when it fit.
  void writeTo(int fd) const;

 private:
  // Cuts `excess` bytes out of the middle of the shortenable piece; false
  // when it is too short to give that much.
  bool shortenBy(std::size_t excess);

  char buffer_[kMessageBuffer];
  std::size_t length_ = 0;
  bool fits_ = true;
  // The shortenable piece: its first `head_` bytes at `piece_start_`, then
  // "..." when it was cut (`cut_`), then its last `tail_` bytes.
  bool has_piece_ = false;
  bool cut_ = false;
  std::size_t piece_start_ = 0;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
};

// Writes all bytes, retrying when interrupted; stops silently at any other
// error or a zero-length write. Returns the last write's result.
long writeAll(int fd, const void* bytes, std::size_t count);

}  // namespace vostra
