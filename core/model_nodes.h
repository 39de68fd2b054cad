// SPDX-License-Identifier: MIT
// The context model's nodes and entry blocks in its arena: the size classes of the blocks, the
// flags in a node's entry_count, the child slots that hold a context in compact form, and the
// operations that make, grow and read nodes. All of it is layout, apart from where node_append
// puts a new entry (the rule of node_bump). Only the model's own files include it: the loops
// reach the nodes through the pieces of model_parts.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "arena.h"
#include "model.h"
#include "model_scan.h"

namespace tuq {

constexpr size_t UNIT_BYTES = ARENA_UNIT_BYTES;
constexpr uint32_t NODE_UNITS = sizeof(ContextNode) / UNIT_BYTES;
constexpr uint32_t ENTRY_BYTES = 6;  // count, symbol, child index
// The generation of the two fixed nodes and of detached nodes: ageing never reaches them.
// age_count would have to pass 2^32 - 1 ageings (a terabyte of input) to meet it.
constexpr uint32_t NEVER_AGED = 0xFFFFFFFFu;

// Capacities of the entry blocks, in entries. All even, so a block fills whole 4-byte units;
// each class is at most a third larger than the one below, which bounds the spare room.
constexpr int32_t CLASS_COUNT = 18;
inline constexpr std::array<uint16_t, CLASS_COUNT> CLASS_CAPACITY = {
    2, 4, 6, 8, 12, 16, 20, 24, 32, 40, 48, 64, 80, 96, 128, 160, 192, 256};
static_assert(CLASS_COUNT <= 32);

constexpr std::array<uint8_t, 257> make_class_of() {
  std::array<uint8_t, 257> class_of{};
  int32_t c = 0;
  for (int32_t n = 0; n <= 256; ++n) {
    while (CLASS_CAPACITY[c] < n) ++c;
    class_of[n] = static_cast<uint8_t>(c);
  }
  return class_of;
}
// The smallest class that holds n entries.
inline constexpr std::array<uint8_t, 257> CLASS_OF = make_class_of();

constexpr std::array<uint16_t, 257> make_capacity_of() {
  std::array<uint16_t, 257> capacity_of{};
  for (int32_t n = 0; n <= 256; ++n) capacity_of[n] = CLASS_CAPACITY[CLASS_OF[n]];
  return capacity_of;
}
// The capacity of the block that holds n entries: one load where the class and its capacity
// would take two.
inline constexpr std::array<uint16_t, 257> CAPACITY_OF = make_capacity_of();

constexpr uint32_t class_units(int32_t c) { return CLASS_CAPACITY[c] * ENTRY_BYTES / UNIT_BYTES; }

inline uint32_t load32(const uint8_t* p) { return arena_load32(p); }
inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// entry_count holds the number of entries in its low 9 bits and marks a node of highest_order with
// TOP_NODE. Such a node never has children, so its child slots keep, per symbol, the context that
// follows it (the successor that model_shift finds), which never changes once it exists.
constexpr uint16_t TOP_NODE = 0x8000;
// Marks the nodes of orders highest_order - 1 and highest_order - 2, whose child slots may hold
// contexts in compact form (see below).
constexpr uint16_t HOLDS_COMPACT = 0x4000;
constexpr uint16_t SIZE_BITS = 0x1FF;
inline int32_t node_size(const ContextNode* n) { return n->entry_count & SIZE_BITS; }
inline void node_set_size(ContextNode* n, int32_t k) {
  n->entry_count = static_cast<uint16_t>((n->entry_count & ~SIZE_BITS) | k);
}

// Contexts seen only once. On data that does not compress nearly every context of highest_order
// is new, gets one entry with count 1 from the byte that follows it, and is never met again; most
// contexts of highest_order - 1 fare the same. Such a context is never made a node: the move that
// meets it leaves the chain on a place (model_shift), and the byte learnt there writes it into its
// parent's child slot, in compact form: a context of highest_order as its symbol and count, one of
// highest_order - 1 as its symbol and count and, once the next move has met it, its one child's
// too. A context in compact form is nobody's suffix and no successor link points to it; it
// becomes a node when the data comes back to it (context_successor). Its counts are 0 or 1, and
// a slot is written and read only with its parent in sync. Any ageing leaves 0 of such a count;
// rather than clear the slots at each of the parent's catch-ups, a slot keeps a stamp: the low 11
// bits of the parent's generation when it was written. Its counts stand while the parent's
// generation is still that one; once it has moved on they are 0 (compact_current). The stamps
// tell apart the generations of one span of STAMP_SPAN ageings, so the parent's catch-up clears
// the counts of all its compact slots only when its generation enters another span.
//   bits 0-7: the symbol of its entry; bits 8-15: that of its child's entry (highest_order - 1);
//   bit 24: the count of its entry; bit 25: that of its child's entry; bit 29: it has the child;
//   bits 16-23 and 26-28: the stamp.
constexpr uint32_t COMPACT = 0x80000000u;
constexpr uint32_t COMPACT_TAG_BITS = 0xC0000000u;  // the top two bits, 10 in a compact slot
constexpr uint32_t COMPACT_COUNTS = 0x03000000u;
constexpr uint32_t COMPACT_CHILD = 0x20000000u;
constexpr uint32_t COMPACT_STAMP = 0x1CFF0000u;
constexpr uint32_t STAMP_SPAN = 2048;
inline bool slot_compact(uint32_t slot) { return (slot >> 30) == 2; }
// Every node's index lies below the compact and the empty slots: as a signed value it is the only
// one not negative.
static_assert(ARENA_INDEX_LIMIT <= COMPACT && NO_NODE >= COMPACT);
inline uint32_t compact_stamp(uint32_t generation) {
  return (generation & 0xFF) << 16 | (generation >> 8 & 0x7) << 26;
}
// Whether a catch-up from generation `from` to `to` must clear the compact counts.
inline bool stamps_span_left(uint32_t from, uint32_t to) { return (from ^ to) >= STAMP_SPAN; }
// A context of one entry, without a child.
inline uint32_t compact_one(int32_t symbol, int32_t count, uint32_t generation) {
  return COMPACT | compact_stamp(generation) | uint32_t(count) << 24 | uint32_t(symbol);
}
// A compact slot of a parent in sync at generation, its counts 0 when they have aged since it was
// written.
inline uint32_t compact_current(uint32_t slot, uint32_t generation) {
  return (slot & COMPACT_STAMP) == compact_stamp(generation) ? slot : slot & ~COMPACT_COUNTS;
}
// A compact context of highest_order - 1 (slot, current at generation) with its child's one entry.
inline uint32_t compact_with_child(uint32_t slot, int32_t child_symbol, int32_t child_count,
                                   uint32_t generation) {
  return compact_one(static_cast<uint8_t>(slot), static_cast<int32_t>(slot >> 24 & 1), generation) |
         COMPACT_CHILD | uint32_t(child_count) << 25 | uint32_t(child_symbol) << 8;
}

inline ContextNode* node_at(ModelState& model, NodeIndex node) {
  return reinterpret_cast<ContextNode*>(model.arena.base + size_t{node} * UNIT_BYTES);
}
inline const ContextNode* node_at(const ModelState& model, NodeIndex node) {
  return reinterpret_cast<const ContextNode*>(model.arena.base + size_t{node} * UNIT_BYTES);
}

// The entries of a node as three arrays. A block of capacity c holds c counts, c symbols and c
// child indices; a single entry lies in the node's last six bytes in the same order.
struct Entries {
  uint8_t* counts;
  uint8_t* symbols;
  uint8_t* children;  // 4 bytes per entry
  NodeIndex child(int32_t i) const { return load32(children + 4 * i); }
  void set_child(int32_t i, NodeIndex node) const { store32(children + 4 * i, node); }
};

inline Entries block_entries(uint8_t* block, int32_t capacity) {
  return Entries{block, block + capacity, block + 2 * capacity};
}

// The entry that a node with one entry holds in place of count_sum and stats: its count, its
// symbol and its child slot (unaligned), read and written through this alone. In a node without
// entries the same bytes hold count_sum 0, so its count reads as 0.
inline Entries node_held_entry(const ContextNode* n) {
  uint8_t* tail =
      const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(n)) + offsetof(ContextNode, count_sum);
  return Entries{tail, tail + 1, tail + 2};
}

inline Entries node_entries(const ModelState& model, const ContextNode* n) {
  if (node_size(n) == 1) return node_held_entry(n);
  return block_entries(model.arena.base + size_t{n->stats} * UNIT_BYTES, CAPACITY_OF[node_size(n)]);
}

// The sum of all counts; a node with one entry keeps it as that entry's count.
inline int32_t node_sum(const ContextNode* n) {
  return node_size(n) == 1 ? node_held_entry(n).counts[0] : n->count_sum;
}
inline void node_set_sum(ContextNode* n, int32_t sum) {
  if (node_size(n) != 1) n->count_sum = static_cast<uint16_t>(sum);
}

inline NodeIndex node_new(ModelState& model, NodeIndex suffix, uint32_t generation) {
  const NodeIndex index = arena_take(model.arena, NODE_UNITS);
  ContextNode* n = node_at(model, index);
  n->suffix = suffix;
  n->generation = generation;
  n->entry_count = 0;
  n->count_sum = 0;
  n->stats = 0;
  ++model.node_count;
  return index;
}

// The flags of a new context of the given order.
inline uint16_t order_flags(const ModelState& model, int32_t order) {
  const int32_t top = model.highest_order;
  if (order == top && top > 0) return TOP_NODE;
  // The compressor's look-ahead names the order-2 contexts in a table (pair_contexts), so none of
  // them goes into compact form: their parents, of order 1, then hold none.
  if (order >= 1 && order >= top - 2 && !(order == 1 && model.look_ahead)) return HOLDS_COMPACT;
  return 0;
}

// The entry of symbol (its low 8 bits) in a node, or -1.
inline int32_t node_find(const ModelState& model, const ContextNode* n, int32_t symbol) {
  const int32_t k = node_size(n);
  if (k <= 1)
    return k == 1 && node_held_entry(n).symbols[0] == static_cast<uint8_t>(symbol) ? 0 : -1;
  return scan::symbols_find(node_entries(model, n).symbols, k, symbol);
}

// The entry of a node whose child slot holds child: slot when it still does (entries may have
// been swapped since), else the entry of symbol.
inline int32_t node_slot_of(const ModelState& model, const ContextNode* n, int32_t slot,
                            int32_t symbol, uint32_t child) {
  if (slot < node_size(n) && node_entries(model, n).child(slot) == child) return slot;
  return node_find(model, n, symbol);
}

// Moves the entries of a node that has no room for one more to a block that has: a first block
// for a second entry, or one of the next class for a full block. May move the arena.
[[gnu::noinline]] void node_make_room(ModelState& model, NodeIndex node);

// A detached node holding the given entries (sorted by count, largest first), whose generation
// ageing never reaches: the two fixed contexts are made so (model.cpp).
NodeIndex node_create(ModelState& model, const std::vector<SymbolCount>& entries);

// Appends (symbol, 0) with an empty child slot and answers its index, with the node's entries
// afterwards in e; keeps the order-0 context's rank map. May move the arena. (doc/format.md,
// section 3.2)
inline int32_t node_append(ModelState& model, NodeIndex node, int32_t symbol, Entries& e) {
  ContextNode* n = node_at(model, node);
  const int32_t k = node_size(n);
  // The first entry goes into the node, and a block with room takes one more in place.
  if (k == 1 || (k >= 2 && k == CAPACITY_OF[k])) {
    node_make_room(model, node);
    n = node_at(model, node);
  }
  node_set_size(n, k + 1);
  e = node_entries(model, n);
  e.counts[k] = 0;
  e.symbols[k] = static_cast<uint8_t>(symbol);
  e.set_child(k, NO_NODE);
  if (node == model.chain_slots[2])
    model.order0_rank[static_cast<uint8_t>(symbol)] = static_cast<uint16_t>(k);
  return k;
}
inline int32_t node_append(ModelState& model, NodeIndex node, int32_t symbol) {
  Entries e;
  return node_append(model, node, symbol, e);
}

}  // namespace tuq
