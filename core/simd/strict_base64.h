// Strict standard base64 over the forgiving decoder: no white space, '='
// only at the end, and a length that is a multiple of 4 unless padding is
// optional. A text is strict when it decodes to exactly the length it
// promises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vostra {

enum class Base64Padding : std::uint8_t { required, optional };

// The decoded length `text` promises, or none when its length does not fit
// its padding. Padded text (a '=' among the last two characters) is a
// multiple of 4 long and loses a byte per '=' there; unpadded text gains 1
// byte for 2 characters past the last group and 2 for 3.
std::optional<std::size_t> strictBase64Length(std::string_view text, Base64Padding padding);

// Decodes into `out`, which must hold brastel_simd_base64_max_length bytes
// of the text (less room refuses the text). The decoded length, or none when
// the text is not strict base64; `out` is then unspecified.
std::optional<std::size_t> decodeBase64Strict(std::string_view text, std::span<std::uint8_t> out,
                                              Base64Padding padding = Base64Padding::required);

}  // namespace vostra
