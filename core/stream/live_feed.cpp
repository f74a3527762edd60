#include "core/stream/live_feed.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/stream/parser_table.h"
#include "core/stream/parser_utf8.h"
#include "core/stream/stream.h"

namespace vostra {

namespace {

constexpr std::uint8_t kEsc = 0x1B;

// ESC leaves every state for escape, so the capture after an ESC holds that
// ESC alone, whatever came before it.
constexpr bool escapeFromEveryState() {
  for (std::size_t state = 0; state < kParserStateCount; ++state) {
    if (transitionTable[kEsc][state].next != ParserState::escape) return false;
  }
  return true;
}
static_assert(escapeFromEveryState());

// The position of the last ESC in `bytes`, or `length` when there is none.
// Most reads of plain text hold no ESC: one forward search (libc's, the
// fastest pass there is) settles them; otherwise 32 bytes at a time from the
// end, down to the first ESC.
std::size_t lastEscape(const std::uint8_t* bytes, std::size_t length) {
  const void* first = std::memchr(bytes, kEsc, length);
  if (first == nullptr) return length;
  const std::size_t start = static_cast<std::size_t>(static_cast<const std::uint8_t*>(first) - bytes);
  typedef std::uint8_t Block __attribute__((vector_size(16)));
  std::size_t end = length;
  for (; end - start >= 32; end -= 32) {
    Block low;
    Block high;
    std::memcpy(&low, bytes + end - 32, 16);
    std::memcpy(&high, bytes + end - 16, 16);
    const Block escapes = (low == kEsc) | (high == kEsc);
    std::uint64_t halves[2];
    std::memcpy(halves, &escapes, 16);
    if ((halves[0] | halves[1]) != 0) break;
  }
  while (end > start) {
    if (bytes[--end] == kEsc) return end;
  }
  return start;
}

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

// After bulk text that ended inside a character: the capture holds that
// character's bytes so far, from its lead byte on.
void captureUnfinishedCharacter(ReplayCapture& capture, const std::uint8_t* bytes, std::size_t length) {
  std::size_t lead = length;
  while (lead > 0 && length - lead < 4) {
    --lead;
    if ((bytes[lead] & 0xC0) != 0x80) break;
  }
  capture.reset();
  capture.valid = true;
  for (std::size_t k = lead; k < length; ++k) {
    if (!capture.append(bytes[k])) {
      capture.valid = false;
      return;
    }
  }
}

// Appends sequence data as the per-byte step would, one byte at a time up to
// the limit, where the capture is lost.
void captureRun(ReplayCapture& capture, const std::uint8_t* bytes, std::size_t length) {
  if (!capture.valid) return;
  const std::size_t room = kReplayCaptureMax - capture.length;
  if (!capture.append(bytes, std::min(length, room))) {
    capture.valid = false;
    return;
  }
  if (length > room) {
    capture.freeStorage();
    capture.valid = false;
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

bool ReplayCapture::append(const std::uint8_t* more, std::size_t count) {
  if (count == 0) return true;
  if (length + count > capacity) {
    std::size_t grown = capacity == 0 ? 64 : capacity;
    while (grown < length + count) grown *= 2;
    auto* memory = static_cast<std::uint8_t*>(std::realloc(bytes, grown));
    if (memory == nullptr) return false;
    bytes = memory;
    capacity = grown;
  }
  std::memcpy(bytes + length, more, count);
  length += count;
  return true;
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
  ReplayCapture& capture = feed.replayCapture;
  std::size_t i = 0;
  // Text that leaves the stream idle leaves the capture as it is: the bulk
  // feed's text loop takes the read's leading ASCII straight away, so a read
  // of plain ASCII is not searched for ESC first.
  if (!stream.inSequence()) i = stream.asciiLoop(bytes, length);
  // Everything up to and including the read's last ESC goes to the bulk
  // feed: the per-byte step would leave the capture holding just that ESC.
  if (const std::size_t esc = i + lastEscape(bytes + i, length - i); esc < length) {
    stream.nextSlice(bytes + i, esc + 1 - i);
    i = esc + 1;
    capture.reset();
    capture.valid = capture.append(kEsc);
  }
  // The rest holds no ESC.
  while (i < length) {
    if (!stream.inSequence()) {
      // From idle, bytes without an ESC never take the parser out of ground,
      // and every character they finish leaves the capture empty; only a
      // character left unfinished at the end is captured.
      stream.nextSlice(bytes + i, length - i);
      if (stream.utf8_state != kUtf8Accept) captureUnfinishedCharacter(capture, bytes + i, length - i);
      return;
    }
    if (const std::size_t taken = stream.dataSlice(bytes + i, length - i); taken > 0) {
      // Parameters and string data that leave the parser in its state:
      // every byte is one the per-byte step would capture.
      captureRun(capture, bytes + i, taken);
      i += taken;
      continue;
    }
    stepAndCapture(stream, capture, bytes[i]);
    ++i;
  }
}

}  // namespace vostra
