// Line loggers: each line is the prefix, the local date and time
// ("2006/01/02 15:04:05 "), the message and a newline, written with one
// write so that lines from several threads never mix.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "peerlink/support/format.h"

namespace murkel {

class LineLogger {
 public:
  // fd -1 discards every line.
  LineLogger(std::string prefix, int fd) : prefix_(std::move(prefix)), fd_(fd) {}

  void setOutput(int fd);
  bool discards() const;
  void print(std::string_view message);
  template <class... A>
  void printf(std::string_view text, const A&... args) {
    if (!discards()) print(format(text, args...));
  }

 private:
  const std::string prefix_;
  mutable std::mutex mutex_;
  int fd_;
};

// The process's general logger: no prefix, standard error by default.
LineLogger& generalLogger();

// A log function: a format text and its arguments.
class Logf {
 public:
  using Sink = std::function<void(std::string_view, std::span<const Arg>)>;
  Logf() = default;
  explicit Logf(Sink sink) : sink_(std::move(sink)) {}

  // Prints through the logger.
  static Logf to(LineLogger& logger);
  // Drops everything.
  static Logf discard();

  explicit operator bool() const { return static_cast<bool>(sink_); }

  template <class... A>
  void operator()(std::string_view text, const A&... args) const {
    if (!sink_) return;
    const std::array<Arg, sizeof...(A)> list{Arg(args)...};
    sink_(text, list);
  }

 private:
  Sink sink_;
};

// Writes the message and a newline to standard error in one write, then
// ends the process with status 1 at once: other threads may still be
// running, so no exit handlers or static destructors run under them.
[[noreturn]] void fatal(std::string_view message);

// "YYYY/MM/DD hh:mm:ss " in local time.
std::string localTimestamp();

}  // namespace murkel
