// OSC 8 hyperlinks: the borrowed value form that callers hand in, and the
// page form whose strings live in a page's StringAlloc.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/base/error.h"
#include "core/page/page_slice.h"

namespace vostra {

struct Page;

using HyperlinkId = std::uint16_t;

enum class HyperlinkKind : std::uint8_t { explicit_id = 0, implicit_id = 1 };

// A hyperlink whose strings live outside any page (the cursor's heap copy
// hands out this view).
struct Hyperlink {
  HyperlinkKind kind = HyperlinkKind::implicit_id;
  std::uint32_t implicit_id = 0;     // kind implicit_id
  std::string_view explicit_id;      // kind explicit_id
  std::string_view uri;
};

// A hyperlink stored in a page: both strings are slices of that page's
// StringAlloc. Zero-length strings hold no chunks.
struct PageHyperlink {
  PageSlice uri;
  PageSlice explicit_id;
  std::uint32_t implicit_id = 0;
  HyperlinkKind kind = HyperlinkKind::implicit_id;

  // Hash over kind, id and uri bytes as read from `base` (the page memory
  // that holds the strings).
  std::uint64_t hash(const std::uint8_t* base) const;
  // Compares this value (strings in `base`) with `other` (strings in `other_base`).
  bool eql(const std::uint8_t* base, const PageHyperlink& other, const std::uint8_t* other_base) const;

  std::string_view uriIn(const std::uint8_t* base) const;
  std::string_view explicitIdIn(const std::uint8_t* base) const;
  // The value form over the strings in `base`.
  Hyperlink view(const std::uint8_t* base) const;

  // Copies the strings from `source` into `destination`'s StringAlloc;
  // within one page the value is returned unchanged. OutOfMemory when no
  // string run is left; nothing stays allocated then.
  Result<PageHyperlink> dupe(const Page& source, Page& destination) const;
  // Gives the strings back to the page's StringAlloc.
  void free(Page& page) const;
};

// Hash of a value form: equal to PageHyperlink::hash of the same link.
std::uint64_t hyperlinkHash(const Hyperlink& link);

}  // namespace vostra
