// A failed allocation inside the image storage leaves it as it was: each
// allocation of an operation is made to fail in turn, and after each the
// indexes must agree with the maps and hold what they held before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "core/screen/image_storage.h"

namespace {

// Allocations that still succeed; negative: every one does.
long allocations_left = -1;

void* allocate(std::size_t size) {
  if (allocations_left == 0) throw std::bad_alloc();
  if (allocations_left > 0) --allocations_left;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void* allocateOrNull(std::size_t size) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

// Every form that allocates and frees with malloc, so that the sanitizer
// sees matching pairs.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace vostra::testing {
namespace {

// While it lives, the allocation after the first `succeeding` fails.
struct FailingAllocation {
  explicit FailingAllocation(long succeeding) { allocations_left = succeeding; }
  ~FailingAllocation() { allocations_left = -1; }
};

Image imageWith(std::uint32_t id, std::uint32_t number) {
  Image image;
  image.id = id;
  image.number = number;
  image.width = 1;
  image.height = 1;
  image.data.assign(4, 0xff);
  image.generation = nextImageGeneration();
  return image;
}

// What storing an image touches.
struct StoredImages {
  std::set<std::uint32_t> ids;
  std::set<ImageStorage::NumberedImage> by_number;
  std::set<ImageStorage::EvictionRank> eviction_order;
  std::set<std::uint32_t> unplaced;
  std::map<std::uint32_t, std::uint32_t> runs;
  bool operator==(const StoredImages&) const = default;

  static StoredImages of(const ImageStorage& storage) {
    StoredImages stored{{}, storage.images_by_number, storage.eviction_order, storage.unplaced_images,
                        storage.stored_id_runs};
    for (const auto& [id, image] : storage.images) stored.ids.insert(id);
    return stored;
  }
};

TEST(ImageStorageFailure, AnImageThatCannotBeStoredLeavesEveryIndexAsItWas) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> stored;  // ids, numbered 1
    std::uint32_t id;
    std::uint32_t number;
    // Nodes the storing adds at least: the image's, one in each ordered
    // index and, for an id apart from the others, a run's.
    long allocations;
  };
  const Case cases[] = {
      {"into an empty storage", {}, 5, 0, 5},
      {"an id apart from the stored ones", {1, 2, 9}, 5, 1, 5},
      {"an id that joins two runs", {1, 2, 4}, 3, 1, 4},
      {"an id after a run", {1, 2}, 3, 0, 4},
  };
  for (const Case& c : cases) {
    ImageStorage storage;
    for (std::uint32_t id : c.stored) storage.insertImage(imageWith(id, 1));
    const StoredImages before = StoredImages::of(storage);
    long succeeding = 0;
    for (;; ++succeeding) {
      Image image = imageWith(c.id, c.number);
      bool failed = false;
      {
        FailingAllocation failing(succeeding);
        try {
          storage.insertImage(std::move(image));
        } catch (const std::bad_alloc&) {
          failed = true;
        }
      }
      if (!failed) break;
      const std::string where = std::string(c.name) + ", allocation " + std::to_string(succeeding + 1);
      ASSERT_EQ(storage.verifyIndexes(), "") << where;
      ASSERT_TRUE(StoredImages::of(storage) == before) << where;
    }
    EXPECT_GE(succeeding, c.allocations) << c.name;
    EXPECT_TRUE(storage.images.contains(c.id)) << c.name;
    EXPECT_EQ(storage.verifyIndexes(), "") << c.name;
  }
}

}  // namespace
}  // namespace vostra::testing
