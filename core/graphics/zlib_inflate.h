// Inflates a zlib stream into a buffer that starts at the size the caller
// expects and doubles, up to a bound, when the stream holds more.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace vostra {

enum class InflateError : std::uint8_t { OutOfMemory, TooLarge, Failed };

// Fails when the stream is damaged, ends early or is followed by more bytes
// (Failed), or inflates to more than `max_size` bytes (TooLarge).
std::expected<std::vector<std::uint8_t>, InflateError> inflateZlib(std::span<const std::uint8_t> input,
                                                                    std::size_t first_size, std::size_t max_size);

// The longest stream zlib makes of `size` bytes, however little they compress.
std::uint64_t zlibStreamBound(std::uint64_t size);

}  // namespace vostra
