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

// Whether every CSI state keeps bytes 0x20-0x3F inside the sequence and
// returns to ground on 0x40-0x7E.
constexpr bool csiEndsOnFinalByte() {
  for (ParserState state : {ParserState::csi_entry, ParserState::csi_param, ParserState::csi_intermediate,
                            ParserState::csi_ignore}) {
    for (unsigned byte = 0x20; byte <= 0x7E; ++byte) {
      const ParserState next = transitionTable[byte][static_cast<std::size_t>(state)].next;
      const bool inside = next == ParserState::csi_entry || next == ParserState::csi_param ||
                          next == ParserState::csi_intermediate || next == ParserState::csi_ignore;
      if (byte < 0x40 ? !inside : next != ParserState::ground) return false;
    }
  }
  return true;
}
static_assert(csiEndsOnFinalByte());

// The length of the CSI at `bytes` (ESC [, bytes 0x20-0x3F, one final byte
// 0x40-0x7E) when all of it is here; 0 otherwise.
std::size_t completeCsiLength(const std::uint8_t* bytes, std::size_t length) {
  if (length < 3 || bytes[1] != '[') return 0;
  for (std::size_t k = 2; k < length; ++k) {
    const std::uint8_t byte = bytes[k];
    if (byte - 0x20u < 0x20u) continue;
    return byte - 0x40u < 0x3Fu ? k + 1 : 0;
  }
  return 0;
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
  while (i < length) {
    if (!stream.inSequence()) {
      // From idle, bytes up to the next ESC never take the parser out of
      // ground, and every character they finish leaves the capture empty;
      // so does a CSI read to its final byte, which ends in ground. Runs of
      // both go to the bulk feed, and only a character left unfinished at
      // the end is captured.
      std::size_t end = i;
      std::size_t text = i;  // where the last run of text begins
      for (;;) {
        const void* esc = std::memchr(bytes + end, kEsc, length - end);
        if (esc == nullptr) {
          end = length;
          break;
        }
        end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(esc) - bytes);
        const std::size_t csi = completeCsiLength(bytes + end, length - end);
        if (csi == 0) break;
        end += csi;
        text = end;
      }
      if (end > i) {
        stream.nextSlice(bytes + i, end - i);
        if (stream.utf8_state != kUtf8Accept) captureUnfinishedCharacter(capture, bytes + text, end - text);
        i = end;
        continue;
      }
    } else if (const std::size_t taken = stream.dataSlice(bytes + i, length - i); taken > 0) {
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
