// The kitty image store of one Screen: decoded images, the placements that
// show them, the chunked load in progress, the accepted media and the byte
// accounting with its limit and eviction. The graphics executors fill it; the
// screen creates and frees it and lets it move placements around scrolls and
// erases. Nothing here includes the graphics code: the load in progress is
// owned through a small base type.
#pragma once

#include <compare>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/allocator.h"
#include "core/page/page_list.h"
#include "core/screen/image_placement.h"

namespace vostra {

struct Screen;
struct Terminal;

// Where image data may come from, handed to each Screen unchanged.
struct ImageMediaConfig {
  std::optional<std::string> temp_dir;
  bool allow_file = false;
  bool allow_shared_memory = false;
};

// Pixel formats; a stored image is never png.
enum class KittyFormat : std::uint8_t { rgb = 0, rgba = 1, png = 2, gray_alpha = 3, gray = 4 };

// Bytes per pixel; 0 for png.
std::uint32_t bytesPerPixel(KittyFormat format);

enum class AnimationState : std::uint8_t { stopped = 0, loading = 1, running = 2 };

struct AnimationFrame {
  std::vector<std::uint8_t> data;  // RGBA, the image's full size
  std::uint32_t gap = 0;           // milliseconds
};

struct ImageAnimation {
  // Frame n >= 2 is entry n - 2; removing the root frame takes the front.
  std::deque<AnimationFrame> frames;
  std::uint64_t frame_clock[2] = {0, 0};
  std::uint32_t root_gap = 0;
  std::uint32_t current_frame = 0;  // 0 is the root frame
  std::uint32_t loops = 0;
  std::uint32_t loop_count = 0;
  AnimationState state = AnimationState::stopped;
};

struct Image {
  static constexpr std::uint32_t kMaxPlacementCount = (1u << 30) - 1;

  std::vector<std::uint8_t> data;  // frame 1: height rows of width pixels
  std::uint64_t generation = 0;
  std::unique_ptr<ImageAnimation> animation;
  std::uint32_t id = 0;
  std::uint32_t number = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t evict_first : 1 = 0;
  std::uint32_t implicit_id : 1 = 0;
  std::uint32_t placement_count : 30 = 0;
  KittyFormat format = KittyFormat::rgba;
  bool compressed = false;

  // The data of frame n (1 is the root), or none.
  std::vector<std::uint8_t>* frameData(std::uint32_t n);
  std::size_t frameCount() const { return animation ? animation->frames.size() : 0; }
  // The root data and every frame's.
  std::uint64_t byteSize() const;
  void deinit();
};

// The chunked load in progress. Its contents are the graphics code's; the
// storage only owns it.
struct PendingImageLoad {
  virtual ~PendingImageLoad() = default;
};

// The global counter of changes, shared by every storage of the process.
std::uint64_t nextImageGeneration();

// Members grouped under a value; a group goes with its last member.
template <class Value, class Members, class Hash = std::hash<Value>>
struct GroupIndex {
  using Member = typename Members::value_type;
  std::unordered_map<Value, Members, Hash> groups;

  // On bad_alloc nothing is added.
  void add(const Value& value, const Member& member) {
    Members& group = groups[value];
    try {
      group.insert(member);
    } catch (...) {
      if (group.empty()) groups.erase(value);
      throw;
    }
  }
  void remove(const Value& value, const Member& member) {
    auto group = groups.find(value);
    if (group == groups.end()) return;
    group->second.erase(member);
    if (group->second.empty()) groups.erase(group);
  }
  // The group, or null when it has no member.
  const Members* find(const Value& value) const {
    auto group = groups.find(value);
    return group == groups.end() ? nullptr : &group->second;
  }
  bool contains(const Value& value, const Member& member) const {
    const Members* group = find(value);
    return group != nullptr && group->contains(member);
  }
  // Takes a whole group out.
  Members take(const Value& value) {
    auto group = groups.find(value);
    if (group == groups.end()) return {};
    Members members = std::move(group->second);
    groups.erase(group);
    return members;
  }
};

struct ImageStorage {
  static constexpr std::uint64_t kDefaultLimit = 320'000'000;
  static constexpr std::uint32_t kFirstImageId = 2147483647;
  // What one screen keeps at most, whatever their bytes: every entry costs
  // memory beyond its pixels. Animation frames count toward the image cap.
  // Pinned placements hold tracked pins, which every page-list edit walks
  // and every scroll of a region looks over: a few thousand at most.
  static constexpr std::size_t kMaxImages = 100'000;
  static constexpr std::size_t kMaxPlacements = 100'000;
  static constexpr std::size_t kMaxPinnedPlacements = 4'096;

  using Images = std::unordered_map<std::uint32_t, Image>;
  using Placements = std::unordered_map<PlacementKey, Placement, PlacementKeyHash>;
  using PlacementEntry = Placements::value_type;
  using PlacementKeys = std::unordered_set<PlacementKey, PlacementKeyHash>;
  // A placement by its image, ordered so that the placements of an image
  // follow one another in the order a parent is chosen when none is named:
  // explicit ids before internal ones, each lowest first.
  struct ImagePlacement {
    std::uint32_t image_id = 0;
    bool internal = false;
    std::uint64_t placement_id = 0;
    auto operator<=>(const ImagePlacement&) const = default;

    static ImagePlacement of(const PlacementKey& key) { return {key.image_id, !key.isExplicit(), key.placement_id}; }
    PlacementKey key() const { return {placement_id, image_id}; }
  };
  struct PinnedPlacement {
    Pin* pin = nullptr;
    PlacementEntry* entry = nullptr;  // map entries stay put until erased
  };
  struct NumberedImage {
    std::uint32_t number = 0;
    std::uint64_t generation = 0;
    std::uint32_t id = 0;
    auto operator<=>(const NumberedImage&) const = default;
  };
  // Where an image stands in the order of eviction: images without
  // placements before those with, within each those marked evict_first
  // first, then the oldest, then the lowest id.
  struct EvictionRank {
    std::uint32_t rank = 0;
    std::uint64_t generation = 0;
    std::uint32_t id = 0;
    auto operator<=>(const EvictionRank&) const = default;
  };

  std::uint64_t generation = 0;
  Images images;
  Placements placements;
  std::unique_ptr<PendingImageLoad> loading;
  ImageMediaConfig media;
  std::uint64_t total_bytes = 0;
  std::size_t frame_count = 0;  // animation frames of all images
  std::uint64_t limit = kDefaultLimit;
  std::uint32_t next_image_id = kFirstImageId;
  std::uint32_t next_placement_id = 0;
  // The page list's garbage_marks when its placements were last looked
  // over: no pin died since, so none of them is dead.
  std::uint64_t garbage_marks_seen = 0;
  bool dirty = false;
  // The caps in force (tests lower them to reach them quickly).
  std::size_t max_images = kMaxImages;
  std::size_t max_placements = kMaxPlacements;
  std::size_t max_pinned_placements = kMaxPinnedPlacements;

  // Indexes kept beside the maps, so that a command visits only the images
  // and placements it touches.
  // Every placement by its image.
  std::set<ImagePlacement> placements_by_image;
  // Relative placements by the key of their parent.
  GroupIndex<PlacementKey, PlacementKeys, PlacementKeyHash> children;
  // Pinned and relative placements by z-index.
  GroupIndex<std::int32_t, PlacementKeys> placements_by_z;
  // Keys of removed placements that had children, until orphans are looked
  // for.
  std::vector<PlacementKey> orphaned_parents;
  // The pinned placements, in a row for walks over their pins, and where
  // each one sits in it.
  std::vector<PinnedPlacement> pinned;
  std::unordered_map<const PlacementEntry*, std::size_t> pinned_slots;
  // Images by number, then generation: the last of a number is its newest.
  std::set<NumberedImage> images_by_number;
  // Images in the order eviction takes them.
  std::set<EvictionRank> eviction_order;
  // The ids of the images without placements.
  std::set<std::uint32_t> unplaced_images;
  // The ids of the stored images as runs, from each run's first id to its
  // last, apart and not touching: never more runs than images, so ids that
  // count up leave nothing behind once their images are gone.
  std::map<std::uint32_t, std::uint32_t> stored_id_runs;

  // A storage as Screen.init makes it: a limit of 0 turns images off.
  static ImageStorage make(std::uint64_t limit, ImageMediaConfig media);

  bool hasPlacements() const { return !placements.empty(); }
  // Whether one more image or frame stays within the image cap.
  bool hasRoomForImage() const { return images.size() + frame_count < max_images; }
  // Sets dirty and takes a new generation, which is returned.
  std::uint64_t recordChange();

  // By id, or with id 0 the newest image with that number.
  Image* imageById(std::uint32_t id, std::uint32_t number);
  // The placement of an image a relative placement hangs from when none is
  // named, or none.
  std::optional<PlacementKey> defaultParent(std::uint32_t image_id) const;
  // The smallest id, counting from 1, that no stored image has.
  std::uint32_t lowestFreeId() const {
    // The image cap keeps the first run from reaching the last id.
    auto first = stored_id_runs.begin();
    return first == stored_id_runs.end() || first->first != 1 ? 1 : first->second + 1;
  }
  // Stores an image under its id, which no stored image has. On bad_alloc
  // nothing is stored.
  void insertImage(Image&& image);
  // Gives a stored image a new generation.
  void setImageGeneration(Image& image, std::uint64_t generation);

  // Frees at least `bytes` by deleting whole images in eviction order;
  // true when enough was freed.
  bool evict(PageList& pages, std::uint64_t bytes, std::uint32_t protected_id, bool protect);
  // Adds a placement under a key no placement has, counted in its image.
  // On bad_alloc nothing is added.
  void insertPlacement(const PlacementKey& key, const Placement& placement);
  // Puts `placement` in place of the one under the same key; the old pin is
  // the caller's. On bad_alloc nothing changes.
  void replacePlacement(PlacementEntry& entry, const Placement& placement);
  // Removes one placement, giving its pin back; records no change.
  Placements::iterator deletePlacement(PageList& pages, Placements::iterator it);
  // Removes every placement of the images with ids `first_id` to
  // `last_id`.
  void deletePlacementsOfImages(PageList& pages, std::uint32_t first_id, std::uint32_t last_id);
  void deletePlacementsOfImage(PageList& pages, std::uint32_t image_id) {
    deletePlacementsOfImages(pages, image_id, image_id);
  }
  // Removes placements relative to a placement that is gone, and with
  // `delete_images` their images left without placements.
  void deleteOrphanedPlacements(bool delete_images);
  void deleteImageIfUnused(std::uint32_t id);
  // Takes the image out of the map and its bytes and frames out of the
  // totals.
  void removeImage(Images::iterator it);
  // Removes every pinned placement whose pin is garbage; true when any went.
  bool removeDeadPlacements(PageList& pages);

  // Placements under scrolling and erasing.
  // Before a scroll of the region by `delta` rows (negative: up): nothing
  // for a full-screen region (placements ride on their rows); otherwise cuts
  // or deletes the placements it moves past and returns the pins to put back
  // once the rows moved.
  static std::optional<PlacementPinList> adjustPlacementsForScroll(Terminal& terminal, std::int64_t delta,
                                                                   bool region_only);
  static void releasePlacementPins(PlacementPinList& list);
  // Erasing the complete display: the placements on the screen go, and
  // every image left without a placement.
  void deleteVisiblePlacements(Terminal& terminal);
  void deleteWhere(Terminal& terminal, bool delete_images);

  // Frees everything, giving each placement's pin back to the page list.
  void deinit(Allocator alloc, Screen& screen);

  // An empty string when the indexes agree with the maps, else what broke.
  std::string verifyIndexes() const;

 private:
  // Removes a placement without looking at its pin.
  Placements::iterator erasePlacement(Placements::iterator it);
  // Moves what the indexes hold of an entry from the value `old` to the
  // value `now` (none: not in the map). On bad_alloc nothing changes.
  void reindex(PlacementEntry& entry, const Placement* old, const Placement* now);
  void addPinned(PlacementEntry& entry, Pin* pin);
  void removePinned(const PlacementEntry& entry);
  // Changes what orders a stored image (its generation, whether it has
  // placements) through `change`, keeping the ordered indexes in step.
  template <class Change>
  void reorderImage(Image& image, Change change);
  void countPlacementOf(std::uint32_t image_id, int change);
  // Puts `id` into the stored-id runs or takes it out of them.
  void addStoredId(std::uint32_t id);
  void removeStoredId(std::uint32_t id);
};

}  // namespace vostra
