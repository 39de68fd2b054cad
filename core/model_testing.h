// SPDX-License-Identifier: MIT
// What the tests and tools look at the model with and drive its parts by: inspection of nodes,
// single-node operations, the chain by order, the decoder's lookup by a plain target, and the
// decompression loop's first lookup on its own. None of it is part of libtuq: only the test
// library tuq_model_testing compiles model_testing.cpp, and no program calls these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model.h"
#include "symbols.h"

namespace tuq {

// The current context of an order from -2 to highest_order.
NodeIndex model_chain(const ModelState& model, int32_t order);

// Decoder side, second half, for a target 0..total-1 itself: model_lookup_scaled.
int32_t model_lookup_target(ModelState& model, int32_t target, CodeInterval& interval);

// The decompression loop's first lookup of a symbol (expand_steps.h): decodes the symbol in the
// context of highest_order with the target of the coder's registers, and for a byte found there
// learns it and moves on (LEARNT, the byte in symbol); or answers ESCAPE (symbol SYMBOL_ESCAPE),
// or AT_LIMIT with nothing changed. Sets the interval to take unless it answers AT_LIMIT.
// REQUIRES: a symbol's start.
Lookup expand_decode_first(ModelState& model, const CoderState& coder, CodeInterval& interval,
                           int32_t& symbol);

// Inspection and single-node operations. They work on any node index, including nodes made by
// model_node_create that belong to no context.

// The entries of a node in their order, with their current counts.
std::vector<SymbolCount> model_node_entries(const ModelState& model, NodeIndex node);
// The child slot of entry index, NO_NODE when empty or when the child context, seen only once, is
// kept in compact form (it becomes a node when the chain reaches it again); the node that stands
// for a context the chain stands on as a place, where the slot is that place; the suffix of a
// node.
NodeIndex model_node_child(const ModelState& model, NodeIndex node, int32_t index);
NodeIndex model_node_suffix(const ModelState& model, NodeIndex node);
// Number of nodes in the tree, the two fixed nodes and the contexts that the chain stands on as
// places included.
size_t model_node_count(const ModelState& model);
// A detached node holding the given entries (which must be sorted by count, largest first). Ageing
// does not reach it.
NodeIndex model_node_create(ModelState& model, const std::vector<SymbolCount>& entries);
// Counts one occurrence of the byte in the node, with the swap rule and halving at 255.
void model_node_bump(ModelState& model, NodeIndex node, int32_t symbol);
// Halves every count of the node.
void model_node_halve(ModelState& model, NodeIndex node);

}  // namespace tuq
