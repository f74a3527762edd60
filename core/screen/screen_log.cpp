/*
 * Writes error-tagged screen log lines and the panic that logs and aborts.
 */
#include "core/screen/screen_log.h"

#include <cstdlib>

namespace vostra {

void logWithError(LogLevel level, std::string_view scope, std::string_view prefix, Error error) {
  // The prefix is printed by length, not up to a NUL.
  logFormat(level, scope, "%.*s%s", static_cast<int>(prefix.size()), prefix.data(), errorText(error).data());
}

void screenPanic(std::string_view message) {
  VOSTRA_LOG_ERROR("panic", "%.*s", static_cast<int>(message.size()), message.data());
  std::abort();
}

}  // namespace vostra
