// SPDX-License-Identifier: MIT
// The context model: the tree of contexts of orders -2 to highest_order with their sorted 8-bit
// counts, the learning, halving and ageing of those counts, and the translation between symbols
// and code intervals with exclusion. Both programs run exactly these operations on the same
// symbols, so every rule here is part of the compressed format.
//
// The mark FORMAT:. A comment in the model that begins with it states a rule that decides the
// coded bits and names the section of doc/format.md that states the rule in full. The function
// under it computes exactly that rule: what it computes (integer widths, the order of operations,
// tie-breaks) may never change, or files already stored no longer restore. Everything without
// the mark (the arena and its entry blocks, the caches in ModelState, the vector scans, the
// contexts kept in compact form) is layout, free to change as long as every interval, total and
// escape decision stays the same; tests/model_differential_test.cpp compares them with the plain
// reference model symbol by symbol.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "arena.h"
#include "symbols.h"

namespace tuq {

// A node of the tree, named by its place in the model's arena. Nodes never move inside the arena,
// the arena keeps them when it grows, and no node is ever given back. Indices below 2^31.
using NodeIndex = uint32_t;
constexpr NodeIndex NO_NODE = 0xFFFFFFFFu;

// One entry of a context: a symbol and how often it followed the context (halved now and then).
struct SymbolCount {
  uint8_t symbol = 0;
  uint8_t count = 0;
};

// One context, 16 bytes. Entries stay in non-increasing order of count. A node with more than one
// entry points to an entry block: its counts, then its symbols, then its child indices, each as
// long as the block's capacity, so that scans read bytes in a row. A node with one entry holds the
// same three in place of count_sum and stats (count, symbol, child).
struct ContextNode {
  NodeIndex suffix;
  uint32_t generation;   // the model's age_count when the counts were last brought up to date
  uint16_t entry_count;  // last_index + 1 (0..256) in the low 9 bits, flags above (model_nodes.h)
  uint16_t count_sum;    // sum of all counts (at most 256 * 254), when entry_count >= 2
  uint32_t stats;        // arena unit of the entry block, when entry_count >= 2
};
static_assert(sizeof(ContextNode) == 16);

// Where a context that a move reached for the first time stands until the next byte is learnt in
// it (a place, see model_shift): the child slot of holder for symbol (at entry slot, unless the
// entries have moved since), which then takes the context in compact form; with in_pair, the
// compact form of a context of highest_order - 1 is held there, and the place is its child's.
struct ContextPlace {
  NodeIndex holder = NO_NODE;
  int32_t symbol = 0;
  int32_t slot = 0;
  bool in_pair = false;
};

// The model of one run. The caller owns it; separate runs share nothing. Where the hot path begins,
// model.cpp says which fields carry state from one operation to the next, and who fills and reads
// each.
struct ModelState {
  int32_t highest_order = MAX_METHOD_ORDER;  // longest context, 0..7
  int32_t coding_order = 0;                  // order coding the current symbol, down to -2
  std::array<NodeIndex, 10> chain_slots{};   // current context of orders -2..7, at slot order+2
  std::array<uint8_t, 256> seen{};           // exclusion flags, non-zero = excluded
  bool seen_any = false;  // some flag may be set: the lookups read seen, and model_learn clears
                          // it, only then
  bool exclusion_bits = false;  // the lookups under exclusion may take their included counts
                                // sixteen at a time (the processor shuffles bytes)
  std::array<int32_t, 258> cumulative{};    // at slot 0 (the table's entry -2) the total that
                                            // model_total prepared; no other slot is used
  ProgressOutput progress;                  // where model_age shows its mark
  std::array<uint16_t, 256> order0_rank{};  // the entry of each byte in the order-0 context,
                                            // 256 for a byte that has none
  int32_t order0_marked = 0;  // the symbols of the first order0_marked entries of the order-0
                              // context count as seen, though not yet marked in seen

  // The tree and the bookkeeping of the fast paths.
  ModelArena arena;
  size_t node_count = 0;
  uint32_t age_count = 0;          // ageings so far; nodes catch up on them when next touched
  int32_t table_included = 0;      // model_total: included sum of the context it prepared,
  bool table_excluding = false;    // and whether some symbol was excluded
  NodeIndex found_node = NO_NODE;  // where the last lookup found its symbol, and at which entry
  int32_t found_index = -1;
  NodeIndex learnt_node = NO_NODE;  // the highest_order context of the last byte learnt
  // By order, where model_learn left the entry of the last byte learnt: a hint, which the reader
  // checks against the symbol there.
  std::array<int32_t, MAX_MODEL_ORDER + 1> learnt_at{};
  bool bytes_node_plain = true;  // the order -1 node still holds every byte j at entry j with
                                 // count 1 (only the single-node operations below change it)
  int32_t chain_known = 1;       // chain_slots of orders chain_known..highest_order are set;
                                 // the ones between 0 and there follow by suffix links
  // The contexts of highest_order and highest_order - 1 that the chain stands on where they are
  // places: two nodes of their own without entries, whose suffix the move sets, and where each
  // stands (model_shift).
  NodeIndex top_place_node = NO_NODE;
  NodeIndex mid_place_node = NO_NODE;
  ContextPlace top_place;
  ContextPlace mid_place;
  // The compressor's look-ahead (model_look_ahead). With look_ahead set and highest_order at
  // least 2, order-2 contexts never go into compact form, and the look-ahead's first call gives
  // pair_contexts an entry for each pair of bytes, from the tree: the order-2 context of the pair
  // once a move has made it (a model the cache holds never needs the table's 256 KiB).
  bool look_ahead = false;
  std::vector<NodeIndex> pair_contexts;
  size_t look_ahead_from = 0;  // the arena's top_unit from which on model_look_ahead runs
  uint32_t last_two = 0;       // the last two bytes moved over, the later in the low 8 bits
  // How many bytes in a row, up to the last, were coded in the order-2 context or below.
  uint32_t coded_low = 0;
  // The order-2 contexts of the byte after next (its node loading since the last byte) and of the
  // next byte (its entries loading since the last byte), and where the child slot of the coming
  // byte in the current order-2 context lies: a byte offset in the arena, 0 for none.
  NodeIndex ahead_node = NO_NODE;
  NodeIndex ahead_block = NO_NODE;
  size_t ahead_slot = 0;
};

// Builds the initial tree and chain for model.highest_order, sets coding_order to it and clears
// the exclusions. Any earlier tree is discarded.
// REQUIRES: 0 <= highest_order <= MAX_MODEL_ORDER; throws FatalError otherwise.
void model_init(ModelState& model);

// Moves the chain on by the byte just coded and learnt, to the contexts that follow: found, made
// nodes again from compact form when the data comes back to them, or, met for the first time where
// their parents hold compact forms, left as places that their first learning fills. A negative
// symbol changes nothing. Throws std::bad_alloc when memory runs out.
void model_shift(ModelState& model, int32_t symbol);

// Counts a byte in the contexts from the order it was coded at (0 when that was -1 or -2) up to
// highest_order; for any symbol, returns coding_order to highest_order and clears the exclusions.
// REQUIRES: coding_order as the lookups left it. Throws std::bad_alloc when memory runs out.
void model_learn(ModelState& model, int32_t symbol);

// model_learn and then model_shift, as one step: a byte that the first lookup found in the
// context of highest_order, whose successor is known, is counted and followed without the
// general paths.
void model_advance(ModelState& model, int32_t symbol);

// Halves every count of every context of order 0 and above, after one progress mark. The work
// is deferred: each context applies the halvings it missed the next time it is touched.
void model_age(ModelState& model);

// Encoder side. Fills the interval of the symbol (a byte, SYMBOL_END or SYMBOL_AGE) in the context
// at coding_order and answers FOUND, or fills that context's escape interval, marks the
// context's symbols as seen, lowers coding_order and answers ESCAPE. REQUIRES: coding_order >= -2.
Lookup model_lookup_symbol(ModelState& model, int32_t symbol, CodeInterval& interval);

// Encoder side, the first lookup of a symbol: model_lookup_symbol in the context of
// highest_order, which for a byte found there goes on with model_advance's work. Answers LEARNT
// when it found the symbol, learnt it and moved on; ESCAPE, as model_lookup_symbol; FOUND when it
// found the symbol and model_advance is still to run. REQUIRES: a symbol's start (coding_order ==
// highest_order, nothing excluded), as model_init and model_advance leave it.
Lookup model_lookup_first(ModelState& model, int32_t symbol, CodeInterval& interval);

// Decoder side, first half: prepares the context at coding_order (halving it if its total
// reaches the limit) and sets total. REQUIRES: coding_order >= -2.
void model_total(ModelState& model, CodeInterval& interval);

// Decoder side, second half: maps the coder's target (before the decoder's division,
// decoder_target_scaled: the target 0..total-1 is divided out only where the walk needs it) in
// the context model_total just prepared to its symbol, sets lower and upper, and answers the
// symbol: a byte, SYMBOL_END, SYMBOL_AGE or SYMBOL_ESCAPE (then the context's symbols are marked
// as seen and coding_order is one lower, possibly -3 on damaged data). REQUIRES: nothing changed
// the model since model_total.
int32_t model_lookup_scaled(ModelState& model, const ScaledTarget& target, CodeInterval& interval);

// The compressor's look-ahead, before it codes byte: following holds the three bytes that follow
// it in bits 16-23, 8-15 and 0-7 (0 for those beyond the input known so far), so that its top and
// bottom 16 bits are the pairs that a table of the model is indexed by; escapes is the number of
// escapes that the coding of the byte before took. Starts loading what the model will read for
// the next bytes: their order-2 contexts' table entries, nodes and entries, and the contexts of
// order 3 that they lead to. Changes no count and no coded bit. REQUIRES: look_ahead and
// highest_order at least 2 (model_init then gives the look-ahead its start).
void model_look_ahead(ModelState& model, int32_t byte, uint32_t following, int32_t escapes);

// The look-ahead starts once the model passes 16 MiB: a model that the cache still holds gains
// nothing by it, and on text it costs more than it saves (at -m5 on corpus.cat, whose model stays
// below, 0.99 of the time without it; on repeated text 0.94).
constexpr size_t LOOK_AHEAD_FROM_UNITS = (size_t{16} << 20) / ARENA_UNIT_BYTES;

// Whether the model has grown to where the compressor's look-ahead pays. REQUIRES: look_ahead and
// highest_order at least 2.
inline bool model_looking_ahead(const ModelState& model) {
  return model.arena.top_unit >= model.look_ahead_from;
}

// Whether model_look_ahead has run since model_init: its first call makes the table of order-2
// contexts, which nothing reads before.
inline bool model_look_ahead_started(const ModelState& model) {
  return !model.pair_contexts.empty();
}

// Where the compressor starts to look ahead: the byte moved over last, which model_look_ahead
// pairs with the byte it is called for (last_two, kept from then on; nothing reads it before).
inline void model_look_ahead_start(ModelState& model, int32_t last_byte) {
  model.last_two = static_cast<uint8_t>(last_byte);
}

// Keeps last_two, the pair that the table of order-2 contexts is indexed by, before byte is coded.
inline void model_keep_pair(ModelState& model, int32_t byte) {
  model.last_two = (model.last_two << 8 | static_cast<uint32_t>(byte)) & 0xFFFF;
}

}  // namespace tuq
