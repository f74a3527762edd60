/*
 * Checks base64 against the length its size and padding promise, then decodes it with the
 * forgiving SIMD decoder and accepts it only when the decoded length matches that promise.
 */
#include "core/simd/strict_base64.h"

#include "core/simd/simd.h"

namespace vostra {

std::optional<std::size_t> strictBase64Length(std::string_view text, Base64Padding padding) {
  const std::size_t n = text.size();
  const bool last = n >= 1 && text[n - 1] == '=';
  const bool second_last = n >= 2 && text[n - 2] == '=';
  if (last || second_last) {
    if (n % 4 != 0) return std::nullopt;
    // Padded text such as "QUI=" gives 4 / 4 * 3 - 1 = 2 bytes.
    return n / 4 * 3 - (last ? 1 : 0) - (second_last ? 1 : 0);
  }
  const std::size_t rest = n % 4;
  if (rest == 1 || (rest != 0 && padding == Base64Padding::required)) return std::nullopt;
  return n / 4 * 3 + (rest == 0 ? 0 : rest - 1);
}

std::optional<std::size_t> decodeBase64Strict(std::string_view text, std::span<std::uint8_t> out,
                                              Base64Padding padding) {
  const auto expected = strictBase64Length(text, padding);
  if (!expected) return std::nullopt;
  if (text.empty()) return 0;
  if (brastel_simd_base64_max_length(text.data(), text.size()) > out.size()) return std::nullopt;
  const std::ptrdiff_t decoded = brastel_simd_base64_decode(text.data(), text.size(), out.data());
  // The forgiving decoder skips white space, so "QU I" (which promises 3 bytes) decodes to 2 and
  // is refused here.
  if (decoded < 0 || static_cast<std::size_t>(decoded) != *expected) return std::nullopt;
  return *expected;
}

}  // namespace vostra
