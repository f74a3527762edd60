/*
 * Builds a LoadingImage from one kitty graphics command, gathers its bytes, and turns them into a
 * finished Image. init checks the format and medium, sets the byte limits from the storage limit,
 * and either appends the command's payload through addData or reads a file, temporary file or
 * shared-memory object named by the payload. addData grows the buffer within max_data_bytes across
 * chunks; complete inflates zlib data, checks dimensions and length, and moves the data out,
 * leaving the LoadingImage empty. The free functions compute a medium's byte range, judge a length
 * against the limits and test a path's directory.
 */
#include "core/graphics/image_loading.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/base/log.h"
#include "core/graphics/zlib_inflate.h"

namespace vostra {

namespace {

bool dimensionsValid(const Image& image) {
  return image.width >= 1 && image.width <= kMaxImageDimension && image.height >= 1 &&
         image.height <= kMaxImageDimension;
}

std::uint64_t expectedLength(const Image& image) {
  // Computed in 64 bits so dimensions up to kMaxImageDimension cannot wrap the product.
  return std::uint64_t{image.width} * image.height * bytesPerPixel(image.format);
}

// Inflating past the storage's limit leaves no room for the image; past the
// load's own cap the stream is taken as broken.
LoadError inflateLoadError(InflateError error, std::uint64_t bound) {
  switch (error) {
    case InflateError::OutOfMemory: return LoadError::OutOfMemory;
    // A bound below kMaxLoadBytes came from the storage limit, so overflowing it means no room; at
    // the full cap the stream itself is treated as broken.
    case InflateError::TooLarge: return bound < kMaxLoadBytes ? LoadError::OutOfMemory : LoadError::DecompressionFailed;
    case InflateError::Failed: return LoadError::DecompressionFailed;
  }
  return LoadError::DecompressionFailed;
}

}  // namespace

std::string_view loadErrorReplyText(LoadError error) {
  switch (error) {
    case LoadError::OutOfMemory: return kKittyOutOfMemory;
    case LoadError::UnsupportedFormat: return "EINVAL: unsupported format";
    case LoadError::InvalidData: return "EINVAL: invalid data";
    case LoadError::UnsupportedMedium: return "EINVAL: unsupported medium";
    case LoadError::TemporaryFileNotInTempDir: return "EINVAL: temporary file not in temp dir";
    case LoadError::TemporaryFileNotNamedCorrectly: return "EINVAL: temporary file not named correctly";
    case LoadError::DimensionsTooLarge: return "EINVAL: dimensions too large";
    case LoadError::DecompressionFailed: return "EINVAL: decompression failed";
    case LoadError::DimensionsRequired: return "EINVAL: dimensions required";
    case LoadError::InsufficientData: return "ENODATA: insufficient data";
    case LoadError::FilePathTooLong: return "EINVAL: file path too long";
    case LoadError::UnsupportedDepth: return "EINVAL: unsupported pixel depth";
  }
  // Fallback for a value outside the enumerators.
  return "EINVAL: invalid data";
}

LoadResult<ByteRange> imageDataRange(const Image& image, std::uint32_t size, std::uint32_t offset,
                                     std::uint64_t length) {
  std::optional<std::uint64_t> expected;
  // PNG size is unknown until decoding, so no expected length is computed and the range defaults
  // to everything after offset.
  if (image.format != KittyFormat::png) {
    if (image.width > kMaxImageDimension || image.height > kMaxImageDimension) {
      return loadFailed(LoadError::DimensionsTooLarge);
    }
    expected = expectedLength(image);
  }
  if (offset > length) return loadFailed(LoadError::InvalidData);
  const std::uint64_t after = length - offset;
  std::uint64_t count = after;
  // An explicit size wins; otherwise uncompressed raw data takes exactly its expected length and
  // compressed data takes the rest. Example: length 1000, offset 100, size 0, uncompressed with
  // expected 300 gives [100, 400); an expected 1000 exceeds the 900 remaining and is InvalidData.
  if (size != 0) {
    count = size;
  } else if (!image.compressed && expected) {
    count = *expected;
  }
  if (count > kMaxLoadBytes || count > after) return loadFailed(LoadError::InvalidData);
  return ByteRange{offset, offset + count};
}

LoadStatus checkLoadLength(std::uint64_t length, std::uint64_t bound) {
  // Checked in this order, so a length over kMaxLoadBytes is InvalidData even when it also exceeds
  // a lower bound.
  if (length > kMaxLoadBytes) return loadFailed(LoadError::InvalidData);
  if (length > bound) return loadFailed(LoadError::OutOfMemory);
  return {};
}

bool pathHasDirPrefix(std::string_view directory, std::string_view path) {
  if (directory.empty() || path.size() < directory.size() || !path.starts_with(directory)) return false;
  // The match must end at a separator: "/tmp" accepts "/tmp" and "/tmp/a" but not "/tmpx", while
  // "/tmp/" accepts "/tmp/a" through its own trailing slash. An empty directory accepts nothing.
  return path.size() == directory.size() || directory.back() == '/' || path[directory.size()] == '/';
}

const KittyTransmission& commandTransmission(const KittyCommand& command) {
  // A function-local default object, so the returned reference stays valid for actions without a
  // transmission.
  static const KittyTransmission none;
  switch (command.action) {
    case KittyAction::query:
    case KittyAction::transmit:
    case KittyAction::transmit_and_display: return command.transmission;
    case KittyAction::transmit_animation_frame: return command.frame.transmission;
    default: return none;
  }
}

LoadResult<std::unique_ptr<LoadingImage>> LoadingImage::init(const KittyCommand& command,
                                                              const ImageMediaConfig& media, std::uint64_t limit) {
  const KittyTransmission& transmission = commandTransmission(command);
  if (transmission.format_invalid) return loadFailed(LoadError::UnsupportedFormat);
  std::unique_ptr<LoadingImage> loading;
  // make_unique and the temp_dir string copy can throw bad_alloc, which becomes OutOfMemory.
  try {
    loading = std::make_unique<LoadingImage>();
    loading->temp_dir = media.temp_dir;
  } catch (const std::bad_alloc&) {
    return loadFailed(LoadError::OutOfMemory);
  }
  Image& image = loading->image;
  image.id = transmission.image_id;
  image.number = transmission.image_number;
  image.width = transmission.width;
  image.height = transmission.height;
  // Only the low bit of evict_first counts.
  image.evict_first = transmission.evict_first & 1;
  image.format = transmission.format;
  image.compressed = transmission.compression;
  // The response starts as OK with the transmission's ids and travels with the load.
  loading->response = {kKittyOk, transmission.image_id, transmission.image_number, transmission.placement_id, 0};
  if (command.action == KittyAction::transmit_and_display) loading->display = command.display;
  loading->quiet = command.quiet;
  // max_bytes is the smaller of the global cap and the storage limit; compressed data may take
  // zlibStreamBound of it because a zlib stream can be slightly longer than its output.
  loading->max_bytes = std::min(kMaxLoadBytes, limit);
  loading->max_data_bytes = image.compressed ? zlibStreamBound(loading->max_bytes) : loading->max_bytes;
  // Known only for raw formats with valid dimensions; with max_bytes 1,000,000, a 1000x1000 image
  // at 4 bytes per pixel needs 4,000,000 and is refused before any data is kept.
  const bool never_fits =
      image.format != KittyFormat::png && dimensionsValid(image) && expectedLength(image) > loading->max_bytes;

  const std::span<const std::uint8_t> payload = command.payloadBytes();
  if (transmission.medium == KittyMedium::direct) {
    // For direct transmission the payload is the image data itself and becomes the first chunk.
    if (never_fits) return loadFailed(LoadError::OutOfMemory);
    if (auto status = loading->addData(payload); !status) return loadFailed(status.error());
    return loading;
  }
  // Only direct transmission accepts PNG.
  if (image.format == KittyFormat::png) return loadFailed(LoadError::UnsupportedMedium);
  // A temporary file needs a configured temp_dir; the other two media need their allow flag.
  const bool allowed = (transmission.medium == KittyMedium::file && media.allow_file) ||
                       (transmission.medium == KittyMedium::temporary_file && media.temp_dir) ||
                       (transmission.medium == KittyMedium::shared_memory && media.allow_shared_memory);
  if (!allowed) return loadFailed(LoadError::UnsupportedMedium);
  // For these media the payload is a path or object name, and an embedded NUL is refused before
  // any read.
  const std::string_view path(reinterpret_cast<const char*>(payload.data()), payload.size());
  if (path.find('\0') != std::string_view::npos) {
    VOSTRA_LOG_WARNING(kScopeKittyGfx, "invalid image path: BadPathName");
    return loadFailed(LoadError::InvalidData);
  }
  // Checked after the path, so a bad path reports InvalidData first.
  if (never_fits) return loadFailed(LoadError::OutOfMemory);
  LoadStatus read;
  switch (transmission.medium) {
    case KittyMedium::file: read = loading->readFile(transmission.size, transmission.offset, path); break;
    case KittyMedium::temporary_file:
      read = loading->readTemporaryFile(transmission.size, transmission.offset, path);
      break;
    // allowed admits only the three named media, so this default is shared memory.
    default: read = loading->readSharedMemory(transmission.size, transmission.offset, path); break;
  }
  if (!read) return loadFailed(read.error());
  return loading;
}

LoadStatus LoadingImage::addData(std::span<const std::uint8_t> bytes) {
  // An empty chunk is a successful no-op.
  if (bytes.empty()) return {};
  // The running total is checked before any copy, so a chunk that would pass max_data_bytes is
  // refused whole.
  if (auto fits = checkLoadLength(data.size() + bytes.size(), max_data_bytes); !fits) {
    VOSTRA_LOG_WARNING(kScopeKittyGfx, "image data too large max_size=%llu",
                       static_cast<unsigned long long>(std::min(kMaxLoadBytes, max_data_bytes)));
    return fits;
  }
  try {
    // Grow as a vector would, but never past what the load may hold.
    const std::size_t needed = data.size() + bytes.size();
    if (needed > data.capacity()) {
      // Example: capacity 1000, needed 1500 and max_data_bytes 1800 reserve max(1500, min(2000,
      // 1800)) = 1800 rather than 2000.
      data.reserve(std::max<std::size_t>(needed, std::min<std::uint64_t>(data.capacity() * 2, max_data_bytes)));
    }
    data.insert(data.end(), bytes.begin(), bytes.end());
  } catch (const std::bad_alloc&) {
    return loadFailed(LoadError::OutOfMemory);
  }
  return {};
}

LoadResult<Image> LoadingImage::complete() {
  if (image.compressed) {
    const bool known = image.format != KittyFormat::png && dimensionsValid(image);
    // The first output size is the expected length when known, else twice the compressed size,
    // both capped at max_bytes, which is also the hard limit for the inflation.
    const std::uint64_t first = known ? expectedLength(image) : std::uint64_t{data.size()} * 2;
    auto inflated = inflateZlib(data, static_cast<std::size_t>(std::min(first, max_bytes)),
                                static_cast<std::size_t>(max_bytes));
    if (!inflated) return loadFailed(inflateLoadError(inflated.error(), max_bytes));
    data = std::move(*inflated);
    // Cleared so the data counts as raw from here on.
    image.compressed = false;
  }
  // PNG data is refused here, after any inflation.
  if (image.format == KittyFormat::png) return loadFailed(LoadError::UnsupportedFormat);
  if (image.width == 0 || image.height == 0) return loadFailed(LoadError::DimensionsRequired);
  if (image.width > kMaxImageDimension || image.height > kMaxImageDimension) {
    return loadFailed(LoadError::DimensionsTooLarge);
  }
  const std::uint64_t expected = expectedLength(image);
  const std::uint64_t actual = data.size();
  // A whole image must match its expected length exactly; a frame may carry more but not less, and
  // the surplus is cut by the resize below. Example: 10x10 at 4 bytes expects 400; a 450-byte
  // frame is trimmed to 400, a 350-byte one fails with InsufficientData.
  if (!is_frame && actual != expected) {
    VOSTRA_LOG_WARNING("", "unexpected length image id=%u width=%u height=%u bpp=%u expected_len=%llu actual_len=%llu",
                       image.id, image.width, image.height, bytesPerPixel(image.format),
                       static_cast<unsigned long long>(expected), static_cast<unsigned long long>(actual));
    return loadFailed(LoadError::InvalidData);
  }
  if (is_frame && actual < expected) {
    VOSTRA_LOG_WARNING("", "insufficient frame data image id=%u expected_len=%llu actual_len=%llu", image.id,
                       static_cast<unsigned long long>(expected), static_cast<unsigned long long>(actual));
    return loadFailed(LoadError::InsufficientData);
  }
  data.resize(static_cast<std::size_t>(expected));
  data.shrink_to_fit();
  // The image and its data move out together and both members are reset, so the LoadingImage holds
  // nothing afterwards.
  Image result = std::move(image);
  result.data = std::move(data);
  image = Image{};
  data = {};
  return result;
}

}  // namespace vostra
