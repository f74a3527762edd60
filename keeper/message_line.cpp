/*
 * Assembles one diagnostic line in a fixed buffer and writes it with writeAll. add appends text.
 * When the buffer would overflow, add asks shortenBy to cut more out of the middle of the one
 * shortenable piece. If that cannot give enough, the line is marked as not fitting and later
 * additions are ignored. chooseEnds decides how much of each end of a cut piece survives, keeping
 * UTF-8 characters whole.
 */
#include "keeper/message_line.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vostra {

namespace {

constexpr std::string_view kEllipsis = "...";
// A shortened piece keeps at least this much of each end.
constexpr std::size_t kShortestEnd = 1;

bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Lengths of the kept head and tail for `keep` bytes out of a prefix of
// `prefix` bytes and a suffix of `suffix` bytes, never splitting a UTF-8
// character.
void chooseEnds(const char* prefix_bytes, std::size_t prefix, const char* suffix_end, std::size_t suffix,
                std::size_t keep, std::size_t& head, std::size_t& tail) {
  // Splits keep evenly, with the odd byte going to the tail, then moves any overflow to the other
  // side: keep 7 with 10 bytes on each side gives head 3, tail 4. The loops then drop bytes so
  // neither end stops inside a multi-byte character, so head plus tail can come out below keep.
  head = keep / 2;
  tail = keep - head;
  if (tail > suffix) {
    tail = suffix;
    head = keep - tail;
  }
  if (head > prefix) {
    head = prefix;
    tail = keep - head;
  }
  while (head > 0 && head < prefix && isContinuationByte(prefix_bytes[head])) --head;
  while (tail > 0 && isContinuationByte(*(suffix_end - tail))) --tail;
}

}  // namespace

MessageLine& MessageLine::add(std::string_view text) {
  if (!fits_) return *this;
  // Overflow is first met by cutting the shortenable piece by exactly the excess; only if that
  // fails does the line stop fitting.
  if (length_ + text.size() > sizeof(buffer_) && !shortenBy(length_ + text.size() - sizeof(buffer_))) {
    fits_ = false;
    return *this;
  }
  std::memcpy(buffer_ + length_, text.data(), text.size());
  length_ += text.size();
  return *this;
}

MessageLine& MessageLine::addShortenable(std::string_view text) {
  if (!fits_) return *this;
  has_piece_ = true;
  piece_start_ = length_;
  std::size_t room = sizeof(buffer_) - length_;
  if (text.size() <= room) {
    std::memcpy(buffer_ + length_, text.data(), text.size());
    length_ += text.size();
    head_ = text.size();
    tail_ = 0;
    cut_ = false;
    return *this;
  }
  // Five bytes is the least a cut piece can take: one byte at each end around "...". With room 10
  // and a 20-byte text, 7 bytes are kept, as "abc...qrst".
  if (room < kEllipsis.size() + 2 * kShortestEnd) {
    fits_ = false;
    return *this;
  }
  chooseEnds(text.data(), text.size(), text.data() + text.size(), text.size(), room - kEllipsis.size(), head_,
             tail_);
  std::memcpy(buffer_ + length_, text.data(), head_);
  std::memcpy(buffer_ + length_ + head_, kEllipsis.data(), kEllipsis.size());
  std::memcpy(buffer_ + length_ + head_ + kEllipsis.size(), text.data() + text.size() - tail_, tail_);
  length_ += head_ + kEllipsis.size() + tail_;
  cut_ = true;
  return *this;
}

MessageLine& MessageLine::addShortened(std::string_view text, std::size_t most) {
  // The text is short enough, or the limit too small to cut, so the text goes in whole and add
  // handles any overflow.
  if (text.size() <= most || most < kEllipsis.size() + 2 * kShortestEnd) return add(text);
  std::size_t head = 0;
  std::size_t tail = 0;
  chooseEnds(text.data(), text.size(), text.data() + text.size(), text.size(), most - kEllipsis.size(), head, tail);
  return add(text.substr(0, head)).add(kEllipsis).add(text.substr(text.size() - tail));
}

bool MessageLine::shortenBy(std::size_t excess) {
  if (!has_piece_) return false;
  const std::size_t total = head_ + (cut_ ? kEllipsis.size() : 0) + tail_;
  // The piece must still keep five bytes after giving up the excess: an uncut 10-byte piece cut by
  // 3 keeps 4 bytes and becomes "ab...ij".
  if (total < excess + kEllipsis.size() + 2 * kShortestEnd) return false;
  char* start = buffer_ + piece_start_;
  char* piece_end = start + total;
  // Uncut, the piece is one run of text: its head and its tail come from it.
  const std::size_t suffix = cut_ ? tail_ : head_;
  std::size_t head = 0;
  std::size_t tail = 0;
  chooseEnds(start, head_, piece_end, suffix, total - excess - kEllipsis.size(), head, tail);
  const std::size_t rest = length_ - (piece_start_ + total);
  // Every move goes left and the ellipsis lands before the kept tail's old
  // place, so nothing is overwritten before it is moved.
  std::memmove(start + head + kEllipsis.size(), piece_end - tail, tail);
  std::memcpy(start + head, kEllipsis.data(), kEllipsis.size());
  std::memmove(start + head + kEllipsis.size() + tail, piece_end, rest);
  head_ = head;
  tail_ = tail;
  cut_ = true;
  length_ = piece_start_ + head + kEllipsis.size() + tail + rest;
  return true;
}

MessageLine& MessageLine::addDecimal(long long value) {
  char digits[24];
  std::size_t count = 0;
  bool negative = value < 0;
  // Negating in unsigned arithmetic keeps the most negative value from overflowing; digits fill
  // the buffer from its end backwards.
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
    // Retries only on EINTR; any other failure or a zero-length write ends the loop and returns
    // that result.
    if (written < 0 && errno == EINTR) continue;
    result = written;
    if (written <= 0) return result;
    cursor += written;
    count -= static_cast<std::size_t>(written);
  }
  return result;
}

}  // namespace vostra
