// A page-local, reference-counted hash set (robin hood probing with backward
// shift deletion). Equal values share one id; an item whose count drops to 0
// stays in the table as a dead item until an insert reuses it or the trim of
// the id range deletes it. The set lives inside page memory and never
// allocates: a full set reports OutOfMemory or NeedsRehash and the caller
// rebuilds the page.
//
// Beside the table of ids the set keeps one u16 of probe metadata per slot
// (its item's probe length, whether it is dead, and a fingerprint of its
// hash), so that a probe reads two short arrays instead of one item per slot.
// It lives in the bytes the layout reserves for items past the last item:
// every item is given more room than it takes, so the region's size and
// places stay as laid out.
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

  // Probe metadata of a slot: 0 for an empty slot, else bits 0-5 the probe
  // length + 1, bit 6 set while the item is dead (ref 0), bits 7-15 the top
  // bits of the item's hash. Probe lengths stay below 32 (see add).
  using Meta = std::uint16_t;
  static constexpr Meta kPslMask = 0x3f;
  static constexpr Meta kDead = 0x40;
  static constexpr Meta fingerprint(std::uint64_t h) { return static_cast<Meta>((h >> 55) << 7); }
  static constexpr std::uint16_t metaPsl(Meta m) { return static_cast<std::uint16_t>((m & kPslMask) - 1); }
  static constexpr Meta metaFor(Meta fp, std::uint16_t psl) { return static_cast<Meta>(fp | (psl + 1)); }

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
      assert((l.cap == 0 || metaOffset(l) + 2 * t <= l.total_size) && "no room for the probe metadata");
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

  // Where the probe metadata starts, relative to the set's region.
  static std::uint64_t metaOffset(const Layout& l) { return l.items_start + sizeof(Item) * l.cap; }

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
  Meta* metaAt(std::uint8_t* base) const { return reinterpret_cast<Meta*>(base + items + sizeof(Item) * layout.cap); }
  const Meta* metaAt(const std::uint8_t* base) const {
    return reinterpret_cast<const Meta*>(base + items + sizeof(Item) * layout.cap);
  }

  const Value& get(const std::uint8_t* base, Id id) const { return itemsAt(base)[id].value; }
  std::uint32_t refCount(const std::uint8_t* base, Id id) const { return itemsAt(base)[id].ref; }

  // One more holder of a living id.
  void use(std::uint8_t* base, Id id, std::uint32_t n = 1) const {
    assert(itemsAt(base)[id].ref != 0 && "use of a dead id");
    itemsAt(base)[id].ref += n;
  }

  // Drops n references; the item dies (but stays in the table) at 0.
  // Dropping more references than are held is a fault of the caller; a
  // release build keeps the count of living items right regardless.
  void release(std::uint8_t* base, Id id, std::uint32_t n = 1) {
    Item& item = itemsAt(base)[id];
    assert(item.ref >= n && "released a reference nobody holds");
    if (item.ref == 0) return;
    item.ref = item.ref > n ? item.ref - n : 0;
    if (item.ref != 0) return;
    --living;
    if (item.bucket != kNoBucket) metaAt(base)[item.bucket] |= kDead;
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
    const std::uint64_t h = Traits::hash(value, base);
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
    Meta* meta = metaAt(base);
    --psl_stats[std::min<unsigned>(item.psl, kPslCounters - 1)];
    std::uint32_t hole = item.bucket;
    slots[hole] = 0;
    meta[hole] = 0;
    Traits::deinit(owner, item.value);
    item = Item{};
    for (;;) {
      std::uint32_t next = (hole + 1) & layout.table_mask;
      const Meta m = meta[next];
      if (m == 0 || metaPsl(m) == 0) break;
      const Id moving = slots[next];
      const std::uint16_t psl = metaPsl(m);
      slots[hole] = moving;
      meta[hole] = static_cast<Meta>(m - 1);
      slots[next] = 0;
      meta[next] = 0;
      Item& moved = all[moving];
      moved.bucket = hole;
      moved.psl = static_cast<std::uint16_t>(psl - 1);
      --psl_stats[std::min<unsigned>(psl, kPslCounters - 1)];
      ++psl_stats[std::min<unsigned>(psl - 1u, kPslCounters - 1)];
      hole = next;
    }
    while (max_psl > 0 && psl_stats[std::min<unsigned>(max_psl, kPslCounters - 1)] == 0) --max_psl;
  }

  // The first slot where the table, the probe metadata and the items
  // disagree, if any.
  std::optional<std::uint32_t> firstBadSlot(const std::uint8_t* base) const {
    if (layout.cap == 0) return std::nullopt;
    const std::uint16_t* slots = tableAt(base);
    const Meta* meta = metaAt(base);
    const Item* all = itemsAt(base);
    for (std::uint32_t slot = 0; slot < layout.table_len; ++slot) {
      const Id id = slots[slot];
      if (id == 0) {
        if (meta[slot] != 0) return slot;
        continue;
      }
      const Item& item = all[id];
      const Meta expected = metaFor(fingerprint(Traits::hash(item.value, base)), item.psl) | (item.ref == 0 ? kDead : 0);
      if (item.bucket != slot || meta[slot] != expected) return slot;
    }
    return std::nullopt;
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
    if (layout.cap == 0) return std::nullopt;
    const Meta* meta = metaAt(base);
    const Meta fp = fingerprint(h);
    std::uint32_t probes = std::max<std::uint32_t>(1, std::uint32_t{max_psl} + 1);
    for (std::uint32_t i = 0; i < probes; ++i) {
      const std::uint32_t slot = static_cast<std::uint32_t>((h + i) & layout.table_mask);
      const Meta m = meta[slot];
      if (m == 0 || i > metaPsl(m)) return std::nullopt;
      // Same probe length, living, same fingerprint: only then the item.
      if (m == metaFor(fp, static_cast<std::uint16_t>(i))) {
        const Id id = tableAt(base)[slot];
        if (Traits::eql(value, value_base, itemsAt(base)[id].value, base)) return id;
      }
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

  // Places `value` under a new id (or the lower id of a dead item met on the
  // way); returns the id used. The caller sets the reference count. The walk
  // reads only the table and the metadata; items are written, and read only
  // to break a tie of probe lengths between two living items.
  Id insert(std::uint8_t* base, const Value& value, Id new_id, std::uint64_t h, Page* owner) {
    std::uint16_t* slots = tableAt(base);
    Meta* meta = metaAt(base);
    Item* all = itemsAt(base);
    // The held entry is the new value until it is placed, then a displaced item.
    bool holding_new = true;
    Id held_id = 0;
    Meta held_bits = fingerprint(h);  // the held entry's fingerprint and dead bit
    std::uint16_t held_psl = 0;
    std::uint32_t new_slot = kNoBucket;
    std::uint16_t new_psl = 0;
    std::uint64_t p = h;
    for (std::uint64_t step = 0; step < layout.table_len; ++step, ++p) {
      const std::uint32_t slot = static_cast<std::uint32_t>(p & layout.table_mask);
      Meta m = meta[slot];
      // A dead item gives up its slot (and its id when that is lower) only
      // when it sits no farther from home than the entry placed there;
      // otherwise lookups passing this slot could stop early.
      if ((m & kDead) != 0 && metaPsl(m) <= held_psl) {
        const Id there = slots[slot];
        Item& dead = all[there];
        --psl_stats[std::min<unsigned>(metaPsl(m), kPslCounters - 1)];
        Traits::deinit(owner, dead.value);
        dead = Item{};
        slots[slot] = 0;
        if (there < new_id) {
          if (new_slot != kNoBucket) slots[new_slot] = there;
          new_id = there;
        }
        m = 0;
      }
      const bool empty = m == 0;
      const std::uint16_t resident_psl = empty ? 0 : metaPsl(m);
      // Robin hood: the entry farther from home takes the slot; between
      // equal distances the one with more holders (the new value has none).
      const bool takes_slot =
          empty || resident_psl < held_psl ||
          (resident_psl == held_psl && !holding_new && all[slots[slot]].ref < all[held_id].ref);
      if (!takes_slot) {
        ++held_psl;
        continue;
      }
      const Id displaced = empty ? 0 : slots[slot];
      ++psl_stats[std::min<unsigned>(held_psl, kPslCounters - 1)];
      max_psl = std::max(max_psl, held_psl);
      assert(held_psl < kPslMask - 1 && "probe length past the metadata's range");
      meta[slot] = metaFor(held_bits, held_psl);
      if (holding_new) {
        slots[slot] = new_id;
        new_slot = slot;
        new_psl = held_psl;
      } else {
        slots[slot] = held_id;
        all[held_id].bucket = slot;
        all[held_id].psl = held_psl;
      }
      if (empty) break;
      --psl_stats[std::min<unsigned>(resident_psl, kPslCounters - 1)];
      holding_new = false;
      held_id = displaced;
      held_bits = static_cast<Meta>(m & ~kPslMask);
      held_psl = static_cast<std::uint16_t>(resident_psl + 1);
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
