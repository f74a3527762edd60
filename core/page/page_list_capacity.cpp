// Rebuilding a page with more room in one store, splitting a page that
// cannot grow, and copying rows into pages that grow as the copy needs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/base/log.h"
#include "core/page/page_list.h"

namespace vostra {

namespace {

// Pages stay below 2^32 bytes so that every offset fits in 32 bits.
constexpr std::uint64_t kMaxPageEnd = 4294950912ull;

bool fitsPageLimit(const Capacity& c) { return Page::layout(c).end <= kMaxPageEnd; }

[[noreturn]] void panic(const char* message) {
  VOSTRA_LOG_ERROR("page_list", "%s", message);
  std::fprintf(stderr, "panic: %s\n", message);
  std::abort();
}

// Doubles a store size (0 becomes `zero_becomes`) up to its type's maximum;
// false when it is there already.
template <class T>
bool growValue(T& value, T zero_becomes) {
  constexpr T kMax = std::numeric_limits<T>::max();
  if (value == kMax) return false;
  if (value == 0) {
    value = zero_becomes;
  } else {
    value = value >= kMax / 2 + 1 ? kMax : static_cast<T>(value * 2);
  }
  return true;
}

// The capacity with one dimension grown; none when it is at its maximum or
// the page would pass the size limit.
std::optional<Capacity> grownCapacity(const Page& page, CapacityAdjustment a) {
  Capacity c = page.capacity;
  if (!a.present) return c;
  using D = CapacityAdjustment::Dimension;
  bool grown = false;
  switch (a.dimension) {
    case D::styles: grown = growValue<std::uint16_t>(c.styles, 16); break;
    case D::grapheme_bytes: grown = growValue<std::uint32_t>(c.grapheme_bytes, 1024); break;
    case D::hyperlink_bytes: grown = growValue<std::uint16_t>(c.hyperlink_bytes, 192); break;
    case D::string_bytes: grown = growValue<std::uint32_t>(c.string_bytes, 2048); break;
  }
  if (!grown || !fitsPageLimit(c)) return std::nullopt;
  // Jump straight to what a full page of this kind would need.
  if (page.size.rows != 0) {
    if (a.dimension == D::styles && page.styles.living > 0) {
      std::uint64_t e = page.styles.living * page.capacity.rows / page.size.rows;
      e += e / 4;
      e = std::min<std::uint64_t>({e, 32ull * page.capacity.styles, 65535});
      Capacity estimate = c;
      estimate.styles = static_cast<std::uint16_t>(e);
      if (e > c.styles && fitsPageLimit(estimate)) c = estimate;
    }
    if (a.dimension == D::grapheme_bytes) {
      std::uint64_t chunks = page.grapheme_alloc.chunksInUse(page.memory);
      if (chunks > 0) {
        std::uint64_t e = page.capacity.rows * chunks * 16 / page.size.rows;
        e += e / 4;
        e = std::min<std::uint64_t>({e, 32ull * page.capacity.grapheme_bytes, 0xffffffffull});
        Capacity estimate = c;
        estimate.grapheme_bytes = static_cast<std::uint32_t>(e);
        if (e > c.grapheme_bytes && fitsPageLimit(estimate)) c = estimate;
      }
    }
  }
  return c;
}

void logCapacity(const Capacity& c) {
  VOSTRA_LOG_INFO("page_list",
                  "adjusting page capacity=.{ .cols = %u, .rows = %u, .styles = %u, .hyperlink_bytes = %u, "
                  ".grapheme_bytes = %u, .string_bytes = %u }",
                  unsigned{c.cols}, unsigned{c.rows}, unsigned{c.styles}, unsigned{c.hyperlink_bytes},
                  unsigned{c.grapheme_bytes}, unsigned{c.string_bytes});
}

}  // namespace

Result<PageNode*> PageList::adjustCapacity(PageNode* node, CapacityAdjustment adjustment) {
  settleRows();
  Page& old_page = node->page;
  auto grown = grownCapacity(old_page, adjustment);
  if (!grown) return fail(Error::OutOfSpace);
  Capacity c = *grown;
  logCapacity(c);
  for (;;) {
    auto fresh = newNode(c, true);
    if (!fresh) return fail(fresh.error());
    PageNode* replacement = *fresh;
    replacement->page.size = old_page.size;
    Status copied;
    for (std::size_t y = 0; y < old_page.size.rows && copied; ++y) {
      copied = replacement->page.cloneRowFrom(old_page, replacement->page.getRow(y), old_page.getRow(y), 0,
                                             replacement->page.size.cols);
    }
    if (!copied) {
      // Runs can pack differently in the new page; grow what refused and
      // copy again rather than keep a half-copied page.
      VOSTRA_LOG_ERROR("page_list", "increaseCapacity clone failed err=error.%s", errorName(copied.error()).data());
      replacement->page.size.rows = replacement->page.capacity.rows;
      destroyNode(replacement);
      Page probe = old_page;
      probe.capacity = c;
      auto again = grownCapacity(probe, CapacityAdjustment::forCloneError(copied.error()));
      if (!again || !CapacityAdjustment::forCloneError(copied.error()).present) return fail(Error::OutOfSpace);
      c = *again;
      continue;
    }
    movePins(node, 0, SIZE_MAX, replacement, 0, false);
    replacement->prev = node->prev;
    replacement->next = node->next;
    if (node->prev != nullptr) {
      node->prev->next = replacement;
    } else {
      first = replacement;
    }
    if (node->next != nullptr) {
      node->next->prev = replacement;
    } else {
      last = replacement;
    }
    node->prev = node->next = nullptr;
    destroyNode(node);
    return replacement;
  }
}

Status PageList::split(const Pin& at) {
  settleRows();
  PageNode* node = at.node;
  Page& page = node->page;
  if (page.size.rows < 2) return fail(Error::OutOfSpace);
  const std::size_t y = at.y;
  std::uint64_t k1 = Page::layout(Capacity::forRows(page, 0, y + 1)).total_size;
  std::uint64_t k2 = Page::layout(Capacity::forRows(page, y, page.size.rows)).total_size;
  std::size_t s = y;
  if (k1 < k2) {
    if (y + 1 < page.size.rows) {
      s = y + 1;
    } else if (node->next != nullptr) {
      return {};  // the split falls on the first row of the next page
    }
  }
  if (s == 0) return {};

  auto fresh = newNode(page.capacity, true);
  if (!fresh) return fail(fresh.error());
  PageNode* second = *fresh;
  second->page.size.cols = page.size.cols;
  second->page.size.rows = static_cast<std::uint16_t>(page.size.rows - s);
  for (std::size_t i = 0; i < second->page.size.rows; ++i) {
    auto copied = second->page.cloneRowFrom(page, second->page.getRow(i), page.getRow(s + i), 0, second->page.size.cols);
    if (!copied) {
      VOSTRA_LOG_ERROR("page_list", "error cloning rows for split err=error.%s", errorName(copied.error()).data());
      second->page.size.rows = second->page.capacity.rows;
      destroyNode(second);
      return fail(Error::OutOfSpace);
    }
  }
  node->serial = nextSerial();
  movePins(node, s, SIZE_MAX, second, -static_cast<long>(s), false);
  for (std::size_t i = s; i < page.size.rows; ++i) page.resetRow(page.getRow(i));
  page.size.rows = static_cast<std::uint16_t>(s);
  linkAfter(node, second);
  return {};
}

PageNode* PageList::cloneRowWithCapacity(PageNode* dst, std::size_t y, const Page& src, const Row* src_row) {
  settleRows();
  for (;;) {
    auto copied = dst->page.cloneRowFrom(src, dst->page.getRow(y), src_row, 0, dst->page.size.cols);
    if (copied) return dst;
    auto grown = adjustCapacity(dst, CapacityAdjustment::forCloneError(copied.error()));
    if (grown) {
      dst = *grown;
      continue;
    }
    if (grown.error() != Error::OutOfSpace) panic("increaseCapacity system allocator OOM");
    // The page can grow no further: keep the row's text and drop what does
    // not fit rather than lose the row.
    VOSTRA_LOG_ERROR("page_list", "increaseCapacity OutOfSpace");
    dst->page.cloneRowTextFrom(src, dst->page.getRow(y), src_row, 0, dst->page.size.cols);
    return dst;
  }
}

}  // namespace vostra
