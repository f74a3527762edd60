// Replies are assembled whole before they are written with one call: 1,024
// bytes in place, growing on an allocator when one is given. A zero byte
// always follows the reply, as write_pty's callers expect. The first failure
// sticks: later appends do nothing, and the reply is not sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/allocator.h"
#include "core/base/error.h"

namespace vostra {

class ReplyBuffer {
 public:
  static constexpr std::size_t kInline = 1024;

  // At most `limit` bytes (below kInline), never allocating; OutOfSpace past it.
  explicit ReplyBuffer(std::size_t limit = kInline - 1) : limit_(limit < kInline ? limit : kInline - 1) {}
  // Grows past its inline bytes through `allocator`; OutOfMemory when it cannot.
  explicit ReplyBuffer(Allocator allocator) : allocator_(allocator), limit_(SIZE_MAX - 1) {}
  ~ReplyBuffer();
  ReplyBuffer(const ReplyBuffer&) = delete;
  ReplyBuffer& operator=(const ReplyBuffer&) = delete;

  bool ok() const { return !error_; }
  Status status() const { return error_ ? fail(*error_) : Status{}; }
  bool empty() const { return length_ == 0; }
  std::size_t size() const { return length_; }
  const std::uint8_t* data() const { return heap_ != nullptr ? heap_ : inline_; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data()), length_}; }

  ReplyBuffer& append(std::string_view bytes);
  ReplyBuffer& append(char c) { return append(std::string_view(&c, 1)); }
  ReplyBuffer& decimal(std::uint64_t value);
  ReplyBuffer& signedDecimal(std::int64_t value);
  // Upper-case hexadecimal with at least `width` digits.
  ReplyBuffer& hexUpper(std::uint64_t value, int width);
  // Standard base64 with '=' filling the last group.
  ReplyBuffer& base64(std::string_view bytes);
  // BEL, or ESC \ when the request ended with ESC.
  ReplyBuffer& terminator(bool is_bel) { return append(is_bel ? "\x07" : "\x1b\\"); }

 private:
  bool reserve(std::size_t needed);

  Allocator allocator_;
  std::size_t limit_;
  std::uint8_t inline_[kInline];
  std::uint8_t* heap_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t length_ = 0;
  std::optional<Error> error_;
};

}  // namespace vostra
