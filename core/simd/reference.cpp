#include "core/simd/reference.h"

#include "core/base/base64_alphabet.h"

namespace vostra::simd {

namespace {
constexpr std::uint8_t kEscape = 0x1B;
constexpr std::uint32_t kReplacement = 0xFFFD;
}  // namespace

// The byte-at-a-time UTF-8 decoder of the WHATWG Encoding standard: a byte
// that cannot continue the current character ends it with U+FFFD and is then
// read again from the start state, which yields one U+FFFD per maximal
// subpart.
std::size_t referenceDecodeUtf8UntilControlSeq(const std::uint8_t* input, std::size_t length,
                                               std::uint32_t* output, std::size_t* written) {
  std::size_t count = 0;
  std::size_t needed = 0;
  std::size_t characterStart = 0;
  std::uint32_t code = 0;
  std::uint8_t lower = 0x80;
  std::uint8_t upper = 0xBF;
  std::size_t i = 0;
  while (i < length) {
    const std::uint8_t byte = input[i];
    if (needed == 0) {
      if (byte == kEscape) break;
      characterStart = i;
      ++i;
      if (byte < 0x80) {
        output[count++] = byte;
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
        code = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        needed = 2;
        code = byte & 0x0F;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        needed = 3;
        code = byte & 0x07;
      } else {
        output[count++] = kReplacement;
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      // Not consumed: it is read again from the start state.
      output[count++] = kReplacement;
      needed = 0;
      lower = 0x80;
      upper = 0xBF;
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    code = (code << 6) | (byte & 0x3F);
    if (--needed == 0) output[count++] = code;
  }
  if (needed != 0) {
    // Ran out of input inside a character: hand its bytes back.
    *written = count;
    return characterStart;
  }
  *written = count;
  return i;
}

namespace {
bool isBase64WhiteSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
}  // namespace

std::ptrdiff_t referenceBase64Decode(const char* input, std::size_t length, std::uint8_t* output) {
  // Step 1, without copying: the data is the input's non-white-space
  // characters, indexed through `nth`.
  std::size_t dataLength = 0;
  for (std::size_t i = 0; i < length; ++i) dataLength += isBase64WhiteSpace(input[i]) ? 0 : 1;
  auto nth = [&](std::size_t wanted) {
    for (std::size_t i = 0;; ++i) {
      if (isBase64WhiteSpace(input[i])) continue;
      if (wanted-- == 0) return input[i];
    }
  };
  // Step 2: a length that is a multiple of 4 loses one or two final "=".
  if (dataLength % 4 == 0 && dataLength > 0 && nth(dataLength - 1) == '=') {
    --dataLength;
    if (nth(dataLength - 1) == '=') --dataLength;
  }
  // Steps 3 and 4.
  if (dataLength % 4 == 1) return -1;
  // Step 5. Output stays behind the reading position, so decoding in place
  // is safe.
  std::uint32_t buffer = 0;
  int bits = 0;
  std::ptrdiff_t written = 0;
  std::size_t taken = 0;
  for (std::size_t i = 0; taken < dataLength; ++i) {
    if (isBase64WhiteSpace(input[i])) continue;
    const int value = base64Value(input[i]);
    if (value < 0) return -1;
    ++taken;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      output[written++] = static_cast<std::uint8_t>(buffer >> bits);
    }
  }
  return written;
}

}  // namespace vostra::simd
