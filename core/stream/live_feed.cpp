#include "core/stream/live_feed.h"

#include <cstdlib>

#include "core/stream/parser_utf8.h"
#include "core/stream/stream.h"

namespace vostra {

namespace {

constexpr std::uint8_t kEsc = 0x1B;

// The per-byte step with the capture kept in step with the stream.
void stepAndCapture(Stream& stream, ReplayCapture& capture, std::uint8_t byte) {
  const bool was_idle = !stream.inSequence();
  const ParserState prior = stream.parser.state;
  bool rejected = false;
  if (stream.utf8_state != kUtf8Accept) {
    const std::uint8_t cls = utf8_detail::kClasses[byte];
    rejected = utf8_detail::kTransitions[stream.utf8_state + cls] == kUtf8Reject;
  }
  stream.next(byte);
  const bool now_in = stream.inSequence();

  if (was_idle) {
    if (!now_in) return;
    capture.reset();
    capture.valid = true;
    if ((byte >= 0x20 || byte == kEsc) && !capture.append(byte)) capture.valid = false;
    return;
  }
  if (now_in && (rejected || byte == kEsc)) {
    capture.reset();
    capture.valid = true;
  }
  const bool string_data = prior == ParserState::dcs_passthrough || prior == ParserState::sos_pm_apc_string;
  if (capture.valid && (byte >= 0x20 || byte == kEsc || string_data)) {
    if (capture.length >= kReplayCaptureMax) {
      capture.freeStorage();
      capture.valid = false;
    } else if (!capture.append(byte)) {
      capture.valid = false;
    }
  }
  if (!now_in) {
    capture.reset();
    capture.valid = true;
  }
}

}  // namespace

void ReplayCapture::reset() {
  if (capacity > kReplayCaptureKeep) {
    freeStorage();
  } else {
    length = 0;
  }
}

void ReplayCapture::freeStorage() {
  std::free(bytes);
  bytes = nullptr;
  length = 0;
  capacity = 0;
}

bool ReplayCapture::append(std::uint8_t byte) {
  if (length == capacity) {
    const std::size_t grown = capacity == 0 ? 64 : capacity * 2;
    auto* memory = static_cast<std::uint8_t*>(std::realloc(bytes, grown));
    if (memory == nullptr) return false;
    bytes = memory;
    capacity = grown;
  }
  bytes[length++] = byte;
  return true;
}

void feedSessionTerminal(SessionLiveFeed& feed, const std::uint8_t* bytes, std::size_t length) {
  if (feed.stream == nullptr) return;
  Stream& stream = *feed.stream;
  std::size_t run_start = 0;
  std::size_t i = 0;
  while (i < length) {
    const std::uint8_t byte = bytes[i];
    if (!stream.inSequence() && byte < 0x80 && byte != kEsc) {
      ++i;
      continue;
    }
    if (run_start < i) stream.nextSlice(bytes + run_start, i - run_start);
    stepAndCapture(stream, feed.replayCapture, byte);
    ++i;
    run_start = i;
  }
  if (run_start < length) stream.nextSlice(bytes + run_start, length - run_start);
}

}  // namespace vostra
