// Log lines of the screen code that end in an error's name, and the panic
// for states the screen code cannot go on from.
#pragma once

#include <string_view>

#include "core/base/error.h"
#include "core/base/log.h"

namespace vostra {

// "<prefix>error.<Name>" at the given level and scope.
void logWithError(LogLevel level, std::string_view scope, std::string_view prefix, Error error);

// Logs the message as an error and ends the process.
[[noreturn]] void screenPanic(std::string_view message);

}  // namespace vostra
