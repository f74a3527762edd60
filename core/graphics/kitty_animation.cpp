// Compose (a=c) copies or blends a rectangle between two frames of an image;
// control (a=a) records its playback state, current frame, gaps and loops
// for a renderer.
#include <algorithm>
#include <new>

#include "core/graphics/image_loading.h"
#include "core/graphics/kitty_graphics.h"
#include "core/graphics/pixel_convert.h"

namespace vostra {

namespace {

// Frame 1 is the root image and always exists; numbers from 2 index the extra frames at number -
// 2, so with frameCount 3 the valid numbers are 1 to 4; the `number >= 2` test stops 0 from
// wrapping.
bool hasFrame(const Image& image, std::uint32_t number) {
  return number == 1 || (number >= 2 && number - 2 < image.frameCount());
}

}  // namespace

KittyResponse kittyCompose(Terminal& terminal, const KittyComposition& c) {
  if (c.image_id == 0 && c.image_number == 0) return {"EINVAL: image ID or number required"};
  Screen& screen = *terminal.active;
  ImageStorage& storage = screen.images;
  KittyResponse response{kKittyOk, c.image_id, c.image_number, c.placement_id};
  // The reply already carries the command's ids, so every failure echoes them along with its
  // message.
  auto failed = [&](std::string_view message) {
    response.message = message;
    return response;
  };
  Image* image = storage.imageById(c.image_id, c.image_number);
  if (image == nullptr) return failed("ENOENT: image not found");
  // The reply carries the image's own id even when it was found by number.
  response.image_id = image->id;
  if (image->data.empty()) return failed("EINVAL: image data incomplete");
  if (!hasFrame(*image, c.source_frame)) return failed("ENOENT: source frame not found");
  if (!hasFrame(*image, c.destination_frame)) return failed("ENOENT: destination frame not found");
  // A width or height of 0 means the image's full width or height.
  const std::uint32_t width = c.width != 0 ? c.width : image->width;
  const std::uint32_t height = c.height != 0 ? c.height : image->height;
  // Sums in 64 bits so a large x cannot wrap: on a 100-pixel-wide image, x 60 with width 50
  // reaches 110 and fails.
  if (std::uint64_t{c.x} + width > image->width || std::uint64_t{c.y} + height > image->height) {
    return failed("EINVAL: destination rectangle out of bounds");
  }
  if (std::uint64_t{c.source_x} + width > image->width || std::uint64_t{c.source_y} + height > image->height) {
    return failed("EINVAL: source rectangle out of bounds");
  }
  // Overlap matters only within one frame; the rectangles overlap when their spans intersect on
  // both axes, e.g. x 0 and source_x 10 with width 20 do on x.
  if (c.source_frame == c.destination_frame && std::max(c.x, c.source_x) < std::min(c.x, c.source_x) + width &&
      std::max(c.y, c.source_y) < std::min(c.y, c.source_y) + height) {
    return failed("EINVAL: source and destination rectangles overlap");
  }
  const std::uint32_t id = image->id;
  // ensureRgba can change the storage, so the id is kept and the image looked up again rather than
  // trusting the old pointer.
  if (auto status = ensureRgba(storage, screen.pages, *image); !status) {
    return failed(loadErrorReplyText(status.error()));
  }
  image = &storage.images.at(id);
  composeRect(*image->frameData(c.destination_frame), *image->frameData(c.source_frame), image->width, width, height,
              c.source_x, c.source_y, c.x, c.y, c.overwrite);
  const std::uint64_t generation = storage.recordChange();
  const std::uint32_t current = image->animation ? image->animation->current_frame : 0;
  // destination_frame is 1-based and current_frame 0-based; only a change to the frame now shown
  // bumps the image's generation.
  if (c.destination_frame - 1 == current) storage.setImageGeneration(*image, generation);
  return response;
}

KittyResponse kittyControlAnimation(Terminal& terminal, const KittyAnimationControl& a) {
  if (a.image_id == 0 && a.image_number == 0) return {"EINVAL: image ID or number required"};
  ImageStorage& storage = terminal.active->images;
  Image* image = storage.imageById(a.image_id, a.image_number);
  if (image == nullptr) return {"ENOENT: image not found", a.image_id, a.image_number, a.placement_id};
  // The animation record is created on first control, and its allocation failure gets its own
  // reply.
  if (!image->animation) {
    try {
      image->animation = std::make_unique<ImageAnimation>();
    } catch (const std::bad_alloc&) {
      return {kKittyOutOfMemory, a.image_id, a.image_number, a.placement_id};
    }
  }
  ImageAnimation& animation = *image->animation;
  const auto frames = static_cast<std::uint32_t>(animation.frames.size());
  // frame_number must be 1 to frames + 1; a gap of 0 changes nothing, and a negative gap is stored
  // as 0.
  if (a.frame_number != 0 && a.frame_number <= frames + 1 && a.gap != 0) {
    const std::uint32_t gap = a.gap < 0 ? 0 : static_cast<std::uint32_t>(a.gap);
    if (a.frame_number == 1) {
      animation.root_gap = gap;
    } else {
      animation.frames[a.frame_number - 2].gap = gap;
    }
    storage.recordChange();
  }
  // Only a real change of the 1-based current frame resets the frame clock and bumps the image's
  // generation.
  if (a.current_frame != 0 && a.current_frame <= frames + 1 && a.current_frame - 1 != animation.current_frame) {
    animation.current_frame = a.current_frame - 1;
    animation.frame_clock[0] = animation.frame_clock[1] = 0;
    storage.setImageGeneration(*image, storage.recordChange());
  }
  // States 1 to 3 map to AnimationState 0 to 2; leaving stopped restarts the clock, and any state
  // set clears loop_count.
  if (a.state >= 1 && a.state <= 3) {
    const auto state = static_cast<AnimationState>(a.state - 1);
    if (animation.state == AnimationState::stopped && state != AnimationState::stopped) {
      animation.frame_clock[0] = animation.frame_clock[1] = 0;
    }
    animation.state = state;
    animation.loop_count = 0;
    storage.recordChange();
  }
  if (a.loops != 0) {
    // Stored one less than sent: v=1 stores 0.
    animation.loops = a.loops - 1;
    storage.recordChange();
  }
  return {};
}

}  // namespace vostra
