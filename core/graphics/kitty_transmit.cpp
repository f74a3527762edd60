// Transmit (a=t) and transmit-and-display (a=T): a load in one or many
// chunks, an id when the client gave none, the byte limit with eviction,
// and the new image in place of an old one with the same id.
#include <new>

#include "core/base/log.h"
#include "core/graphics/image_loading.h"
#include "core/graphics/kitty_graphics.h"

namespace vostra {

namespace {

// An id for an image that came without i: the next implicit id, or with a
// number the smallest free id.
void chooseImageId(ImageStorage& storage, Image& image) {
  if (image.number == 0) {
    std::uint32_t id = storage.next_image_id;
    while (id == 0 || storage.images.contains(id)) ++id;
    image.id = id;
    image.implicit_id = 1;
    storage.next_image_id = id + 1;
  } else {
    image.id = storage.lowestFreeId();
  }
}

// Stores a finished image under its id, evicting others to stay within
// the limit; the error text when it cannot.
std::optional<std::string_view> storeImage(ImageStorage& storage, PageList& pages, Image&& image) {
  const std::uint64_t bytes = image.data.size();
  if (bytes > storage.limit) return kKittyOutOfMemory;
  auto existing = storage.images.find(image.id);
  const std::uint64_t existing_bytes = existing == storage.images.end() ? 0 : existing->second.byteSize();
  if (existing == storage.images.end()) {
    if (!storage.hasRoomForImage()) return kKittyOutOfMemory;
    try {
      storage.images.reserve(storage.images.size() + 1);
    } catch (const std::bad_alloc&) {
      return kKittyOutOfMemory;
    }
  }
  const std::uint64_t needed = storage.total_bytes - existing_bytes + bytes;
  if (needed > storage.limit) {
    VOSTRA_LOG_INFO(kScopeKittyGfx, "evicting images to make space for %llu bytes",
                    static_cast<unsigned long long>(needed - storage.limit));
    if (!storage.evict(pages, needed - storage.limit, image.id, true)) {
      VOSTRA_LOG_WARNING(kScopeKittyGfx, "failed to evict enough images for required bytes");
      return kKittyOutOfMemory;
    }
  }
  if (existing = storage.images.find(image.id); existing != storage.images.end()) {
    storage.deletePlacementsOfImage(pages, image.id);
    storage.deleteOrphanedPlacements(false);
    storage.removeImage(existing);
  }
  image.placement_count = 0;
  image.generation = storage.recordChange();
  try {
    storage.insertImage(std::move(image));
  } catch (const std::bad_alloc&) {
    return kKittyOutOfMemory;
  }
  storage.total_bytes += bytes;
  return std::nullopt;
}

}  // namespace

KittyResponse kittyTransmit(Terminal& terminal, const KittyCommand& command) {
  Screen& screen = *terminal.active;
  ImageStorage& storage = screen.images;
  const KittyTransmission& transmission = commandTransmission(command);
  std::unique_ptr<LoadingImage> load;
  if (storage.loading) {
    // A continuation chunk, whatever its own keys say.
    auto& loading = static_cast<LoadingImage&>(*storage.loading);
    if (loading.is_frame) return kittyTransmitFrame(terminal, command);
    KittyResponse response = loading.response;
    if (auto added = loading.addData(command.payloadBytes()); !added) {
      response.message = loadErrorReplyText(added.error());
      // A last chunk that cannot be added ends the load: the next
      // transmission must not append to it.
      if (!transmission.more_chunks) storage.loading.reset();
      return response;
    }
    if (transmission.more_chunks) return {};
    load.reset(static_cast<LoadingImage*>(storage.loading.release()));
  } else {
    const KittyResponse first{kKittyOk, transmission.image_id, transmission.image_number, transmission.placement_id};
    if (transmission.image_id != 0) {
      KittyDeletion old;
      old.selector = KittyDeleteSelector::id;
      old.delete_images = true;
      old.image_id = transmission.image_id;
      kittyDelete(terminal, old);
    }
    auto init = LoadingImage::init(command, storage.media, storage.limit);
    if (!init) {
      KittyResponse response = first;
      response.message = loadErrorReplyText(init.error());
      return response;
    }
    load = std::move(*init);
    if (load->image.id == 0) chooseImageId(storage, load->image);
    if (transmission.more_chunks) {
      storage.loading = std::move(load);
      return {};
    }
  }

  KittyResponse response = load->response;
  auto image = load->complete();
  if (!image) {
    response.message = loadErrorReplyText(image.error());
    return response;
  }
  const std::uint32_t id = image->id;
  const bool implicit = image->implicit_id != 0;
  if (auto error = storeImage(storage, screen.pages, std::move(*image))) {
    response.message = *error;
    return response;
  }
  if (load->display) {
    KittyCommand display;
    display.action = KittyAction::display;
    display.display = *load->display;
    display.display.image_id = id;
    display.quiet = command.quiet;
    const KittyResponse shown = kittyDisplay(terminal, display);
    response = {shown.message, id, shown.image_number, shown.placement_id, shown.frame_number};
  } else {
    response.image_id = id;
  }
  // A transmission that named neither i nor I is never answered.
  return implicit ? response.withoutIds() : response;
}

}  // namespace vostra
