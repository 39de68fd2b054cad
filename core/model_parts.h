// SPDX-License-Identifier: MIT
// The pieces of the context model that its lookups and the coding loops build their paths from:
// the count update with the catch-up on missed ageings, the escape count and the total limit, the
// exclusion marks, the move of the chain after a byte found in the context of highest_order, and
// the readings of a context that the first lookup of a symbol makes. All inline, so that each
// path compiles as one; the model's other operations (model.cpp) call the same pieces. Nothing
// here knows the coder: a decoding loop forms its target from the total these give, between two
// of them. Only the model's files and the coding loops include this header.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "model.h"
#include "model_nodes.h"
#include "model_scan.h"
#include "symbols.h"

namespace tuq {

// ================================================================================================
// Counts: halving, the catch-up on missed ageings, and the count update.
// ================================================================================================

// Halves every count of a node in sync and forms its sum again (model.cpp).
void node_halve(ModelState& model, ContextNode* n);

// Applies the ageings that a node missed, for node_sync (model.cpp).
[[gnu::noinline]] void node_catch_up(ModelState& model, ContextNode* n);

// Brings the counts of a node up to date with the model's ageings (age_count against the node's
// generation); every reader of counts calls it. The two fixed nodes are never aged.
// (doc/format.md, section 3.4)
inline void node_sync(ModelState& model, ContextNode* n) {
  if (n->generation != model.age_count && n->generation != NEVER_AGED) node_catch_up(model, n);
}

// FORMAT: the counted entry changes places with the first entry of its run of equal counts (a swap
// of two entries, not a rotation of the run), is incremented, and a count that reaches 255 halves
// the whole node. (doc/format.md, section 3.2)
// Counts entry i of a node with an entry block (in sync, e its entries) and answers where it
// stands then.
inline int32_t entries_bump(ModelState& model, NodeIndex node, ContextNode* n, const Entries& e,
                            int32_t i) {
  const uint8_t c = e.counts[i];
  int32_t j = i;
  if (j > 0 && e.counts[j - 1] == c) j = scan::counts_run_front(e.counts, i);
  if (j != i) {
    // Both counts are c and stay; the entries between keep their places.
    std::swap(e.symbols[j], e.symbols[i]);
    const NodeIndex child = e.child(j);
    e.set_child(j, e.child(i));
    e.set_child(i, child);
    if (node == model.chain_slots[2]) {
      model.order0_rank[e.symbols[j]] = static_cast<uint16_t>(j);
      model.order0_rank[e.symbols[i]] = static_cast<uint16_t>(i);
    }
  }
  ++e.counts[j];
  ++n->count_sum;
  if (e.counts[j] == 255) node_halve(model, n);
  return j;
}

// Counts one occurrence of the symbol in the node, appending an entry for it when it has none, and
// answers where it stands afterwards, with the node's entries then in e. May move the arena
// (model.cpp).
int32_t node_bump(ModelState& model, NodeIndex node, int32_t symbol, Entries& e);

// Counts entry i of a node (in sync, with at least one entry; e its entries) and answers where it
// stands then.
inline int32_t node_count_entry(ModelState& model, NodeIndex node, ContextNode* n, const Entries& e,
                                int32_t i) {
  if (node_size(n) == 1) {
    // The one entry, held in the node, is its own sum; halved at 255 it is 127.
    uint8_t* count = e.counts;
    if (++*count == 255) *count = 127;
    return 0;
  }
  return entries_bump(model, node, n, e, i);
}

// The same, the entries read from the node.
inline int32_t node_bump_entry(ModelState& model, NodeIndex node, ContextNode* n, int32_t i) {
  return node_count_entry(model, node, n, node_entries(model, n), i);
}

// ================================================================================================
// The escape count and the total limit.
// ================================================================================================

// The escape count without a division: the first quotient is at most 64 and largest at most 254,
// and for those a multiplication by the rounded-up reciprocal and a shift give the same quotient
// (the compile-time check below tries every pair).
constexpr uint32_t RECIPROCAL_SHIFT = 16;
constexpr std::array<uint32_t, 256> make_reciprocals() {
  std::array<uint32_t, 256> reciprocals{};
  for (uint32_t d = 1; d < 256; ++d) {
    reciprocals[d] = ((uint32_t{1} << RECIPROCAL_SHIFT) + d - 1) / d;
  }
  return reciprocals;
}
inline constexpr std::array<uint32_t, 256> RECIPROCAL = make_reciprocals();

// The first quotient by the number of entries, 1 to 256: at most 64.
constexpr std::array<uint8_t, 257> make_spreads() {
  std::array<uint8_t, 257> spreads{};
  for (uint32_t entries = 1; entries <= 256; ++entries) {
    const uint32_t last = entries - 1;
    spreads[entries] = static_cast<uint8_t>((256 - last) * last / 256);
  }
  return spreads;
}
inline constexpr std::array<uint8_t, 257> SPREAD = make_spreads();

// FORMAT: the escape count of a context with entries 0 to L (L + 1 = entries >= 1) and largest
// count m >= 1, over all entries, excluded ones too: ((256 - L) * L / 256) / m + 1, the first
// division before the second. It takes the last index L, not the number of entries.
// (doc/format.md, section 4.1)
inline constexpr int32_t escape_count(int32_t entries, int32_t largest) {
  return static_cast<int32_t>((uint32_t{SPREAD[entries]} * RECIPROCAL[largest]) >>
                              RECIPROCAL_SHIFT) +
         1;
}

constexpr bool escape_count_matches_the_formula() {
  for (int32_t entries = 1; entries <= 256; ++entries) {
    const int32_t last = entries - 1;
    for (int32_t largest = 1; largest <= 255; ++largest) {
      const int32_t formula = ((256 - last) * last / 256) / largest + 1;
      if (escape_count(entries, largest) != formula) return false;
    }
  }
  return true;
}
static_assert(escape_count_matches_the_formula());

// FORMAT: a total may be handed to the coder only below TOTAL_LIMIT (0x3FFF); a context whose
// total reaches it is halved and its total formed again. (doc/format.md, section 4.2)
inline bool total_below_limit(int32_t total) { return total < TOTAL_LIMIT; }

// ================================================================================================
// Exclusion marks: what an escape leaves for the shorter contexts of the same symbol.
// ================================================================================================

// FORMAT: an escape from a context marks as seen the symbols of its entries 0 to L - 1 whose
// count is not 0; the last entry is never marked, so it stays available to the shorter contexts.
// Answers how many of the first entries that is (those with a count stand first).
// (doc/format.md, section 4.3)
inline int32_t entries_marked(const uint8_t* counts, int32_t k) {
  return std::min(scan::counts_nonzero(counts, k), k - 1);
}

// Marks the symbols of the first entries_marked entries as seen. (doc/format.md, section 4.3)
inline void entries_mark_seen(ModelState& model, const Entries& e, int32_t k) {
  const int32_t marked = entries_marked(e.counts, k);
  if (marked <= 0) return;
  model.seen_any = true;
  for (int32_t j = 0; j < marked; ++j) model.seen[e.symbols[j]] = 1;
}

// The marks of an escape from the context of an order. Nothing reads the flags that the contexts
// of orders -1 and -2 would set (order -2 excludes nothing), and the order-0 context, which may
// offer all 256 bytes, only records how many of its entries count as seen: order0_marks_apply
// marks them all at once, through order0_rank, when the order -1 context needs them.
// (doc/format.md, section 4.3)
inline void context_mark_seen(ModelState& model, const Entries& e, int32_t k, int32_t order) {
  if (order > 0) {
    entries_mark_seen(model, e, k);
  } else if (order == 0) {
    const int32_t marked = entries_marked(e.counts, k);
    if (marked <= 0) return;
    model.seen_any = true;
    model.order0_marked = marked;
  }
}

// ================================================================================================
// The move of the chain after a byte found in the context of highest_order.
// ================================================================================================

// Sets the current context of highest_order, top (the shorter ones follow by suffix links when
// needed), and starts loading its block.
inline void chain_move_to(ModelState& model, int32_t top, NodeIndex next) {
  model.chain_slots[top + 2] = next;
  model.chain_known = top;
  const ContextNode* n = node_at(model, next);
  const int32_t k = node_size(n);
  if (k >= 2) {
    // Its counts, its symbols and its child slots, which may lie on three lines.
    const uint8_t* block = model.arena.base + size_t{n->stats} * UNIT_BYTES;
    const int32_t capacity = CAPACITY_OF[k];
    __builtin_prefetch(block);
    __builtin_prefetch(block + capacity);
    __builtin_prefetch(block + 2 * capacity);
  }
}

// The move from current (the context of highest_order) by symbol, whose entry there is at (or -1),
// when the successor is not known: finds the successor, makes it a node when the data comes back
// to it or leaves it as a place when it is met for the first time, links current to it where it
// is a node, and moves the chain there. Out of line: most bytes take the step of chain_follow.
void chain_move_search(ModelState& model, NodeIndex current, int32_t symbol, int32_t at);

// The move after symbol, just counted at entry at of current, the context of highest_order
// (above 0), whose child slot there holds next. When the successor is known, the chain steps onto
// it.
inline void chain_follow(ModelState& model, NodeIndex current, int32_t at, NodeIndex next,
                         int32_t symbol) {
  if (next != NO_NODE) {
    chain_move_to(model, model.highest_order, next);
    return;
  }
  chain_move_search(model, current, symbol, at);
}

// ================================================================================================
// The lookups while nothing is excluded, as the first lookup of every symbol makes them.
// ================================================================================================

// A context as a lookup reads it: its order, its index and node, in sync with the ageings, and
// how many entries it has.
struct ModelContext {
  int32_t order;
  NodeIndex index;
  ContextNode* node;
  int32_t size;
};

// The context of an order whose node is index, brought in sync.
inline ModelContext model_context(ModelState& model, int32_t order, NodeIndex index) {
  ContextNode* n = node_at(model, index);
  node_sync(model, n);
  return ModelContext{order, index, n, node_size(n)};
}

// The context of highest_order, at a symbol's start (coding_order is highest_order and nothing is
// excluded).
inline ModelContext model_context_first(ModelState& model) {
  const int32_t top = model.highest_order;
  return model_context(model, top, model.chain_slots[top + 2]);
}

// The entry held in a context of one entry; in one without entries its count reads 0
// (node_held_entry).
inline Entries model_context_held(const ModelContext& context) {
  return node_held_entry(context.node);
}

// The entry block of a context with two entries or more.
inline Entries model_context_block(const ModelState& model, const ModelContext& context) {
  return block_entries(model.arena.base + size_t{context.node->stats} * UNIT_BYTES,
                       CAPACITY_OF[context.size]);
}

// FORMAT: a context with one entry of count c has the total c + 1, the escape count being 1
// whatever the count: the entry owns 0 to c and the escape c to c + 1. Without entries, or with
// the one count 0, the total is 1 and the escape owns it all. Its one entry, being the last, is
// never marked as seen. (doc/format.md, sections 4.1 and 4.4)
inline CodeInterval held_entry_interval(int32_t count) {
  return CodeInterval{0, static_cast<uint32_t>(count), static_cast<uint32_t>(count + 1)};
}
inline CodeInterval held_escape_interval(int32_t count) {
  return CodeInterval{static_cast<uint32_t>(count), static_cast<uint32_t>(count + 1),
                      static_cast<uint32_t>(count + 1)};
}

// The encoder's lookup in a context of one entry or none (held its entry): the entry's interval
// when it is the symbol's with a count above 0, and true; else the escape's, and false.
inline bool held_find(const Entries& held, int32_t symbol, CodeInterval& interval) {
  const int32_t count = held.counts[0];
  if (count != 0 && held.symbols[0] == symbol) {
    interval = held_entry_interval(count);
    return true;
  }
  interval = held_escape_interval(count);
  return false;
}

// What the lookups in a context with an entry block answer when no entry is the symbol's.
constexpr int32_t BLOCK_TOTAL = 0;             // block_total: the total is set
constexpr int32_t BLOCK_ESCAPE = -1;           // the escape, from a context with counts
constexpr int32_t BLOCK_ESCAPE_UNMARKED = -2;  // the escape, from one whose counts are all 0
constexpr int32_t BLOCK_AT_LIMIT = -3;         // the total reaches the limit: nothing is set

// FORMAT: the total of a context with entries while nothing is excluded: the count sum and the
// escape count, whose largest count is the first entry's; all counts 0 give the total 1, which
// the escape owns; a total at the limit needs halving first. (doc/format.md, sections 4.1 and 4.2)
// The total of a context with an entry block (e its entries) in interval.total, and the included
// sum in included: answers BLOCK_TOTAL, BLOCK_ESCAPE_UNMARKED with the escape's interval, or
// BLOCK_AT_LIMIT with nothing set.
inline int32_t block_total(const ModelContext& context, const Entries& e, CodeInterval& interval,
                           int32_t& included) {
  const int32_t largest = e.counts[0];
  if (largest == 0) {
    interval = CodeInterval{0, 1, 1};
    return BLOCK_ESCAPE_UNMARKED;
  }
  included = context.node->count_sum;
  const int32_t total = included + escape_count(context.size, largest);
  if (!total_below_limit(total)) return BLOCK_AT_LIMIT;
  interval.total = static_cast<uint32_t>(total);
  return BLOCK_TOTAL;
}

// The escape's interval over a total that block_total set, with the included sum below it.
inline int32_t block_escape(CodeInterval& interval, int32_t included) {
  interval.lower = static_cast<uint32_t>(included);
  interval.upper = interval.total;
  return BLOCK_ESCAPE;
}

// FORMAT: the decoder's walk with nothing excluded: the first entry whose lower end (the counts
// of the entries after it) is not above the target owns it. (doc/format.md, section 4.4)
// The entry that a target below the included sum names, with its interval. The first entry,
// which holds the largest count and most targets, is tested against the target before its
// division, which only the walk past it needs.
inline int32_t block_entry_at(const Entries& e, int32_t k, const ScaledTarget& scaled,
                              int32_t included, CodeInterval& interval) {
  int32_t rest = included - e.counts[0];
  int32_t j = 0;
  if (!target_at_least(scaled, rest)) {
    rest = included;
    j = scan::counts_walk(e.counts, k, target_value(scaled), rest);
  }
  interval.lower = static_cast<uint32_t>(rest);
  interval.upper = static_cast<uint32_t>(rest + e.counts[j]);
  return j;
}

// The entry of a byte in the order-0 context, whose k entries order0_rank maps, or -1.
inline int32_t order0_find(const ModelState& model, int32_t k, int32_t byte) {
  const int32_t j = model.order0_rank[static_cast<uint8_t>(byte)];
  return j < k ? j : -1;
}

// FORMAT: the encoder's lookup with nothing excluded: a symbol is found only where its entry has a
// count above 0, and owns the counts of the entries after it up to those and its own; a negative
// symbol matches no byte. Otherwise the escape owns the top, from the count sum to the total.
// (doc/format.md, section 4.4)
// The entry of the symbol in a context with an entry block (e its entries) and its interval, or
// one of block_total's answers, or BLOCK_ESCAPE with the escape's interval.
inline int32_t block_find(const ModelState& model, const ModelContext& context, const Entries& e,
                          int32_t symbol, CodeInterval& interval) {
  int32_t included;
  const int32_t answer = block_total(context, e, interval, included);
  if (answer != BLOCK_TOTAL) return answer;
  const int32_t k = context.size;
  int32_t before = 0;
  int32_t j = -1;
  if (symbol >= 0) {
    if (context.order == 0) {
      j = order0_find(model, k, symbol);
      if (j >= 0) before = scan::counts_sum(e.counts, j);
    } else {
      j = scan::entries_find_below(e.symbols, e.counts, k, symbol, before);
    }
  }
  if (j < 0 || e.counts[j] == 0) return block_escape(interval, included);
  const int32_t upper = included - before;
  interval.lower = static_cast<uint32_t>(upper - e.counts[j]);
  interval.upper = static_cast<uint32_t>(upper);
  return j;
}

// Counts entry j of the context and answers where it stands then.
inline int32_t model_context_count(ModelState& model, const ModelContext& context, int32_t j) {
  return node_bump_entry(model, context.index, context.node, j);
}

// The same for a context with an entry block, e its entries.
inline int32_t model_block_count(ModelState& model, const ModelContext& context, const Entries& e,
                                 int32_t j) {
  return entries_bump(model, context.index, context.node, e, j);
}

// The escape from a context while nothing is excluded: marks its symbols as seen when the answer
// is BLOCK_ESCAPE (a context with one entry or none, and one whose counts are all 0, marks
// nothing), and lowers coding_order.
inline void model_context_escape(ModelState& model, const ModelContext& context, const Entries& e,
                                 int32_t answer) {
  if (answer == BLOCK_ESCAPE) context_mark_seen(model, e, context.size, context.order);
  --model.coding_order;
}

// The move after the byte that the first lookup counted at entry at of the first context (e its
// entries then); the order-0 context follows itself.
inline void model_first_follow(ModelState& model, const ModelContext& context, const Entries& e,
                               int32_t at, int32_t symbol) {
  if (context.order != 0) chain_follow(model, context.index, at, e.child(at), symbol);
}

}  // namespace tuq
