// A growable byte buffer over an explicit allocator. Growing can fail; the
// caller decides what a failure drops. Consuming from the front moves no
// bytes until the consumed part outgrows the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "core/base/allocator.h"

namespace vostra {

class ByteBuffer {
 public:
  ByteBuffer() : allocator_(cAllocator()) {}
  explicit ByteBuffer(Allocator allocator) : allocator_(allocator) {}
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& other) noexcept { *this = static_cast<ByteBuffer&&>(other); }
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
      release();
      allocator_ = other.allocator_;
      data_ = other.data_;
      start_ = other.start_;
      len_ = other.len_;
      cap_ = other.cap_;
      other.data_ = nullptr;
      other.start_ = other.len_ = other.cap_ = 0;
    }
    return *this;
  }
  ~ByteBuffer() { release(); }

  std::uint8_t* data() { return data_ + start_; }
  const std::uint8_t* data() const { return data_ + start_; }
  std::size_t size() const { return len_; }
  std::size_t capacity() const { return cap_; }
  bool empty() const { return len_ == 0; }
  std::span<const std::uint8_t> span() const { return {data(), len_}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data()), len_}; }

  // Makes room for `needed` bytes in all, growing to needed + needed / 2 + 128.
  bool reserve(std::size_t needed) {
    if (start_ + needed <= cap_) return true;
    compact();
    if (needed <= cap_) return true;
    std::size_t grown = needed + needed / 2 + 128;
    void* moved = data_ == nullptr ? allocator_.alloc(grown, 1)
                                   : allocator_.remap(data_, cap_, grown, 1);
    if (moved == nullptr) return false;
    data_ = static_cast<std::uint8_t*>(moved);
    cap_ = grown;
    return true;
  }

  bool append(const void* bytes, std::size_t count) {
    if (count == 0) return true;
    if (!reserve(len_ + count)) return false;
    std::memcpy(data() + len_, bytes, count);
    len_ += count;
    return true;
  }
  bool append(std::string_view text) { return append(text.data(), text.size()); }
  bool append(std::span<const std::uint8_t> bytes) { return append(bytes.data(), bytes.size()); }
  bool push(std::uint8_t byte) { return append(&byte, 1); }

  // Drops `count` bytes from the front. The rest moves to the front only
  // once the dropped part is larger than it, so each byte moves at most once
  // on average.
  void consumeFront(std::size_t count) {
    if (count >= len_) {
      clear();
      return;
    }
    start_ += count;
    len_ -= count;
    if (start_ > len_) compact();
  }
  void truncate(std::size_t length) {
    if (length < len_) len_ = length;
  }
  void clear() { start_ = len_ = 0; }

  void release() {
    if (data_ != nullptr) allocator_.free(data_, cap_);
    data_ = nullptr;
    start_ = len_ = cap_ = 0;
  }

 private:
  void compact() {
    if (start_ == 0) return;
    if (len_ != 0) std::memmove(data_, data_ + start_, len_);
    start_ = 0;
  }

  Allocator allocator_;
  std::uint8_t* data_ = nullptr;
  std::size_t start_ = 0;  // consumed bytes at the front
  std::size_t len_ = 0;
  std::size_t cap_ = 0;
};

}  // namespace vostra
