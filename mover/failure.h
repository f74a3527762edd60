// How the mover reports what went wrong: a Failure is thrown inside the
// service and becomes the error text of the one reply a request gets.
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace brovik {

class Failure : public std::exception {
 public:
  explicit Failure(std::optional<std::string> description, int errorCode = 0)
      : errorDescription(std::move(description)), code(errorCode) {}

  // The ready text shown to the user; nil gives a generic text.
  std::optional<std::string> errorDescription;
  // The errno behind a file-system failure; 0 when there is none.
  int code;

  std::string localizedDescription() const;
  const char* what() const noexcept override;
};

// "<what>: <system text for code>."
Failure systemFailure(const std::string& what, int code);

}  // namespace brovik
