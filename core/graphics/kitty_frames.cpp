// Transmit animation frame (a=f): a new frame of a stored image, or pixels
// painted onto one it has, and the eviction that makes room for a frame.
#include <cstring>
#include <new>

#include "core/base/log.h"
#include "core/graphics/image_loading.h"
#include "core/graphics/kitty_graphics.h"
#include "core/graphics/pixel_convert.h"

namespace vostra {

namespace {

constexpr std::string_view kFramesFull = "ENOSPC: animation frame storage full";
// Gap given to a new frame whose command sends a gap of 0.
constexpr std::uint32_t kDefaultFrameGap = 40;

// Adds `bytes` for a new frame to the total, evicting other images when it
// would pass the limit.
bool evictForAnimationFrame(ImageStorage& storage, PageList& pages, std::uint32_t image_id, std::uint64_t bytes) {
  // A frame bigger than the whole limit can never fit.
  if (bytes > storage.limit) return false;
  // Bytes join the total here, before the frame exists, and addFrame subtracts them if building
  // the frame fails.
  if (storage.total_bytes + bytes <= storage.limit) {
    storage.total_bytes += bytes;
    return true;
  }
  // Example: limit 100, total 90 and a frame of 30 give over=20, which is evicted before the 30
  // are added.
  const std::uint64_t over = storage.total_bytes + bytes - storage.limit;
  if (over > storage.limit) return false;
  VOSTRA_LOG_INFO(kScopeKittyGfx, "evicting images for animation frame, evicting=%llu",
                  static_cast<unsigned long long>(over));
  if (!storage.evict(pages, over, image_id, true)) {
    VOSTRA_LOG_WARNING(kScopeKittyGfx, "failed to evict enough images for animation frame");
    return false;
  }
  storage.total_bytes += bytes;
  return true;
}

std::uint32_t newFrameGap(std::int32_t gap) {
  // A positive gap is kept, 0 picks the default, and a negative gap gives 0.
  if (gap > 0) return static_cast<std::uint32_t>(gap);
  return gap == 0 ? kDefaultFrameGap : 0;
}

KittyResponse addFrame(ImageStorage& storage, PageList& pages, Image& target, const KittyFrameOptions& options,
                       const Image& frame, KittyResponse response) {
  auto failed = [&](std::string_view message) {
    response.message = message;
    return response;
  };
  // The base frame is checked before any bytes are reserved.
  if (options.base_frame != 0 && target.frameData(options.base_frame) == nullptr) {
    return failed("EINVAL: base frame not found");
  }
  if (!storage.hasRoomForImage()) return failed(kFramesFull);
  const std::uint32_t id = target.id;
  // A full RGBA frame has 4 bytes per pixel, so 10x20 gives 800 bytes.
  const std::uint64_t bytes = std::uint64_t{target.width} * target.height * 4;
  if (!evictForAnimationFrame(storage, pages, id, bytes)) return failed(kFramesFull);
  // The image is looked up again by id after eviction instead of reusing `target`.
  Image& image = storage.images.at(id);
  AnimationFrame added;
  added.gap = newFrameGap(options.gap);
  try {
    if (options.base_frame != 0) {
      // A base frame's pixels become the new frame's starting content.
      added.data = *image.frameData(options.base_frame);
    } else {
      // Otherwise the frame starts zero-filled, or filled with the background split high byte
      // first into each pixel's four bytes.
      added.data.resize(static_cast<std::size_t>(bytes));
      if (options.background != 0) {
        const std::uint8_t pixel[4] = {static_cast<std::uint8_t>(options.background >> 24),
                                       static_cast<std::uint8_t>(options.background >> 16),
                                       static_cast<std::uint8_t>(options.background >> 8),
                                       static_cast<std::uint8_t>(options.background)};
        for (std::size_t i = 0; i < added.data.size(); i += 4) std::memcpy(added.data.data() + i, pixel, 4);
      }
    }
    // The transmitted pixels are drawn onto the new frame at (x, y), with replace passed on to
    // blitRgba.
    blitRgba(added.data, image.width, image.height, frame.data, frame.width, frame.height, options.x, options.y,
             options.replace);
    image.animation->frames.push_back(std::move(added));
  } catch (const std::bad_alloc&) {
    // Undoes the byte reservation made by evictForAnimationFrame.
    storage.total_bytes -= bytes;
    return failed(kKittyOutOfMemory);
  }
  ++storage.frame_count;
  storage.recordChange();
  return response;
}

KittyResponse editFrame(ImageStorage& storage, Image& target, std::uint32_t number, const KittyFrameOptions& options,
                        const Image& frame, KittyResponse response) {
  ImageAnimation& animation = *target.animation;
  // A gap of 0 leaves the current gap alone, and a negative gap gives 0.
  if (options.gap != 0) {
    const std::uint32_t gap = options.gap < 0 ? 0 : static_cast<std::uint32_t>(options.gap);
    // Frame 1 is the root, and frame n of 2 or more is entry n-2.
    if (number == 1) {
      animation.root_gap = gap;
    } else {
      animation.frames[number - 2].gap = gap;
    }
  }
  blitRgba(*target.frameData(number), target.width, target.height, frame.data, frame.width, frame.height, options.x,
           options.y, options.replace);
  const std::uint64_t generation = storage.recordChange();
  // current_frame counts the root as 0, so frame n is the one shown when current_frame equals n-1;
  // the clocks then restart and the image gets a new generation.
  if (animation.current_frame == number - 1) {
    animation.frame_clock[0] = animation.frame_clock[1] = 0;
    storage.setImageGeneration(target, generation);
  }
  return response;
}

}  // namespace

LoadStatus ensureRgba(ImageStorage& storage, PageList& pages, Image& image) {
  if (image.format == KittyFormat::rgba) return {};
  auto converted = convertToRgba(image.format, image.data);
  if (!converted) return loadFailed(LoadError::OutOfMemory);
  // The converted pixels take more room: make it, or keep the image as it is.
  const std::uint64_t growth = converted->size() - image.data.size();
  if (storage.total_bytes + growth > storage.limit &&
      !storage.evict(pages, storage.total_bytes + growth - storage.limit, image.id, true)) {
    return loadFailed(LoadError::OutOfMemory);
  }
  storage.total_bytes += growth;
  image.data = std::move(*converted);
  image.format = KittyFormat::rgba;
  storage.setImageGeneration(image, storage.recordChange());
  return {};
}

KittyResponse kittyCompleteFrame(Terminal& terminal, LoadingImage& load) {
  Screen& screen = *terminal.active;
  ImageStorage& storage = screen.images;
  KittyResponse response = load.response;
  // The frame number stays 0 until a frame is chosen below.
  response.frame_number = 0;
  auto failed = [&](std::string_view message) {
    response.message = message;
    return response;
  };
  Image* target = storage.imageById(load.image.id, load.image.number);
  // A generation mismatch means the image was replaced after the load began.
  if (target == nullptr || target->generation != load.target_generation) return failed("ENOENT: image not found");
  if (target->data.empty()) return failed("EINVAL: image data incomplete");
  // The options are copied out before the load is completed.
  const KittyFrameOptions options = load.frame;
  auto frame = load.complete();
  if (!frame) return failed(loadErrorReplyText(frame.error()));
  // The frame must fit inside the image, since it is drawn onto it.
  if (frame->width > target->width || frame->height > target->height) {
    return failed("EINVAL: frame dimensions exceed image");
  }
  // The frame is converted locally; only the stored frame buffer counts toward the byte total.
  if (frame->format != KittyFormat::rgba) {
    auto converted = convertToRgba(frame->format, frame->data);
    if (!converted) return failed(kKittyOutOfMemory);
    frame->data = std::move(*converted);
    frame->format = KittyFormat::rgba;
  }
  const std::uint32_t id = target->id;
  // The target is converted to RGBA, so all frames and blits share one layout.
  if (auto status = ensureRgba(storage, screen.pages, *target); !status) {
    return failed(loadErrorReplyText(status.error()));
  }
  // The target is fetched again by id after ensureRgba, which may evict.
  target = &storage.images.at(id);
  if (!target->animation) {
    try {
      target->animation = std::make_unique<ImageAnimation>();
    } catch (const std::bad_alloc&) {
      return failed(kKittyOutOfMemory);
    }
  }
  // The root is 1 and the entries are 2 to size+1, so the next free number is size+2.
  const auto next = static_cast<std::uint32_t>(target->animation->frames.size() + 2);
  const std::uint32_t r = options.frame_number;
  // A number that is 0 or out of range appends. Example: with 2 entries next=4, so r=3 edits entry
  // 1, while r=0 or r=9 adds frame 4.
  const std::uint32_t number = r >= 1 && r <= next ? r : next;
  response.frame_number = number;
  if (number == next) return addFrame(storage, screen.pages, *target, options, *frame, response);
  return editFrame(storage, *target, number, options, *frame, response);
}

KittyResponse kittyTransmitFrame(Terminal& terminal, const KittyCommand& command) {
  ImageStorage& storage = terminal.active->images;
  const KittyTransmission& transmission = commandTransmission(command);
  if (storage.loading) {
    auto& loading = static_cast<LoadingImage&>(*storage.loading);
    // A load that is not a frame load receives this chunk through kittyTransmit.
    if (!loading.is_frame) return kittyTransmit(terminal, command);
    if (auto added = loading.addData(command.payloadBytes()); !added) {
      KittyResponse response = loading.response;
      response.message = added.error() == LoadError::OutOfMemory ? kKittyOutOfMemory
                                                                  : loadErrorReplyText(LoadError::InvalidData);
      // A last chunk that cannot be added ends the load, as for images.
      if (!transmission.more_chunks) storage.loading.reset();
      return response;
    }
    // While more chunks are pending, the empty response sends nothing.
    if (transmission.more_chunks) return {};
    // On the last chunk, ownership leaves storage.loading before completion.
    std::unique_ptr<LoadingImage> load(static_cast<LoadingImage*>(storage.loading.release()));
    return kittyCompleteFrame(terminal, *load);
  }

  const KittyFrameOptions& options = command.frame;
  KittyResponse response{kKittyOk, transmission.image_id, transmission.image_number, transmission.placement_id,
                         options.frame_number};
  if (transmission.image_id == 0 && transmission.image_number == 0) {
    response.message = "EINVAL: image ID or number required";
    return response;
  }
  const Image* target = storage.imageById(transmission.image_id, transmission.image_number);
  if (target == nullptr) {
    response.message = "ENOENT: image not found";
    return response;
  }
  response.image_id = target->id;
  auto init = LoadingImage::init(command, storage.media, storage.limit);
  if (!init) {
    response.message = loadErrorReplyText(init.error());
    return response;
  }
  std::unique_ptr<LoadingImage> load = std::move(*init);
  load->is_frame = true;
  load->frame = options;
  // The target's generation is recorded, so completion can tell whether the image was replaced
  // meanwhile.
  load->target_generation = target->generation;
  load->response.image_id = target->id;
  // The first of several chunks parks the load in storage.loading and returns an empty response.
  if (transmission.more_chunks) {
    storage.loading = std::move(load);
    return {};
  }
  return kittyCompleteFrame(terminal, *load);
}

}  // namespace vostra
