// One diagnostic line assembled in a fixed 1,024-byte buffer and written
// with one write. A line that does not fit is not written at all. Uses no
// allocation, so it is safe after fork and in signal handlers.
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
  std::string_view view() const { return {buffer_, length_}; }
  bool fits() const { return fits_; }
  // Writes the whole line (retrying after signals) when it fit.
  void writeTo(int fd) const;

 private:
  char buffer_[kMessageBuffer];
  std::size_t length_ = 0;
  bool fits_ = true;
};

// Writes all bytes, retrying when interrupted; stops silently at any other
// error or a zero-length write. Returns the last write's result.
long writeAll(int fd, const void* bytes, std::size_t count);

}  // namespace vostra
