// The leveled log writer: "warning(scope): message\n" to standard error under
// one process-wide lock, coloured when standard error is a terminal (or when
// CLICOLOR_FORCE asks for it, unless NO_COLOR is set).
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace vostra {

enum class LogLevel { error, warning, info };

std::string_view logLevelName(LogLevel level);

// A line, prefix and newline included, takes at most this many bytes on the
// stack; a longer message is cut, so that logging never allocates.
inline constexpr std::size_t kLogLineMax = 4096;

// Writes one line. `scope` is the snake_case scope fixed at the call site.
// Call sites use the printf-style form below; this is what it ends in.
void logWrite(LogLevel level, std::string_view scope, std::string_view message);

// The one form for log lines, mostly through the VOSTRA_LOG_* macros; the
// level is an argument only where the call site chooses it. Strings that are
// views go in as "%.*s".
void logFormat(LogLevel level, std::string_view scope, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Whether log lines carry colour, from NO_COLOR, CLICOLOR_FORCE and whether
// standard error is a terminal. Decided once, at the first line.
bool logUsesColor();

// Tests capture log lines here instead of standard error: every complete line
// (without colour, with its newline) goes to the sink while one is set.
using LogSink = std::function<void(std::string_view line)>;
void setLogSink(LogSink sink);

}  // namespace vostra

#define VOSTRA_LOG_ERROR(scope, ...) ::vostra::logFormat(::vostra::LogLevel::error, scope, __VA_ARGS__)
#define VOSTRA_LOG_WARNING(scope, ...) ::vostra::logFormat(::vostra::LogLevel::warning, scope, __VA_ARGS__)
#define VOSTRA_LOG_INFO(scope, ...) ::vostra::logFormat(::vostra::LogLevel::info, scope, __VA_ARGS__)
