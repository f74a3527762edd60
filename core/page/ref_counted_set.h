// A page-local, reference-counted hash set (robin hood probing with backward
// shift deletion). Equal values share one id; an item whose count drops to 0
// stays in the table as a dead item until an insert reuses it or the trim of
// the id range deletes it. The set lives inside page memory and never
// allocates: a full set reports OutOfMemory or NeedsRehash and the caller
// rebuilds the page.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <optional>

#include "core/base/error.h"

namespace vostra {

struct Page;

// Traits: Value; static hash(value, value_base); static eql(value,
// value_base, item_value, set_base); static deinit(owner, item_value) to give
// back what an item owns (hyperlink strings); kItemAlign.
template <class Traits>
struct RefCountedSet {
  using Value = typename Traits::Value;
  using Id = std::uint16_t;

  struct Item {
    Value value{};
    std::uint32_t bucket = kNoBucket;  // table slot holding this id
    std::uint16_t psl = 0;             // distance of that slot from home
    std::uint32_t ref = 0;             // holders of this id
  };

  static constexpr std::uint32_t kNoBucket = 0xffffffffu;
  static constexpr unsigned kPslCounters = 32;

  struct Layout {
    std::uint64_t cap = 0;
    std::uint64_t table_len = 0;
    std::uint32_t table_start = 0;  // relative to the set's region
    std::uint32_t items_start = 0;
    std::uint64_t total_size = 0;
    std::uint16_t table_mask = 0;

    // table_len = pow2(requested) (0 for 0), cap = 13/16 of it.
    static Layout forCapacity(std::uint64_t requested, std::uint64_t item_bytes, std::uint64_t table_align) {
      Layout l;
      if (requested == 0) return l;
      std::uint64_t t = 1;
      while (t < requested) t <<= 1;
      l.table_len = t;
      l.cap = t * 13 / 16;
      l.table_start = 0;
      l.items_start = static_cast<std::uint32_t>((2 * t + table_align - 1) / table_align * table_align);
      l.total_size = l.items_start + item_bytes * l.cap;
      l.table_mask = static_cast<std::uint16_t>(t - 1);
      return l;
    }
  };

  std::uint64_t living = 0;
  Layout layout;
  std::uint32_t table = 0;  // offsets from the start of the page memory
  std::uint32_t items = 0;
  std::uint16_t max_psl = 0;
  std::uint16_t psl_stats[kPslCounters] = {};
  std::uint16_t next_id = 1;

  static RefCountedSet init(std::uint32_t region_offset, const Layout& l) {
    RefCountedSet s;
    s.layout = l;
    s.table = region_offset + l.table_start;
    s.items = region_offset + l.items_start;
    return s;
  }

  std::uint16_t* tableAt(std::uint8_t* base) const { return reinterpret_cast<std::uint16_t*>(base + table); }
  const std::uint16_t* tableAt(const std::uint8_t* base) const {
    return reinterpret_cast<const std::uint16_t*>(base + table);
  }
  Item* itemsAt(std::uint8_t* base) const { return reinterpret_cast<Item*>(base + items); }
  const Item* itemsAt(const std::uint8_t* base) const { return reinterpret_cast<const Item*>(base + items); }

  const Value& get(const std::uint8_t* base, Id id) const { return itemsAt(base)[id].value; }
  std::uint32_t refCount(const std::uint8_t* base, Id id) const { return itemsAt(base)[id].ref; }

  // One more holder of a living id.
  void use(std::uint8_t* base, Id id, std::uint32_t n = 1) const { itemsAt(base)[id].ref += n; }

  // Drops n references; the item dies (but stays in the table) at 0.
  // Dropping more references than are held is a fault of the caller; a
  // release build keeps the count of living items right regardless.
  void release(std::uint8_t* base, Id id, std::uint32_t n = 1) {
    Item& item = itemsAt(base)[id];
    assert(item.ref >= n && "released a reference nobody holds");
    if (item.ref == 0) return;
    item.ref = item.ref > n ? item.ref - n : 0;
    if (item.ref == 0) --living;
  }

  // Id of a living item equal to `value` (whose strings are in `value_base`).
  std::optional<Id> lookup(const std::uint8_t* base, const Value& value, const std::uint8_t* value_base) const {
    return lookupHashed(base, value, value_base, Traits::hash(value, value_base));
  }
  std::optional<Id> lookup(const std::uint8_t* base, const Value& value) const { return lookup(base, value, base); }

  // Adds one reference on the id of `value`, inserting it when absent. The
  // value's strings must be in the set's own page (`owner`).
  Result<Id> add(std::uint8_t* base, const Value& value, Page* owner = nullptr) {
    trim(base, owner);
    std::uint64_t h = Traits::hash(value, base);
    if (auto found = referenceExisting(base, value, h, owner)) return *found;
    if (psl_stats[kPslCounters - 1] != 0) return fail(Error::OutOfMemory);
    if (next_id < layout.cap) {
      Id id = insert(base, value, next_id, h, owner);
      ++itemsAt(base)[id].ref;
      ++living;
      if (id == next_id) ++next_id;
      return id;
    }
    // No fresh id left: a rebuild frees the ids of dead items unless most
    // ids are alive. A set of capacity 0 falls here too.
    if (living < layout.cap * 9 / 10) return fail(Error::NeedsRehash);
    return fail(Error::OutOfMemory);
  }

  // Adds `value` keeping the id `wanted` when that is possible (rows copied
  // between pages keep their ids). Returns the id actually used.
  Result<Id> addWithId(std::uint8_t* base, const Value& value, Id wanted, Page* owner = nullptr) {
    if (wanted == 0 || wanted >= next_id || wanted >= layout.cap) return add(base, value, owner);
    Item& item = itemsAt(base)[wanted];
    if (item.ref != 0) {
      if (Traits::eql(value, base, item.value, base)) {
        Traits::deinit(owner, value);
        ++item.ref;
        return wanted;
      }
      return add(base, value, owner);
    }
    std::uint64_t h = Traits::hash(value, base);
    if (auto found = referenceExisting(base, value, h, owner)) return *found;
    if (psl_stats[kPslCounters - 1] != 0) return fail(Error::OutOfMemory);
    deleteItem(base, wanted, owner);
    Id id = insert(base, value, wanted, h, owner);
    ++itemsAt(base)[id].ref;
    ++living;
    return id;
  }

  // Removes an item from the table, giving back what it owns.
  void deleteItem(std::uint8_t* base, Id id, Page* owner) {
    Item* all = itemsAt(base);
    Item& item = all[id];
    if (item.bucket == kNoBucket) return;
    std::uint16_t* slots = tableAt(base);
    --psl_stats[std::min<unsigned>(item.psl, kPslCounters - 1)];
    std::uint32_t hole = item.bucket;
    slots[hole] = 0;
    Traits::deinit(owner, item.value);
    item = Item{};
    for (;;) {
      std::uint32_t next = (hole + 1) & layout.table_mask;
      Id moving = slots[next];
      if (moving == 0) break;
      Item& m = all[moving];
      if (m.psl == 0) break;
      slots[hole] = moving;
      slots[next] = 0;
      m.bucket = hole;
      --psl_stats[std::min<unsigned>(m.psl, kPslCounters - 1)];
      --m.psl;
      ++psl_stats[std::min<unsigned>(m.psl, kPslCounters - 1)];
      hole = next;
    }
    while (max_psl > 0 && psl_stats[std::min<unsigned>(max_psl, kPslCounters - 1)] == 0) --max_psl;
  }

 private:
  // When `value` is in the set already: one more reference on its id, and
  // the strings of the caller's copy given back.
  std::optional<Id> referenceExisting(std::uint8_t* base, const Value& value, std::uint64_t h, Page* owner) {
    const std::optional<Id> found = lookupHashed(base, value, base, h);
    if (!found) return std::nullopt;
    Traits::deinit(owner, value);
    ++itemsAt(base)[*found].ref;
    return found;
  }

  std::optional<Id> lookupHashed(const std::uint8_t* base, const Value& value, const std::uint8_t* value_base,
                                 std::uint64_t h) const {
    if (layout.table_len == 0) return std::nullopt;
    const std::uint16_t* slots = tableAt(base);
    const Item* all = itemsAt(base);
    std::uint32_t probes = std::max<std::uint32_t>(1, std::uint32_t{max_psl} + 1);
    for (std::uint32_t i = 0; i < probes; ++i) {
      Id id = slots[(h + i) & layout.table_mask];
      if (id == 0) return std::nullopt;
      const Item& item = all[id];
      if (i > item.psl) return std::nullopt;
      if (i == item.psl && item.ref != 0 && Traits::eql(value, value_base, item.value, base)) return id;
    }
    return std::nullopt;
  }

  // Drops dead items at the top of the id range so their ids are reused.
  void trim(std::uint8_t* base, Page* owner) {
    Item* all = itemsAt(base);
    while (next_id > 1 && all[next_id - 1].ref == 0) {
      --next_id;
      deleteItem(base, next_id, owner);
    }
  }

  void place(std::uint16_t* slots, Item* all, Id id, std::uint32_t slot, std::uint16_t psl) {
    slots[slot] = id;
    all[id].bucket = slot;
    all[id].psl = psl;
    ++psl_stats[std::min<unsigned>(psl, kPslCounters - 1)];
    max_psl = std::max(max_psl, psl);
  }

  // Places `value` under a new id (or the lower id of a dead item met on the
  // way); returns the id used. The caller sets the reference count.
  Id insert(std::uint8_t* base, const Value& value, Id new_id, std::uint64_t h, Page* owner) {
    std::uint16_t* slots = tableAt(base);
    Item* all = itemsAt(base);
    // The held entry is the new value until it is placed, then a displaced item.
    bool holding_new = true;
    Id held_id = 0;
    std::uint16_t held_psl = 0;
    std::uint32_t held_ref = 0;
    std::uint32_t new_slot = kNoBucket;
    std::uint16_t new_psl = 0;
    auto placeHeld = [&](std::uint32_t slot) {
      if (holding_new) {
        slots[slot] = new_id;
        new_slot = slot;
        new_psl = held_psl;
        ++psl_stats[std::min<unsigned>(held_psl, kPslCounters - 1)];
        max_psl = std::max(max_psl, held_psl);
      } else {
        place(slots, all, held_id, slot, held_psl);
      }
    };
    std::uint64_t p = h;
    for (std::uint64_t step = 0; step < layout.table_len; ++step, ++p) {
      std::uint32_t slot = static_cast<std::uint32_t>(p & layout.table_mask);
      Id there = slots[slot];
      // A dead item gives up its slot (and its id when that is lower) only
      // when it sits no farther from home than the entry placed there;
      // otherwise lookups passing this slot could stop early.
      if (there != 0 && all[there].ref == 0 && all[there].psl <= held_psl) {
        Item& dead = all[there];
        --psl_stats[std::min<unsigned>(dead.psl, kPslCounters - 1)];
        Traits::deinit(owner, dead.value);
        dead = Item{};
        slots[slot] = 0;
        if (there < new_id) {
          if (new_slot != kNoBucket) slots[new_slot] = there;
          new_id = there;
        }
        there = 0;
      }
      if (there == 0) {
        placeHeld(slot);
        break;
      }
      Item& resident = all[there];
      std::uint32_t compare_ref = holding_new ? 0 : held_ref;
      if (resident.psl < held_psl || (resident.psl == held_psl && resident.ref < compare_ref)) {
        Id displaced = there;
        std::uint16_t displaced_psl = resident.psl;
        std::uint32_t displaced_ref = resident.ref;
        --psl_stats[std::min<unsigned>(displaced_psl, kPslCounters - 1)];
        placeHeld(slot);
        holding_new = false;
        held_id = displaced;
        held_psl = static_cast<std::uint16_t>(displaced_psl + 1);
        held_ref = displaced_ref;
        continue;
      }
      ++held_psl;
    }
    Item& placed = all[new_id];
    placed.value = value;
    placed.ref = 0;
    placed.bucket = new_slot;
    placed.psl = new_psl;
    return new_id;
  }
};

}  // namespace vostra
