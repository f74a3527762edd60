// A page over its own zeroed memory, for tests that need no page list.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/page/page.h"

namespace vostra::testing {

struct OwnedPage {
  Page page;
  void* memory = nullptr;

  explicit OwnedPage(const Capacity& cap = Capacity::standard()) {
    std::size_t len = Page::layout(cap).total_size;
    memory = std::aligned_alloc(16384, len);
    std::memset(memory, 0, len);
    page = Page::init(memory, cap);
  }
  ~OwnedPage() { std::free(memory); }
  OwnedPage(const OwnedPage&) = delete;
  OwnedPage& operator=(const OwnedPage&) = delete;

  Page* operator->() { return &page; }
  Row* row(std::size_t y) { return page.getRow(y); }
  Cell* cell(std::size_t x, std::size_t y) { return page.getCell(x, y); }

  // Writes text into a row, one narrow cell per byte.
  void write(std::size_t y, std::string_view text, std::size_t x0 = 0) {
    for (std::size_t i = 0; i < text.size(); ++i) *cell(x0 + i, y) = Cell::init(static_cast<unsigned char>(text[i]));
  }
  // Gives cells [x, x + n) of row y a new style reference each.
  StyleId style(std::size_t y, std::size_t x, std::size_t n, const Style& s) {
    StyleId id = 0;
    for (std::size_t i = 0; i < n; ++i) {
      auto added = page.styles.add(page.memory, s);
      EXPECT_TRUE(added.has_value());
      id = *added;
      cell(x + i, y)->style_id = id;
    }
    row(y)->styled = 1;
    return id;
  }
  HyperlinkId link(std::size_t y, std::size_t x, const Hyperlink& h) {
    auto id = page.insertHyperlink(h);
    EXPECT_TRUE(id.has_value());
    EXPECT_TRUE(page.setHyperlink(row(y), cell(x, y), *id).has_value());
    page.hyperlink_set.release(page.memory, *id);  // the cell holds it now
    return *id;
  }
  void grapheme(std::size_t y, std::size_t x, std::uint32_t base, std::size_t extra) {
    *cell(x, y) = Cell::init(base);
    for (std::size_t i = 0; i < extra; ++i) {
      EXPECT_TRUE(page.appendGrapheme(row(y), cell(x, y), 0x300 + static_cast<std::uint32_t>(i)).has_value());
    }
  }
  void expectValid(ExtraRefs extra = {}) {
    std::string why;
    EXPECT_TRUE(page.verify(&why, extra)) << why;
  }
};

inline Style boldRed() {
  Style s;
  s.flags = Style::kBold;
  s.fg_color = StyleColor::fromRgb({255, 0, 0});
  return s;
}

inline Style paletteFg(std::uint8_t i) {
  Style s;
  s.fg_color = StyleColor::fromPalette(i);
  return s;
}

}  // namespace vostra::testing
