/*
 * Builds errors as pointers to one immutable record of text, kind and cause, so copies share the
 * record and an empty pointer means success. The accessors also answer for the empty error. is()
 * walks the cause chain by kind, so any wrapped error of a sentinel's kind matches, not only the
 * sentinel itself.
 */
#include "peerlink/support/error.h"

namespace murkel {

struct Error::Rep {
  std::string text;
  ErrorKind kind;
  Error cause;
};

Error Error::make(std::string text, ErrorKind kind, Error cause) {
  Error error;
  error.rep_ = std::make_shared<const Rep>(Rep{std::move(text), kind, std::move(cause)});
  return error;
}

const std::string& Error::text() const {
  // An empty error prints as "<nil>"; for it, kind() gives Other and cause() gives an empty error.
  static const std::string none = "<nil>";
  return rep_ ? rep_->text : none;
}

ErrorKind Error::kind() const { return rep_ ? rep_->kind : ErrorKind::Other; }

Error Error::cause() const { return rep_ ? rep_->cause : Error{}; }

bool Error::is(ErrorKind wanted) const {
  for (const Rep* rep = rep_.get(); rep != nullptr; rep = rep->cause.rep_.get()) {
    if (rep->kind == wanted) return true;
  }
  return false;
}

const Error& errClosed() {
  static const Error error = Error::make("use of closed network connection", ErrorKind::Closed);
  return error;
}

const Error& errCanceled() {
  static const Error error = Error::make("context canceled", ErrorKind::Canceled);
  return error;
}

const Error& errDeadlineExceeded() {
  static const Error error = Error::make("context deadline exceeded", ErrorKind::DeadlineExceeded);
  return error;
}

const Error& errEndOfFile() {
  static const Error error = Error::make("EOF", ErrorKind::EndOfFile);
  return error;
}

const Error& errTimeout() {
  static const Error error = Error::make("i/o timeout", ErrorKind::Timeout);
  return error;
}

}  // namespace murkel
