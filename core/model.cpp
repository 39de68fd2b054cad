// SPDX-License-Identifier: MIT
// The context model laid out for speed: nodes and entry blocks in one arena linked by 32-bit
// indices, a count sum per node so that totals need no scan, ageing applied lazily per node, and
// lookups that stop at the symbol's rank. The coded intervals are exactly those of the plain
// rules (tests/reference_model.cpp): only layout and control flow differ, never the arithmetic.
//
// The seams. The nodes and entry blocks in the arena are model_nodes.h; the vector scans and their
// plain loops are model_scan.h, with one file for each form; the inline pieces that the lookups
// here and the coding loops build their paths from (the count update, the escape count, the
// marks, the move after a byte found at once, the readings of the first context) are
// model_parts.h. This file holds the rest, in sections: the counts (halving, the catch-up on
// missed ageings); totals under exclusion; the exclusion marks of order 0; the tree and its
// chain; contexts seen once; the lookups, learning and the move, where the hot path begins with
// an overview of the path a symbol takes; inspection. A comment that begins with the mark
// FORMAT: states a rule that decides the bits (model.h says what the mark promises).
#include "model.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "model_nodes.h"
#include "model_parts.h"
#include "model_scan.h"
#include "tuq/error.h"

namespace tuq {

// ================================================================================================
// Counts: halving, the catch-up on missed ageings, and the count update (the inline parts in
// model_parts.h).
// ================================================================================================

// FORMAT: halving replaces every count by half of it, rounded down: 255 becomes 127, 1 becomes 0.
// No entry moves or goes. (doc/format.md, section 3.3)
void node_halve(ModelState& model, ContextNode* n) {
  const int32_t k = node_size(n);
  uint8_t* counts = node_entries(model, n).counts;
  for (int32_t i = 0; i < k; ++i) counts[i] >>= 1;
  node_set_sum(n, scan::counts_sum(counts, k));
}

// FORMAT: every ageing halves every count of orders 0 and above once, rounding down at each
// step; a node applies the ageings it missed when it is next touched: k halvings in a row give
// count >> k, and 8 leave 0 of any count below 256. The compact children of the node hold counts
// of 0 or 1, so any ageing leaves them 0. (doc/format.md, section 3.4)
[[gnu::noinline]] void node_catch_up(ModelState& model, ContextNode* n) {
  const uint32_t from = n->generation;
  const uint32_t missed = std::min<uint32_t>(model.age_count - from, 8);
  n->generation = model.age_count;
  const int32_t k = node_size(n);
  const Entries e = node_entries(model, n);
  scan::counts_shift_down(e.counts, k, missed);
  node_set_sum(n, scan::counts_sum(e.counts, k));
  if ((n->entry_count & HOLDS_COMPACT) != 0 && stamps_span_left(from, model.age_count)) {
    // The children in compact form age with the node: their counts of 1 become 0. Within a span
    // their stamps say so (compact_current).
    scan::slots_clear_tagged(e.children, k, COMPACT_TAG_BITS, COMPACT, COMPACT_COUNTS);
  }
}

// Moves the entries of a node that has no room for one more to a block that has: a first block
// for a second entry, or one of the next class for a full block. May move the arena.
[[gnu::noinline]] void node_make_room(ModelState& model, NodeIndex node) {
  ContextNode* n = node_at(model, node);
  const int32_t k = node_size(n);
  if (k == 1) {
    const uint32_t block = arena_take(model.arena, class_units(CLASS_OF[2]));
    n = node_at(model, node);
    const Entries old = node_entries(model, n);
    const Entries e =
        block_entries(model.arena.base + size_t{block} * UNIT_BYTES, CLASS_CAPACITY[CLASS_OF[2]]);
    e.counts[0] = old.counts[0];
    e.symbols[0] = old.symbols[0];
    e.set_child(0, old.child(0));
    n->count_sum = e.counts[0];
    n->stats = block;
    return;
  }
  const int32_t c = CLASS_OF[k];
  const uint32_t block = arena_take(model.arena, class_units(c + 1));
  n = node_at(model, node);
  const Entries old = node_entries(model, n);
  const Entries e =
      block_entries(model.arena.base + size_t{block} * UNIT_BYTES, CLASS_CAPACITY[c + 1]);
  std::memcpy(e.counts, old.counts, k);
  std::memcpy(e.symbols, old.symbols, k);
  std::memcpy(e.children, old.children, 4 * size_t(k));
  arena_give_back(model.arena, n->stats, class_units(c));
  n->stats = block;
}

// FORMAT: a symbol without an entry gets one at the end of the list, with count 0 (node_append),
// and is then counted. (doc/format.md, section 3.2)
int32_t node_bump(ModelState& model, NodeIndex node, int32_t symbol, Entries& e) {
  ContextNode* n = node_at(model, node);
  node_sync(model, n);
  const int32_t k = node_size(n);
  const uint8_t byte = static_cast<uint8_t>(symbol);
  int32_t i = -1;
  if (k != 0) e = node_entries(model, n);
  if (node == model.chain_slots[2]) {
    i = order0_find(model, k, byte);
  } else if (k != 0) {
    i = scan::symbols_find(e.symbols, k, symbol);
  }
  if (i < 0) {
    i = node_append(model, node, symbol, e);
    n = node_at(model, node);
  }
  return node_count_entry(model, node, n, e, i);
}

namespace {

// ================================================================================================
// Totals: the included counts, the escape count and the limit.
// ================================================================================================

// FORMAT: an entry's count is included in the table when it is not 0 and its symbol has not been
// excluded; the caller applies no exclusion at order -2. (doc/format.md, section 4.1)
inline int32_t included_count(const ModelState& model, const Entries& e, int32_t i) {
  // A mask rather than a branch: which symbols are excluded follows no pattern.
  return e.counts[i] & -static_cast<int32_t>(model.seen[e.symbols[i]] == 0);
}

// From this many entries on, a lookup under exclusion takes the included counts sixteen at a time
// where the processor can (exclusion_bits); below, forming the bits costs more than looking up
// each entry's flag saves.
constexpr int32_t INCLUDED_BY_BITS_FROM = 32;

// The sum of the included counts of the first k entries: included_count for each, sixteen at a
// time through the flags as bits. Out of line, as its vectors and buffer would weigh on the
// paths that never take it. REQUIRES: exclusion_bits.
[[gnu::noinline]] int32_t entries_included_sum_by_bits(const ModelState& model, const Entries& e,
                                                       int32_t k) {
  alignas(16) uint8_t bits[32];
  scan::seen_bits(model.seen, bits);
  alignas(16) uint8_t included[256 + 16];
  scan::counts_included(e.counts, e.symbols, k, bits, included);
  return scan::counts_sum(included, k);
}

// Whether the encoder's lookups under exclusion may take the included counts sixteen at a time:
// the form of the scans has it and the processor can. (The decoder's, inlined into the
// decompression loop, keep to the plain sums: there the extra path costs the loop more than it
// gains; tried: 0.98 to 1.09 of the time on text.)
inline bool encoder_by_bits(const ModelState& model) {
  return scan::BYTE_SHUFFLE_FORM && model.exclusion_bits;
}

// The sum of the included counts of the k entries: those with a count stand first; from
// INCLUDED_BY_BITS_FROM of them on, with by_bits, sixteen at a time. (doc/format.md, section 4.1)
int32_t entries_included_sum(const ModelState& model, const Entries& e, int32_t k, bool by_bits) {
  const int32_t nonzero = scan::counts_nonzero(e.counts, k);
  if (by_bits && nonzero >= INCLUDED_BY_BITS_FROM) {
    return entries_included_sum_by_bits(model, e, nonzero);
  }
  int32_t sum = 0;
  for (int32_t i = 0; i < nonzero; ++i) sum += included_count(model, e, i);
  return sum;
}

// The counts of the excluded bytes in the order-0 context, and in before those of the entries
// before entry j. Only bytes that a longer context offered are excluded, few as a rule, and each
// has an entry here: through order0_rank this beats a pass over all entries.
inline int32_t order0_excluded(const ModelState& model, const Entries& e, int32_t k, int32_t j,
                               int32_t& before) {
  int32_t all = 0;
  before = 0;
  for (int32_t from = 0; from < 256; from += 16) {
    uint32_t set = scan::seen_set16(model.seen, from);
    for (; set != 0; set &= set - 1) {
      const int32_t at = order0_find(model, k, from + __builtin_ctz(set));
      if (at < 0) continue;
      all += e.counts[at];
      before += e.counts[at] & -static_cast<int32_t>(at < j);
    }
  }
  return all;
}

// How a lookup finds the sum of the included counts: all counts, a pass over the entries, or the
// order-0 context's counts less those of the excluded bytes.
enum class Exclusion { NONE, SCAN, ORDER0 };

// FORMAT: a context without entries, or whose largest count is 0, has the total 1; otherwise the
// total is the included sum plus the escape count, whose largest count is the first entry's
// (entries are sorted), excluded or not. The sums are formed in 32 bits, so the limit test sees
// the true total; at the limit the node is halved, for good, and all is formed again, as often
// as it takes. (doc/format.md, sections 4.1 and 4.2)
// The total of a node under the exclusions (when excluding); included receives the sum of the
// included counts, and for ORDER0 excluded_before the counts of the excluded bytes before entry
// order0_at (order0_excluded's before). REQUIRES: the node is in sync; e its entries.
inline int32_t node_total(ModelState& model, ContextNode* n, const Entries& e, int32_t k,
                          Exclusion exclusion, bool by_bits, int32_t& included, int32_t order0_at,
                          int32_t& excluded_before) {
  if (k == 0) {
    included = 0;
    return 1;
  }
  for (;;) {
    const int32_t largest = e.counts[0];
    if (largest == 0) {
      included = 0;
      return 1;
    }
    int32_t sum = node_sum(n);
    if (exclusion == Exclusion::SCAN) {
      sum = entries_included_sum(model, e, k, by_bits);
    } else if (exclusion == Exclusion::ORDER0) {
      sum -= order0_excluded(model, e, k, order0_at, excluded_before);
    }
    const int32_t total = sum + escape_count(k, largest);
    if (total_below_limit(total)) {
      included = sum;
      return total;
    }
    node_halve(model, n);
  }
}

// ================================================================================================
// Exclusion marks: what an escape leaves for the shorter contexts of the same symbol.
// ================================================================================================

// Marks as seen the bytes whose entries in the order-0 context are among its first
// order0_marked: those with a rank below it. Answers how many flags are set then, or -1 when
// there was nothing to mark. Where the order-0 context is the highest, its marks are the only
// ones, and the plain order -1 context reads them through the ranks alone (plain_excluded_below,
// plain_nth_included): they stay in order0_marked, and as many bytes count as flagged.
inline int32_t order0_marks_apply(ModelState& model) {
  const int32_t marked = model.order0_marked;
  if (marked == 0) return -1;
  if (model.highest_order == 0 && model.bytes_node_plain) return marked;
  model.order0_marked = 0;
  return scan::seen_mark_ranks_below(model.seen, model.order0_rank, marked);
}

// In the plain order -1 context under exclusion (bytes_node_plain): how many of the bytes below
// x are excluded, and the byte of the wanted-th (from 1) included one; from the ranks where
// order0_marks_apply left the marks there, else from the flags.
inline int32_t plain_excluded_below(const ModelState& model, int32_t x) {
  const int32_t marked = model.order0_marked;
  return marked != 0 ? scan::ranks_count_below(model.order0_rank, marked, x)
                     : scan::seen_count(model.seen, x);
}
// The walk by ranks out of line, so that the decompression loop it would be inlined into keeps
// its code for the other methods.
[[gnu::noinline]] int32_t ranks_nth_included(const ModelState& model, int32_t wanted) {
  return scan::ranks_nth_at_least(model.order0_rank, model.order0_marked, wanted);
}
inline int32_t plain_nth_included(const ModelState& model, int32_t wanted) {
  return model.order0_marked != 0 ? ranks_nth_included(model, wanted)
                                  : scan::seen_nth_clear(model.seen, wanted);
}

// ================================================================================================
// The tree and its chain: the contexts that follow a byte, found, made, or followed by suffix.
// ================================================================================================

// Creates the child of parent under symbol, whose entry there is i (-1: appended first, with
// count 0), with the given suffix and flags. Answers the child; i receives the entry.
// (doc/format.md, section 3.1)
inline NodeIndex node_attach(ModelState& model, NodeIndex parent, int32_t& i, int32_t symbol,
                             NodeIndex suffix, uint16_t flags) {
  if (i < 0) i = node_append(model, parent, symbol);
  const NodeIndex child = node_new(model, suffix, model.age_count);  // may move the arena
  node_at(model, child)->entry_count = flags;
  node_entries(model, node_at(model, parent)).set_child(i, child);
  return child;
}

// Makes a node again of the context in compact form in child slot i of parent (whose counts are
// in sync), with the given suffix and flags.
NodeIndex node_expand(ModelState& model, NodeIndex parent, int32_t i, NodeIndex suffix,
                      uint16_t flags) {
  const NodeIndex child = node_new(model, suffix, model.age_count);  // may move the arena
  const uint32_t slot =
      compact_current(node_entries(model, node_at(model, parent)).child(i), model.age_count);
  ContextNode* c = node_at(model, child);
  c->entry_count = static_cast<uint16_t>(flags | 1);
  const Entries e = node_entries(model, c);
  e.counts[0] = static_cast<uint8_t>(slot >> 24 & 1);
  e.symbols[0] = static_cast<uint8_t>(slot);
  // A context of highest_order starts without a successor link; one of highest_order - 1 keeps
  // its child, where it has one, in compact form.
  e.set_child(0, (slot & COMPACT_CHILD) == 0
                     ? NO_NODE
                     : compact_one(static_cast<uint8_t>(slot >> 8),
                                   static_cast<int32_t>(slot >> 25 & 1), model.age_count));
  node_entries(model, node_at(model, parent)).set_child(i, child);
  return child;
}

// Whether a node is one of the two that stand for places.
inline bool node_is_place(const ModelState& model, NodeIndex node) {
  return node == model.top_place_node || node == model.mid_place_node;
}

// Leaves the chain on a place for the context of an order (highest_order or the one below) met for
// the first time, with the given suffix: answers the node that stands for it.
inline NodeIndex place_leave(ModelState& model, const ContextPlace& place, NodeIndex suffix,
                             bool top) {
  const NodeIndex node = top ? model.top_place_node : model.mid_place_node;
  (top ? model.top_place : model.mid_place) = place;
  node_at(model, node)->suffix = suffix;
  return node;
}

// The context of order `order` that follows node (a context of that order) once symbol is
// appended: the child under symbol of node's suffix, made a node again when it is in compact
// form, and when it is new (its own suffix found first by the same rule one order down) left as a
// place where its parent holds compact forms, else made a node. (doc/format.md, section 3.1)
[[gnu::always_inline]] inline NodeIndex context_successor(ModelState& model, NodeIndex node,
                                                          int32_t symbol, int32_t order) {
  // Down the suffixes to the first order whose child is a node (or to order 0, whose successor
  // is the order-0 context), then back up, making each child on the one found below it. A place
  // has no entries, so the walk goes on below it.
  struct Level {
    NodeIndex parent;
    int32_t entry;  // of symbol in parent, -1 for none
    uint32_t slot;  // the child slot there: NO_NODE or the compact form
  };
  std::array<Level, MAX_MODEL_ORDER + 1> levels;
  NodeIndex below;
  int32_t found = order;
  for (;; --found) {
    const NodeIndex p = node_at(model, node)->suffix;
    ContextNode* pn = node_at(model, p);
    const Entries e = node_entries(model, pn);
    if (found == 0) {
      below = e.child(0);
      break;
    }
    // The learning has just counted the byte in this context (of order found - 1) and left its
    // entry.
    const int32_t k = node_size(pn);
    const int32_t hint = model.learnt_at[found - 1];
    const int32_t i = k >= 2 && hint < k && e.symbols[hint] == static_cast<uint8_t>(symbol)
                          ? hint
                          : node_find(model, pn, symbol);
    const uint32_t slot = i >= 0 ? e.child(i) : NO_NODE;
    if (slot != NO_NODE && !slot_compact(slot)) {
      // It becomes the suffix of the new context: the next lookup that escapes reads it.
      __builtin_prefetch(node_at(model, slot));
      below = slot;
      break;
    }
    levels[found] = Level{p, i, slot};
    node = p;
  }
  const int32_t top = model.highest_order;
  // Where the last move left the context of highest_order - 1 as a place, the new context of
  // highest_order is its child: it stands where the place's compact form is, unless this walk
  // made that context a node (the data came straight back to it).
  const ContextPlace last_mid = model.mid_place;
  NodeIndex made_mid = NO_NODE;
  for (int32_t o = found + 1; o <= order; ++o) {
    NodeIndex p = levels[o].parent;
    int32_t i = levels[o].entry;
    uint32_t slot = levels[o].slot;
    if (p == model.mid_place_node) {
      assert(o == top);
      if (made_mid == NO_NODE || levels[o - 1].parent != last_mid.holder ||
          symbol != last_mid.symbol) {
        below =
            place_leave(model, ContextPlace{last_mid.holder, last_mid.symbol, last_mid.slot, true},
                        below, true);
        continue;
      }
      p = made_mid;
      i = node_find(model, node_at(model, p), symbol);
      slot = i >= 0 ? node_entries(model, node_at(model, p)).child(i) : NO_NODE;
    }
    const uint16_t flags = order_flags(model, o);
    ContextNode* pn = node_at(model, p);
    NodeIndex made;
    if (slot_compact(slot)) {
      assert(!node_is_place(model, below));
      node_sync(model, pn);                           // ages the compact counts
      made = node_expand(model, p, i, below, flags);  // may move the arena
    } else if ((pn->entry_count & HOLDS_COMPACT) != 0 && i >= 0) {
      below = place_leave(model, ContextPlace{p, symbol, i, false}, below, o == top);
      continue;
    } else {
      assert(!node_is_place(model, below));
      made = node_attach(model, p, i, symbol, below, flags);  // may move the arena
    }
    if (o == 2 && !model.pair_contexts.empty()) model.pair_contexts[model.last_two] = made;
    if (o == top - 1) made_mid = made;
    below = made;
  }
  return below;
}

// The current context of an order, following suffix links from the lowest one known.
inline NodeIndex chain_node(ModelState& model, int32_t order) {
  while (order > 0 && order < model.chain_known) {
    const int32_t k = model.chain_known;
    model.chain_slots[k + 1] = node_at(model, model.chain_slots[k + 2])->suffix;
    model.chain_known = k - 1;
  }
  return model.chain_slots[order + 2];
}

}  // namespace

// FORMAT: the initial contexts: the data counts as preceded by highest_order zero bytes, the
// contexts of k zero bytes for k below highest_order hold the one entry (0, 0) (each is attached
// to the one below under the symbol 0), the order -1 context gives every byte j count 1 at entry
// j, and the order -2 context holds (2, 1) for the age symbol and (1, 1) for the end.
// (doc/format.md, section 3.1)
void model_init(ModelState& model) {
  if (model.highest_order < 0 || model.highest_order > MAX_MODEL_ORDER) {
    throw FatalError(TUQ_ERROR_INVALID_ARGUMENT, "The model cannot be built for order " +
                                                     std::to_string(model.highest_order) + ".\n");
  }
  arena_reset(model.arena);
  model.order0_rank.fill(256);
  model.node_count = 0;
  model.age_count = 0;
  model.found_node = NO_NODE;
  model.found_index = -1;
  model.learnt_node = NO_NODE;
  model.chain_known = 1;
  model.top_place = model.mid_place = ContextPlace{};
  model.last_two = 0;
  model.ahead_node = model.ahead_block = NO_NODE;
  model.ahead_slot = 0;
  model.bytes_node_plain = true;
  model.coding_order = model.highest_order;
  model.chain_slots.fill(NO_NODE);
  const NodeIndex order_minus_1 = node_new(model, NO_NODE, NEVER_AGED);
  model.chain_slots[1] = order_minus_1;
  for (int32_t k = 0; k <= model.highest_order; ++k) {
    const NodeIndex below = model.chain_slots[k + 1];
    int32_t i = node_find(model, node_at(model, below), 0);
    model.chain_slots[k + 2] = node_attach(model, below, i, 0, below, order_flags(model, k));
  }
  // The order -1 node gives every byte count 1; its one child slot, that of entry 0, keeps the
  // order-0 node.
  std::vector<SymbolCount> all_bytes(256);
  for (int32_t i = 0; i < 256; ++i) all_bytes[i] = SymbolCount{static_cast<uint8_t>(i), 1};
  const NodeIndex filled = node_create(model, all_bytes);
  {
    ContextNode* base = node_at(model, order_minus_1);
    ContextNode* from = node_at(model, filled);
    const NodeIndex order_0 = node_entries(model, base).child(0);
    base->entry_count = from->entry_count;  // neither has flags
    base->count_sum = from->count_sum;
    base->stats = from->stats;
    node_entries(model, base).set_child(0, order_0);
    --model.node_count;  // the filled node only lent its block
  }
  // The order -2 node holds the codes 2 (age) and 1 (end).
  model.chain_slots[0] = node_create(model, {SymbolCount{2, 1}, SymbolCount{1, 1}});
  model.pair_contexts.clear();
  model.look_ahead_from = LOOK_AHEAD_FROM_UNITS;
  // The nodes that stand for places: no entries, never aged, and not counted among the tree's.
  model.top_place_node = node_new(model, NO_NODE, NEVER_AGED);
  node_at(model, model.top_place_node)->entry_count = TOP_NODE;
  model.mid_place_node = node_new(model, NO_NODE, NEVER_AGED);
  model.node_count -= 2;
  model.seen.fill(0);
  model.seen_any = false;
  model.order0_marked = 0;
  model.exclusion_bits = scan::byte_shuffle_available();
}

// ================================================================================================
// Contexts seen once: left as places by the move that meets them, written in compact form by
// their first learning.
// ================================================================================================

namespace {

// FORMAT: a byte counted in a context without entries gets an entry of count 0, which the count
// update raises to 1. (doc/format.md, section 3.2)
// The first learning of a context that stands as a place: its one entry, symbol with count 1,
// goes into the holder's child slot in compact form (with the holder in sync, as every compact
// slot is written), as the child of a compact context with in_pair. top: the place is of
// highest_order. Nothing of this shows in the file (doc/format.md, section 3.1).
void place_learn(ModelState& model, const ContextPlace& place, int32_t symbol, bool top) {
  ContextNode* h = node_at(model, place.holder);
  node_sync(model, h);
  const Entries e = node_entries(model, h);
  // Bytes counted since in the holder may have moved the entry.
  int32_t j = place.slot;
  if (j >= node_size(h) || e.symbols[j] != static_cast<uint8_t>(place.symbol)) {
    j = node_find(model, h, place.symbol);
  }
  assert(j >= 0);
  uint32_t slot = compact_one(symbol, 1, model.age_count);
  if (top && place.in_pair) {
    slot = compact_with_child(compact_current(e.child(j), model.age_count), symbol, 1,
                              model.age_count);
  }
  assert(place.in_pair ? slot_compact(e.child(j)) : e.child(j) == NO_NODE);
  e.set_child(j, slot);
}

}  // namespace

// ================================================================================================
// The hot path: the lookups, learning and the move of the chain.
//
// The paths a symbol takes. Each operation leaves in ModelState what the next one needs, so that
// no step looks for what an earlier one found.
//
// The compression loop (compress.cpp), per symbol:
// 1. model_look_ahead starts loading the contexts of the next bytes, once the model has grown to
//    where that pays (the loop does nothing for it per byte before); it changes no count.
// 2. model_lookup_first looks the symbol up in the context of highest_order with nothing excluded,
//    from the pieces of model_parts.h: held_find for a context of one entry or none, block_find
//    for a block (its total from count_sum and the escape count, one pass that finds the symbol
//    and sums the counts before it). A byte found there, most bytes, is counted
//    (model_context_count) and followed (chain_follow) in the same call, the node, its entries
//    and the entry found held in registers throughout: it answers LEARNT, and the loop only
//    narrows the coder to the interval.
// 3. After an escape the loop calls model_lookup_symbol for each shorter context until one finds
//    the symbol. While nothing is marked (after escapes from contexts of one entry or none, or
//    whose counts have all aged to 0) it takes lookup_unmarked, built from the same pieces, which
//    leaves the entry found in found_node and found_index; once an escape marked symbols, or
//    below order 0, lookup_general prepares the context under the exclusions (context_prepare:
//    chain_node follows suffix links down to it, and the included sum comes from a pass over the
//    entries (sixteen at a time through the flags as bits, for a context of 32 entries or more,
//    where the processor shuffles bytes), from the few excluded bytes through the order-0 rank
//    map, or at order -1 from the flags alone).
// 4. model_advance learns and moves for every symbol that step 2 did not: model_learn counts it
//    from the order that coded it up to highest_order (the entry found without a search) and
//    clears the flags; model_shift moves the chain, through chain_follow: the successor link of
//    the entry just counted in the context of highest_order gives the next context at once,
//    else chain_move_search finds it, makes it a node when the data comes back to a context in
//    compact form, or leaves the chain on a place for a context met for the first time
//    (context_successor). Either way the next context's block starts loading (chain_move_to).
//    A context of highest_order or highest_order - 1 that stands as a place reads as a context
//    without entries (the node that stands for it has none), so every symbol escapes it; the
//    learning then writes it into its place in compact form (place_learn).
//
// The decompression loop (expand.cpp) mirrors it:
// 5. Where the order-0 context is the highest, its run loop decodes the bytes found there one
//    after the other, the context's entries and the coder's registers held throughout, and
//    stops before the first symbol that needs any other step.
// 6. At a symbol's start, with the bits of an interval arrived, decode_first (expand_steps.h)
//    reads the context of highest_order from the same pieces as step 2, the target formed from
//    the coder's registers between block_total and block_entry_at (block_decode), and for a byte
//    found there counts and follows it as step 2 does. A context whose total reaches the limit
//    (AT_LIMIT) goes to the general path of step 7.
// 7. Otherwise, for each context, model_total prepares it (total_unmarked while nothing is
//    marked, else context_prepare) and model_lookup_scaled walks the table to the target's
//    symbol; then model_advance as in step 4.
//
// The fields of ModelState that carry state between the operations:
// - coding_order: the order whose context codes now. model_init and model_learn set it to
//   highest_order, each escape lowers it (model_context_escape, lookup_general,
//   model_lookup_scaled); every lookup and model_learn read it.
// - seen, seen_any: the exclusion flags of the symbol being coded, and whether any may be set.
//   The escapes set them (context_mark_seen, for contexts above order 0); the lookups read the
//   flags only when seen_any is set, and model_learn clears both then.
// - order0_marked: how many of the order-0 context's first entries count as seen after an escape
//   from it, not yet in seen. context_mark_seen sets it, order0_marks_apply (in context_prepare,
//   at order -1) turns it into flags, model_learn clears it.
// - order0_rank: the entry of each byte in the order-0 context (256: none). model_init fills it,
//   node_append and the swap in entries_bump keep it; order0_find (the lookups at order 0,
//   node_bump), order0_excluded and order0_marks_apply read it.
// - table_included, table_excluding, cumulative[0]: the included sum, whether anything was
//   excluded, and the total of the context model_total prepared, which model_lookup_scaled reads
//   in place of a table.
// - found_node, found_index: the context and entry where a lookup found its symbol
//   (lookup_unmarked, lookup_general, model_lookup_scaled). model_advance and model_learn count
//   that entry without a search, and clear found_node. The first lookups of step 2 and 6 leave
//   nothing here: they count and move themselves.
// - learnt_node, learnt_at: the context of highest_order after model_learn counted the byte, and
//   by order the byte's entry then. model_shift reads the successor link at the entry of
//   highest_order and clears learnt_node; context_successor takes the entry of the byte in the
//   suffix it looks in, when the symbol there matches (after a byte that steps 2 and 6 counted
//   they hold an older byte's entries, and the search finds the entry).
// - chain_slots, chain_known: the current contexts by order, valid from chain_known up to
//   highest_order. model_shift sets the one of highest_order and chain_known to highest_order;
//   chain_node fills the lower ones from suffix links when a lookup or model_learn needs them.
// - bytes_node_plain: the order -1 context still gives byte j count 1 at entry j (only the
//   single-node operations for tests change it). context_prepare and the lookups at order -1
//   take the included sum, the share below a byte and the decoder's walk from the flags alone
//   while it holds.
// - age_count: the ageings so far. model_age counts one; node_sync compares it with a node's
//   generation, and node_catch_up applies the ageings the node missed.
// - pair_contexts, last_two, coded_low, ahead_node, ahead_block, ahead_slot: the compressor's
//   look-ahead (model_look_ahead, called before each byte is coded from the first ratio check
//   after the model has passed look_ahead_from, where model_look_ahead_start sets last_two to the
//   byte moved over last). It keeps last_two, the last two bytes, which context_successor reads
//   to enter an order-2 context it makes in pair_contexts, once the look-ahead's first call has
//   made that table from the tree (pair_contexts_build); nothing reads them before. The others
//   say what the look-ahead started loading a byte ago, and coded_low whether its deep stages run.
//   Nothing else reads them: they only decide what memory is loaded early. Its deep stages bring an
//   order-2 context in sync before its reader does, which changes no count that any reader sees.
// - top_place_node, mid_place_node, top_place, mid_place: the two nodes that stand in the chain
//   for contexts left as places, and where each place is. context_successor leaves them (and
//   sets the nodes' suffixes); model_learn writes the places (place_learn), and the next move
//   reads the old place of highest_order - 1 when the new context of highest_order is its child.
// ================================================================================================

namespace {

// The context at coding_order as the encoder's and the decoder's lookups prepare it.
struct Prepared {
  ContextNode* node;
  Entries entries;
  int32_t size;
  bool excluding;
  int32_t included;
  int32_t total;
  int32_t excluded_before = 0;  // in the order-0 context while excluding: see context_prepare
};

// FORMAT: at order -2 nothing is excluded: its codes 1 and 2 are no bytes. (doc/format.md,
// sections 4.1 and 4.3)
// Prepares the context at coding_order: in sync, with the marks of an escape from order 0 applied
// at order -1, and its included sum and total under the exclusions, halved as the limit needs
// (sixteen counts at a time with by_bits, as entries_included_sum). In the order-0 context while
// excluding, excluded_before receives, with before_wanted, the counts of the excluded bytes before
// entry order0_at, from the same pass as the included sum (order0_excluded).
template <bool before_wanted = false>
inline Prepared context_prepare(ModelState& model, bool by_bits, int32_t order0_at = 0) {
  int32_t flagged = -1;  // the flags set, where the marks of order 0 counted them
  if (model.coding_order == -1) flagged = order0_marks_apply(model);
  Prepared p;
  p.node = node_at(model, chain_node(model, model.coding_order));
  node_sync(model, p.node);
  p.entries = node_entries(model, p.node);
  p.size = node_size(p.node);
  p.excluding = model.coding_order != -2 && model.seen_any;
  if (p.excluding && model.coding_order == -1 && model.bytes_node_plain) {
    // Every byte counts 1 there, and entry j is byte j: the included sum needs only the flags.
    p.included = 256 - (flagged >= 0 ? flagged : scan::seen_count(model.seen, 256));
    p.total = p.included + escape_count(256, 1);
  } else {
    const Exclusion exclusion = !p.excluding              ? Exclusion::NONE
                                : model.coding_order == 0 ? Exclusion::ORDER0
                                                          : Exclusion::SCAN;
    p.total = node_total(model, p.node, p.entries, p.size, exclusion, by_bits, p.included,
                         before_wanted ? order0_at : 0, p.excluded_before);
  }
  return p;
}

// The encoder's lookup in the context at coding_order (0 or above) while nothing is excluded:
// model_lookup_symbol's answer, or AT_LIMIT when the node must be halved first (the general path
// does that). model_lookup_first makes the same lookup in the context of highest_order from the
// same pieces, with the count and the move in the same pass.
inline Lookup lookup_unmarked(ModelState& model, int32_t symbol, CodeInterval& interval) {
  const int32_t order = model.coding_order;
  const ModelContext context = model_context(model, order, chain_node(model, order));
  if (context.size <= 1) {
    const Entries held = model_context_held(context);
    if (!held_find(held, symbol, interval)) {
      --model.coding_order;
      return Lookup::ESCAPE;
    }
    model.found_node = context.index;
    model.found_index = 0;
    if ((context.node->entry_count & TOP_NODE) != 0) {
      // Its one child slot links to the successor: the coder and the learning run while the node
      // arrives.
      const NodeIndex next = held.child(0);
      if (next != NO_NODE) __builtin_prefetch(node_at(model, next));
    }
    return Lookup::FOUND;
  }
  const Entries e = model_context_block(model, context);
  const int32_t j = block_find(model, context, e, symbol, interval);
  if (j == BLOCK_AT_LIMIT) return Lookup::AT_LIMIT;
  if (j < 0) {
    model_context_escape(model, context, e, j);
    return Lookup::ESCAPE;
  }
  model.found_node = context.index;
  model.found_index = j;
  return Lookup::FOUND;
}

// The decoder's preparation of the context at coding_order (0 or above) while nothing is
// excluded: the included sum and the total, or false when the node must be halved first.
inline bool total_unmarked(ModelState& model, int32_t& included, int32_t& total) {
  const int32_t order = model.coding_order;
  const ModelContext context = model_context(model, order, chain_node(model, order));
  if (context.size <= 1) {
    const int32_t count = model_context_held(context).counts[0];
    included = count;
    total = static_cast<int32_t>(held_escape_interval(count).total);
    return true;
  }
  CodeInterval interval;
  const int32_t answer =
      block_total(context, model_context_block(model, context), interval, included);
  if (answer == BLOCK_AT_LIMIT) return false;
  if (answer == BLOCK_ESCAPE_UNMARKED) included = 0;
  total = static_cast<int32_t>(interval.total);
  return true;
}

// FORMAT: the symbol's interval in the context at coding_order, in a table that runs down from
// the escape: entry j owns the included counts from the sum of those of entries j + 1 to L up,
// and the escape owns the top, from the included sum to the total. A symbol is found only where
// its entry has a count above 0; a negative symbol matches no byte, and at order -2 the end and
// age symbols are the codes 1 and 2. (doc/format.md, section 4.4)
// The lookups after an escape that marked symbols, at orders -1 and -2, and those whose context
// must be halved: out of line, so that the first lookup, which most bytes need alone, is compiled
// for itself.
[[gnu::noinline]] Lookup lookup_general(ModelState& model, int32_t symbol, CodeInterval& interval) {
  const bool by_bits = encoder_by_bits(model);
  // In the order-0 context, the symbol's entry is known before the context is prepared (none
  // when its rank is past the entries).
  const Prepared p = context_prepare<true>(
      model, by_bits, model.coding_order == 0 && symbol >= 0 ? model.order0_rank[symbol] : 0);
  interval.total = static_cast<uint32_t>(p.total);
  if (p.included == 0) {
    // No count is left to code with (no entries, all aged to 0, or all excluded): an escape
    // over the whole total, and the marks it would set are set already or none.
    interval.lower = 0;
    interval.upper = static_cast<uint32_t>(p.total);
    --model.coding_order;
    return Lookup::ESCAPE;
  }
  const int32_t wanted = model.coding_order == -2 ? -symbol : symbol;
  const int32_t k = p.size;
  const Entries& e = p.entries;
  if (wanted >= 0) {
    const bool plain = model.coding_order == -1 && model.bytes_node_plain;
    const int32_t j = model.coding_order == 0 ? order0_find(model, k, wanted)
                      : plain                 ? wanted
                                              : scan::symbols_find(e.symbols, k, wanted);
    if (j >= 0 && e.counts[j] != 0) {
      // What stands before the symbol gives its upper end.
      int32_t before = 0;
      int32_t share = e.counts[j];
      if (p.excluding && plain) {
        before = j - plain_excluded_below(model, j);
        share = included_count(model, e, j);
      } else if (p.excluding && model.coding_order == 0) {
        before = scan::counts_sum(e.counts, j) - p.excluded_before;
      } else if (p.excluding) {
        if (by_bits && j >= INCLUDED_BY_BITS_FROM) {
          before = entries_included_sum_by_bits(model, e, j);
        } else {
          for (int32_t i = 0; i < j; ++i) before += included_count(model, e, i);
        }
        share = included_count(model, e, j);
      } else {
        before = scan::counts_sum(e.counts, j);
      }
      const int32_t upper = p.included - before;
      interval.lower = static_cast<uint32_t>(upper - share);
      interval.upper = static_cast<uint32_t>(upper);
      model.found_node = model.chain_slots[model.coding_order + 2];
      model.found_index = j;
      return Lookup::FOUND;
    }
  }
  interval.lower = static_cast<uint32_t>(p.included);
  interval.upper = static_cast<uint32_t>(p.total);
  context_mark_seen(model, e, k, model.coding_order);
  --model.coding_order;
  return Lookup::ESCAPE;
}

}  // namespace

// The path while nothing is excluded, else the general one.
Lookup model_lookup_symbol(ModelState& model, int32_t symbol, CodeInterval& interval) {
  if (!model.seen_any && model.coding_order >= 0) {
    const Lookup answer = lookup_unmarked(model, symbol, interval);
    if (answer != Lookup::AT_LIMIT) return answer;
  }
  return lookup_general(model, symbol, interval);
}

// The total of the context at coding_order, formed as model_lookup_symbol forms it, with what
// model_lookup_scaled needs kept beside it. (doc/format.md, section 4.4)
namespace {

// model_total after an escape that marked symbols, at orders -1 and -2, and where the context must
// be halved: out of line, as lookup_general is for the encoder, so that the decompression loop is
// compiled for the paths most symbols take.
[[gnu::noinline]] void total_general(ModelState& model, CodeInterval& interval) {
  const Prepared p = context_prepare(model, encoder_by_bits(model));
  model.table_included = p.included;
  model.table_excluding = p.excluding;
  model.cumulative[0] = p.total;  // the table's entry -2, as a full build leaves it
  interval.total = static_cast<uint32_t>(p.total);
}

}  // namespace

void model_total(ModelState& model, CodeInterval& interval) {
  int32_t included;
  int32_t total;
  if (!model.seen_any && model.coding_order >= 0 && total_unmarked(model, included, total)) {
    model.table_included = included;
    model.table_excluding = false;
    model.cumulative[0] = total;
    interval.total = static_cast<uint32_t>(total);
    return;
  }
  total_general(model, interval);
}

namespace {

// The decoder's escape from a context with no count left to code with (no entries, all aged to 0,
// or all excluded): over the whole total, and the marks it would set are set already or none.
// Out of line and cold, so that the walk below is compiled as it was without it (at -m1 this
// branch is seldom taken).
[[gnu::noinline, gnu::cold]] int32_t escape_without_counts(ModelState& model,
                                                           CodeInterval& interval) {
  interval.lower = 0;
  interval.upper = static_cast<uint32_t>(model.cumulative[0]);
  --model.coding_order;
  return SYMBOL_ESCAPE;
}

}  // namespace

// FORMAT: the decoder's walk down the table from the total: a target from the included sum up is
// the escape's; below it, the first entry whose lower end is not above the target owns it. At
// order -2 the codes 1 and 2 answer the end and age symbols. (doc/format.md, section 4.4)
int32_t model_lookup_scaled(ModelState& model, const ScaledTarget& scaled, CodeInterval& interval) {
  const int32_t included = model.table_included;
  if (included == 0) return escape_without_counts(model, interval);
  const NodeIndex node = chain_node(model, model.coding_order);
  const ContextNode* n = node_at(model, node);
  const Entries e = node_entries(model, n);
  const int32_t k = node_size(n);
  if (target_at_least(scaled, included)) {
    interval.lower = static_cast<uint32_t>(included);
    interval.upper = static_cast<uint32_t>(model.cumulative[0]);
    context_mark_seen(model, e, k, model.coding_order);
    --model.coding_order;
    return SYMBOL_ESCAPE;
  }
  const bool excluding = model.table_excluding;
  // The lower ends fall to 0 at the last entry, so the walk ends there at the latest.
  int32_t rest = included;
  int32_t j = 0;
  int32_t share = 0;
  if (k == 1) {
    // The one entry owns every target below the escape.
    share = included;
    rest = 0;
  } else if (excluding && model.coding_order == -1 && model.bytes_node_plain) {
    const int32_t target = target_value(scaled);
    // Each byte not excluded counts 1: the target's byte is the (included - target)-th of them.
    j = plain_nth_included(model, included - target);
    share = 1;
    rest = target;
  } else if (excluding) {
    const int32_t target = target_value(scaled);
    for (;; ++j) {
      share = included_count(model, e, j);
      rest -= share;
      if (rest <= target || j == k - 1) break;
    }
  } else {
    j = scan::counts_walk(e.counts, k, target_value(scaled), rest);
    share = e.counts[j];
  }
  interval.lower = static_cast<uint32_t>(rest);
  interval.upper = static_cast<uint32_t>(rest + share);
  model.found_node = node;
  model.found_index = j;
  const int32_t symbol = e.symbols[j];
  return model.coding_order < -1 ? -symbol : symbol;
}

namespace {

// Where model_learn left the byte in the context of highest_order: its entries and the byte's
// entry, or at -1 where that context stands as a place (or no byte was learnt).
struct LearntTop {
  Entries entries;
  int32_t at = -1;
};

// FORMAT: a byte coded at order o is counted in the current contexts of orders max(o, 0) up to
// highest_order; the shorter contexts keep their counts, the age symbol changes none, and the
// next symbol starts at highest_order with nothing excluded. (doc/format.md, section 3.2)
// model_learn's work, which model_advance follows with the move at once.
[[gnu::always_inline]] inline LearntTop learn(ModelState& model, int32_t symbol) {
  LearntTop learnt;
  if (symbol >= 0) {
    // Held in locals: the counts' byte stores could reach any field of the model.
    const int32_t top = model.highest_order;
    const int32_t coded = model.coding_order;
    const int32_t from = std::max(coded, 0);
    const NodeIndex found = model.found_node;
    const int32_t found_index = model.found_index;
    chain_node(model, from);  // the contexts above it are known then
    NodeIndex node = NO_NODE;
    for (int32_t k = from; k <= top; ++k) {
      node = model.chain_slots[k + 2];
      if (k >= top - 1 && node_is_place(model, node)) {
        place_learn(model, k == top ? model.top_place : model.mid_place, symbol, k == top);
        model.learnt_at[k] = 0;
        continue;
      }
      // Where the symbol was found, the lookup has brought the node in sync and left its entry.
      Entries e;
      int32_t at;
      if (k == coded && node == found) {
        ContextNode* n = node_at(model, node);
        e = node_entries(model, n);
        at = node_count_entry(model, node, n, e, found_index);
      } else {
        at = node_bump(model, node, symbol, e);
      }
      model.learnt_at[k] = at;
      if (k == top) learnt = LearntTop{e, at};
      if (k > 0 && k < top) {
        // The child for the byte is the context of order k + 1 that the next symbol's coding
        // reaches if it escapes that far: it starts loading now. Without one (an empty or compact
        // slot, both with the top bit set) the node itself is loaded, without a branch that the
        // data decides.
        const uint32_t child = e.child(at);
        __builtin_prefetch(node_at(model, static_cast<int32_t>(child) >= 0 ? child : node));
      }
    }
    model.learnt_node = node;  // the highest_order context
  }
  model.found_node = NO_NODE;
  model.coding_order = model.highest_order;
  if (model.seen_any) {
    scan::seen_clear(model.seen);
    model.seen_any = false;
    model.order0_marked = 0;
  }
  return learnt;
}

}  // namespace

void model_learn(ModelState& model, int32_t symbol) { learn(model, symbol); }

void chain_move_search(ModelState& model, NodeIndex current, int32_t symbol, int32_t at) {
  const NodeIndex next = context_successor(model, current, symbol, model.highest_order);
  if (at >= 0 && next != model.top_place_node) {
    node_entries(model, node_at(model, current)).set_child(at, next);
  }
  chain_move_to(model, model.highest_order, next);
}

// FORMAT: after a byte the current context of order k is that of the last k bytes coded; the age
// and end symbols move nothing. (doc/format.md, section 3.1)
void model_shift(ModelState& model, int32_t symbol) {
  const int32_t top = model.highest_order;
  // The order-0 context follows itself.
  if (symbol < 0 || top == 0) return;
  const NodeIndex current = model.chain_slots[top + 2];
  // The byte was just learnt in the current context; its entry there keeps the successor once
  // found.
  int32_t i = -1;
  if (current == model.learnt_node) {
    const ContextNode* n = node_at(model, current);
    i = model.learnt_at[top];
    if (i >= node_size(n) || node_entries(model, n).symbols[i] != static_cast<uint8_t>(symbol)) {
      i = -1;
    }
  }
  model.learnt_node = NO_NODE;
  const NodeIndex next = i >= 0 ? node_entries(model, node_at(model, current)).child(i) : NO_NODE;
  chain_follow(model, current, i, next, symbol);
}

// Most bytes are found at once in the context of highest_order, and its entry links to the
// context that follows: the count and the move then touch that node and its block once, and
// nothing else needs doing (no shorter context to count in, no flags to clear). The order-0
// context follows itself.
void model_advance(ModelState& model, int32_t symbol) {
  const int32_t top = model.highest_order;
  const NodeIndex current = model.chain_slots[top + 2];
  if (symbol < 0 || model.found_node != current || model.coding_order != top || model.seen_any) {
    // model_learn, then model_shift from the entry that the learning left in current.
    const LearntTop learnt = learn(model, symbol);
    if (symbol < 0 || top == 0) return;
    model.learnt_node = NO_NODE;
    const NodeIndex next = learnt.at >= 0 ? learnt.entries.child(learnt.at) : NO_NODE;
    chain_follow(model, current, learnt.at, next, symbol);
    return;
  }
  ContextNode* n = node_at(model, current);
  const int32_t at = node_bump_entry(model, current, n, model.found_index);
  model.found_node = NO_NODE;
  if (top == 0) return;
  chain_follow(model, current, at, node_entries(model, n).child(at), symbol);
}

// FORMAT: the first lookup of a symbol, as model_lookup_symbol makes it in the context of
// highest_order with nothing excluded (lookup_unmarked), and for a byte found there the learning
// and the move of model_advance. (doc/format.md, sections 3.1, 3.2 and 4.4)
// One pass: the node, its entries and the entry found stay in registers from the lookup to the
// move, where the lookup and model_advance would pass them through the model (whose byte stores
// the compiler must assume reach every field of it).
Lookup model_lookup_first(ModelState& model, int32_t symbol, CodeInterval& interval) {
  const ModelContext context = model_context_first(model);
  int32_t at = 0;
  Entries e;
  if (context.size <= 1) {
    e = model_context_held(context);
    if (!held_find(e, symbol, interval)) {
      --model.coding_order;
      return Lookup::ESCAPE;
    }
    model_context_count(model, context, 0);
  } else {
    e = model_context_block(model, context);
    const int32_t j = block_find(model, context, e, symbol, interval);
    if (j == BLOCK_AT_LIMIT) return lookup_general(model, symbol, interval);
    if (j < 0) {
      model_context_escape(model, context, e, j);
      return Lookup::ESCAPE;
    }
    at = model_block_count(model, context, e, j);
  }
  model_first_follow(model, context, e, at, symbol);
  return Lookup::LEARNT;
}

namespace {

// Bytes in a row coded in the order-2 context or below (that escaped highest_order - 2 times or
// more), from which on the look-ahead takes its deep stages. Where order 2 is the highest, every
// byte is, and on data that does not compress its 65536 contexts of up to 256 entries lie outside
// the cache once the input passes a few MiB.
constexpr uint32_t LOW_RUN_DEEP = 4;

// The look-ahead's stages for data that escapes to the order-2 context or below, in the order of
// the bytes they serve:
// - the child slot found a byte ago, that of this byte in its order-2 context: the context of
//   order 3 (where order 2 is the highest, the next byte's order-2 context) that the move after
//   this byte enters, and the next byte's lookups read. The empty and compact marks lie above
//   every unit;
// - the next byte's order-2 context, whose entries started loading a byte ago, is brought in sync
//   with the ageings (which its next reader would do, with the same result), and the child slots
//   start loading that the count of the next byte there will swap and the move after it will
//   read: the byte's own (a new entry's, past the last, when it has none) and that of the first
//   entry of its run of equal counts;
// - every line of the entries of the order-2 context of the byte after next, whose node started
//   loading a byte ago;
// - the table entry that names the order-2 context of the byte after the one after next (on data
//   that does not compress the table is met at random, and it is larger than the first two levels
//   of cache hold beside the model).
[[gnu::noinline]] void look_ahead_deep(ModelState& model, uint32_t following) {
  if (model.ahead_slot != 0) {
    const uint32_t child = load32(model.arena.base + model.ahead_slot);
    if (child < model.arena.top_unit) __builtin_prefetch(node_at(model, child));
    model.ahead_slot = 0;
  }
  ContextNode* b = node_at(model, model.ahead_block);
  const int32_t size = node_size(b);
  if (size >= 2) {
    node_sync(model, b);
    const Entries e = node_entries(model, b);
    int32_t i = scan::symbols_find(e.symbols, size, static_cast<int32_t>(following >> 16));
    if (i < 0) i = size;
    const uint8_t count = i < size ? e.counts[i] : 0;
    model.ahead_slot = static_cast<size_t>(e.children + 4 * size_t(i) - model.arena.base);
    __builtin_prefetch(e.children + 4 * size_t(i));
    if (i > 0 && e.counts[i - 1] == count) {
      const int32_t j =
          i < size ? scan::counts_run_front(e.counts, i) : scan::counts_nonzero(e.counts, size);
      __builtin_prefetch(e.children + 4 * size_t(j));
    }
  }
  const ContextNode* n = node_at(model, model.ahead_node);
  const int32_t k = node_size(n);
  if (k >= 2) {
    // The lines after the first that the counts and the symbols reach into (blocks are aligned
    // to their units only).
    const uint8_t* block = model.arena.base + size_t{n->stats} * UNIT_BYTES;
    const size_t reach = (reinterpret_cast<uintptr_t>(block) & 63) + size_t(k) - 1;
    for (size_t at = 64; at <= reach; at += 64) {
      __builtin_prefetch(block + at);
      __builtin_prefetch(block + CAPACITY_OF[k] + at);
    }
  }
  __builtin_prefetch(&model.pair_contexts[following & 0xFFFF]);
}

}  // namespace

namespace {

// The table of the order-2 contexts by pair, for the look-ahead's first call: the child of the
// order-1 context of the older byte under the later one, where a move has made it (as nodes: with
// the look-ahead on, order-2 contexts are never kept in compact form). A pair without one has
// that of two zero bytes in its place, which model_init makes.
[[gnu::noinline]] void pair_contexts_build(ModelState& model) {
  model.pair_contexts.assign(65536, NO_NODE);
  const ContextNode* root = node_at(model, model.chain_slots[2]);
  const Entries r = node_entries(model, root);
  for (int32_t i = 0; i < node_size(root); ++i) {
    const uint32_t context1 = r.child(i);
    if (context1 == NO_NODE || slot_compact(context1)) continue;
    const ContextNode* n = node_at(model, context1);
    const Entries e = node_entries(model, n);
    for (int32_t j = 0; j < node_size(n); ++j) {
      const uint32_t context2 = e.child(j);
      if (context2 == NO_NODE || slot_compact(context2)) continue;
      model.pair_contexts[uint32_t{r.symbols[i]} << 8 | e.symbols[j]] = context2;
    }
  }
  const NodeIndex zeros = model.pair_contexts[0];
  for (NodeIndex& context : model.pair_contexts) {
    if (context == NO_NODE) context = zeros;
  }
  model.ahead_node = model.ahead_block = zeros;
}

}  // namespace

void model_look_ahead(ModelState& model, int32_t byte, uint32_t following, int32_t escapes) {
  if (model.pair_contexts.empty()) pair_contexts_build(model);
  model_keep_pair(model, byte);
  model.coded_low = escapes >= model.highest_order - 2 ? model.coded_low + 1 : 0;
  // Stages a byte apart, each on what the one before started loading. All of it is hints: a
  // context that changed meanwhile only means that the wrong memory was loaded early. While the
  // bytes are coded in the order-2 context or below, as they are on data that does not compress,
  // the look-ahead goes deeper.
  if (model.coded_low >= LOW_RUN_DEEP) look_ahead_deep(model, following);
  // The order-2 context of the byte after next, whose node started loading a byte ago: the first
  // line of its counts and of its symbols.
  const ContextNode* n = node_at(model, model.ahead_node);
  model.ahead_block = model.ahead_node;
  const int32_t k = node_size(n);
  if (k >= 2) {
    const uint8_t* block = model.arena.base + size_t{n->stats} * UNIT_BYTES;
    __builtin_prefetch(block);
    __builtin_prefetch(block + CAPACITY_OF[k]);
  }
  // The order-2 context of the byte after that: its node.
  const NodeIndex later = model.pair_contexts[following >> 8];
  __builtin_prefetch(node_at(model, later));
  model.ahead_node = later;
}

// FORMAT: ageing halves every count of every context of orders 0 and above once (node_catch_up
// does it when each is next touched); the contexts of orders -1 and -2 are never aged.
// (doc/format.md, section 3.4)
void model_age(ModelState& model) {
  progress_mark(model.progress);
  ++model.age_count;
}

// ================================================================================================
// Detached nodes, for the two fixed contexts (and for tests, through model_testing.h).
// ================================================================================================

NodeIndex node_create(ModelState& model, const std::vector<SymbolCount>& entries) {
  const NodeIndex index = node_new(model, NO_NODE, NEVER_AGED);
  const int32_t k = static_cast<int32_t>(entries.size());
  if (k >= 2) {
    const uint32_t block = arena_take(model.arena, class_units(CLASS_OF[k]));
    node_at(model, index)->stats = block;
  }
  ContextNode* n = node_at(model, index);
  n->entry_count = static_cast<uint16_t>(k);
  int32_t sum = 0;
  if (k >= 1) {
    const Entries e = node_entries(model, n);
    for (int32_t i = 0; i < k; ++i) {
      e.counts[i] = entries[i].count;
      e.symbols[i] = entries[i].symbol;
      e.set_child(i, NO_NODE);
      sum += entries[i].count;
    }
  }
  node_set_sum(n, sum);
  return index;
}

}  // namespace tuq
