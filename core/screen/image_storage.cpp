#include "core/screen/image_storage.h"

#include <algorithm>
#include <atomic>
#include <tuple>
#include <unordered_set>

#include "core/base/log.h"
#include "core/screen/terminal.h"

namespace vostra {

namespace {

constexpr std::string_view kScopeKittyGfx = "kitty_gfx";

std::atomic<std::uint64_t> image_generation_counter{0};

}  // namespace

std::uint64_t nextImageGeneration() { return image_generation_counter.fetch_add(1) + 1; }

std::uint32_t bytesPerPixel(KittyFormat format) {
  switch (format) {
    case KittyFormat::rgb: return 3;
    case KittyFormat::rgba: return 4;
    case KittyFormat::gray_alpha: return 2;
    case KittyFormat::gray: return 1;
    case KittyFormat::png: return 0;
  }
  return 0;
}

std::vector<std::uint8_t>* Image::frameData(std::uint32_t n) {
  if (n == 1) return &data;
  if (n < 2 || !animation || n - 2 >= animation->frames.size()) return nullptr;
  return &animation->frames[n - 2].data;
}

std::uint64_t Image::byteSize() const {
  std::uint64_t size = data.size();
  if (animation) {
    for (const AnimationFrame& frame : animation->frames) size += frame.data.size();
  }
  return size;
}

void Image::deinit() {
  data = {};
  animation.reset();
}

ImageStorage ImageStorage::make(std::uint64_t limit, ImageMediaConfig media) {
  ImageStorage storage;
  storage.media = std::move(media);
  if (limit != 0) {
    storage.limit = limit;
  } else {
    storage.limit = 0;
    storage.recordChange();
  }
  return storage;
}

std::uint64_t ImageStorage::recordChange() {
  dirty = true;
  generation = nextImageGeneration();
  return generation;
}

Image* ImageStorage::imageById(std::uint32_t id, std::uint32_t number) {
  if (id != 0) {
    auto it = images.find(id);
    return it == images.end() ? nullptr : &it->second;
  }
  Image* newest = nullptr;
  for (auto& [key, image] : images) {
    if (image.number == number && (newest == nullptr || image.generation > newest->generation)) newest = &image;
  }
  return newest;
}

bool ImageStorage::evict(PageList& pages, std::uint64_t bytes, std::uint32_t protected_id, bool protect) {
  if (bytes == 0) return true;
  // Images without placements go before images with them, and within each
  // those marked evict_first first; then the oldest, then the lowest id.
  struct Candidate {
    std::uint32_t rank;
    std::uint64_t generation;
    std::uint32_t id;
    bool operator<(const Candidate& other) const {
      return std::tie(rank, generation, id) < std::tie(other.rank, other.generation, other.id);
    }
  };
  std::vector<Candidate> candidates;
  candidates.reserve(images.size());
  for (const auto& [id, image] : images) {
    if (protect && id == protected_id) continue;
    const std::uint32_t rank = (image.placement_count != 0 ? 2u : 0u) + (image.evict_first ? 0u : 1u);
    candidates.push_back({rank, image.generation, id});
  }
  std::sort(candidates.begin(), candidates.end());

  std::uint64_t freed = 0;
  std::unordered_set<std::uint32_t> victims;
  for (const Candidate& candidate : candidates) {
    if (freed >= bytes) break;
    const std::uint64_t size = images.at(candidate.id).byteSize();
    VOSTRA_LOG_INFO(kScopeKittyGfx, "evicting image id=%u bytes=%llu", candidate.id,
                    static_cast<unsigned long long>(size));
    freed += size;
    victims.insert(candidate.id);
  }
  if (victims.empty()) return false;
  // A victim's placements go with it; the ranks of the others do not change,
  // so one sorted walk decides every victim.
  for (auto it = placements.begin(); it != placements.end();) {
    it = victims.contains(it->first.image_id) ? deletePlacement(pages, it) : std::next(it);
  }
  for (std::uint32_t id : victims) removeImage(images.find(id));
  deleteOrphanedPlacements(false);
  recordChange();
  return freed >= bytes;
}

ImageStorage::Placements::iterator ImageStorage::deletePlacement(PageList& pages, Placements::iterator it) {
  if (it->second.location == PlacementLocation::pin && it->second.pin != nullptr) pages.untrackPin(it->second.pin);
  if (auto image = images.find(it->first.image_id); image != images.end()) {
    image->second.placement_count = image->second.placement_count - 1;
  }
  countPlacement(it->second, -1);
  return placements.erase(it);
}

void ImageStorage::deletePlacementsOfImage(PageList& pages, std::uint32_t image_id) {
  for (auto it = placements.begin(); it != placements.end();) {
    it = it->first.image_id == image_id ? deletePlacement(pages, it) : std::next(it);
  }
}

void ImageStorage::deleteOrphanedPlacements(bool delete_images) {
  if (relative_placements == 0) return;
  // Whether each relative placement still reaches a pinned or virtual one,
  // decided once per chain so that long chains cost one walk.
  std::unordered_map<PlacementKey, bool, PlacementKeyHash> reaches_root;
  std::vector<PlacementKey> chain;
  for (const auto& [key, placement] : placements) {
    if (placement.location != PlacementLocation::parent) continue;
    chain.clear();
    PlacementKey current = key;
    bool alive;
    while (true) {
      if (auto known = reaches_root.find(current); known != reaches_root.end()) {
        alive = known->second;
        break;
      }
      auto it = placements.find(current);
      if (it == placements.end()) {
        alive = false;
        break;
      }
      // A cycle has no missing parent: it stays.
      if (it->second.location != PlacementLocation::parent || chain.size() > placements.size()) {
        alive = true;
        break;
      }
      chain.push_back(current);
      current = it->second.parent;
    }
    for (const PlacementKey& member : chain) reaches_root[member] = alive;
  }
  std::vector<std::uint32_t> touched;
  for (auto it = placements.begin(); it != placements.end();) {
    auto known = reaches_root.find(it->first);
    if (known == reaches_root.end() || known->second) {
      ++it;
      continue;
    }
    touched.push_back(it->first.image_id);
    countPlacement(it->second, -1);
    if (auto image = images.find(it->first.image_id); image != images.end()) {
      image->second.placement_count = image->second.placement_count - 1;
    }
    it = placements.erase(it);
  }
  if (delete_images) {
    for (std::uint32_t id : touched) deleteImageIfUnused(id);
  }
}

void ImageStorage::deleteImageIfUnused(std::uint32_t id) {
  auto it = images.find(id);
  if (it != images.end() && it->second.placement_count == 0) removeImage(it);
}

void ImageStorage::removeImage(Images::iterator it) {
  total_bytes -= it->second.byteSize();
  frame_count -= it->second.frameCount();
  it->second.deinit();
  images.erase(it);
}

bool ImageStorage::removeDeadPlacements(PageList& pages) {
  // Displays call this each time: walking every placement only when a pin
  // died keeps many placements from costing a walk per command.
  if (pages.garbage_marks == garbage_marks_seen) return false;
  garbage_marks_seen = pages.garbage_marks;
  bool removed = false;
  for (auto it = placements.begin(); it != placements.end();) {
    const Placement& placement = it->second;
    if (placement.location == PlacementLocation::pin && placement.pin != nullptr && placement.pin->garbage) {
      it = deletePlacement(pages, it);
      removed = true;
    } else {
      ++it;
    }
  }
  if (removed) {
    deleteOrphanedPlacements(false);
    recordChange();
  }
  return removed;
}

void ImageStorage::deinit(Allocator, Screen& screen) {
  loading.reset();
  for (auto& [key, placement] : placements) {
    if (placement.location == PlacementLocation::pin && placement.pin != nullptr) {
      screen.pages.untrackPin(placement.pin);
    }
  }
  Placements().swap(placements);
  relative_placements = 0;
  Images().swap(images);
  total_bytes = 0;
  frame_count = 0;
  garbage_marks_seen = screen.pages.garbage_marks;
}

}  // namespace vostra
