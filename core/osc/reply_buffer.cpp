/*
 * Collects reply bytes in the inline array until they no longer fit, then in allocator memory that
 * grows by copying. decimal, signedDecimal, base64 and formatRgbReport format into small local
 * arrays and all go through append, which keeps the zero byte behind the content.
 */
#include "core/osc/reply_buffer.h"

#include <cstring>

#include "core/base/base64_alphabet.h"

namespace vostra {

ReplyBuffer::~ReplyBuffer() {
  // Only heap memory is freed; inline_ belongs to the object.
  if (heap_ != nullptr) allocator_.free(heap_, capacity_);
}

Status ReplyBuffer::append(std::string_view bytes) {
  // capacity_ counts only once heap_ is set.
  const std::size_t capacity = heap_ != nullptr ? capacity_ : kInline;
  const std::size_t needed = length_ + bytes.size();
  // One byte more for the zero byte write_pty's contract puts behind a reply.
  if (needed + 1 > capacity) {
    // Doubles, or takes exactly what is needed: at length 1000 in place, appending 100 needs 1101,
    // so the buffer grows to 2048.
    std::size_t grown = capacity * 2;
    if (grown < needed + 1) grown = needed + 1;
    auto* memory = static_cast<std::uint8_t*>(allocator_.alloc(grown, 1));
    // Failing here leaves heap_, length_ and the contents as they were.
    if (memory == nullptr) return fail(Error::OutOfMemory);
    std::memcpy(memory, data(), length_);
    if (heap_ != nullptr) allocator_.free(heap_, capacity_);
    heap_ = memory;
    capacity_ = grown;
  }
  std::uint8_t* out = heap_ != nullptr ? heap_ : inline_;
  if (!bytes.empty()) std::memcpy(out + length_, bytes.data(), bytes.size());
  out[needed] = 0;
  length_ = needed;
  return {};
}

Status ReplyBuffer::decimal(std::uint64_t value) {
  // 20 digits hold UINT64_MAX; the do-while writes "0" for zero.
  char digits[20];
  std::size_t n = sizeof digits;
  do {
    digits[--n] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return append(std::string_view(digits + n, sizeof digits - n));
}

Status ReplyBuffer::signedDecimal(std::int64_t value) {
  if (value >= 0) return decimal(static_cast<std::uint64_t>(value));
  if (auto status = append("-"); !status) return status;
  // Negating in unsigned arithmetic handles INT64_MIN, which gives 9223372036854775808.
  return decimal(0 - static_cast<std::uint64_t>(value));
}

Status ReplyBuffer::base64(std::string_view bytes) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  char group[4];
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Each 3 bytes become 4 symbols, and a last group of 1 or 2 bytes gets '=': "ab" gives "YWI=".
    const std::size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    const std::uint32_t bits = (std::uint32_t{in[i]} << 16) | (n > 1 ? std::uint32_t{in[i + 1]} << 8 : 0) |
                               (n > 2 ? std::uint32_t{in[i + 2]} : 0);
    group[0] = kBase64Alphabet[(bits >> 18) & 0x3F];
    group[1] = kBase64Alphabet[(bits >> 12) & 0x3F];
    group[2] = n > 1 ? kBase64Alphabet[(bits >> 6) & 0x3F] : '=';
    group[3] = n > 2 ? kBase64Alphabet[bits & 0x3F] : '=';
    if (auto status = append(std::string_view(group, 4)); !status) return status;
  }
  return {};
}

Status formatRgbReport(RGB rgb, ReplyBuffer& out) {
  constexpr char kHex[] = "0123456789abcdef";
  char text[] = "rgb:0000/0000/0000";
  const std::uint8_t components[3] = {rgb.r, rgb.g, rgb.b};
  for (int i = 0; i < 3; ++i) {
    // Times 257 repeats the byte: 0xcc becomes 0xcccc.
    const char high = kHex[components[i] >> 4];
    const char low = kHex[components[i] & 0xF];
    // Each component's four digits start after "rgb:" or a '/', at 4, 9 and 14.
    char* at = text + 4 + i * 5;
    at[0] = high;
    at[1] = low;
    at[2] = high;
    at[3] = low;
  }
  return out.append(text);
}

}  // namespace vostra
