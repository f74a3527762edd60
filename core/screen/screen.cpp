// Creation and destruction of a Screen, and the cursor's hyperlink copy.
#include "core/screen/screen.h"

#include <cstring>

namespace vostra {

// Allocates the record first, then copies the kind, the implicit id and each non-empty string into
// arrays of exactly its length, with no closing NUL. If an array allocation fails, destroy frees
// whatever was copied so far.
Result<ScreenHyperlink*> ScreenHyperlink::create(Allocator alloc, const Hyperlink& link) {
  ScreenHyperlink* copy = alloc.create<ScreenHyperlink>();
  if (copy == nullptr) return fail(Error::OutOfMemory);
  copy->kind = link.kind;
  copy->implicit_id = link.implicit_id;
  if (!link.uri.empty()) {
    copy->uri = alloc.allocArray<char>(link.uri.size());
    if (copy->uri == nullptr) {
      destroy(alloc, copy);
      return fail(Error::OutOfMemory);
    }
    std::memcpy(copy->uri, link.uri.data(), link.uri.size());
    copy->uri_len = link.uri.size();
  }
  // An explicit id is copied only for explicit_id links, so view() of an implicit link always
  // gives an empty explicit_id.
  if (link.kind == HyperlinkKind::explicit_id && !link.explicit_id.empty()) {
    copy->explicit_id = alloc.allocArray<char>(link.explicit_id.size());
    if (copy->explicit_id == nullptr) {
      destroy(alloc, copy);
      return fail(Error::OutOfMemory);
    }
    std::memcpy(copy->explicit_id, link.explicit_id.data(), link.explicit_id.size());
    copy->explicit_id_len = link.explicit_id.size();
  }
  return copy;
}

// A null record is ignored. Each string is freed with the length recorded at copy time, so the
// lengths must not change while the record is alive.
void ScreenHyperlink::destroy(Allocator alloc, ScreenHyperlink* link) {
  if (link == nullptr) return;
  alloc.freeArray(link->uri, link->uri_len);
  alloc.freeArray(link->explicit_id, link->explicit_id_len);
  alloc.destroy(link);
}

// The returned views point into this record's arrays and are valid only until destroy.
Hyperlink ScreenHyperlink::view() const {
  Hyperlink link;
  link.kind = kind;
  link.implicit_id = implicit_id;
  link.explicit_id = std::string_view(explicit_id, explicit_id_len);
  link.uri = std::string_view(uri, uri_len);
  return link;
}

Status Screen::init(Screen& out, Allocator alloc, const ScreenOptions& options) {
  auto pages = PageList::init(alloc, options.cols, options.rows, options.max_scrollback_bytes,
                              options.max_scrollback_rows);
  if (!pages) return fail(pages.error());
  // The cursor's pin starts at the first page's top-left cell. If tracking fails, the page list is
  // torn down here because `out` has not yet taken it.
  auto pin = pages->trackPin(Pin{pages->first, 0, 0, false});
  if (!pin) {
    pages->deinit();
    return fail(pin.error());
  }
  // Fields not set below keep the Screen defaults.
  out = Screen{};
  out.alloc = alloc;
  out.pages = std::move(*pages);
  out.cursor.pin = *pin;
  // Must follow setting the pin, since the cache is read from it.
  out.cursorRefreshCache();
  // Scrollback is off only for an explicit limit of 0; an absent byte limit leaves it on.
  out.no_scrollback = options.max_scrollback_bytes.has_value() && *options.max_scrollback_bytes == 0;
  // A limit of 0 leaves images off for this screen.
  out.images = ImageStorage::make(options.image_storage_limit, options.image_media);
  return {};
}

void Screen::deinit() {
  // Images are released before the pages, while the screen is still whole.
  images.deinit(alloc, *this);
  ScreenHyperlink::destroy(alloc, cursor_hyperlink);
  cursor_hyperlink = nullptr;
  pages.deinit();
}

Cell Screen::blankCell() const {
  // An empty cell is returned only for the default pen with nothing pending; a pending SGR already
  // counts for the background.
  if (cursor.style_id == 0 && !cursor.style_pending) return Cell::empty();
  return blankCellFor(cursor.style.bg_color);
}

void Screen::cursorRefreshCache() {
  // The cached row and cell change, so the blank-run fast path no longer holds.
  cursor.blank_to_end = false;
  cursor.page_row = cursor.pin->row();
  cursor.page_cell = cursor.pin->cell();
}

}  // namespace vostra
