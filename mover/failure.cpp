/*
 * Turns a Failure into text: the stored description when there is one, otherwise a fixed generic
 * sentence.
 */
#include "mover/failure.h"

#include <cstring>

namespace brovik {

namespace {
constexpr const char* genericDescription = "The operation couldn't be completed.";
}

std::string Failure::localizedDescription() const { return errorDescription.value_or(genericDescription); }

const char* Failure::what() const noexcept {
  return errorDescription ? errorDescription->c_str() : genericDescription;
}

// Example: code ENOENT gives "<what>: No such file or directory."
Failure systemFailure(const std::string& what, int code) {
  return Failure(what + ": " + std::strerror(code) + ".", code);
}

}  // namespace brovik
