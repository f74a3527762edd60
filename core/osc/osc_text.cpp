/*
 * Checks UTF-8 text for OSC payloads and decodes base64-wrapped text. isEscapeSafeUtf8 skips
 * printable ASCII sixteen bytes at a time, then decodes one sequence by hand and rejects
 * malformed, overlong, surrogate, out-of-range and control code points. isWellFormedUtf8 checks
 * structure only, bounding each sequence's second byte instead of decoding it. decodeBase64Text
 * sizes the result from the symbol count before decoding, then demands zero leftover bits and
 * escape-safe decoded bytes.
 */
#include "core/osc/osc_text.h"

#include <cstring>

#include "core/base/base64_alphabet.h"
#include "core/simd/strict_base64.h"

namespace vostra {

namespace {

bool isContinuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

bool isControl(std::uint32_t code_point) {
  // Tests decoded code points, so the C1 range U+0080..U+009F, encoded as C2 80..C2 9F, fails here
  // and not at the lead-byte test.
  return code_point < 0x20 || code_point == 0x7F || (code_point >= 0x80 && code_point <= 0x9F);
}

}  // namespace

bool isEscapeSafeUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Printable ASCII in blocks of 16.
    while (i + 16 <= n) {
      std::uint64_t halves[2];
      std::memcpy(halves, bytes + i, 16);
      const std::uint64_t high = 0x8080808080808080ull;
      const std::uint64_t ones = 0x0101010101010101ull;
      // A byte is printable ASCII when it is below 0x80, at least 0x20 and not 0x7F.
      bool printable = true;
      for (std::uint64_t word : halves) {
        // Subtracting 0x20 borrows into a byte's high bit only for bytes below 0x20: 0x1F gives
        // 0xFF and is flagged, 0x41 gives 0x21 and is not; ~word keeps bytes at or above 0x80 from
        // counting, and only whether any flag is set is used.
        std::uint64_t below_space = (word - 0x20 * ones) & ~word & high;
        // XOR with 0x7F turns each DEL byte into zero, and the same borrow test then flags zero
        // bytes.
        std::uint64_t del = ((word ^ (0x7F * ones)) - ones) & ~(word ^ (0x7F * ones)) & high;
        if ((word & high) != 0 || below_space != 0 || del != 0) printable = false;
      }
      // The block is not skipped: one sequence is decoded below and the fast path resumes after
      // it.
      if (!printable) break;
      i += 16;
    }
    if (i >= n) break;
    const std::uint8_t lead = bytes[i];
    std::uint32_t code_point;
    std::size_t length;
    if (lead < 0x80) {
      code_point = lead;
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      code_point = lead & 0x1F;
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      code_point = lead & 0x0F;
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      code_point = lead & 0x07;
      length = 4;
    } else {
      return false;
    }
    if (i + length > n) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if (!isContinuation(bytes[i + k])) return false;
      code_point = (code_point << 6) | (bytes[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((length == 3 && code_point < 0x800) || (length == 4 && (code_point < 0x10000 || code_point > 0x10FFFF)) ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      // For example E0 80 80 decodes to 0 with length 3, and ED A0 80 decodes to U+D800.
      return false;
    }
    if (isControl(code_point)) return false;
    i += length;
  }
  return true;
}

bool isWellFormedUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    // The second byte's range rules out overlong forms, surrogates and values
    // above U+10FFFF.
    std::uint8_t second_low = 0x80;
    std::uint8_t second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // E0 with a second byte below 0xA0 would encode below U+0800, and ED with one above 0x9F
      // would reach the surrogates U+D800..U+DFFF.
      if (lead == 0xE0) second_low = 0xA0;
      if (lead == 0xED) second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      // F0 below 0x90 would be overlong below U+10000; F4 above 0x8F would pass U+10FFFF.
      if (lead == 0xF0) second_low = 0x90;
      if (lead == 0xF4) second_high = 0x8F;
    } else {
      return false;
    }
    if (n - i < length) return false;
    if (bytes[i + 1] < second_low || bytes[i + 1] > second_high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

std::string_view trimWhitespace(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

Result<std::size_t> decodeBase64Text(std::string_view text, std::uint8_t (&out)[kBase64TextMax]) {
  std::size_t decoded_length;
  std::size_t symbols = text.size();
  // Padded input must be whole groups of four: "QUI=" has size 4 and padding 1, so decoded_length
  // is 4 / 4 * 3 - 1 = 2.
  if (!text.empty() && text.back() == '=') {
    if (text.size() % 4 != 0) return fail(Error::InvalidText);
    std::size_t padding = 1;
    if (text.size() >= 2 && text[text.size() - 2] == '=') padding = 2;
    decoded_length = text.size() / 4 * 3 - padding;
    symbols = text.size() - padding;
  } else {
    // Unpadded input may end with 2 or 3 symbols, worth 1 or 2 bytes; one leftover symbol holds
    // only 6 bits. "QUJDQQ" gives 1 * 3 + 1 = 4.
    std::size_t rest = text.size() % 4;
    if (rest == 1) return fail(Error::InvalidText);
    decoded_length = text.size() / 4 * 3 + (rest == 2 ? 1 : rest == 3 ? 2 : 0);
  }
  // The length is checked before anything is decoded into out.
  if (decoded_length > kBase64TextMax) return fail(Error::TooLong);

  const auto written = decodeBase64Strict(text, out, Base64Padding::optional);
  if (!written) return fail(Error::InvalidText);
  // The bits a last partial group leaves over must be zero.
  const std::size_t partial = symbols % 4;
  if (partial != 0 && (base64Value(text[symbols - 1]) & (partial == 2 ? 0xF : 0x3)) != 0) {
    return fail(Error::InvalidText);
  }
  if (!isEscapeSafeUtf8({reinterpret_cast<const char*>(out), *written})) return fail(Error::InvalidText);
  return *written;
}

}  // namespace vostra
