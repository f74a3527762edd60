// A formatter sink that appends to a ByteBuffer; running out of memory is
// an error the formatters pass back at once.
#pragma once

#include <string_view>

#include "core/base/error.h"
#include "core/screen/writer.h"
#include "keeper/byte_buffer.h"

namespace vostra {

class ByteBufferWriter final : public Writer {
 public:
  explicit ByteBufferWriter(ByteBuffer& buffer) : buffer_(buffer) {}
  Status write(std::string_view bytes) override {
    if (!buffer_.append(bytes)) return fail(Error::OutOfMemory);
    return {};
  }

 private:
  ByteBuffer& buffer_;
};

}  // namespace vostra
