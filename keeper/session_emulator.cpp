/*
 * Builds the session's emulator: a Terminal driven by a Stream and fed through feedSessionTerminal
 * with a SessionLiveFeed that carries a replay capture. makeSessionEmulator creates and
 * initializes it and returns nullptr when either step fails. A replay renders a snapshot of the
 * terminal. In screen mode that snapshot is first re-fed through a scratch Terminal without
 * scrollback, so only the screen survives. The capture is appended when it is valid.
 */
#include "keeper/session_emulator.h"

#include <new>

#include "core/base/log.h"
#include "core/screen/terminal.h"
#include "core/stream/live_feed.h"
#include "core/stream/stream.h"
#include "keeper/limits.h"
#include "keeper/replay_snapshot.h"

namespace vostra {

namespace {

constexpr std::uint64_t kSessionImageStorageLimit = 10'000'000;

TerminalOptions sessionTerminalOptions(std::uint16_t cols, std::uint16_t rows) {
  TerminalOptions options;
  options.cols = cols;
  options.rows = rows;
  options.max_scrollback_bytes = kSessionScrollbackBytes;
  options.modes = kDefaultModeWord;
  options.image_storage_limit = kSessionImageStorageLimit;
  options.cursor_blink = false;
  return options;
}

// A Terminal with its Stream, set up the way every stream of the session is:
// no host callback, so nothing the command asks is ever answered here.
struct FedTerminal {
  Terminal terminal;
  Stream stream;

  FedTerminal() = default;
  FedTerminal(const FedTerminal&) = delete;
  FedTerminal& operator=(const FedTerminal&) = delete;
  // Only an initialized pair is torn down, stream first, since the stream was set up holding the
  // terminal's address.
  ~FedTerminal() {
    if (ready) {
      stream.deinit();
      terminal.deinit();
    }
  }

  bool init(const TerminalOptions& options) {
    Result<Terminal> made = Terminal::init(options);
    if (!made) return false;
    // The terminal is moved into the member before stream.init takes its address, so the stream
    // points at the member and not at the temporary result.
    terminal = std::move(*made);
    stream.init(&terminal);
    ready = true;
    return true;
  }

  bool ready = false;
};

class TerminalEmulator final : public SessionEmulator {
 public:
  bool init(std::uint16_t cols, std::uint16_t rows) {
    if (!session_.init(sessionTerminalOptions(cols, rows))) return false;
    // The feed must point at the stream before any feed call, so feed is only usable after init
    // returned true.
    feed_.stream = &session_.stream;
    return true;
  }
  // The capture's storage lives in the feed and is released here.
  ~TerminalEmulator() override { feed_.replayCapture.freeStorage(); }

  void feed(std::span<const std::uint8_t> bytes) override {
    feedSessionTerminal(feed_, bytes.data(), bytes.size());
  }

  bool resize(std::uint16_t cols, std::uint16_t rows) override {
    ResizeRequest request;
    request.cols = cols;
    request.rows = rows;
    const Status resized = session_.terminal.resize(cAllocator(), request);
    if (!resized) {
      VOSTRA_LOG_WARNING("session", "terminal resize failed err=error.%s", errorName(resized.error()).data());
    }
    return resized.has_value();
  }

  bool replayCaptureValid() const override { return feed_.replayCapture.valid; }

  std::optional<ReplayRendering> renderReplay(bool scrollback) override {
    std::optional<ByteBuffer> rendering = renderReplaySnapshot(session_.terminal);
    if (!rendering) return std::nullopt;
    if (!scrollback) {
      rendering = renderThroughScratch(rendering->span());
      if (!rendering) return std::nullopt;
    }
    ReplayRendering result{std::move(*rendering), false};
    const ReplayCapture& capture = feed_.replayCapture;
    // complete stays false unless the capture is valid and its bytes were appended in full; a
    // failed append leaves the snapshot usable but marked incomplete.
    if (capture.valid) result.complete = result.bytes.append(capture.bytes, capture.length);
    return result;
  }

  KeyEncodeOptions keyEncodeOptions() const override {
    const Terminal& t = session_.terminal;
    KeyEncodeOptions options;
    options.alt_modifier = 1;
    options.cursor_keys = t.mode(Mode::cursor_keys);
    options.keypad_application = t.mode(Mode::keypad_application);
    options.backarrow = t.mode(Mode::backarrow);
    options.numlock_keypad = t.mode(Mode::numlock_keypad);
    options.meta_escape = t.mode(Mode::meta_escape);
    options.modify_other_keys = t.flags.modify_other_keys_2;
    options.kitty_flags = t.active->kitty_keyboard.current();
    return options;
  }

  const Terminal* terminal() const override { return &session_.terminal; }

 private:
  // Screen mode: the rendering fed through a Terminal without history keeps
  // only what fits on the screen; that Terminal is rendered in turn.
  std::optional<ByteBuffer> renderThroughScratch(std::span<const std::uint8_t> rendering) {
    TerminalOptions options = sessionTerminalOptions(session_.terminal.cols, session_.terminal.rows);
    // Zero scrollback means lines pushed off the top are discarded, leaving only what fits on the
    // screen.
    options.max_scrollback_bytes = 0;
    FedTerminal scratch;
    if (!scratch.init(options)) return std::nullopt;
    while (!rendering.empty()) {
      // Feeds in slices of at most kReadChunk: a rendering of two and a half chunks goes in as two
      // full slices and one half slice.
      const std::size_t take = rendering.size() < kReadChunk ? rendering.size() : kReadChunk;
      scratch.stream.nextSlice(rendering.data(), take);
      rendering = rendering.subspan(take);
    }
    return renderReplaySnapshot(scratch.terminal);
  }

  FedTerminal session_;
  SessionLiveFeed feed_;
};

}  // namespace

std::unique_ptr<SessionEmulator> makeSessionEmulator(std::uint16_t cols, std::uint16_t rows) {
  // nothrow new turns allocation failure into nullptr. A failed init destroys the emulator, and
  // its FedTerminal skips deinit because ready is still false.
  std::unique_ptr<TerminalEmulator> emulator(new (std::nothrow) TerminalEmulator());
  if (!emulator || !emulator->init(cols, rows)) return nullptr;
  return emulator;
}

}  // namespace vostra
