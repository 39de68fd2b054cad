// SPDX-License-Identifier: MIT
// The context model's rules written out plainly, for tests only: one record per context with
// arrays grown one entry at a time, a full cumulative table for every lookup and a walk of the
// whole tree for every ageing. The fast model in core/ is checked against it symbol by symbol;
// nothing here is tuned for speed. The operations carry the fast model's names and arguments, so
// a test can run the same steps on both.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "symbols.h"

namespace tuq::reference {

// A context, named by its place in ModelState::nodes.
using NodeIndex = uint32_t;
constexpr NodeIndex NO_NODE = 0xFFFFFFFFu;

// One entry of a context: a byte (in the order -2 context the code 1 or 2 of a special symbol)
// and how often it followed the context, halved now and then.
struct SymbolCount {
  uint8_t symbol = 0;
  uint8_t count = 0;
};

// One context. stats stays in non-increasing order of count; children[i] is the context one byte
// longer that ends in stats[i].symbol. Every context of order 0 and above with entries has as many
// child slots as entries; the order -1 context has one slot (the order-0 context), the order -2
// context none.
struct ContextNode {
  int32_t last_index = -1;
  std::vector<NodeIndex> children;
  std::vector<SymbolCount> stats;
  NodeIndex suffix = NO_NODE;  // the context one byte shorter; none at orders -1 and -2
};

// How often the rules that are hard to reach fired, so that a test can show that its data
// reaches them.
struct RuleCounts {
  std::array<uint64_t, 8> limit_halvings{};  // by order: builds whose total reached TOTAL_LIMIT
  uint64_t repeated_limit_halvings = 0;      // builds that had to halve more than once
  std::array<uint64_t, 8> count_halvings{};  // by order: a count reached 255 in model_learn
  int32_t largest_included_sum = 0;          // the largest sum a build included before halving
  uint64_t ageings = 0;
};

// The model of one run.
struct ModelState {
  int32_t highest_order = MAX_METHOD_ORDER;  // longest context, 0..7
  int32_t coding_order = 0;                  // order coding the current symbol, down to -2
  std::array<NodeIndex, 10> chain{};         // current context of orders -2..7, at slot order+2
  std::array<uint8_t, 256> seen{};           // exclusion flags, non-zero = excluded
  // Cumulative counts of the table indexes -2..255, at slot index+2. The sums are formed in 32
  // bits and the limit test reads the true total, as core/model.cpp does: for every sum below
  // 32768 this is what 16-bit sums give, and larger ones halve instead of wrapping.
  std::array<int32_t, 258> cumulative{};
  std::vector<ContextNode> nodes;
  RuleCounts rules;
};

// The current context of an order from -2 to highest_order.
NodeIndex model_chain(const ModelState& model, int32_t order);

// Builds the initial tree and chain for highest_order (the data counts as preceded by
// highest_order zero bytes), sets coding_order to it and clears the exclusions.
// REQUIRES: 0 <= highest_order <= MAX_MODEL_ORDER; throws FatalError otherwise.
void model_init(ModelState& model);

// Moves the chain on by the byte just coded and learnt; a negative symbol changes nothing.
void model_shift(ModelState& model, int32_t symbol);

// Counts a byte at the orders from coding_order (0 when it is negative) up to highest_order, then
// returns coding_order to highest_order and clears the exclusions.
void model_learn(ModelState& model, int32_t symbol);

// Halves every count of every context of order 0 and above.
void model_age(ModelState& model);

// Encoder side: the symbol's interval in the context at coding_order and FOUND, or the escape
// interval, coding_order one lower, and ESCAPE. REQUIRES: coding_order >= -2.
Lookup model_lookup_symbol(ModelState& model, int32_t symbol, CodeInterval& interval);

// Decoder side: builds the table of the context at coding_order and sets total; then maps a target
// 0..total-1 in that table to a byte, SYMBOL_END, SYMBOL_AGE or SYMBOL_ESCAPE (coding_order one
// lower) and sets lower and upper. REQUIRES: coding_order >= -2.
void model_total(ModelState& model, CodeInterval& interval);
int32_t model_lookup_target(ModelState& model, int32_t target, CodeInterval& interval);

// The interval that the table model_total built gives a symbol (a byte, SYMBOL_END, SYMBOL_AGE)
// or, when the symbol is not found there, SYMBOL_ESCAPE; lower and upper are set, total is the
// table's. Changes nothing. A test driving the decoder side picks its targets from it.
int32_t model_table_interval(const ModelState& model, int32_t symbol, CodeInterval& interval);

// Inspection and single-node operations, as in core/model.h.
std::vector<SymbolCount> model_node_entries(const ModelState& model, NodeIndex node);
NodeIndex model_node_child(const ModelState& model, NodeIndex node, int32_t index);
NodeIndex model_node_suffix(const ModelState& model, NodeIndex node);
size_t model_node_count(const ModelState& model);
// A context that belongs to no chain, holding the entries (sorted by count, largest first).
NodeIndex model_node_create(ModelState& model, const std::vector<SymbolCount>& entries);
void model_node_bump(ModelState& model, NodeIndex node, int32_t symbol);
void model_node_halve(ModelState& model, NodeIndex node);
// Fills cumulative for the node under the current exclusions and coding_order, halving the node
// until its total is below TOTAL_LIMIT, then marks its symbols as seen. Answers the total.
int32_t model_build_cumulative(ModelState& model, NodeIndex node);

}  // namespace tuq::reference
