// The Stream: the emulator's byte-stream processor. Bytes go through the
// parser (or, in the ground state, the UTF-8 decoder) and each finished
// action goes to the StreamHandler, which applies it to the Terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/stream/parser.h"
#include "core/stream/stream_handler.h"

namespace vostra {

// How an embedder sets a Stream up; the defaults are those of vostra's own
// streams (no callback, so nothing is ever answered).
struct StreamConfig {
  StreamCallbacks callbacks;
  void (*unhandled_sequence)(StreamHandler* handler, const UnhandledSequence* sequence) = nullptr;
  std::optional<std::string_view> terminal_name;
  std::uint64_t clipboard_write_limit = kClipboardWriteLimitDefault;
  bool allow_title_report = false;
  bool allow_decrqcra = false;
  std::uint64_t osc_max_bytes = 8388608;
  std::uint64_t osc_max_unknown_bytes = 0;
  void* host = nullptr;
};

struct Stream {
  // First, so that a pointer to the stream is a pointer to its handler.
  StreamHandler handler;
  Parser parser;
  std::uint32_t utf8_accumulator = 0;
  std::uint8_t utf8_state = 0;

  Stream() = default;
  // The parser's commands point into the stream itself.
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Sets the stream up for `terminal`, which must outlive it.
  void init(Terminal* terminal, const StreamConfig& config = {});
  // Frees what the stream owns; the Terminal stays.
  void deinit();

  // The per-byte step.
  void next(std::uint8_t byte);
  // The bulk feed: the same effect as next on every byte.
  void nextSlice(const std::uint8_t* bytes, std::size_t length);
  void nextSlice(std::string_view bytes) {
    nextSlice(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }

  // In osc_string: takes the bytes before the first one below 0x20.
  std::size_t oscPutSlice(const std::uint8_t* bytes, std::size_t length);
  // In a CSI's parameters, an OSC string or an SOS, PM or APC string: takes
  // the leading bytes that are data of the sequence and leave the parser in
  // its state, as next would; 0 in any other state.
  std::size_t dataSlice(const std::uint8_t* bytes, std::size_t length);

  // Outside any sequence or character: printable ASCII and C0 controls other
  // than ESC, straight from the bytes; stops at ESC or a byte of 0x80 or
  // above and returns the bytes taken.
  std::size_t asciiLoop(const std::uint8_t* bytes, std::size_t length);

  // Whether the stream is inside an escape sequence or a UTF-8 character.
  bool inSequence() const { return parser.state != ParserState::ground || utf8_state != 0; }

 private:
  void handleActions(const ParserActions& actions);
  void enterEscape();
  // Bulk feed pieces.
  std::size_t groundLoop(const std::uint8_t* bytes, std::size_t length);
  std::size_t sequenceLoop(const std::uint8_t* bytes, std::size_t length);
  std::size_t csiParamSlice(const std::uint8_t* bytes, std::size_t length);
  // A CSI of short ';'-joined numbers and a final right after ESC [,
  // dispatched; 0 when the bytes are anything else.
  std::size_t shortCsi(const std::uint8_t* bytes, std::size_t length);
  // A CSI's final byte in csi_entry or csi_param, with the command handled.
  void finishCsi(std::uint8_t final);
  void executeDecoded(const std::uint32_t* code_points, std::size_t count);
};

// The once-per-process warning for a C1 control that arrived UTF-8 encoded.
void warnIgnoringDecodedC1(std::uint32_t code_point);
inline void warnIgnoringDecodedC1Slice(std::uint32_t code_point) { warnIgnoringDecodedC1(code_point); }

}  // namespace vostra
