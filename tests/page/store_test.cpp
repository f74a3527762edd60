/*
 * Tests the stores inside a page: streaming wyhash against one-shot hashing, StyleSet ids and
 * reference counts, hyperlink insertion, duplication and sharing of strings, the bitmap
 * allocator's run search, grapheme storage, and the page's hyperlink map. Each test uses OwnedPage
 * fixtures and checks results through the same page memory the stores live in. The failure cases
 * check both the reported error and that the chunk counts or cell flags are unchanged afterwards.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/page/bitmap_allocator.h"
#include "core/page/page.h"
#include "core/page/wyhash.h"
#include "page_fixture.h"

namespace vostra {
namespace {

using testing::OwnedPage;
using testing::paletteFg;

TEST(Wyhash, StreamingEqualsOneShotForEverySplit) {
  std::vector<std::uint8_t> data(200);
  std::mt19937 rng(7);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  for (std::size_t len : {0, 1, 3, 4, 8, 16, 17, 47, 48, 49, 64, 96, 97, 150, 200}) {
    std::uint64_t expected = wyhash::hash(data.data(), len);
    // The split step is len / 7 + 1, so each length is cut at about eight points including 0; for
    // len 0 only split 0 is tried.
    for (std::size_t split = 0; split <= len; split += (len / 7) + 1) {
      wyhash::Stream s;
      s.update(data.data(), split);
      s.update(data.data() + split, len - split);
      EXPECT_EQ(s.final(), expected) << "len " << len << " split " << split;
    }
  }
}

TEST(StyleSet, EqualStylesShareOneIdAndDeadIdsAreTrimmed) {
  OwnedPage p;
  auto& set = p->styles;
  auto a = set.add(p->memory, testing::boldRed());
  auto b = set.add(p->memory, testing::boldRed());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(set.refCount(p->memory, *a), 2u);
  EXPECT_EQ(set.living, 1u);
  // Releasing both references in one call leaves no living style.
  set.release(p->memory, *a, 2);
  EXPECT_EQ(set.living, 0u);
  // The dead id is the top of the range: the next add trims it and reuses it.
  auto c = set.add(p->memory, paletteFg(3));
  EXPECT_EQ(*c, *a);
  EXPECT_EQ(set.lookup(p->memory, testing::boldRed()), std::nullopt);
}

TEST(StyleSet, ReleasingADeadIdIsAFault) {
  OwnedPage p;
  auto& set = p->styles;
  auto kept = set.add(p->memory, paletteFg(1));
  auto dead = set.add(p->memory, paletteFg(2));
  ASSERT_TRUE(kept && dead);
  set.release(p->memory, *dead);
  ASSERT_EQ(set.living, 1u);
  // In builds without the debug check the release still runs, and the living count below must stay
  // 1.
  EXPECT_DEBUG_DEATH(set.release(p->memory, *dead), "released a reference nobody holds");
  // Without the check the living count still counts only living items.
  EXPECT_EQ(set.living, 1u);
  EXPECT_DEBUG_DEATH(set.release(p->memory, *kept, 2), "released a reference nobody holds");
}

TEST(StyleSet, EqualityFollowsTheTags) {
  Style none_a, none_b;
  // A colour value under a none tag is ignored by both equality and hashing.
  none_b.bg_color.palette = 9;  // value under a none tag does not count
  EXPECT_TRUE(none_a.eql(none_b));
  EXPECT_EQ(none_a.hash(), none_b.hash());
  Style pal = paletteFg(5);
  Style rgb;
  rgb.fg_color = StyleColor::fromRgb(RGB::fromPacked(5));
  // Palette index 5 and packed RGB 5 carry different tags and so are not equal.
  EXPECT_FALSE(pal.eql(rgb));
}

TEST(StyleSet, StandardSetHolds103StylesThenRefuses) {
  OwnedPage p;
  auto& set = p->styles;
  for (int i = 0; i < 103; ++i) {
    Style s = paletteFg(static_cast<std::uint8_t>(i));
    ASSERT_TRUE(set.add(p->memory, s).has_value()) << i;
  }
  // After 103 values a new value is refused, but an existing one only gains a reference.
  EXPECT_EQ(set.add(p->memory, paletteFg(200)).error(), Error::OutOfMemory);
  // Present values still add.
  EXPECT_TRUE(set.add(p->memory, paletteFg(7)).has_value());
  // Most ids dead: a rebuild would help.
  for (StyleId id = 1; id < 60; ++id) set.release(p->memory, id, set.refCount(p->memory, id));
  EXPECT_EQ(set.add(p->memory, paletteFg(201)).error(), Error::NeedsRehash);
}

TEST(StyleSet, AddWithIdKeepsTheWantedIdWhenFree) {
  OwnedPage src, dst;
  StyleId s1 = *src->styles.add(src->memory, paletteFg(1));
  StyleId s2 = *src->styles.add(src->memory, paletteFg(2));
  ASSERT_EQ(s2, 2);
  // Wanted id at or above next_id: a plain add, which takes id 1.
  EXPECT_EQ(*dst->styles.addWithId(dst->memory, paletteFg(2), s2), 1);
  // Wanted id 1 holds an equal living value: kept, one more reference.
  EXPECT_EQ(*dst->styles.addWithId(dst->memory, paletteFg(2), 1), 1);
  EXPECT_EQ(dst->styles.refCount(dst->memory, 1), 2u);
  // Wanted id 1 holds another value: a plain add.
  EXPECT_EQ(*dst->styles.addWithId(dst->memory, paletteFg(1), s1), 2);
  // A dead wanted id is taken over.
  dst->styles.release(dst->memory, 1, 2);
  EXPECT_EQ(*dst->styles.addWithId(dst->memory, paletteFg(9), 1), 1);
  EXPECT_EQ(dst->styles.get(dst->memory, 1).fg_color.palette, 9);
  EXPECT_EQ(dst->styles.living, 2u);
}

TEST(StyleSet, DeletingFromAProbeChainKeepsEveryItemReachable) {
  OwnedPage p;
  auto& set = p->styles;
  // Many styles in a 128-slot table make chains; delete every third and
  // check the rest are still found and the psl counters add up.
  std::vector<StyleId> ids;
  for (int i = 0; i < 100; ++i) ids.push_back(*set.add(p->memory, paletteFg(static_cast<std::uint8_t>(i))));
  for (int i = 0; i < 100; i += 3) {
    set.release(p->memory, ids[i]);
    // Ids 0, 3, ..., 99 are 34 entries, leaving 66 in the table and in the psl counters.
    set.deleteItem(p->memory, ids[i], nullptr);
  }
  unsigned total = 0;
  for (auto c : set.psl_stats) total += c;
  EXPECT_EQ(total, 100u - 34u);
  for (int i = 0; i < 100; ++i) {
    auto found = set.lookup(p->memory, paletteFg(static_cast<std::uint8_t>(i)));
    if (i % 3 == 0) {
      EXPECT_FALSE(found.has_value()) << i;
    } else {
      EXPECT_EQ(found, ids[i]) << i;
    }
  }
  // max_psl is tight: some item sits at that probe length unless it is 0.
  EXPECT_EQ(set.psl_stats[set.max_psl] > 0 || set.max_psl == 0, true);
}

TEST(HyperlinkSet, ImplicitAndExplicitIdsDifferAndStringsAreShared) {
  OwnedPage p;
  Hyperlink implicit{HyperlinkKind::implicit_id, 7, {}, "http://a"};
  Hyperlink explicit_{HyperlinkKind::explicit_id, 0, "7", "http://a"};
  HyperlinkId a = *p->insertHyperlink(implicit);
  HyperlinkId b = *p->insertHyperlink(explicit_);
  // An implicit id 7 and an explicit id "7" with the same uri are distinct links.
  EXPECT_NE(a, b);
  std::uint64_t chunks = p->string_alloc.chunksInUse(p->memory);
  EXPECT_EQ(*p->insertHyperlink(implicit), a);  // strings of the duplicate are given back
  // Inserting an equal link returns the existing id and gives its strings back, so chunk usage
  // stays the same.
  EXPECT_EQ(p->string_alloc.chunksInUse(p->memory), chunks);
  EXPECT_EQ(p->getHyperlink(b).view(p->memory).explicit_id, "7");
  EXPECT_EQ(hyperlinkHash(explicit_), p->getHyperlink(b).hash(p->memory));
  // A standard set has ids 1 and 2 only.
  EXPECT_EQ(p->insertHyperlink(Hyperlink{HyperlinkKind::implicit_id, 8, {}, "x"}).error(),
            Error::HyperlinkSetOutOfMemory);
  EXPECT_EQ(p->string_alloc.chunksInUse(p->memory), chunks);
}

TEST(HyperlinkDupe, CopiesIntoAnotherPageAndFailsCleanly) {
  OwnedPage a, b;
  HyperlinkId id = *a->insertHyperlink(Hyperlink{HyperlinkKind::explicit_id, 0, "id", std::string(100, 'u')});
  const PageHyperlink& link = a->getHyperlink(id);
  // Duplicating within the same page shares the uri instead of copying it.
  EXPECT_EQ(link.dupe(a.page, a.page)->uri, link.uri);  // same page: shared
  auto copy = link.dupe(a.page, b.page);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->uriIn(b->memory), std::string(100, 'u'));
  EXPECT_EQ(b->string_alloc.chunksInUse(b->memory), 4u + 1u);
  // Fill b's strings so only the uri fits: the uri run is given back.
  copy->free(b.page);
  // After the copy is freed, a 60-chunk filler leaves room for the uri but not for the whole link.
  auto filler = b->string_alloc.alloc(b->memory, 60);
  ASSERT_TRUE(filler.has_value());
  EXPECT_EQ(link.dupe(a.page, b.page).error(), Error::OutOfMemory);
  // The failed dupe returns what it allocated, leaving only the filler's 60 chunks.
  EXPECT_EQ(b->string_alloc.chunksInUse(b->memory), 60u);
}

TEST(BitmapAllocator, FindsRunsInsideAndAcrossWords) {
  struct Case {
    std::vector<std::uint64_t> words;
    std::size_t n;
    std::optional<std::size_t> expected;
  };
  // Bits set mean used chunks; the low 58 bits used leaves bits 58 to 63 free.
  const std::uint64_t kLow58 = (1ull << 58) - 1;
  // Examples: 0b1011 has bit 2 as its first clear bit; 0b0110 has free bits 0 and 3, 4, so a run
  // of 2 starts at 3; 0xF0... only has free runs of 4, so 5 fails.
  std::vector<Case> cases = {
      {{0}, 1, 0},
      {{0b1011}, 1, 2},
      {{0b0110}, 2, 3},
      {{~0ull, 0}, 64, 64},
      {{kLow58, 0, 0}, 70, 58},           // 6 free top bits, then an empty word
      {{kLow58, 1, 0}, 70, 65},           // next word blocks: restart there, above its low bit
      {{kLow58, 0}, 134, std::nullopt},   // runs past the end
      {{~0ull, ~0ull}, 1, std::nullopt},
      {{0xF0F0F0F0F0F0F0F0ull}, 5, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto words = cases[i].words;
    auto got = findFreeRun(words.data(), words.size(), cases[i].n);
    EXPECT_EQ(got, cases[i].expected) << "case " << i;
    if (got) {
      for (std::size_t c = *got; c < *got + cases[i].n; ++c) {
        EXPECT_TRUE((cases[i].words[c / 64] >> (c % 64) & 1) == 0) << "case " << i << " chunk " << c;
        // The source bits in the run were free and findFreeRun marks them used in the copy.
        EXPECT_TRUE(words[c / 64] >> (c % 64) & 1) << "case " << i << " chunk " << c;
      }
    }
  }
}

TEST(Graphemes, ClusterMovesToLargerRunsAndStopsAt64) {
  OwnedPage p;
  *p.cell(0, 0) = Cell::init('e');
  for (std::uint32_t i = 1; i <= 70; ++i) {
    // Appends past 64 codepoints still succeed but are not stored; the cluster keeps 0x301 to
    // 0x340.
    ASSERT_TRUE(p->appendGrapheme(p.row(0), p.cell(0, 0), 0x300 + i).has_value()) << i;
    std::size_t len = std::min<std::size_t>(i, 64);
    EXPECT_EQ(p->lookupGrapheme(p.cell(0, 0)).size(), len);
    // Four codepoints per chunk: 5 codepoints take (5 + 3) / 4 = 2 chunks, 64 take 16.
    EXPECT_EQ(p->grapheme_alloc.chunksInUse(p->memory), (len + 3) / 4) << i;
  }
  auto cps = p->lookupGrapheme(p.cell(0, 0));
  EXPECT_EQ(cps.front(), 0x301u);
  EXPECT_EQ(cps.back(), 0x300u + 64);
  EXPECT_TRUE(p.row(0)->grapheme);
  p.expectValid();
  // Clearing returns every chunk and turns the cell back into a plain codepoint.
  p->clearGrapheme(p.cell(0, 0));
  EXPECT_EQ(p->grapheme_alloc.chunksInUse(p->memory), 0u);
  EXPECT_EQ(p.cell(0, 0)->content_tag, ContentTag::codepoint);
}

TEST(Graphemes, FullStoresRefuseANewClusterAndChangeNothing) {
  OwnedPage p;
  // Eight 64-chunk allocations take every grapheme chunk.
  auto all = p->grapheme_alloc.alloc(p->memory, 64);  // one word at a time
  for (int i = 1; i < 8; ++i) ASSERT_TRUE(p->grapheme_alloc.alloc(p->memory, 64).has_value());
  ASSERT_TRUE(all.has_value());
  *p.cell(0, 0) = Cell::init('a');
  // The refused append leaves the cell's tag and the row's grapheme flag untouched.
  EXPECT_EQ(p->appendGrapheme(p.row(0), p.cell(0, 0), 0x301).error(), Error::OutOfMemory);
  EXPECT_EQ(p.cell(0, 0)->content_tag, ContentTag::codepoint);
  EXPECT_FALSE(p.row(0)->grapheme);
}

TEST(Graphemes, MapTakesAsManyClustersAsChunks) {
  OwnedPage p;
  for (std::size_t i = 0; i < 512; ++i) {
    // 215 cells per row: the 512 clusters fill rows 0 and 1 and part of row 2.
    std::size_t x = i % 215, y = i / 215;
    *p.cell(x, y) = Cell::init('a');
    ASSERT_TRUE(p->appendGrapheme(p.row(y), p.cell(x, y), 0x301).has_value()) << i;
  }
  EXPECT_EQ(p->grapheme_map.count(p->memory), 512u);
  *p.cell(100, 3) = Cell::init('a');
  // Each cluster uses one chunk, so the map is full at 512 and a new cell on row 3 is refused.
  EXPECT_EQ(p->appendGrapheme(p.row(3), p.cell(100, 3), 0x301).error(), Error::OutOfMemory);
  p.expectValid();
}

TEST(HyperlinkMap, RefusesNewKeysAt80PercentButFindsOldOnes) {
  OwnedPage p;
  auto& map = p->hyperlink_map;
  // 102 distinct keys are accepted; the 103rd new key is refused while an existing key still
  // returns its entry.
  for (std::uint32_t k = 0; k < 102; ++k) ASSERT_TRUE(map.getOrPut(p->memory, 1000 + 8 * k).has_value()) << k;
  EXPECT_EQ(map.getOrPut(p->memory, 5).error(), Error::OutOfMemory);
  auto again = map.getOrPut(p->memory, 1000);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->found_existing);
}

TEST(PageMaps, RemovalPullsChainsBack) {
  OwnedPage p;
  auto& map = p->hyperlink_map;
  // Keys are removed in a scrambled order; every remaining key stays found.
  std::vector<std::uint32_t> keys;
  for (std::uint32_t k = 0; k < 100; ++k) keys.push_back(64 + 8 * k);
  // Each key stores itself as the value, so lookups below can check both presence and content.
  for (auto k : keys) map.valuesAt(p->memory)[map.getOrPut(p->memory, k)->slot] = static_cast<HyperlinkId>(k);
  std::mt19937 rng(3);
  std::shuffle(keys.begin(), keys.end(), rng);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // After each removal in shuffled order every key not yet removed must still map to its value.
    map.remove(p->memory, *map.getEntry(p->memory, keys[i]));
    for (std::size_t j = i + 1; j < keys.size(); ++j) {
      ASSERT_EQ(map.get(p->memory, keys[j]), static_cast<HyperlinkId>(keys[j])) << i << " " << j;
    }
  }
  EXPECT_EQ(map.count(p->memory), 0u);
}

TEST(Hyperlinks, ClearingACellWithoutEntryChangesNothing) {
  OwnedPage p;
  // The cell claims a hyperlink with no map entry; clearing it leaves the flag set.
  p.cell(0, 0)->hyperlink = 1;
  p->clearHyperlink(p.cell(0, 0));
  EXPECT_TRUE(p.cell(0, 0)->hyperlink);
  HyperlinkId id = p.link(0, 1, Hyperlink{HyperlinkKind::implicit_id, 1, {}, "u"});
  EXPECT_EQ(p->lookupHyperlink(p.cell(1, 0)), id);
  p->clearHyperlink(p.cell(1, 0));
  EXPECT_FALSE(p.cell(1, 0)->hyperlink);
  // Clearing the linked cell releases the set's last reference, leaving no living links.
  EXPECT_EQ(p->hyperlink_set.living, 0u);
}

}  // namespace
}  // namespace vostra
