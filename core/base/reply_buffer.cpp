/*
 * Bytes go to the inline array until reserve needs more, then to a heap copy that at least doubles
 * and replaces the previous one; each append rewrites the closing zero after the last byte. Any
 * failure is stored in error_ and makes every later append a no-op.
 */
#include "core/base/reply_buffer.h"

#include <cstring>

#include "core/base/base64_alphabet.h"
#include "core/base/number_text.h"

namespace vostra {

ReplyBuffer::~ReplyBuffer() {
  if (heap_ != nullptr) allocator_.free(heap_, capacity_);
}

// Room for `needed` bytes, the closing zero among them.
bool ReplyBuffer::reserve(std::size_t needed) {
  // needed counts the closing zero, so needed - 1 is the reply's length; with the default limit of
  // 1023, the 1024 inline bytes always suffice.
  if (needed - 1 > limit_) {
    error_ = Error::OutOfSpace;
    return false;
  }
  const std::size_t capacity = heap_ != nullptr ? capacity_ : kInline;
  if (needed <= capacity) return true;
  std::size_t grown = capacity * 2;
  if (grown < needed) grown = needed;
  auto* memory = static_cast<std::uint8_t*>(allocator_.alloc(grown, 1));
  if (memory == nullptr) {
    error_ = Error::OutOfMemory;
    return false;
  }
  // Only the reply bytes move; append writes a new closing zero.
  std::memcpy(memory, data(), length_);
  if (heap_ != nullptr) allocator_.free(heap_, capacity_);
  heap_ = memory;
  capacity_ = grown;
  return true;
}

ReplyBuffer& ReplyBuffer::append(std::string_view bytes) {
  if (error_ || !reserve(length_ + bytes.size() + 1)) return *this;
  std::uint8_t* out = heap_ != nullptr ? heap_ : inline_;
  if (!bytes.empty()) std::memcpy(out + length_, bytes.data(), bytes.size());
  length_ += bytes.size();
  out[length_] = 0;
  return *this;
}

ReplyBuffer& ReplyBuffer::decimal(std::uint64_t value) { return append(DecimalText(value).view()); }

ReplyBuffer& ReplyBuffer::signedDecimal(std::int64_t value) {
  if (value >= 0) return decimal(static_cast<std::uint64_t>(value));
  // Negating in unsigned keeps INT64_MIN exact, since its magnitude 2^63 has no int64 value.
  return append('-').decimal(0 - static_cast<std::uint64_t>(value));
}

ReplyBuffer& ReplyBuffer::hexUpper(std::uint64_t value, int width) {
  char digits[16];
  std::size_t n = sizeof digits;
  do {
    digits[--n] = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  } while (value != 0 || static_cast<int>(sizeof digits - n) < width);
  return append(std::string_view(digits + n, sizeof digits - n));
}

ReplyBuffer& ReplyBuffer::base64(std::string_view bytes) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  char group[4];
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    const std::uint32_t bits = (std::uint32_t{in[i]} << 16) | (n > 1 ? std::uint32_t{in[i + 1]} << 8 : 0) |
                               (n > 2 ? std::uint32_t{in[i + 2]} : 0);
    group[0] = kBase64Alphabet[(bits >> 18) & 0x3F];
    group[1] = kBase64Alphabet[(bits >> 12) & 0x3F];
    // A last group of one byte fills two characters and two '='; a last group of two bytes fills
    // three characters and one '='.
    group[2] = n > 1 ? kBase64Alphabet[(bits >> 6) & 0x3F] : '=';
    group[3] = n > 2 ? kBase64Alphabet[bits & 0x3F] : '=';
    append(std::string_view(group, 4));
  }
  return *this;
}

}  // namespace vostra
