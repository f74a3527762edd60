// Errors of murkel: a message with an optional cause whose text is already
// part of the message (fixed text, ": ", cause), so the outermost error
// prints the whole chain. An empty Error means success.
#pragma once

#include <expected>
#include <memory>
#include <string>

namespace murkel {

// What callers test for through a chain of wrapped errors.
enum class ErrorKind { Other, Canceled, DeadlineExceeded, Closed, EndOfFile, Timeout, Refused, Reset };

class Error {
 public:
  Error() = default;
  static Error make(std::string text, ErrorKind kind = ErrorKind::Other, Error cause = {});

  explicit operator bool() const { return rep_ != nullptr; }
  const std::string& text() const;
  ErrorKind kind() const;
  Error cause() const;
  // True when this error or any cause in its chain is of the kind.
  bool is(ErrorKind kind) const;

 private:
  struct Rep;
  std::shared_ptr<const Rep> rep_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> failWith(Error error) { return std::unexpected<Error>(std::move(error)); }

// The shared sentinel errors, with the texts users know from other tools.
const Error& errClosed();            // "use of closed network connection"
const Error& errCanceled();          // "context canceled"
const Error& errDeadlineExceeded();  // "context deadline exceeded"
const Error& errEndOfFile();         // "EOF"
const Error& errTimeout();           // "i/o timeout"

}  // namespace murkel
