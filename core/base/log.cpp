#include "core/base/log.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace vostra {

namespace {

std::mutex& logLock() {
  static std::mutex lock;
  return lock;
}

LogSink& logSink() {
  static LogSink sink;
  return sink;
}

bool decideColor() {
  const char* noColor = std::getenv("NO_COLOR");
  if (noColor != nullptr && noColor[0] != '\0') return false;
  const char* force = std::getenv("CLICOLOR_FORCE");
  if (force != nullptr && force[0] != '\0' && std::strcmp(force, "0") != 0) return true;
  return isatty(STDERR_FILENO) == 1;
}

std::string_view levelColor(LogLevel level) {
  switch (level) {
    case LogLevel::error: return "\x1b[31m";
    case LogLevel::warning: return "\x1b[33m";
    case LogLevel::info: return "\x1b[32m";
  }
  return "";
}

void writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n <= 0) return;  // Nowhere to report a failing standard error.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string_view logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::error: return "error";
    case LogLevel::warning: return "warning";
    case LogLevel::info: return "info";
  }
  return "";
}

bool logUsesColor() {
  static const bool color = decideColor();
  return color;
}

void setLogSink(LogSink sink) {
  std::lock_guard guard(logLock());
  logSink() = std::move(sink);
}

// "level(scope): ", or "level: " for the default scope (an empty one).
static void appendPrefix(std::string& line, LogLevel level, std::string_view scope) {
  line.append(logLevelName(level));
  if (!scope.empty()) line.append("(").append(scope).append(")");
  line.append(": ");
}

void logWrite(LogLevel level, std::string_view scope, std::string_view message) {
  std::string line;
  line.reserve(scope.size() + message.size() + 40);
  std::lock_guard guard(logLock());
  if (logSink()) {
    appendPrefix(line, level, scope);
    line.append(message).append("\n");
    logSink()(line);
    return;
  }
  if (logUsesColor()) {
    line.append(levelColor(level)).append("\x1b[1m").append(logLevelName(level)).append("\x1b[0m");
    if (scope.empty()) {
      line.append(": ");
    } else {
      line.append("\x1b[2m\x1b[1m(").append(scope).append("): \x1b[0m");
    }
  } else {
    appendPrefix(line, level, scope);
  }
  line.append(message).append("\n");
  writeAll(line);
}

void logFormat(LogLevel level, std::string_view scope, const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int needed = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (needed < 0) {
    va_end(copy);
    return;
  }
  if (static_cast<std::size_t>(needed) < sizeof small) {
    va_end(copy);
    logWrite(level, scope, std::string_view(small, static_cast<std::size_t>(needed)));
    return;
  }
  std::string big(static_cast<std::size_t>(needed) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, copy);
  va_end(copy);
  big.pop_back();
  logWrite(level, scope, big);
}

}  // namespace vostra
