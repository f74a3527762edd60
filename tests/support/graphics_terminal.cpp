/*
 * Builds the graphics test fixtures on top of RecordingTerminal: encoders for APC strings and zlib
 * payloads, terminal options carrying the image byte limit, and lookups of placements in the
 * active screen's image storage. expectReplies runs each ReplyCase through send on a fresh
 * GraphicsTerminal, once fed whole and once byte by byte, then hands the screen to storageProblem.
 * storageProblem walks the placements before the images so that each image's placement tally is
 * ready when that image is checked.
 */
#include "tests/support/graphics_terminal.h"

#include <zlib.h>

#include <unordered_map>

namespace vostra::testing {

std::string apc(std::string_view body) { return "\x1b_" + std::string(body) + "\x1b\\"; }

std::string zlibCompress(std::string_view bytes) {
  // compressBound gives the largest size compress can produce for this input, so the buffer is big
  // enough; compress rewrites length to the bytes it wrote, and resize trims the rest.
  uLongf length = compressBound(bytes.size());
  std::string out(length, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
  out.resize(length);
  return out;
}

TerminalOptions graphicsOptions(std::uint16_t cols, std::uint16_t rows, ImageMediaConfig media,
                                std::optional<std::uint64_t> scrollback) {
  TerminalOptions options = terminalOptions(cols, rows, scrollback);
  options.image_storage_limit = kGraphicsLimit;
  options.image_media = std::move(media);
  return options;
}

std::string GraphicsTerminal::send(std::string_view bytes, bool bytewise) {
  // Clearing first makes the result only the replies to these bytes, not those left from earlier
  // feeds such as a ReplyCase's setup.
  writes.clear();
  bytewise ? feedBytewise(bytes) : feed(bytes);
  return joinedWrites();
}

const Placement* GraphicsTerminal::placement(std::uint32_t image_id, std::uint32_t placement_id) {
  // Only placements keyed by an explicit id are found here; the key takes the placement id first,
  // then the image id.
  auto it = storage().placements.find(PlacementKey::explicitId(placement_id, image_id));
  return it == storage().placements.end() ? nullptr : &it->second;
}

std::optional<std::uint32_t> GraphicsTerminal::placementRow(std::uint32_t image_id, std::uint32_t placement_id) {
  const Placement* found = placement(image_id, placement_id);
  // A missing placement, or one with no pin, gives none; pinToPoint with the active tag gives none
  // once the pin has scrolled into history.
  if (found == nullptr || found->pin == nullptr) return std::nullopt;
  auto point = terminal.active->pages.pinToPoint(PointTag::active, *found->pin);
  if (!point) return std::nullopt;
  return point->y;
}

void expectReplies(const std::vector<ReplyCase>& cases, const TerminalOptions& options) {
  for (const ReplyCase& c : cases) {
    // Each mode gets its own terminal, so nothing from the whole-feed run leaks into the bytewise
    // run.
    for (bool bytewise : {false, true}) {
      GraphicsTerminal t(options);
      t.send(c.setup, bytewise);
      EXPECT_EQ(t.send(c.input, bytewise), c.reply) << escaped(c.setup + c.input) << (bytewise ? " bytewise" : "");
      EXPECT_EQ(storageProblem(t.terminal, *t.terminal.active), "") << escaped(c.input);
    }
  }
}

std::string storageProblem(const Terminal& terminal, const Screen& screen) {
  (void)terminal;
  const ImageStorage& storage = screen.images;
  std::unordered_map<std::uint32_t, std::uint32_t> counts;
  // When the page list has marked no more pins garbage than the storage has seen, no placement may
  // still hold a garbage pin; after marks the storage has not yet seen, a garbage pin is let pass.
  const bool no_pin_died = screen.pages.garbage_marks == storage.garbage_marks_seen;
  for (const auto& [key, placement] : storage.placements) {
    if (!storage.images.contains(key.image_id)) return "a placement's image is missing";
    // These tallies are compared with each image's placement_count below.
    ++counts[key.image_id];
    if (no_pin_died && placement.location == PlacementLocation::pin && placement.pin != nullptr &&
        placement.pin->garbage) {
      return "a dead pin went unnoticed";
    }
    if (placement.location == PlacementLocation::pin &&
        (placement.pin == nullptr || !screen.pages.isTracked(placement.pin))) {
      return "a pinned placement's pin is not tracked";
    }
  }
  std::uint64_t total = 0;
  std::size_t frames = 0;
  for (const auto& [id, image] : storage.images) {
    if (id == 0 || image.id != id) return "an image's id is wrong";
    frames += image.frameCount();
    if (image.animation) {
      // Each animation frame holds full RGBA pixels: a 3x2 image needs 3*2*4 = 24 bytes. Widening
      // to 64 bits before multiplying keeps the product from overflowing.
      const std::uint64_t full = std::uint64_t{image.width} * image.height * 4;
      if (image.frameCount() != 0 && image.format != KittyFormat::rgba) return "an image with frames is not rgba";
      for (const AnimationFrame& frame : image.animation->frames) {
        if (frame.data.size() != full) return "a frame has the wrong size";
      }
      // current_frame may equal frameCount, so the accepted range is 0 to frameCount inclusive.
      if (image.animation->current_frame > image.frameCount()) return "the current frame does not exist";
    }
    // counts[id] yields zero for an image that no placement names, so an image claiming placements
    // it lacks fails here.
    if (image.placement_count != counts[id]) return "a placement count is wrong";
    if (image.format == KittyFormat::png || image.compressed) return "an image is not decoded";
    total += image.byteSize();
  }
  if (total != storage.total_bytes) return "total_bytes is wrong";
  if (frames != storage.frame_count) return "frame_count is wrong";
  // A limit of zero disables the byte check.
  if (storage.limit != 0 && total > storage.limit) return "over the byte limit";
  // Frames count toward the same cap as images: 3 images holding 4 frames in all use 7 of
  // max_images.
  if (storage.images.size() + frames > storage.max_images) return "over the image cap";
  if (storage.placements.size() > storage.max_placements) return "over the placement cap";
  return storage.verifyIndexes();
}

}  // namespace vostra::testing
