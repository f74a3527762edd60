// Replies are assembled whole before they are written: in a fixed buffer on
// the stack, or in one that moves to the active screen's allocator when it
// outgrows its first bytes. Either way a zero byte follows the reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/base/allocator.h"

namespace vostra {

template <std::size_t N>
class FixedReply {
 public:
  // False once something did not fit (the reply is then not sent).
  bool ok() const { return ok_; }
  std::string_view view() const { return {bytes_, length_}; }
  const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(bytes_); }
  std::size_t size() const { return length_; }

  FixedReply& append(std::string_view text) {
    // One byte stays free for the closing zero.
    if (!ok_ || text.size() >= N - length_) {
      ok_ = false;
      return *this;
    }
    std::memcpy(bytes_ + length_, text.data(), text.size());
    length_ += text.size();
    bytes_[length_] = 0;
    return *this;
  }
  FixedReply& append(char c) { return append(std::string_view(&c, 1)); }
  FixedReply& decimal(std::uint64_t value) {
    char digits[20];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    char out[20];
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return append(std::string_view(out, static_cast<std::size_t>(n)));
  }
  // Upper-case hexadecimal with at least `width` digits.
  FixedReply& hexUpper(std::uint64_t value, int width) {
    char digits[16];
    int n = 0;
    do {
      digits[n++] = "0123456789ABCDEF"[value & 0xF];
      value >>= 4;
    } while (value != 0 || n < width);
    char out[16];
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return append(std::string_view(out, static_cast<std::size_t>(n)));
  }

 private:
  char bytes_[N] = {};
  std::size_t length_ = 0;
  bool ok_ = true;
};

// A reply whose first `Inline` bytes live on the stack; beyond that it grows
// through the allocator and is released by the destructor.
template <std::size_t Inline>
class GrowableReply {
 public:
  explicit GrowableReply(Allocator allocator) : allocator_(allocator) {}
  ~GrowableReply() {
    if (heap_ != nullptr) allocator_.free(heap_, capacity_);
  }
  GrowableReply(const GrowableReply&) = delete;
  GrowableReply& operator=(const GrowableReply&) = delete;

  bool ok() const { return ok_; }
  const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(buffer()); }
  std::size_t size() const { return length_; }
  std::string_view view() const { return {buffer(), length_}; }

  GrowableReply& append(std::string_view text) {
    if (!ok_) return *this;
    if (!reserve(length_ + text.size() + 1)) {
      ok_ = false;
      return *this;
    }
    char* out = buffer();
    if (!text.empty()) std::memcpy(out + length_, text.data(), text.size());
    length_ += text.size();
    out[length_] = 0;
    return *this;
  }
  GrowableReply& decimal(std::uint64_t value) {
    FixedReply<24> digits;
    digits.decimal(value);
    return append(digits.view());
  }

 private:
  char* buffer() { return heap_ != nullptr ? heap_ : inline_; }
  const char* buffer() const { return heap_ != nullptr ? heap_ : inline_; }
  bool reserve(std::size_t needed) {
    const std::size_t capacity = heap_ != nullptr ? capacity_ : Inline;
    if (needed <= capacity) return true;
    std::size_t grown = capacity * 2;
    if (grown < needed) grown = needed;
    auto* memory = static_cast<char*>(allocator_.alloc(grown, 1));
    if (memory == nullptr) return false;
    std::memcpy(memory, buffer(), length_);
    if (heap_ != nullptr) allocator_.free(heap_, capacity_);
    heap_ = memory;
    capacity_ = grown;
    return true;
  }

  Allocator allocator_;
  char inline_[Inline] = {};
  char* heap_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t length_ = 0;
  bool ok_ = true;
};

}  // namespace vostra
