// The growable buffer against a plain string: appends and front consumes in
// a seeded random order keep the same bytes.
#include "keeper/byte_buffer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace vostra {
namespace {

TEST(ByteBuffer, AppendsAndFrontConsumesMatchAString) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::mt19937 random(seed);
    ByteBuffer buffer;
    std::string model;
    for (int step = 0; step < 2000; ++step) {
      if (random() % 3 != 0) {
        std::string piece(random() % 300, static_cast<char>('a' + random() % 26));
        ASSERT_TRUE(buffer.append(piece));
        model += piece;
      } else {
        std::size_t count = model.empty() ? 0 : random() % (model.size() + 10);
        buffer.consumeFront(count);
        model.erase(0, count);
      }
      ASSERT_EQ(buffer.view(), model) << "seed " << seed << " step " << step;
    }
    buffer.consumeFront(buffer.size());
    EXPECT_TRUE(buffer.empty());
  }
}

}  // namespace
}  // namespace vostra
