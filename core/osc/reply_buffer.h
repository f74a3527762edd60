// Replies to one OSC request are gathered here and written with one call:
// 1,024 bytes in place, growing on the Terminal's allocator when needed.
// A zero byte always follows the reply, as write_pty's callers expect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/allocator.h"
#include "core/base/error.h"
#include "core/page/style.h"

namespace vostra {

class ReplyBuffer {
 public:
  static constexpr std::size_t kInline = 1024;

  explicit ReplyBuffer(Allocator allocator) : allocator_(allocator) {}
  ~ReplyBuffer();
  ReplyBuffer(const ReplyBuffer&) = delete;
  ReplyBuffer& operator=(const ReplyBuffer&) = delete;

  bool empty() const { return length_ == 0; }
  std::size_t size() const { return length_; }
  const std::uint8_t* data() const { return heap_ != nullptr ? heap_ : inline_; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data()), length_}; }

  // OutOfMemory when the buffer cannot grow; the buffer is then unchanged.
  Status append(std::string_view bytes);
  Status decimal(std::uint64_t value);
  Status signedDecimal(std::int64_t value);
  // Standard base64 with '=' filling the last group.
  Status base64(std::string_view bytes);
  // BEL, or ESC \ when the request ended with ESC.
  Status terminator(bool is_bel) { return append(is_bel ? "\x07" : "\x1b\\"); }

 private:
  Allocator allocator_;
  std::uint8_t inline_[kInline];
  std::uint8_t* heap_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t length_ = 0;
};

// "rgb:" and each component times 257 as four lowercase hex digits: 255,
// 128, 0 is rgb:ffff/8080/0000.
Status formatRgbReport(RGB rgb, ReplyBuffer& out);

}  // namespace vostra
