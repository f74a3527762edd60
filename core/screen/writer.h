// The byte sink the formatters write into. A sink that cannot hand its
// bytes on reports WriteFailed, which the formatters return at once.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"

namespace vostra {

class Writer {
 public:
  virtual ~Writer() = default;
  virtual Status write(std::string_view bytes) = 0;
};

// Collects everything in a string (tests, capture-pane, replays).
class StringWriter final : public Writer {
 public:
  Status write(std::string_view bytes) override {
    out.append(bytes);
    return {};
  }
  std::string out;
};

}  // namespace vostra
