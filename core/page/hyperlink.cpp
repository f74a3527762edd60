/*
 * Implements the page form of a hyperlink, whose strings are slices of page memory: reading them
 * back, hashing, comparing, copying them into another page and giving them back.
 * PageHyperlink::hash and hyperlinkHash feed the same parts through hashParts, so a stored link
 * and its borrowed value form hash alike. The slices that dupe allocates in the destination are
 * the same ones that free later returns to that page's StringAlloc.
 */
#include "core/page/hyperlink.h"

#include <cstring>

#include "core/page/page.h"
#include "core/page/wyhash.h"

namespace vostra {

namespace {

// Feeds the kind byte, then the implicit id as four little-endian bytes or the explicit id bytes,
// then the uri. The fixed byte order keeps the hash independent of host endianness: id 0x01020304
// always enters as 04 03 02 01.
std::uint64_t hashParts(HyperlinkKind kind, std::uint32_t implicit_id, std::string_view explicit_id,
                        std::string_view uri) {
  wyhash::Stream stream;
  std::uint8_t k = static_cast<std::uint8_t>(kind);
  stream.update(&k, 1);
  if (kind == HyperlinkKind::implicit_id) {
    std::uint8_t le[4] = {static_cast<std::uint8_t>(implicit_id), static_cast<std::uint8_t>(implicit_id >> 8),
                          static_cast<std::uint8_t>(implicit_id >> 16), static_cast<std::uint8_t>(implicit_id >> 24)};
    stream.update(le, 4);
  } else {
    stream.update(explicit_id.data(), explicit_id.size());
  }
  stream.update(uri.data(), uri.size());
  return stream.final();
}

std::string_view sliceIn(const std::uint8_t* base, PageSlice s) {
  // Zero-length slices hold no chunks, so their offset is not read and an empty view comes back
  // without touching base.
  if (s.len == 0) return {};
  return {reinterpret_cast<const char*>(base + s.offset), s.len};
}

}  // namespace

std::string_view PageHyperlink::uriIn(const std::uint8_t* base) const { return sliceIn(base, uri); }
std::string_view PageHyperlink::explicitIdIn(const std::uint8_t* base) const { return sliceIn(base, explicit_id); }

Hyperlink PageHyperlink::view(const std::uint8_t* base) const {
  Hyperlink h;
  h.kind = kind;
  h.implicit_id = implicit_id;
  if (kind == HyperlinkKind::explicit_id) h.explicit_id = explicitIdIn(base);
  h.uri = uriIn(base);
  return h;
}

std::uint64_t PageHyperlink::hash(const std::uint8_t* base) const {
  // For implicit links the explicit_id slice is not read; hashParts ignores that argument for
  // them, as it does for the value form.
  return hashParts(kind, implicit_id, kind == HyperlinkKind::explicit_id ? explicitIdIn(base) : std::string_view{},
                   uriIn(base));
}

std::uint64_t hyperlinkHash(const Hyperlink& link) {
  return hashParts(link.kind, link.implicit_id, link.explicit_id, link.uri);
}

// Strings are compared by content, so equal links stored at different offsets or in different
// pages still compare equal.
bool PageHyperlink::eql(const std::uint8_t* base, const PageHyperlink& other, const std::uint8_t* other_base) const {
  if (kind != other.kind) return false;
  if (kind == HyperlinkKind::implicit_id) {
    if (implicit_id != other.implicit_id) return false;
  } else if (explicitIdIn(base) != other.explicitIdIn(other_base)) {
    return false;
  }
  return uriIn(base) == other.uriIn(other_base);
}

Result<PageHyperlink> PageHyperlink::dupe(const Page& source, Page& destination) const {
  // Two Page values over the same memory already share the strings, so copying would only
  // duplicate them.
  if (&source == &destination || source.memory == destination.memory) return *this;
  PageHyperlink copy = *this;
  auto uri_copy = destination.allocString(uriIn(source.memory));
  if (!uri_copy) return fail(Error::OutOfMemory);
  copy.uri = *uri_copy;
  if (kind == HyperlinkKind::explicit_id) {
    auto id_copy = destination.allocString(explicitIdIn(source.memory));
    // The uri run is returned before failing, so a failed dupe leaves the destination's
    // StringAlloc as it was.
    if (!id_copy) {
      destination.freeString(copy.uri);
      return fail(Error::OutOfMemory);
    }
    copy.explicit_id = *id_copy;
  }
  return copy;
}

void PageHyperlink::free(Page& page) const {
  if (kind == HyperlinkKind::explicit_id) page.freeString(explicit_id);
  page.freeString(uri);
}

void HyperlinkSetTraits::deinit(Page* owner, const PageHyperlink& v) {
  // With no owning page there is no StringAlloc to give the strings back to.
  if (owner != nullptr) v.free(*owner);
}

}  // namespace vostra
