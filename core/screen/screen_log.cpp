#include "core/screen/screen_log.h"

#include <cstdlib>
#include <string>

namespace vostra {

void logWithError(LogLevel level, std::string_view scope, std::string_view prefix, Error error) {
  std::string message(prefix);
  message.append(errorText(error));
  logWrite(level, scope, message);
}

void screenPanic(std::string_view message) {
  logWrite(LogLevel::error, "panic", message);
  std::abort();
}

}  // namespace vostra
