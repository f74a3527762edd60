// Random kitty graphics commands against a plain model of the storage: the
// model walks every image and placement for each answer (the newest image
// of a number, the lowest free id, the default parent, orphans, what a
// region scroll moves, what a delete selector picks, what eviction takes)
// where the storage looks things up in its indexes. After every command the
// replies and the images and placements left must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/graphics_terminal.h"

namespace vostra::testing {
namespace {

// A small screen keeps random rows and columns likely to collide.
constexpr std::uint16_t kCols = 10;
constexpr std::uint16_t kRows = 8;
// A low cap on pinned placements so random displays often hit ENOMEM.
constexpr std::size_t kPinnedCap = 6;
// A few images fill it, so that transmissions and frames evict. No image
// grows past 16 bytes (three frames), so eviction always finds enough.
constexpr std::uint64_t kByteLimit = 40;
// Once an image has this many extra frames, showNewFrame only switches the shown frame instead of
// adding one.
constexpr std::uint32_t kMaxFrames = 3;

std::string num(std::uint64_t value) { return std::to_string(value); }

// Fields go in the order i, I, p, each skipped when zero; reply(3, 0, 2, "OK") gives the body
// "Gi=3,p=2;OK", while a display by number gives both i and I.
std::string reply(std::uint32_t i, std::uint32_t number, std::uint32_t p, std::string_view message) {
  std::string fields;
  for (const auto& [key, value] : {std::pair{"i", i}, std::pair{"I", number}, std::pair{"p", p}}) {
    if (value == 0) continue;
    fields += (fields.empty() ? "" : ",") + std::string(key) + "=" + num(value);
  }
  return apc("G" + fields + ";" + std::string(message));
}

// row and column are 0-based active-screen cells and matter only for pin; parent matters only for
// the parent location. expectSameState fills unused fields with the same zeros, so the defaulted
// == can compare everything.
struct ModelPlacement {
  PlacementLocation location = PlacementLocation::pin;
  int row = 0;
  int column = 0;
  PlacementKey parent;
  std::int32_t z = 0;
  bool operator==(const ModelPlacement&) const = default;
};

// Ordered by image id, then placement id, so the map groups each image's placements lowest id
// first. key() builds a PlacementKey, whose brace order puts the placement id first.
struct Key {
  std::uint32_t image_id;
  std::uint64_t placement_id;
  auto operator<=>(const Key&) const = default;
  PlacementKey key() const { return {placement_id, image_id}; }
};

Key keyOf(const PlacementKey& key) { return {key.image_id, key.placement_id}; }

// bytes() counts the root plus 4 per extra frame: a 1x1 image with two frames is 4 + 8 = 12 bytes.
struct ModelImage {
  std::uint32_t number = 0;
  std::uint64_t age = 0;  // larger: stored or shown later
  std::uint32_t frames = 0;
  std::uint64_t root_bytes = 3;  // 1x1 rgb, rgba once it has frames
  std::uint32_t shown = 1;       // the frame shown

  std::uint64_t bytes() const { return root_bytes + 4ull * frames; }
};

struct Model {
  std::map<std::uint32_t, ModelImage> images;
  std::map<Key, ModelPlacement> placements;
  // clock gives each store or new frame a larger age; next_placement_id is the counter for
  // internal placement ids.
  std::uint64_t clock = 0;
  std::uint32_t next_placement_id = 0;

  // Scans every image; the one with the largest age wins among those with the number.
  std::optional<std::uint32_t> newest(std::uint32_t number) const {
    std::optional<std::uint32_t> found;
    for (const auto& [id, image] : images) {
      if (image.number == number && (!found || image.age > images.at(*found).age)) found = id;
    }
    return found;
  }
  // The first id from 1 that no image holds: with ids {1, 2, 4} stored it returns 3.
  std::uint32_t lowestFreeId() const {
    std::uint32_t id = 1;
    while (images.contains(id)) ++id;
    return id;
  }
  std::size_t placementsOf(std::uint32_t image_id) const {
    std::size_t n = 0;
    for (const auto& [key, placement] : placements) n += key.image_id == image_id;
    return n;
  }
  std::size_t pinned() const {
    std::size_t n = 0;
    for (const auto& [key, placement] : placements) n += placement.location == PlacementLocation::pin;
    return n;
  }
  void deleteImageIfUnused(std::uint32_t id) {
    if (images.contains(id) && placementsOf(id) == 0) images.erase(id);
  }
  // Removes the placements `picks` chooses, then the orphans.
  template <class Picks>
  void deleteWhere(bool delete_images, Picks picks) {
    for (auto it = placements.begin(); it != placements.end();) {
      if (!picks(it->first, it->second)) {
        ++it;
        continue;
      }
      const std::uint32_t image_id = it->first.image_id;
      it = placements.erase(it);
      // With images, an image goes as soon as its last placement does, before the orphans are
      // looked at.
      if (delete_images) deleteImageIfUnused(image_id);
    }
    deleteOrphans(delete_images);
  }
  void deleteOrphans(bool delete_images) {
    // Passes repeat until one removes nothing, because removing an orphan can orphan its children,
    // which the map may already have passed over.
    for (bool removed = true; removed;) {
      removed = false;
      for (auto it = placements.begin(); it != placements.end();) {
        if (it->second.location != PlacementLocation::parent || placements.contains(keyOf(it->second.parent))) {
          ++it;
          continue;
        }
        const std::uint32_t image_id = it->first.image_id;
        it = placements.erase(it);
        if (delete_images) deleteImageIfUnused(image_id);
        removed = true;
      }
    }
  }
  void store(std::uint32_t id, std::uint32_t number) {
    // Room is made first while protecting the id being stored; the new image starts with 3 bytes,
    // no frames and the newest age.
    makeRoom(3, id);
    images[id] = {number, ++clock, 0};
  }
  std::uint64_t totalBytes() const {
    std::uint64_t total = 0;
    for (const auto& [id, image] : images) total += image.bytes();
    return total;
  }
  // Evicts whole images, those without placements first, then the oldest,
  // then the lowest id, until `more` bytes fit under the limit.
  void makeRoom(std::uint64_t more, std::uint32_t protected_id) {
    const std::uint64_t total = totalBytes();
    if (total + more <= kByteLimit) return;
    std::vector<std::tuple<bool, std::uint64_t, std::uint32_t>> candidates;
    for (const auto& [id, image] : images) {
      if (id != protected_id) candidates.emplace_back(placementsOf(id) != 0, image.age, id);
    }
    // Tuples sort unplaced images (false) first, then by smaller age, then by lower id, which is
    // the eviction order.
    std::sort(candidates.begin(), candidates.end());
    std::uint64_t freed = 0;
    for (const auto& [placed, age, id] : candidates) {
      // Stops once the overshoot is freed: with 38 bytes stored, 4 more wanted and a limit of 40,
      // evicting stops at 2 or more freed bytes.
      if (freed >= total + more - kByteLimit) break;
      freed += images.at(id).bytes();
      std::erase_if(placements, [id = id](const auto& entry) { return entry.first.image_id == id; });
      images.erase(id);
    }
    // Evicted images take their placements along, so placements hanging from them go next; no
    // further images are removed here.
    deleteOrphans(false);
  }
};

// One command fed to both; `expected` is the reply the model gives.
struct Step {
  std::string bytes;
  std::string expected;
};

class Differ {
 public:
  explicit Differ(std::uint32_t seed) : rng_(seed), t_(graphicsOptions(kCols, kRows, {}, 0)) {
    // The real storage gets the model's caps; the model's own byte limit is kByteLimit.
    t_.storage().max_pinned_placements = kPinnedCap;
    t_.storage().limit = kByteLimit;
  }

  void run(int steps) {
    for (int i = 0; i < steps; ++i) {
      const Step step = next();
      log_ += escaped(step.bytes) + "\n";
      // Each step is sent whole and must give the predicted reply. After each step the storage's
      // consistency and the full state are checked, and the run stops at the first failure, with
      // log_ holding every command up to it.
      ASSERT_EQ(t_.send(step.bytes), step.expected) << log_;
      ASSERT_EQ(storageProblem(t_.terminal, *t_.terminal.active), "") << log_;
      expectSameState();
      if (::testing::Test::HasFailure()) return;
    }
  }

 private:
  // Returns a value in [0, bound), taken modulo from the seeded generator.
  std::uint32_t pick(std::uint32_t bound) { return static_cast<std::uint32_t>(rng_() % bound); }

  Step next() {
    // Fourteen outcomes weight the commands; the default two (12 and 13 aside from 12) split
    // further, so an erase comes from one pick in four of those.
    switch (pick(14)) {
      case 0:
      case 1: return transmitByNumber();
      case 2: return transmitWithId();
      case 3:
      case 4:
      case 5: return placePinned();
      case 6: return placeVirtual();
      case 7:
      case 8: return placeRelative();
      case 9:
      case 10: return remove();
      case 11: return scroll();
      case 12: return showNewFrame();
      default: return pick(4) == 0 ? eraseDisplay() : placeRelative();
    }
  }

  Step transmitByNumber() {
    // The model predicts the storage picks its lowest free id, and the reply carries both that id
    // and the number.
    const std::uint32_t number = 1 + pick(3);
    const std::uint32_t id = model_.lowestFreeId();
    model_.store(id, number);
    return {apc("Ga=t,f=24,s=1,v=1,I=" + num(number) + ";AAAA"), reply(id, number, 0, "OK")};
  }

  Step transmitWithId() {
    // Only ids 1 to 6, so transmissions often replace an image that already exists.
    const std::uint32_t id = 1 + pick(6);
    // The old image goes first, as a delete by id with images would take it.
    model_.deleteWhere(true, [&](const Key& key, const ModelPlacement&) { return key.image_id == id; });
    model_.deleteImageIfUnused(id);
    model_.store(id, 0);
    return {apc("Ga=t,f=24,s=1,v=1,i=" + num(id) + ";AAAA"), reply(id, 0, 0, "OK")};
  }

  // The image a display names: by id, or the newest of a number.
  struct Named {
    std::string keys;
    std::uint32_t i = 0;
    std::uint32_t number = 0;
    std::uint32_t p = 0;
    std::optional<std::uint32_t> found;
  };
  Named named() {
    Named n;
    if (pick(2) == 0) {
      n.i = 1 + pick(6);
      n.keys = "i=" + num(n.i);
      if (model_.images.contains(n.i)) n.found = n.i;
    } else {
      n.number = 1 + pick(3);
      n.keys = "I=" + num(n.number);
      n.found = model_.newest(n.number);
    }
    // p from 0 to 4, where 0 means no p key and, at display, an internal id.
    n.p = pick(5);
    if (n.p != 0) n.keys += ",p=" + num(n.p);
    return n;
  }

  // The key a display gives its placement, taking an internal id when no p.
  Key newKey(const Named& n) {
    // Explicit ids map to odd keys, p * 2 + 1, and internal ones to even keys from the counter.
    // The counter advances here, before the cap check in put, so a refused display still uses up
    // an internal id.
    return n.p != 0 ? Key{*n.found, std::uint64_t{n.p} * 2 + 1}
                    : Key{*n.found, std::uint64_t{model_.next_placement_id++} * 2};
  }

  // Adds or replaces; the reply.
  std::string put(const Named& n, const ModelPlacement& placement) {
    const Key key = newKey(n);
    auto existing = model_.placements.find(key);
    const bool replaces_pinned = existing != model_.placements.end() && existing->second.location == PlacementLocation::pin;
    // A pinned display needs room under the cap unless it replaces a pinned placement; turning a
    // virtual or relative placement into a pinned one still needs room.
    if (placement.location == PlacementLocation::pin && !replaces_pinned && model_.pinned() >= kPinnedCap) {
      return reply(*n.found, n.number, n.p, "ENOMEM: out of memory");
    }
    model_.placements[key] = placement;
    return reply(*n.found, n.number, n.p, "OK");
  }

  Step placePinned() {
    Named n = named();
    const int row = static_cast<int>(pick(kRows));
    const int column = static_cast<int>(pick(kCols));
    const std::int32_t z = static_cast<std::int32_t>(pick(3));
    const std::string bytes = "\x1b[" + num(row + 1) + ";" + num(column + 1) + "H" +
                              apc("Ga=p,c=1,r=1,C=1,z=" + num(z) + "," + n.keys);
    // The reply names the image the way the command did, by i or by number.
    if (!n.found) return {bytes, reply(n.i, n.number, n.p, "ENOENT: image not found")};
    return {bytes, put(n, {PlacementLocation::pin, row, column, {}, z})};
  }

  Step placeVirtual() {
    Named n = named();
    const std::int32_t z = static_cast<std::int32_t>(pick(3));
    const std::string bytes = apc("Ga=p,U=1,z=" + num(z) + "," + n.keys);
    if (!n.found) return {bytes, reply(n.i, n.number, n.p, "ENOENT: image not found")};
    return {bytes, put(n, {PlacementLocation::virtual_, 0, 0, {}, z})};
  }

  Step placeRelative() {
    Named n = named();
    // Mostly under an existing placement, so that chains grow.
    std::uint32_t parent_image = 1 + pick(6);
    std::uint32_t q = pick(4);
    if (!model_.placements.empty() && pick(4) != 0) {
      auto under = std::next(model_.placements.begin(), pick(static_cast<std::uint32_t>(model_.placements.size())));
      parent_image = under->first.image_id;
      // q is set only when the chosen placement has an explicit, odd id, and then only half the
      // time; shifting right by one recovers p from p * 2 + 1.
      q = (under->first.placement_id & 1) != 0 && pick(2) == 0 ? static_cast<std::uint32_t>(under->first.placement_id >> 1) : 0;
    }
    const std::int32_t z = static_cast<std::int32_t>(pick(3));
    const std::string bytes = apc("Ga=p,z=" + num(z) + "," + n.keys + ",P=" + num(parent_image) +
                                  (q != 0 ? ",Q=" + num(q) : ""));
    auto failed = [&](std::string_view message) {
      // For a display by number that found its image, the reply carries the found id along with
      // the number.
      return Step{bytes, reply(n.found.value_or(n.i), n.number, n.p, message)};
    };
    if (!n.found) return failed("ENOENT: image not found");
    if (!model_.images.contains(parent_image)) return failed("ENOPARENT: parent image not found");
    std::optional<Key> parent;
    if (q != 0) {
      if (model_.placements.contains({parent_image, std::uint64_t{q} * 2 + 1})) parent = Key{parent_image, q * 2ull + 1};
    } else {
      // An explicit id before an internal one, the lowest first.
      for (const auto& [key, placement] : model_.placements) {
        if (key.image_id != parent_image) continue;
        const bool is_explicit = (key.placement_id & 1) != 0;
        if (!parent || (is_explicit && (parent->placement_id & 1) == 0) ||
            (is_explicit == ((parent->placement_id & 1) != 0) && key.placement_id < parent->placement_id)) {
          parent = key;
        }
      }
    }
    if (!parent) return failed("ENOPARENT: parent placement not found");
    const Key own{*n.found, std::uint64_t{n.p} * 2 + 1};
    if (n.p != 0 && *parent == own) return failed("EINVAL: placement cannot be its own parent");
    Key at = *parent;
    // Walks up the chain. In a chain 1 to 9 where only 1 is pinned, a parent of 9 visits 9 down to
    // 2 at depths 1 to 8, all relative, and fails at depth 8; a parent of 8 reaches pinned 1 at
    // depth 8 and breaks first.
    for (int depth = 1;; ++depth) {
      auto ancestor = model_.placements.find(at);
      if (ancestor == model_.placements.end()) return failed("ENOENT: parent chain ancestor not found");
      if (ancestor->second.location != PlacementLocation::parent) break;
      if (n.p != 0 && keyOf(ancestor->second.parent) == own) return failed("ECYCLE: parent chain creates a cycle");
      if (depth == 8) return failed("ETOODEEP: parent chain too deep");
      at = keyOf(ancestor->second.parent);
    }
    return {bytes, put(n, {PlacementLocation::parent, 0, 0, parent->key(), z})};
  }

  Step remove() {
    const bool images = pick(2) == 0;
    std::string selector;
    // Subtracting 32 turns the ASCII letter uppercase, so 'r' becomes 'R' when images go too.
    auto on = [&](char lower) { selector = std::string(1, images ? static_cast<char>(lower - 32) : lower); };
    switch (pick(7)) {
      case 6: {
        const std::uint32_t first = pick(8);
        const std::uint32_t last = pick(8);
        on('r');
        selector += ",x=" + num(first) + ",y=" + num(last);
        // A last of 0 or a first above last selects nothing, as d=r without x and y does in the
        // selector test.
        if (last == 0 || first > last) break;
        auto inRange = [&](std::uint32_t id) { return id >= first && id <= last; };
        // The range takes every placement of those image ids, virtual ones included; uppercase
        // also removes the images themselves, even those still placed elsewhere.
        std::erase_if(model_.placements, [&](const auto& entry) { return inRange(entry.first.image_id); });
        if (images) std::erase_if(model_.images, [&](const auto& entry) { return inRange(entry.first); });
        model_.deleteOrphans(images);
        break;
      }
      case 0: {
        const std::uint32_t id = 1 + pick(6);
        const std::uint32_t p = pick(3);
        on('i');
        selector += ",i=" + num(id) + (p != 0 ? ",p=" + num(p) : "");
        deleteById(id, p, images);
        break;
      }
      case 1: {
        const std::uint32_t number = 1 + pick(3);
        const std::uint32_t p = pick(3);
        on('n');
        selector += ",I=" + num(number) + (p != 0 ? ",p=" + num(p) : "");
        if (auto id = model_.newest(number)) deleteById(*id, p, images);
        break;
      }
      case 2: {
        const std::int32_t z = static_cast<std::int32_t>(pick(3));
        on('z');
        selector += ",z=" + num(z);
        model_.deleteWhere(images, [&](const Key&, const ModelPlacement& placement) {
          // The z selector never takes a virtual placement.
          return placement.z == z && placement.location != PlacementLocation::virtual_;
        });
        break;
      }
      case 3: {
        const int row = static_cast<int>(pick(kRows));
        const int column = static_cast<int>(pick(kCols));
        on('p');
        selector += ",x=" + num(column + 1) + ",y=" + num(row + 1);
        model_.deleteWhere(images, [&](const Key&, const ModelPlacement& placement) {
          // All pinned placements here are 1x1, so a point hit means the exact cell.
          return placement.location == PlacementLocation::pin && placement.row == row && placement.column == column;
        });
        break;
      }
      case 4: {
        const int row = static_cast<int>(pick(kRows));
        on('y');
        selector += ",y=" + num(row + 1);
        model_.deleteWhere(images, [&](const Key&, const ModelPlacement& placement) {
          return placement.location == PlacementLocation::pin && placement.row == row;
        });
        break;
      }
      default:
        on('a');
        model_.deleteWhere(images, [](const Key&, const ModelPlacement& placement) {
          return placement.location == PlacementLocation::pin;
        });
        break;
    }
    // No delete expects a reply.
    return {apc("Ga=d,d=" + selector), ""};
  }

  void deleteById(std::uint32_t id, std::uint32_t p, bool images) {
    if (p != 0) {
      // With p, only the explicit key p * 2 + 1 is removed, and nothing at all if it is absent.
      if (!model_.placements.contains({id, p * 2ull + 1})) return;
      model_.placements.erase({id, p * 2ull + 1});
    } else {
      std::erase_if(model_.placements, [&](const auto& entry) { return entry.first.image_id == id; });
    }
    if (images) model_.deleteImageIfUnused(id);
    model_.deleteOrphans(images);
  }

  // A region smaller than the screen scrolled one line up (a line feed at
  // its bottom, or SU) or down (SD): the placements in it move, those
  // pushed out of it go.
  Step scroll() {
    const int top = static_cast<int>(pick(kRows - 1));
    // top is 0 to kRows-2 and bottom lies after it; the next line moves bottom up when the region
    // would cover the whole screen.
    int bottom = top + 1 + static_cast<int>(pick(static_cast<std::uint32_t>(kRows - 1 - top)));
    if (top == 0 && bottom == kRows - 1) --bottom;
    const int way = static_cast<int>(pick(3));
    // A line feed at the bottom (way 0) and SU (way 1) move up one line; SD (way 2) moves down.
    const int delta = way == 2 ? 1 : -1;
    bool moved_out = false;
    for (auto it = model_.placements.begin(); it != model_.placements.end();) {
      ModelPlacement& placement = it->second;
      // Only pinned placements inside the region move; being 1x1, checking the row is enough.
      if (placement.location != PlacementLocation::pin || placement.row < top || placement.row > bottom) {
        ++it;
        continue;
      }
      placement.row += delta;
      if (placement.row < top || placement.row > bottom) {
        it = model_.placements.erase(it);
        moved_out = true;
      } else {
        ++it;
      }
    }
    // Placements pushed out take their relative children along, but their images stay.
    if (moved_out) model_.deleteOrphans(false);
    const char* scroller = way == 0 ? "\n" : way == 1 ? "\x1b[S" : "\x1b[T";
    // The region is set, the cursor goes to its bottom row so a line feed scrolls it, and CSI r
    // restores the full region.
    return {"\x1b[" + num(top + 1) + ";" + num(bottom + 1) + "r\x1b[" + num(bottom + 1) + ";1H" + scroller + "\x1b[r",
            ""};
  }

  // A new frame shown at once: the image becomes the newest of its number.
  // The frame's bytes, and the image's turning rgba, may evict others.
  Step showNewFrame() {
    const std::uint32_t id = 1 + pick(6);
    auto image = model_.images.find(id);
    // q=2 keeps the command about an unknown image silent.
    if (image == model_.images.end()) return {apc("Ga=a,q=2,i=" + num(id) + ",c=1"), ""};
    if (image->second.frames == kMaxFrames) {
      // Another frame shown instead.
      image->second.shown = image->second.shown == 1 ? 2 : 1;
      image->second.age = ++model_.clock;
      return {apc("Ga=a,q=2,i=" + num(id) + ",c=" + num(image->second.shown)), ""};
    }
    // The first added frame turns the 3-byte rgb root into 4-byte rgba, so one byte of room comes
    // first, then 4 for the frame; three frames reach 4 + 12 = 16 bytes.
    if (image->second.root_bytes == 3) {
      model_.makeRoom(1, id);
      image->second.root_bytes = 4;
    }
    model_.makeRoom(4, id);
    // Frame 1 is the root, so the first added frame is frame 2.
    const std::uint32_t frame = ++image->second.frames + 1;
    image->second.shown = frame;
    image->second.age = ++model_.clock;
    return {apc("Ga=f,q=2,i=" + num(id) + ",f=24,s=1,v=1;AAAA") + apc("Ga=a,q=2,i=" + num(id) + ",c=" + num(frame)),
            ""};
  }

  // The screen erased: the placements on it go, then every image left
  // without one.
  Step eraseDisplay() {
    model_.deleteWhere(false, [](const Key&, const ModelPlacement& placement) {
      return placement.location == PlacementLocation::pin;
    });
    // Every image left without a placement goes, including images never placed, as the erase test
    // in the placement tests shows.
    std::erase_if(model_.images, [&](const auto& entry) { return model_.placementsOf(entry.first) == 0; });
    return {"\x1b[2J", ""};
  }

  void expectSameState() {
    const ImageStorage& storage = t_.storage();
    ASSERT_EQ(storage.images.size(), model_.images.size()) << log_;
    for (const auto& [id, image] : model_.images) {
      auto stored = storage.images.find(id);
      ASSERT_NE(stored, storage.images.end()) << "image " << id << "\n" << log_;
      ASSERT_EQ(stored->second.number, image.number) << "image " << id << "\n" << log_;
    }
    ASSERT_EQ(storage.placements.size(), model_.placements.size()) << log_;
    for (const auto& [key, placement] : model_.placements) {
      auto stored = storage.placements.find(key.key());
      ASSERT_NE(stored, storage.placements.end())
          << "placement " << key.image_id << ":" << key.placement_id << "\n" << log_;
      // Fields the location does not use stay zero, matching the model's defaults, so == compares
      // only what matters.
      ModelPlacement seen{stored->second.location, 0, 0, {}, stored->second.z_index};
      if (seen.location == PlacementLocation::pin) {
        // The pin is read in active coordinates, the model's 0-based rows and columns.
        auto point = t_.terminal.active->pages.pinToPoint(PointTag::active, *stored->second.pin);
        ASSERT_TRUE(point) << log_;
        seen.row = static_cast<int>(point->y);
        seen.column = point->x;
      }
      if (seen.location == PlacementLocation::parent) seen.parent = stored->second.parent;
      ASSERT_EQ(seen, placement) << "placement " << key.image_id << ":" << key.placement_id << "\n" << log_;
    }
  }

  std::mt19937 rng_;
  GraphicsTerminal t_;
  Model model_;
  std::string log_;
};

TEST(KittyStorageModel, RandomCommandsAgreeWithAPlainModel) {
  // Forty fixed seeds of 250 steps each; mt19937 is deterministic, so the seed in the trace
  // replays a failure exactly.
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + num(seed));
    Differ(seed).run(250);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace vostra::testing
