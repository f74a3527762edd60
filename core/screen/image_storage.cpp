/*
 * Keeps one screen's images and placements together with the indexes that make lookups cheap:
 * images by number and generation, an eviction order, the unplaced images, runs of stored ids, and
 * placements by image, parent, z-index and pin. Every insert or removal updates all of these
 * together: reindex moves a placement between indexes, reorderImage rekeys an image, and a failed
 * allocation is undone so the indexes stay in step. Erasing a placement defers its children to
 * deleteOrphanedPlacements. recordChange stamps each visible change with a process-wide
 * generation, and verifyIndexes reports the first broken invariant.
 */
#include "core/screen/image_storage.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <unordered_set>

#include "core/base/log.h"
#include "core/screen/terminal.h"

namespace vostra {

namespace {

constexpr std::string_view kScopeKittyGfx = "kitty_gfx";

std::atomic<std::uint64_t> image_generation_counter{0};

}  // namespace

// fetch_add returns the old value, so the first generation is 1 and no two calls, from any storage
// or thread, get the same one.
std::uint64_t nextImageGeneration() { return image_generation_counter.fetch_add(1) + 1; }

std::uint32_t bytesPerPixel(KittyFormat format) {
  switch (format) {
    case KittyFormat::rgb: return 3;
    case KittyFormat::rgba: return 4;
    case KittyFormat::gray_alpha: return 2;
    case KittyFormat::gray: return 1;
    // PNG data is compressed, so it has no fixed number of bytes per pixel.
    case KittyFormat::png: return 0;
  }
  return 0;
}

std::vector<std::uint8_t>* Image::frameData(std::uint32_t n) {
  // Frame 1 is the base data and frame n ≥ 2 is animation frame n - 2; frame 0 or one past the
  // last frame gives null.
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
  // Marks the storage dirty and stamps it with a fresh, strictly later generation.
  dirty = true;
  generation = nextImageGeneration();
  return generation;
}

Image* ImageStorage::imageById(std::uint32_t id, std::uint32_t number) {
  if (id != 0) {
    auto it = images.find(id);
    return it == images.end() ? nullptr : &it->second;
  }
  // Every stored image took its generation from the counter, so no two
  // share one and the newest of a number is a single entry.
  auto after = images_by_number.upper_bound({number, UINT64_MAX, UINT32_MAX});
  // The search key sorts after every entry with this number, so the entry just before it, if it
  // still has that number, is the one with the highest generation.
  if (after == images_by_number.begin()) return nullptr;
  const NumberedImage& newest = *std::prev(after);
  return newest.number == number ? &images.at(newest.id) : nullptr;
}

namespace {

ImageStorage::NumberedImage numberOf(const Image& image) { return {image.number, image.generation, image.id}; }

ImageStorage::EvictionRank rankOf(const Image& image) {
  // Rank 0 is an unplaced image marked evict_first, 1 another unplaced image, 2 a placed
  // evict_first image and 3 any other placed image. Within a rank, generation and then id break
  // ties.
  const std::uint32_t rank = (image.placement_count != 0 ? 2u : 0u) + (image.evict_first ? 0u : 1u);
  return {rank, image.generation, image.id};
}

}  // namespace

std::optional<PlacementKey> ImageStorage::defaultParent(std::uint32_t image_id) const {
  // The lowest possible entry for the id, so the image's lowest-sorted placement, if it has one,
  // becomes the default parent.
  auto first = placements_by_image.lower_bound({image_id, false, 0});
  if (first == placements_by_image.end() || first->image_id != image_id) return std::nullopt;
  return first->key();
}

void ImageStorage::insertImage(Image&& image) {
  const std::uint32_t id = image.id;
  const NumberedImage numbered = numberOf(image);
  const EvictionRank ranked = rankOf(image);
  // Every step may allocate. No entry holds the new id yet, so a failure
  // erases it from all of them, which allocates nothing; the stored-id runs
  // come last, as taking an id back out of them may split a run.
  try {
    images.emplace(id, std::move(image));
    images_by_number.insert(numbered);
    eviction_order.insert(ranked);
    unplaced_images.insert(id);
    addStoredId(id);
  } catch (...) {
    // Erasing an absent value does nothing, so the same cleanup serves whichever step threw.
    unplaced_images.erase(id);
    eviction_order.erase(ranked);
    images_by_number.erase(numbered);
    images.erase(id);
    throw;
  }
}

void ImageStorage::addStoredId(std::uint32_t id) {
  // Each run maps its first id to its last, inclusive; previous is the run starting at or below
  // id, and next is the run after it.
  auto next = stored_id_runs.upper_bound(id);
  auto previous = next == stored_id_runs.begin() ? stored_id_runs.end() : std::prev(next);
  // The id already lies inside a run.
  if (previous != stored_id_runs.end() && previous->second >= id) return;
  const bool joins_previous = previous != stored_id_runs.end() && previous->second == id - 1;
  const bool joins_next = next != stored_id_runs.end() && next->first == id + 1;
  // With runs 1–3 and 5–7, id 4 merges them into 1–7. Id 8 only extends 5–7, and id 4 with only
  // 5–7 present rekeys that run to 4–7.
  if (joins_previous && joins_next) {
    previous->second = next->second;
    stored_id_runs.erase(next);
  } else if (joins_previous) {
    previous->second = id;
  } else if (joins_next) {
    // Moving the node keeps it from allocating.
    auto node = stored_id_runs.extract(next);
    node.key() = id;
    stored_id_runs.insert(std::move(node));
  } else {
    stored_id_runs.emplace_hint(next, id, id);
  }
}

void ImageStorage::removeStoredId(std::uint32_t id) {
  auto run = stored_id_runs.upper_bound(id);
  // No run starts at or below id, so id is not stored.
  if (run == stored_id_runs.begin()) return;
  --run;
  const auto [first, last] = *run;
  if (id > last) return;
  // A one-id run disappears. Run 5–7 losing 5 is rekeyed to 6–7.
  if (first == last) {
    stored_id_runs.erase(run);
  } else if (id == first) {
    auto node = stored_id_runs.extract(run);
    node.key() = id + 1;
    stored_id_runs.insert(std::move(node));
  } else {
    // The run above first, so that a failed allocation loses no id.
    if (id != last) stored_id_runs.emplace_hint(std::next(run), id + 1, last);
    run->second = id - 1;
  }
}

template <class Change>
void ImageStorage::reorderImage(Image& image, Change change) {
  // The nodes move from the old place to the new without allocating; an
  // image that is not stored has none.
  auto numbered = images_by_number.extract(numberOf(image));
  auto ranked = eviction_order.extract(rankOf(image));
  change(image);
  if (numbered) {
    numbered.value() = numberOf(image);
    images_by_number.insert(std::move(numbered));
  }
  if (ranked) {
    ranked.value() = rankOf(image);
    eviction_order.insert(std::move(ranked));
  }
}

void ImageStorage::setImageGeneration(Image& image, std::uint64_t new_generation) {
  reorderImage(image, [&](Image& changed) { changed.generation = new_generation; });
}

void ImageStorage::countPlacementOf(std::uint32_t image_id, int change) {
  auto it = images.find(image_id);
  // An unknown id is ignored.
  if (it == images.end()) return;
  auto count = [change](Image& image) { image.placement_count = image.placement_count + change; };
  Image& image = it->second;
  // Only a first placement or the last one changes the image's rank.
  if (image.placement_count + change == 0) {
    reorderImage(image, count);
    unplaced_images.insert(image_id);
  } else if (image.placement_count == 0) {
    reorderImage(image, count);
    unplaced_images.erase(image_id);
  } else {
    count(image);
  }
}

bool ImageStorage::evict(PageList& pages, std::uint64_t bytes, std::uint32_t protected_id, bool protect) {
  if (bytes == 0) return true;
  std::uint64_t freed = 0;
  std::vector<std::uint32_t> victims;
  // The walk starts from the lowest rank and stops once enough is collected. If 100 bytes are
  // needed and the first two candidates hold 60 and 50, both go and 110 are freed.
  for (const EvictionRank& candidate : eviction_order) {
    if (freed >= bytes) break;
    if (protect && candidate.id == protected_id) continue;
    const std::uint64_t size = images.at(candidate.id).byteSize();
    VOSTRA_LOG_INFO(kScopeKittyGfx, "evicting image id=%u bytes=%llu", candidate.id,
                    static_cast<unsigned long long>(size));
    freed += size;
    victims.push_back(candidate.id);
  }
  // Returns false when nothing could be picked, for example when only the protected image is
  // stored; a partial eviction still removes its victims but returns false.
  if (victims.empty()) return false;
  // A victim's placements go with it; the ranks of the others do not change,
  // so one sorted walk decides every victim.
  for (std::uint32_t id : victims) {
    // Victims are removed only after the walk, because removeImage erases from the eviction_order
    // being iterated; each image's placements are deleted before the image itself.
    deletePlacementsOfImage(pages, id);
    removeImage(images.find(id));
  }
  // Removes the relative placements left behind, then records a single change for the whole
  // eviction.
  deleteOrphanedPlacements(false);
  recordChange();
  return freed >= bytes;
}

void ImageStorage::addPinned(PlacementEntry& entry, Pin* pin) {
  // pinned_slots maps each entry to its index in pinned, so removal needs no search.
  pinned_slots.emplace(&entry, pinned.size());
  try {
    pinned.push_back({pin, &entry});
  } catch (...) {
    pinned_slots.erase(&entry);
    throw;
  }
}

void ImageStorage::removePinned(const PlacementEntry& entry) {
  auto slot = pinned_slots.find(&entry);
  if (slot == pinned_slots.end()) return;
  const std::size_t at = slot->second;
  pinned_slots.erase(slot);
  // Moves the last element into the freed index and pops, updating the moved entry's slot; this
  // keeps removal constant time but does not keep the order of pinned.
  if (at + 1 != pinned.size()) {
    pinned[at] = pinned.back();
    pinned_slots.find(pinned[at].entry)->second = at;
  }
  pinned.pop_back();
}

void ImageStorage::reindex(PlacementEntry& entry, const Placement* old, const Placement* now) {
  const PlacementKey& key = entry.first;
  // A null placement means none, as before an insert or after an erase.
  auto is = [](const Placement* value, PlacementLocation location) {
    return value != nullptr && value->location == location;
  };
  // Every placement that is not virtual belongs in the z-index.
  auto hasZ = [](const Placement* value) { return value != nullptr && value->location != PlacementLocation::virtual_; };
  const bool same_parent = is(old, PlacementLocation::parent) && is(now, PlacementLocation::parent) &&
                           old->parent == now->parent;
  // An unchanged parent or z is left alone, because adding the key and then removing it would drop
  // it from the index.
  const bool same_z = hasZ(old) && hasZ(now) && old->z_index == now->z_index;
  const bool add_pin = is(now, PlacementLocation::pin) && !is(old, PlacementLocation::pin);
  const bool add_child = is(now, PlacementLocation::parent) && !same_parent;
  // What may fail comes first; a failure takes back what it added.
  if (add_pin) addPinned(entry, now->pin);
  if (add_child) children.add(now->parent, key);
  if (hasZ(now) && !same_z) {
    try {
      placements_by_z.add(now->z_index, key);
    } catch (...) {
      if (add_pin) removePinned(entry);
      if (add_child) children.remove(now->parent, key);
      throw;
    }
  }
  if (is(old, PlacementLocation::pin)) {
    if (is(now, PlacementLocation::pin)) {
      // A placement that stays pinned keeps its slot; only its pin pointer changes.
      pinned[pinned_slots.find(&entry)->second].pin = now->pin;
    } else {
      removePinned(entry);
    }
  }
  if (is(old, PlacementLocation::parent) && !same_parent) children.remove(old->parent, key);
  if (hasZ(old) && !same_z) placements_by_z.remove(old->z_index, key);
}

void ImageStorage::insertPlacement(const PlacementKey& key, const Placement& placement) {
  auto it = placements.emplace(key, placement).first;
  try {
    // Each nested level undoes the step before it, so a failure leaves placements and
    // placements_by_image as they were.
    placements_by_image.insert(ImagePlacement::of(key));
    try {
      reindex(*it, nullptr, &it->second);
    } catch (...) {
      placements_by_image.erase(ImagePlacement::of(key));
      throw;
    }
  } catch (...) {
    placements.erase(it);
    throw;
  }
  // Counted only after every index holds the placement, since counting can change the image's rank
  // and unplaced state.
  countPlacementOf(key.image_id, +1);
}

void ImageStorage::replacePlacement(PlacementEntry& entry, const Placement& placement) {
  // reindex runs before the assignment because it reads the old values from entry.second.
  reindex(entry, &entry.second, &placement);
  entry.second = placement;
}

ImageStorage::Placements::iterator ImageStorage::erasePlacement(Placements::iterator it) {
  const PlacementKey key = it->first;
  countPlacementOf(key.image_id, -1);
  // With no new placement, reindex takes the entry out of the pinned, parent and z indexes. The
  // pin stays tracked; untracking it is deletePlacement's job.
  reindex(*it, &it->second, nullptr);
  placements_by_image.erase(ImagePlacement::of(key));
  // Its children are orphans unless a placement takes the key before they
  // are looked for.
  if (children.find(key) != nullptr) orphaned_parents.push_back(key);
  return placements.erase(it);
}

ImageStorage::Placements::iterator ImageStorage::deletePlacement(PageList& pages, Placements::iterator it) {
  // Only pinned placements own a tracked pin, and it is untracked before the entry holding its
  // pointer is erased.
  if (it->second.location == PlacementLocation::pin && it->second.pin != nullptr) pages.untrackPin(it->second.pin);
  return erasePlacement(it);
}

void ImageStorage::deletePlacementsOfImages(PageList& pages, std::uint32_t first_id, std::uint32_t last_id) {
  auto first = placements_by_image.lower_bound({first_id, false, 0});
  // These bounds sort before and after every placement of the ids first_id through last_id,
  // inclusive.
  auto last = placements_by_image.upper_bound({last_id, true, UINT64_MAX});
  // Each removal takes its own entry out of the index.
  std::vector<PlacementKey> keys;
  // Keys are copied first, because each deletion erases from the index being walked.
  for (auto it = first; it != last; ++it) keys.push_back(it->key());
  for (const PlacementKey& key : keys) deletePlacement(pages, placements.find(key));
}

void ImageStorage::deleteOrphanedPlacements(bool delete_images) {
  // Only the children of removed placements can have lost their parent;
  // removing them may orphan their own children in turn.
  std::vector<std::uint32_t> touched;
  while (!orphaned_parents.empty()) {
    const PlacementKey parent = orphaned_parents.back();
    orphaned_parents.pop_back();
    // A key that a new placement has taken keeps its children.
    if (placements.contains(parent)) continue;
    // take empties the group. Erasing a child that has children of its own pushes that child onto
    // orphaned_parents, so the loop follows the cascade to the end.
    for (const PlacementKey& key : children.take(parent)) {
      touched.push_back(key.image_id);
      erasePlacement(placements.find(key));
    }
  }
  if (delete_images) {
    // An image touched twice is checked twice; the second check finds it already gone.
    for (std::uint32_t id : touched) deleteImageIfUnused(id);
  }
}

void ImageStorage::deleteImageIfUnused(std::uint32_t id) {
  auto it = images.find(id);
  if (it != images.end() && it->second.placement_count == 0) removeImage(it);
}

void ImageStorage::removeImage(Images::iterator it) {
  const std::uint32_t id = it->first;
  // First, as splitting a run may allocate: a failure changes nothing.
  removeStoredId(id);
  // The index keys and byteSize are read from the image, so they are used before deinit empties
  // it.
  images_by_number.erase(numberOf(it->second));
  eviction_order.erase(rankOf(it->second));
  unplaced_images.erase(id);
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
  std::vector<PlacementKey> dead;
  for (const PinnedPlacement& placement : pinned) {
    // Dead entries are gathered first, since deletePlacement changes pinned while it is walked.
    if (placement.pin->garbage) dead.push_back(placement.entry->first);
  }
  for (const PlacementKey& key : dead) deletePlacement(pages, placements.find(key));
  const bool removed = !dead.empty();
  if (removed) {
    deleteOrphanedPlacements(false);
    recordChange();
  }
  return removed;
}

void ImageStorage::deinit(Allocator, Screen& screen) {
  loading.reset();
  // Pins are untracked in the page list before the placements owning them are dropped.
  for (const PinnedPlacement& placement : pinned) screen.pages.untrackPin(placement.pin);
  // Swapping with an empty container releases its memory, which clear keeps for a vector.
  decltype(pinned)().swap(pinned);
  decltype(pinned_slots)().swap(pinned_slots);
  Placements().swap(placements);
  placements_by_image.clear();
  children = {};
  placements_by_z = {};
  decltype(orphaned_parents)().swap(orphaned_parents);
  Images().swap(images);
  images_by_number.clear();
  eviction_order.clear();
  unplaced_images.clear();
  stored_id_runs.clear();
  total_bytes = 0;
  frame_count = 0;
  // Starting from the current mark count keeps the next removeDeadPlacements call from walking for
  // marks made before.
  garbage_marks_seen = screen.pages.garbage_marks;
}

std::string ImageStorage::verifyIndexes() const {
  // Every member of an index, none when a group is empty.
  auto members = [](const auto& index) -> std::optional<std::size_t> {
    std::size_t count = 0;
    for (const auto& [value, group] : index.groups) {
      // An empty group makes the count nullopt, which compares unequal to any size below.
      if (group.empty()) return std::nullopt;
      count += group.size();
    }
    return count;
  };
  std::size_t pins = 0;
  std::size_t relative = 0;
  std::size_t with_z = 0;
  // Each placement must appear in every index its location calls for; the counts checked after the
  // loop then rule out leftover entries.
  for (const PlacementEntry& entry : placements) {
    const auto& [key, placement] = entry;
    if (!placements_by_image.contains(ImagePlacement::of(key))) {
      return "a placement is missing from its image's index";
    }
    if (placement.location == PlacementLocation::pin) {
      ++pins;
      auto slot = pinned_slots.find(&entry);
      if (slot == pinned_slots.end() || slot->second >= pinned.size() || pinned[slot->second].entry != &entry ||
          pinned[slot->second].pin != placement.pin) {
        return "a pinned placement is not indexed";
      }
    }
    if (placement.location == PlacementLocation::parent) {
      ++relative;
      if (!children.contains(placement.parent, key)) return "a relative placement is not indexed";
      // A relative placement whose parent is gone is allowed only while that parent waits in
      // orphaned_parents.
      if (!placements.contains(placement.parent) &&
          std::find(orphaned_parents.begin(), orphaned_parents.end(), placement.parent) == orphaned_parents.end()) {
        return "an orphan is not waiting to be removed";
      }
    }
    if (placement.location != PlacementLocation::virtual_) {
      ++with_z;
      if (!placements_by_z.contains(placement.z_index, key)) return "a placement is missing from the z-index";
    }
  }
  if (placements_by_image.size() != placements.size()) return "the image index holds placements that are gone";
  if (members(children) != relative) return "the parent index holds placements that are gone";
  if (members(placements_by_z) != with_z) return "the z-index holds placements that are gone";
  if (pinned.size() != pins || pinned_slots.size() != pins) return "the pinned set holds placements that are gone";
  if (pins > max_pinned_placements) return "over the pinned placement cap";

  if (images_by_number.size() != images.size()) return "the number index holds images that are gone";
  if (eviction_order.size() != images.size()) return "the eviction order holds images that are gone";
  if (unplaced_images.size() > images.size()) return "the unplaced images hold images that are gone";
  std::unordered_set<std::uint64_t> generations;
  for (const auto& [id, image] : images) {
    if (!images_by_number.contains(numberOf(image))) return "an image is missing from the number index";
    if (!eviction_order.contains(rankOf(image))) return "an image is missing from the eviction order";
    if (unplaced_images.contains(id) != (image.placement_count == 0)) return "an image is wrongly counted unplaced";
    // Unique generations let imageById pick a single newest image for a number.
    if (!generations.insert(image.generation).second) return "two images share a generation";
  }
  // Runs in order, apart, as many ids in them as images, each image's id
  // among them: then they hold exactly the stored ids.
  std::uint64_t run_ids = 0;
  std::uint64_t end_of_previous = 0;
  for (const auto& [first, last] : stored_id_runs) {
    if (first == 0 || first > last) return "a stored-id run is empty or holds id 0";
    // Runs 1–3 followed by 4–6 fail this check, since addStoredId merges such neighbours into one
    // run.
    if (end_of_previous != 0 && first <= end_of_previous + 1) return "two stored-id runs touch";
    end_of_previous = last;
    run_ids += std::uint64_t{last} - first + 1;
  }
  if (run_ids != images.size()) return "the stored-id runs hold ids no image has";
  for (const auto& [id, image] : images) {
    auto run = stored_id_runs.upper_bound(id);
    // The run starting at or below the id must reach up to it.
    if (run == stored_id_runs.begin() || std::prev(run)->second < id) {
      return "id " + std::to_string(id) + " is stored but in no run";
    }
  }
  return {};
}

}  // namespace vostra
