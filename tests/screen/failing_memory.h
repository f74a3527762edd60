// Routes every allocation of a Terminal's screens through failing
// allocators, to reach the error paths of whole terminal operations.
#pragma once

#include "core/base/allocator.h"
#include "core/page/page_pool.h"
#include "core/screen/terminal.h"

namespace vostra::testing {

// One failing allocator over the C allocator (screens, nodes, pins, tab
// stops, hyperlink copies) and one over page memory.
struct FailingTerminalMemory {
  FailingAllocator heap{cAllocator()};
  FailingAllocator pages{taggedPageAllocator()};

  static void route(Screen& s, Allocator heap_alloc, Allocator page_alloc) {
    s.alloc = heap_alloc;
    s.pages.allocator = heap_alloc;
    s.pages.pin_pool.allocator = heap_alloc;
    s.pages.node_pool.item_allocator = heap_alloc;
    s.pages.node_pool.array_allocator = heap_alloc;
    s.pages.page_pool.item_allocator = page_alloc;
    s.pages.page_pool.array_allocator = heap_alloc;
  }
  void install(Terminal& t) {
    route(*t.primary, heap.allocator(), pages.allocator());
    if (t.hasAlternate()) route(*t.alternate, heap.allocator(), pages.allocator());
  }
  // Before this object goes away: the screens' own allocators again.
  static void uninstall(Terminal& t) {
    route(*t.primary, cAllocator(), taggedPageAllocator());
    if (t.hasAlternate()) route(*t.alternate, cAllocator(), taggedPageAllocator());
  }
  // Gives back the pooled blocks and nodes, so that the next page or node
  // comes from the allocators.
  static void drainPools(Screen& s) {
    s.pages.page_pool.trim(0);
    s.pages.node_pool.trim(0);
  }
};

}  // namespace vostra::testing
