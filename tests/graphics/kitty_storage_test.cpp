// The image storage's byte limit, eviction order, caps and teardown, driven
// by real transmissions.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "core/graphics/image_loading.h"
#include "tests/support/graphics_terminal.h"
#include "tests/support/bytes.h"

namespace vostra::testing {
namespace {

// A zlib-compressed rgba image of width x height zero pixels.
std::string blankImage(std::string_view keys, std::uint32_t width, std::uint32_t height) {
  const std::string pixels(std::size_t{width} * height * 4, '\0');
  return apc("G" + std::string(keys.starts_with("a=") ? "" : "a=t,") + "f=32,o=z,s=" + std::to_string(width) + ",v=" + std::to_string(height) + "," + std::string(keys) +
             ";" + base64(zlibCompress(pixels)));
}

TEST(ImageStorageLimit, AnImageOverTheLimitIsRefusedWithoutEvicting) {
  for (bool bytewise : {false, true}) {
    GraphicsTerminal t;
    t.send(blankImage("i=1", 10, 10), bytewise);
    EXPECT_EQ(t.send(blankImage("i=9", 1600, 1600), bytewise), apc("Gi=9;ENOMEM: out of memory"));
    EXPECT_TRUE(t.storage().images.contains(1));
    EXPECT_FALSE(t.hasLog("info(kitty_gfx): evicting image id=1 bytes=400"));
  }
}

// A load may hold, and inflate to, no more than the storage could keep.
TEST(ImageLoadBound, ImagesThatCouldNeverBeKeptAreRefusedUpFront) {
  const std::string nearly_empty = base64(zlibCompress(std::string(4, '\0')));
  const std::string at_limit = base64(zlibCompress(std::string(kGraphicsLimit, '\0')));
  const std::string out_of_memory = apc("Gi=1;ENOMEM: out of memory");
  expectReplies({
      // 400,000,000 decoded bytes from a short command.
      {"", apc("Ga=q,i=1,f=32,o=z,s=10000,v=10000;" + nearly_empty), out_of_memory},
      {"", apc("Ga=t,i=1,f=32,o=z,s=10000,v=10000;" + nearly_empty), out_of_memory},
      {"", apc("Ga=t,i=1,f=32,o=z,s=10000,v=10000,m=1;" + nearly_empty), out_of_memory},
      {apc("Ga=t,i=1,f=32,s=1,v=1;AAAAAA=="), apc("Ga=f,i=1,f=32,o=z,s=10000,v=10000;" + nearly_empty),
       out_of_memory},
      // A query answers what the transmission would.
      {"", apc("Ga=q,i=1,f=32,o=z,s=1600,v=1600;" + nearly_empty), out_of_memory},
      {"", apc("Ga=q,i=1,f=32,o=z,s=2500,v=1000;" + at_limit), apc("Gi=1;OK")},
      {"", apc("Ga=t,i=1,f=32,o=z,s=2500,v=1000;" + at_limit), apc("Gi=1;OK")},
      // Inflating past the limit, though the image itself is small.
      {"", apc("Ga=q,i=1,f=24,o=z,s=1,v=1;" + base64(zlibCompress(std::string(kGraphicsLimit + 1, '\0')))),
       out_of_memory},
      // A medium that is off is still answered as such.
      {"", apc("Ga=q,i=1,t=f,f=32,s=10000,v=10000;" + base64("/tmp/x")), apc("Gi=1;EINVAL: unsupported medium")},
  });
}

// VmHWM of /proc/self/status in bytes, after resetting it to the resident
// size when `reset`; none where the system keeps no such figure.
std::optional<std::uint64_t> peakResidentBytes(bool reset) {
  if (reset && !(std::ofstream("/proc/self/clear_refs") << "5").flush()) return std::nullopt;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return std::nullopt;
}

TEST(ImageLoadBound, ARefusedHugeImageNeverTouchesItsSize) {
  GraphicsTerminal t;
  const std::string keys = "f=32,o=z,s=10000,v=10000;" + base64(zlibCompress(std::string(4, '\0')));
  const auto before = peakResidentBytes(true);
  if (!before) GTEST_SKIP() << "no resettable peak resident size here";
  EXPECT_EQ(t.send(apc("Ga=q,i=1," + keys) + apc("Ga=t,i=2," + keys)),
            apc("Gi=1;ENOMEM: out of memory") + apc("Gi=2;ENOMEM: out of memory"));
  const auto after = peakResidentBytes(false);
  ASSERT_TRUE(after);
  EXPECT_LT(*after - *before, 64u << 20);
}

TEST(ImageLoadBound, ChunkedDataStopsAtTheLimit) {
  // A lower limit keeps the payloads small: 250 x 100 rgba pixels fill it.
  constexpr std::uint64_t kLimit = 100'000;
  GraphicsTerminal t;
  t.storage().limit = kLimit;
  const std::string tenth = base64(std::string(kLimit / 10, '\0'));
  // Exactly the limit, in ten chunks, is kept.
  std::string chunks = apc("Ga=t,i=1,f=32,s=250,v=100,m=1;" + tenth);
  for (int i = 0; i < 8; ++i) chunks += apc("Gm=1;" + tenth);
  EXPECT_EQ(t.send(chunks + apc("Gm=0;" + tenth)), apc("Gi=1;OK"));
  EXPECT_EQ(t.storage().total_bytes, kLimit);
  // A chunk past it is refused and the load goes on without it; the last
  // one past it ends the load.
  t.send(chunks);
  EXPECT_EQ(t.send(apc("Gm=1;" + tenth) + apc("Gm=1;AAAA")), apc("Gi=1;ENOMEM: out of memory"));
  ASSERT_TRUE(t.storage().loading);
  EXPECT_LE(static_cast<LoadingImage&>(*t.storage().loading).data.capacity(), kLimit);
  EXPECT_EQ(t.send(apc("Gm=0;AAAA")), apc("Gi=1;ENOMEM: out of memory"));
  EXPECT_FALSE(t.storage().loading);
  // A zlib stream of the limit's worth of bytes that do not compress is a
  // little longer than they are, and still taken.
  std::string noise(kLimit, '\0');
  std::uint32_t state = 24;
  for (char& byte : noise) {
    state = state * 1'664'525 + 1'013'904'223;
    byte = static_cast<char>(state >> 24);
  }
  const std::string stream = zlibCompress(noise);
  ASSERT_GT(stream.size(), kLimit);
  EXPECT_EQ(t.send(apc("Ga=t,i=2,f=32,o=z,s=250,v=100;" + base64(stream))), apc("Gi=2;OK"));
  EXPECT_EQ(storageProblem(t.terminal, *t.terminal.active), "");
}

TEST(ImageStorageLimit, EvictionTakesUnplacedEvictFirstImagesFirst) {
  for (bool bytewise : {false, true}) {
    GraphicsTerminal t;
    t.send(blankImage("i=1", 1000, 750), bytewise);
    t.send(blankImage("i=2", 1000, 750), bytewise);
    t.send(blankImage("i=3,N=1", 1000, 750), bytewise);
    t.send(apc("Ga=p,i=2,C=1"), bytewise);
    EXPECT_EQ(t.send(blankImage("i=4", 1000, 500), bytewise), apc("Gi=4;OK"));
    EXPECT_TRUE(t.hasLog("info(kitty_gfx): evicting images to make space for 1000000 bytes"));
    EXPECT_TRUE(t.hasLog("info(kitty_gfx): evicting image id=3 bytes=3000000"));
    EXPECT_FALSE(t.storage().images.contains(3));
    for (std::uint32_t id : {1u, 2u, 4u}) EXPECT_TRUE(t.storage().images.contains(id)) << id;
    EXPECT_EQ(t.storage().total_bytes, 8'000'000u);
    EXPECT_EQ(storageProblem(t.terminal, *t.terminal.active), "");
  }
}

TEST(ImageStorageLimit, EvictionOrder) {
  // The storage is full to the byte; each filler (placed, so it is never
  // chosen before the others) frees exactly one image, in eviction order.
  GraphicsTerminal t;
  t.send(blankImage("i=1", 1000, 500));      // placed
  t.send(blankImage("i=2,N=1", 1000, 500));  // placed, evict first
  t.send(blankImage("i=3", 1000, 500));
  t.send(blankImage("i=5", 1000, 500));      // newer than 3
  t.send(blankImage("i=4,N=1", 1000, 500));
  t.send(apc("Ga=p,i=1,C=1") + apc("Ga=p,i=2,C=1") + apc("Ga=p,i=2,p=5,C=1"));
  ASSERT_EQ(t.storage().total_bytes, t.storage().limit);
  const std::uint32_t victims[] = {4, 3, 5, 2, 1};
  std::uint32_t filler = 10;
  for (std::uint32_t victim : victims) {
    ASSERT_TRUE(t.storage().images.contains(victim));
    const bool first = filler == 10;
    const std::string id = "i=" + std::to_string(filler++);
    t.send(first ? apc("Ga=T,C=1,f=32,s=1,v=1," + id + ";AAAAAA==") : blankImage("a=T,C=1," + id, 1000, 500));
    EXPECT_FALSE(t.storage().images.contains(victim)) << victim;
    EXPECT_EQ(t.storage().images.size(), 5u);
    EXPECT_EQ(storageProblem(t.terminal, *t.terminal.active), "");
  }
}

TEST(ImageStorageLimit, ThePlacementsOfAnEvictedParentGoWithIt) {
  GraphicsTerminal t;
  t.send(blankImage("i=1", 1000, 2000));
  t.send(blankImage("i=2", 10, 10));
  t.send(apc("Ga=p,i=1,p=1,C=1") + apc("Ga=p,i=2,p=1,P=1,Q=1") + apc("Ga=p,i=2,p=2,P=2,Q=1"));
  t.send(blankImage("i=3", 1000, 1000));
  EXPECT_FALSE(t.storage().images.contains(1));
  EXPECT_TRUE(t.storage().images.contains(2));
  EXPECT_TRUE(t.storage().placements.empty());
  EXPECT_EQ(storageProblem(t.terminal, *t.terminal.active), "");
}

TEST(ImageStorageCaps, TransmissionsPastTheImageCapAnswerOutOfMemory) {
  GraphicsTerminal t;
  std::string batch;
  for (std::uint32_t i = 1; i <= 200'000; ++i) {
    batch += apc("Ga=t,q=1,f=24,s=1,v=1,i=" + std::to_string(i) + ";AAAA");
    if (i % 20'000 == 0) {
      t.send(batch);
      batch.clear();
    }
  }
  EXPECT_EQ(t.storage().images.size(), ImageStorage::kMaxImages);
  EXPECT_LE(t.storage().total_bytes, t.storage().limit);
  EXPECT_EQ(t.send(apc("Ga=t,i=300000,f=24,s=1,v=1;AAAA")), apc("Gi=300000;ENOMEM: out of memory"));
  // Replacing a stored image still works at the cap.
  EXPECT_EQ(t.send(apc("Ga=t,i=5,f=24,s=1,v=1;AAAA")), apc("Gi=5;OK"));
  EXPECT_EQ(storageProblem(t.terminal, *t.terminal.active), "");
  t.send("\x1b" "c");
  EXPECT_TRUE(t.storage().images.empty());
  EXPECT_EQ(t.storage().total_bytes, 0u);
  EXPECT_EQ(t.storage().limit, kGraphicsLimit);
}

TEST(ImageStorageCaps, PlacementsPastTheCapAnswerOutOfMemory) {
  GraphicsTerminal t;
  t.storage().max_placements = 1000;
  t.send(apc("Ga=t,i=1,f=24,s=1,v=1;AAAA"));
  std::string batch;
  for (std::uint32_t p = 1; p <= 1000; ++p) {
    batch += apc("Ga=p,q=1,U=1,i=1,p=" + std::to_string(p));
  }
  t.send(batch);
  EXPECT_EQ(t.storage().placements.size(), 1000u);
  EXPECT_EQ(t.send(apc("Ga=p,U=1,i=1")), apc("Gi=1;ENOMEM: out of memory"));
  // Replacing one keeps the count.
  EXPECT_EQ(t.send(apc("Ga=p,U=1,i=1,p=7")), apc("Gi=1,p=7;OK"));
  EXPECT_EQ(t.storage().images.at(1).placement_count, 1000u);
}

TEST(ImageStorageLoads, AFailedLastChunkEndsTheLoad) {
  GraphicsTerminal t;
  // A load one byte short of what a load may hold: a chunk that passes it
  // is refused; in the middle of a load the load goes on without it, as the
  // last chunk it ends the load, so the next transmission starts anew.
  t.send(apc("Ga=t,i=5,f=24,s=1,v=1,m=1;AAAA"));
  ASSERT_TRUE(t.storage().loading);
  static_cast<LoadingImage&>(*t.storage().loading).data.resize(kMaxLoadBytes - 1);
  EXPECT_EQ(t.send(apc("Gm=1;AAAA")), apc("Gi=5;EINVAL: invalid data"));
  EXPECT_TRUE(t.storage().loading);
  EXPECT_EQ(t.send(apc("Gm=0;AAAA")), apc("Gi=5;EINVAL: invalid data"));
  EXPECT_FALSE(t.storage().loading);
  EXPECT_EQ(t.send(apc("Ga=t,i=6,f=24,s=1,v=1;AAAA")), apc("Gi=6;OK"));
  // A failing completion frees the load as well.
  t.send(apc("Ga=t,i=5,f=24,s=1,v=1,m=1;AAAA"));
  EXPECT_EQ(t.send(apc("Gm=0;AAAA")), apc("Gi=5;EINVAL: invalid data"));
  EXPECT_FALSE(t.storage().loading);
  // A delete abandons a load in progress.
  t.send(apc("Ga=t,i=7,f=24,s=1,v=1,m=1;AAAA") + apc("Ga=d,d=a"));
  EXPECT_FALSE(t.storage().loading);
  // Teardown frees a load in progress (checked by the leak checker).
  t.send(apc("Ga=t,i=8,f=24,s=1,v=2,m=1;AAAA"));
}

TEST(ImageStorageLoads, ImplicitIdsCountUpAndNumberedOnesTakeTheLowestFree) {
  GraphicsTerminal t;
  t.send(apc("Ga=t,f=24,s=1,v=1;AAAA") + apc("Ga=t,f=24,s=1,v=1;AAAA"));
  EXPECT_TRUE(t.storage().images.contains(2147483647u));
  EXPECT_TRUE(t.storage().images.contains(2147483648u));
  EXPECT_EQ(t.storage().next_image_id, 2147483649u);
  EXPECT_EQ(t.send(apc("Ga=t,i=1,f=24,s=1,v=1;AAAA") + apc("Ga=t,I=3,f=24,s=1,v=1;AAAA")), apc("Gi=1;OK") + apc("Gi=2,I=3;OK"));
  // The newest image with a number is the one it names.
  t.send(apc("Ga=t,I=3,f=24,s=1,v=1;AAAA"));
  EXPECT_EQ(t.send(apc("Ga=p,I=3,C=1")), apc("Gi=3,I=3;OK"));
  EXPECT_EQ(t.storage().next_image_id, 2147483649u);
}

}  // namespace
}  // namespace vostra::testing
