// A real Terminal fed through a real Stream, and the same with host
// callbacks that record every reply and event and a log sink that keeps
// every line: the fixtures the stream, OSC, screen and keeper tests share.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/screen/terminal.h"
#include "core/stream/stream.h"

namespace vostra::testing {

// A Terminal with the given size and scrollback (none given: the default).
TerminalOptions terminalOptions(std::uint16_t cols, std::uint16_t rows,
                                std::optional<std::uint64_t> scrollback = std::nullopt);

class FedTerminal {
 public:
  // The Stream gets `config` as given, host pointer included. When the
  // Terminal cannot be made, `init_error` says why and nothing is fed.
  explicit FedTerminal(const TerminalOptions& options, const StreamConfig& config = {});
  FedTerminal(std::uint16_t cols, std::uint16_t rows, std::optional<std::uint64_t> scrollback = std::nullopt)
      : FedTerminal(terminalOptions(cols, rows, scrollback)) {}
  ~FedTerminal();
  FedTerminal(const FedTerminal&) = delete;
  FedTerminal& operator=(const FedTerminal&) = delete;

  bool ready() const { return !init_error; }
  void feed(std::string_view bytes);
  void feedBytewise(std::string_view bytes);

  Terminal terminal;
  Stream stream;
  std::optional<Error> init_error;
};

// Feeds bytes to a Terminal made elsewhere, through a Stream of its own
// with no host callbacks.
void feedThroughStream(Terminal& terminal, std::string_view bytes);

// Keeps every log line while it lives, without its newline unless asked to
// keep the lines exactly as written. The capture made last takes the lines;
// when it goes, the one made before it takes them again.
enum class LineEnds { strip, keep };

class LogCapture {
 public:
  explicit LogCapture(LineEnds ends = LineEnds::strip);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool hasLog(std::string_view line) const;

  // Runs `work` with this capture taking the log lines and with a warn-once
  // table of its own, whichever capture was made last: two feeds made side
  // by side each log what they would log alone.
  void routed(const std::function<void()>& work);

  std::vector<std::string> log;

 private:
  static void installSink();
  void keep(std::string_view line);

  LineEnds ends_;
  WarnOnceKeys warn_once_ = kWarnOnceKeysFree;
};

// A FedTerminal whose host records replies (`writes`) and title and pwd
// changes (`events`, as "title" and "pwd"), capturing the log. Fixtures
// that record more set those callbacks in `config` first; its host pointer
// becomes this object. A Terminal that cannot be made is a test failure.
class RecordingTerminal : public LogCapture, public FedTerminal {
 public:
  explicit RecordingTerminal(const TerminalOptions& options, StreamConfig config = {}, bool record = true);

  // The feeds, with this terminal's own log (LogCapture::routed).
  void feed(std::string_view bytes);
  void feedBytewise(std::string_view bytes);

  std::string joinedWrites() const;

  // The recorder a callback was called on.
  static RecordingTerminal& of(StreamHandler* handler) { return *static_cast<RecordingTerminal*>(handler->host); }

  std::vector<std::string> writes;
  std::vector<std::string> events;

 private:
  static StreamConfig withRecorders(RecordingTerminal* self, StreamConfig config, bool record);
};

}  // namespace vostra::testing
