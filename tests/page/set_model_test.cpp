// Random operations on a style set against a plain model of values and
// reference counts; the table's own bookkeeping is checked after each step.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "page_fixture.h"

namespace vostra {
namespace {

void expectTableConsistent(const Page& page) {
  const StyleSet& set = page.styles;
  const std::uint16_t* table = set.tableAt(page.memory);
  const StyleSet::Item* items = set.itemsAt(page.memory);
  unsigned in_table = 0;
  unsigned counted[StyleSet::kPslCounters] = {};
  for (std::uint32_t slot = 0; slot < set.layout.table_len; ++slot) {
    std::uint16_t id = table[slot];
    if (id == 0) continue;
    ++in_table;
    ASSERT_EQ(items[id].bucket, slot);
    std::uint32_t home = static_cast<std::uint32_t>(items[id].value.hash()) & set.layout.table_mask;
    ASSERT_EQ((slot - home) & set.layout.table_mask, items[id].psl) << "id " << id;
    ASSERT_LE(items[id].psl, set.max_psl);
    ++counted[std::min<unsigned>(items[id].psl, StyleSet::kPslCounters - 1)];
  }
  for (unsigned k = 0; k < StyleSet::kPslCounters; ++k) ASSERT_EQ(counted[k], set.psl_stats[k]) << k;
  (void)in_table;
}

TEST(StyleSetModel, RandomAddsAndReleasesAgreeWithAModel) {
  for (unsigned seed = 1; seed <= 5; ++seed) {
    testing::OwnedPage p;
    std::mt19937 rng(seed);
    std::map<std::uint8_t, std::pair<StyleId, std::uint32_t>> model;  // palette index -> id, refs
    for (int step = 0; step < 3000; ++step) {
      std::uint8_t v = static_cast<std::uint8_t>(rng() % 140);
      Style s = testing::paletteFg(v);
      auto it = model.find(v);
      bool live = it != model.end() && it->second.second > 0;
      if (live && rng() % 2 == 0) {
        p->styles.release(p->memory, it->second.first);
        --it->second.second;
      } else {
        auto added = rng() % 3 == 0 ? p->styles.addWithId(p->memory, s, static_cast<StyleId>(1 + rng() % 103))
                                    : p->styles.add(p->memory, s);
        if (!added) {
          ASSERT_FALSE(live) << "a present value must always add";
          continue;
        }

        if (live) {
          ASSERT_EQ(*added, it->second.first);
          ++it->second.second;
        } else {
          // Its id must not belong to another living value.
          for (auto& [value, entry] : model) {
            if (entry.second > 0) {
              ASSERT_NE(entry.first, *added) << int(value);
            }
          }
          model[v] = {*added, 1};
        }
      }
      expectTableConsistent(p.page);
      std::uint64_t living = 0;
      for (auto& [value, entry] : model) {
        if (entry.second == 0) continue;
        ++living;
        ASSERT_EQ(p->styles.lookup(p->memory, testing::paletteFg(value)), entry.first);
        ASSERT_EQ(p->styles.refCount(p->memory, entry.first), entry.second);
      }
      ASSERT_EQ(p->styles.living, living);
    }
  }
}

}  // namespace
}  // namespace vostra
