/*
 * Builds a Terminal with a Stream over it and feeds bytes either as one slice or one byte at a
 * time; teardown happens only when init succeeded. LogCapture keeps the lines sent to the
 * process-wide log sink. That sink points at the capture running a routed call if there is one,
 * otherwise at the newest living capture, and it is reinstalled on every construction, destruction
 * and routed entry and exit. routed also swaps in per-capture warn-once keys. RecordingTerminal
 * combines the two: its feeds run routed, and when recording, its callbacks collect pty replies
 * and title and pwd events.
 */
#include "tests/support/fed_terminal.h"

#include <gtest/gtest.h>

#include "core/base/log.h"

namespace vostra::testing {

TerminalOptions terminalOptions(std::uint16_t cols, std::uint16_t rows, std::optional<std::uint64_t> scrollback) {
  TerminalOptions options;
  options.cols = cols;
  options.rows = rows;
  options.max_scrollback_bytes = scrollback;
  return options;
}

// On a failed Terminal::init the error is kept and the stream is never initialised; feeds and
// teardown check ready() first.
FedTerminal::FedTerminal(const TerminalOptions& options, const StreamConfig& config) {
  auto made = Terminal::init(options);
  if (!made) {
    init_error = made.error();
    return;
  }
  terminal = std::move(*made);
  stream.init(&terminal, config);
}

FedTerminal::~FedTerminal() {
  if (!ready()) return;
  stream.deinit();
  terminal.deinit();
}

void FedTerminal::feed(std::string_view bytes) {
  if (ready()) stream.nextSlice(bytes);
}

void FedTerminal::feedBytewise(std::string_view bytes) {
  if (!ready()) return;
  for (char c : bytes) stream.next(static_cast<std::uint8_t>(c));
}

// A one-off stream with the default config, torn down right after the slice.
void feedThroughStream(Terminal& terminal, std::string_view bytes) {
  Stream stream;
  stream.init(&terminal, StreamConfig{});
  stream.nextSlice(bytes);
  stream.deinit();
}

namespace {

// Captures alive, oldest first, and the one a routed call sends lines to.
std::vector<LogCapture*> live_captures;
LogCapture* routed_capture = nullptr;

}  // namespace

LogCapture::LogCapture(LineEnds ends) : ends_(ends) {
  live_captures.push_back(this);
  installSink();
}

LogCapture::~LogCapture() {
  std::erase(live_captures, this);
  installSink();
}

// A capture inside a routed call wins, else the newest living one; with none the sink is cleared,
// so no lambda is left pointing at a destroyed capture.
void LogCapture::installSink() {
  LogCapture* target = routed_capture != nullptr ? routed_capture
                       : live_captures.empty()   ? nullptr
                                                 : live_captures.back();
  if (target == nullptr) {
    setLogSink(nullptr);
    return;
  }
  setLogSink([target](std::string_view line) { target->keep(line); });
}

void LogCapture::keep(std::string_view line) {
  if (ends_ == LineEnds::strip && !line.empty() && line.back() == '\n') line.remove_suffix(1);
  log.emplace_back(line);
}

// The previous routed capture and the outside warn-once keys are saved and put back after work, so
// nested calls and other captures keep theirs, while this capture's keys carry over from one
// routed call to the next.
void LogCapture::routed(const std::function<void()>& work) {
  LogCapture* const previous = routed_capture;
  const WarnOnceKeys outside = warnOnceKeysForTests();
  routed_capture = this;
  installSink();
  setWarnOnceKeysForTests(warn_once_);
  work();
  warn_once_ = warnOnceKeysForTests();
  setWarnOnceKeysForTests(outside);
  routed_capture = previous;
  installSink();
}

bool LogCapture::hasLog(std::string_view line) const {
  for (const auto& l : log) {
    if (l == line) return true;
  }
  return false;
}

RecordingTerminal::RecordingTerminal(const TerminalOptions& options, StreamConfig config, bool record)
    : FedTerminal(options, withRecorders(this, config, record)) {
  if (init_error) ADD_FAILURE() << "Terminal::init failed: " << errorText(*init_error);
}

void RecordingTerminal::feed(std::string_view bytes) {
  routed([&] { FedTerminal::feed(bytes); });
}

void RecordingTerminal::feedBytewise(std::string_view bytes) {
  routed([&] { FedTerminal::feedBytewise(bytes); });
}

// host is set even when not recording, so callbacks installed elsewhere can still find this object
// through of().
StreamConfig RecordingTerminal::withRecorders(RecordingTerminal* self, StreamConfig config, bool record) {
  config.host = self;
  if (!record) return config;
  config.callbacks.write_pty = [](StreamHandler* h, const std::uint8_t* bytes, std::size_t length) {
    // Reads the byte just past the reply, so every reply handed over must be followed by a zero
    // byte.
    EXPECT_EQ(bytes[length], 0) << "reply not followed by a zero byte";
    of(h).writes.emplace_back(reinterpret_cast<const char*>(bytes), length);
  };
  config.callbacks.title_changed = [](StreamHandler* h) { of(h).events.emplace_back("title"); };
  config.callbacks.pwd_changed = [](StreamHandler* h) { of(h).events.emplace_back("pwd"); };
  return config;
}

std::string RecordingTerminal::joinedWrites() const {
  std::string out;
  for (const auto& w : writes) out += w;
  return out;
}

}  // namespace vostra::testing
