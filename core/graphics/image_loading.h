// Turning one transmission into pixels: the LoadingImage that collects the
// bytes (in the command, over several chunks, or from a file, a temporary
// file or a shared-memory object), and its completion, which inflates zlib
// data and checks the dimensions and the length.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/graphics/kitty_command.h"
#include "core/graphics/kitty_response.h"
#include "core/screen/image_storage.h"

namespace vostra {

enum class LoadError : std::uint8_t {
  OutOfMemory,
  UnsupportedFormat,
  InvalidData,
  UnsupportedMedium,
  TemporaryFileNotInTempDir,
  TemporaryFileNotNamedCorrectly,
  DimensionsTooLarge,
  DecompressionFailed,
  DimensionsRequired,
  InsufficientData,
  FilePathTooLong,
  UnsupportedDepth,
};

template <class T>
using LoadResult = std::expected<T, LoadError>;
using LoadStatus = std::expected<void, LoadError>;

inline std::unexpected<LoadError> loadFailed(LoadError error) { return std::unexpected<LoadError>(error); }

std::string_view loadErrorReplyText(LoadError error);

// The most bytes a load may hold, and a medium read or an inflation produce.
inline constexpr std::uint64_t kMaxLoadBytes = 419'430'400;
inline constexpr std::uint32_t kMaxImageDimension = 10'000;

// Whether a load that may hold `bound` bytes can take `length`: past
// kMaxLoadBytes the data is invalid, past a lower bound (the storage's
// limit) there is no memory for it.
LoadStatus checkLoadLength(std::uint64_t length, std::uint64_t bound);

// The byte range of a medium holding `length` bytes that the image reads:
// `size` bytes (0: what the image needs, or all) from `offset`.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};
LoadResult<ByteRange> imageDataRange(const Image& image, std::uint32_t size, std::uint32_t offset,
                                     std::uint64_t length);

// Whether `path` is `directory` or lies inside it.
bool pathHasDirPrefix(std::string_view directory, std::string_view path);

struct LoadingImage : PendingImageLoad {
  Image image;                     // data stays empty until completion
  std::vector<std::uint8_t> data;  // received so far, still encoded
  std::uint64_t target_generation = 0;
  KittyFrameOptions frame;
  bool is_frame = false;
  KittyResponse response;
  std::optional<std::string> temp_dir;
  std::optional<KittyDisplay> display;
  KittyQuiet quiet = KittyQuiet::all;
  // What the image may decode to, and the data it may collect (a zlib
  // stream may be a little longer than what it holds).
  std::uint64_t max_bytes = kMaxLoadBytes;
  std::uint64_t max_data_bytes = kMaxLoadBytes;

  // A load started by `command` (query, transmit, transmit_and_display or
  // transmit_animation_frame) for a storage with `limit`, its data read from
  // the command's medium. An image that could never fit is refused before
  // a byte of it is held.
  static LoadResult<std::unique_ptr<LoadingImage>> init(const KittyCommand& command, const ImageMediaConfig& media,
                                                        std::uint64_t limit);

  LoadStatus addData(std::span<const std::uint8_t> bytes);
  LoadStatus readFile(std::uint32_t size, std::uint32_t offset, std::string_view path);
  LoadStatus readTemporaryFile(std::uint32_t size, std::uint32_t offset, std::string_view path);
  LoadStatus readSharedMemory(std::uint32_t size, std::uint32_t offset, std::string_view name);

  // The finished image; the received bytes move into it.
  LoadResult<Image> complete();
};

// The transmission a command carries (all zero for actions without one).
const KittyTransmission& commandTransmission(const KittyCommand& command);

}  // namespace vostra
