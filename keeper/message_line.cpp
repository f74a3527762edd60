#include "keeper/message_line.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vostra {

MessageLine& MessageLine::add(std::string_view text) {
  if (!fits_) return *this;
  if (length_ + text.size() > sizeof(buffer_)) {
    fits_ = false;
    return *this;
  }
  std::memcpy(buffer_ + length_, text.data(), text.size());
  length_ += text.size();
  return *this;
}

MessageLine& MessageLine::addDecimal(long long value) {
  char digits[24];
  std::size_t count = 0;
  bool negative = value < 0;
  unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>(value)
                                          : static_cast<unsigned long long>(value);
  do {
    digits[sizeof(digits) - 1 - count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) digits[sizeof(digits) - 1 - count++] = '-';
  return add(std::string_view(digits + sizeof(digits) - count, count));
}

void MessageLine::writeTo(int fd) const {
  if (fits_) writeAll(fd, buffer_, length_);
}

long writeAll(int fd, const void* bytes, std::size_t count) {
  const char* cursor = static_cast<const char*>(bytes);
  long result = 0;
  while (count > 0) {
    ssize_t written = write(fd, cursor, count);
    if (written < 0 && errno == EINTR) continue;
    result = written;
    if (written <= 0) return result;
    cursor += written;
    count -= static_cast<std::size_t>(written);
  }
  return result;
}

}  // namespace vostra
