/*
 * Inflates a zlib stream with the zlib library into a growing byte vector, logging decode failures
 * and returning an InflateError, and gives zlib's bound on a compressed stream's size.
 */
#include "core/graphics/zlib_inflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>

#include "core/base/log.h"

namespace vostra {

namespace {

constexpr std::string_view kScopeZlib = "wuffs_zlib";

void logDecodeError(const char* message) { VOSTRA_LOG_WARNING(kScopeZlib, "decode err=%s", message); }

}  // namespace

std::expected<std::vector<std::uint8_t>, InflateError> inflateZlib(std::span<const std::uint8_t> input,
                                                                    std::size_t first_size, std::size_t max_size) {
  std::vector<std::uint8_t> output;
  try {
    // A first size of 0 still allocates one byte so zlib has room to write; a first size above
    // max_size starts at max_size.
    output.resize(std::clamp<std::size_t>(first_size, 1, max_size));
  } catch (const std::bad_alloc&) {
    return std::unexpected(InflateError::OutOfMemory);
  }
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) {
    logDecodeError("initialization failed");
    return std::unexpected(InflateError::Failed);
  }
  // zlib counts in 32-bit units; a load is far below that.
  stream.next_in = const_cast<Bytef*>(input.data());
  // An input longer than UINT_MAX is only partly handed over, and the consumed check below then
  // fails it.
  stream.avail_in = static_cast<uInt>(std::min<std::size_t>(input.size(), UINT_MAX));
  std::size_t written = 0;
  int status = Z_OK;
  while (true) {
    stream.next_out = output.data() + written;
    stream.avail_out = static_cast<uInt>(output.size() - written);
    status = inflate(&stream, Z_NO_FLUSH);
    // Z_BUF_ERROR only means no progress was possible with the current buffers, so it is treated
    // like Z_OK and judged by avail_out next.
    written = output.size() - stream.avail_out;
    if (status == Z_STREAM_END) break;
    if (status != Z_OK && status != Z_BUF_ERROR) {
      logDecodeError(stream.msg != nullptr ? stream.msg : "invalid stream");
      break;
    }
    if (stream.avail_out != 0) {
      // Input ran out before the stream ended.
      logDecodeError("truncated input");
      status = Z_DATA_ERROR;
      break;
    }
    if (output.size() >= max_size) {
      inflateEnd(&stream);
      return std::unexpected(InflateError::TooLarge);
    }
    try {
      // The buffer doubles up to max_size: with a first size of 1000 and a max of 3000 it goes
      // 1000, 2000, 3000, and a stream that still fills 3000 bytes is TooLarge.
      output.resize(std::min(output.size() * 2, max_size));
    } catch (const std::bad_alloc&) {
      inflateEnd(&stream);
      return std::unexpected(InflateError::OutOfMemory);
    }
  }
  // Bytes after the stream's end leave input unconsumed, which fails the whole inflate.
  const bool consumed = stream.avail_in == 0 && stream.total_in == input.size();
  inflateEnd(&stream);
  if (status != Z_STREAM_END || !consumed) return std::unexpected(InflateError::Failed);
  output.resize(written);
  output.shrink_to_fit();
  return output;
}

std::uint64_t zlibStreamBound(std::uint64_t size) { return compressBound(static_cast<uLong>(size)); }

}  // namespace vostra
