/*
 * Each line is built in a fixed stack buffer, prefix then message then newline. It is written
 * under one process-wide mutex, to the sink when one is set or to standard error in as many write
 * calls as it takes. The same lock guards the sink, so setLogSink and logWrite cannot race, and
 * colour is added only for standard error.
 */
#include "core/base/log.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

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
  // Any non-empty NO_COLOR wins; CLICOLOR_FORCE forces colour unless it is empty or "0"; otherwise
  // there is colour only when standard error is a terminal.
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

// A line on the stack; what does not fit before the newline is dropped.
class LineText {
 public:
  void append(std::string_view text) {
    // One byte is held back so that finish always has room for the newline, however much text was
    // cut.
    const std::size_t room = sizeof bytes_ - 1 - length_;
    const std::size_t n = text.size() < room ? text.size() : room;
    if (n == 0) return;
    std::memcpy(bytes_ + length_, text.data(), n);
    length_ += n;
  }
  std::string_view finish() {
    bytes_[length_++] = '\n';
    return {bytes_, length_};
  }

 private:
  char bytes_[kLogLineMax];
  std::size_t length_ = 0;
};

// "level(scope): ", or "level: " for the default scope (an empty one).
void appendPrefix(LineText& line, LogLevel level, std::string_view scope) {
  line.append(logLevelName(level));
  if (!scope.empty()) {
    line.append("(");
    line.append(scope);
    line.append(")");
  }
  line.append(": ");
}

void appendColorPrefix(LineText& line, LogLevel level, std::string_view scope) {
  line.append(levelColor(level));
  line.append("\x1b[1m");
  line.append(logLevelName(level));
  line.append("\x1b[0m");
  if (scope.empty()) {
    line.append(": ");
    return;
  }
  line.append("\x1b[2m\x1b[1m(");
  line.append(scope);
  line.append("): \x1b[0m");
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
  // A function-local static runs decideColor once, on first use, so later changes to the
  // environment are not seen.
  static const bool color = decideColor();
  return color;
}

void setLogSink(LogSink sink) {
  std::lock_guard guard(logLock());
  logSink() = std::move(sink);
}

void logWrite(LogLevel level, std::string_view scope, std::string_view message) {
  LineText line;
  std::lock_guard guard(logLock());
  // Read under the lock, so a sink set concurrently is either used for the whole line or not at
  // all; sink lines carry no colour sequences.
  const bool to_sink = static_cast<bool>(logSink());
  if (!to_sink && logUsesColor()) {
    appendColorPrefix(line, level, scope);
  } else {
    appendPrefix(line, level, scope);
  }
  line.append(message);
  if (to_sink) {
    logSink()(line.finish());
  } else {
    writeAll(line.finish());
  }
}

void logFormat(LogLevel level, std::string_view scope, const char* format, ...) {
  char message[kLogLineMax];
  va_list args;
  va_start(args, format);
  // vsnprintf returns the full length it wanted: a 5000-byte message yields needed 5000, which is
  // clamped to the 4095 bytes actually written.
  const int needed = std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (needed < 0) return;
  const std::size_t length =
      static_cast<std::size_t>(needed) < sizeof message ? static_cast<std::size_t>(needed) : sizeof message - 1;
  logWrite(level, scope, std::string_view(message, length));
}

}  // namespace vostra
