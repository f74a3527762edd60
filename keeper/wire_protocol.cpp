/*
 * Encodes and decodes the daemon's wire format. A frame is a type byte plus a little-endian 32-bit
 * payload length in header bytes 1 to 4, followed by the payload. A window size is four
 * little-endian 16-bit fields. A reply is a status byte followed by message text. A command is a
 * run of NUL-terminated words. scanFrame reports need_more until a whole frame is buffered, so a
 * reader keeps appending bytes and scans again, then drops `total` bytes once a frame is handled.
 */
#include "keeper/wire_protocol.h"

#include <cstring>

namespace vostra {

// The length is stored low byte first: 300 gives 0x2C, 0x01, 0, 0 in bytes 1 to 4.
void writeFrameHeader(std::uint8_t header[kFrameHeaderBytes], std::uint8_t type, std::uint32_t length) {
  header[0] = type;
  header[1] = static_cast<std::uint8_t>(length);
  header[2] = static_cast<std::uint8_t>(length >> 8);
  header[3] = static_cast<std::uint8_t>(length >> 16);
  header[4] = static_cast<std::uint8_t>(length >> 24);
}

std::uint32_t readFrameLength(const std::uint8_t* header) {
  return static_cast<std::uint32_t>(header[1]) | static_cast<std::uint32_t>(header[2]) << 8 |
         static_cast<std::uint32_t>(header[3]) << 16 | static_cast<std::uint32_t>(header[4]) << 24;
}

namespace {

void putU16(std::uint8_t* out, std::uint16_t value) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint16_t getU16(const std::uint8_t* in) {
  return static_cast<std::uint16_t>(in[0] | in[1] << 8);
}

}  // namespace

// Field order is rows, cols, width, height; decodeWindowSize must read them back in the same
// order.
void encodeWindowSize(const WindowSize& size, std::uint8_t out[kWindowSizeBytes]) {
  putU16(out, size.rows);
  putU16(out + 2, size.cols);
  putU16(out + 4, size.width);
  putU16(out + 6, size.height);
}

bool decodeWindowSize(std::span<const std::uint8_t> payload, WindowSize& size) {
  if (payload.size() < kWindowSizeBytes) return false;
  size.rows = getU16(payload.data());
  size.cols = getU16(payload.data() + 2);
  size.width = getU16(payload.data() + 4);
  size.height = getU16(payload.data() + 6);
  return true;
}

namespace {

// Cuts `count` to `limit` and `pixels` with it.
void clampDimension(std::uint16_t& count, std::uint16_t& pixels, std::uint16_t limit) {
  if (count <= limit) return;
  // The product is formed in 32 bits so two 16-bit values cannot overflow. Here count exceeds
  // limit, so it is never zero. For example, 500 columns over 4000 pixels at a limit of 400 gives
  // 3200 pixels.
  pixels = static_cast<std::uint16_t>(static_cast<std::uint32_t>(pixels) * limit / count);
  count = limit;
}

}  // namespace

WindowSize clampWindowSize(WindowSize size) {
  clampDimension(size.cols, size.width, kMaxSessionCols);
  clampDimension(size.rows, size.height, kMaxSessionRows);
  return size;
}

ReplayMode replayModeFromPayload(std::span<const std::uint8_t> payload) {
  // An empty payload asks for scrollback. Byte 0 means none, 2 means scrollback, and any other
  // byte means the screen.
  if (payload.empty()) return ReplayMode::scrollback;
  switch (payload[0]) {
    case 0: return ReplayMode::none;
    case 2: return ReplayMode::scrollback;
    default: return ReplayMode::screen;
  }
}

FrameScan scanFrame(std::span<const std::uint8_t> bytes, FrameView& frame) {
  if (bytes.size() < kFrameHeaderBytes) return FrameScan::need_more;
  std::uint32_t length = readFrameLength(bytes.data());
  // The length is checked before waiting for the payload, so an oversized header fails at once
  // instead of waiting for bytes that never come.
  if (length > kMaxFramePayload) return FrameScan::oversized;
  // No underflow here: the header size was checked above.
  if (bytes.size() - kFrameHeaderBytes < length) return FrameScan::need_more;
  frame.type = bytes[0];
  frame.payload = bytes.subspan(kFrameHeaderBytes, length);
  frame.total = kFrameHeaderBytes + length;
  return FrameScan::frame;
}

ReplyPayload makeReply(CommandStatus status, std::initializer_list<std::string_view> pieces) {
  ReplyPayload reply;
  reply.bytes[0] = static_cast<std::uint8_t>(status);
  reply.length = 1;
  for (std::string_view piece : pieces) {
    // Once the buffer is full, later pieces are cut short or dropped entirely. The status byte
    // always stays first.
    std::size_t room = sizeof(reply.bytes) - reply.length;
    std::size_t take = piece.size() < room ? piece.size() : room;
    std::memcpy(reply.bytes + reply.length, piece.data(), take);
    reply.length += take;
  }
  return reply;
}

ReplyPayload makeReply(CommandStatus status, std::string_view message) {
  return makeReply(status, {message});
}

SplitResult splitCommandWords(std::span<const std::uint8_t> payload, Allocator allocator,
                              CommandWords& out) {
  // The output is cleared first, so every failure leaves no words behind.
  out = {};
  if (payload.empty()) return SplitResult::empty;
  if (payload.back() != 0) return SplitResult::malformed;
  std::span<const std::uint8_t> body = payload.first(payload.size() - 1);
  // The word count is the number of NULs in the body plus one. "a\0b\0" has body "a\0b", which
  // gives two words, and "\0" alone gives one empty word.
  std::size_t count = 1;
  for (std::uint8_t byte : body) count += byte == 0 ? 1 : 0;
  std::string_view* words = allocator.allocArray<std::string_view>(count);
  if (words == nullptr) return SplitResult::out_of_memory;
  const char* text = reinterpret_cast<const char*>(body.data());
  std::size_t start = 0;
  std::size_t index = 0;
  for (std::size_t i = 0; i <= body.size(); ++i) {
    if (i == body.size() || body[i] == 0) {
      words[index++] = std::string_view(text + start, i - start);
      start = i + 1;
    }
  }
  out.words = words;
  out.count = count;
  return SplitResult::ok;
}

}  // namespace vostra
