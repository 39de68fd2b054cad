// SPDX-License-Identifier: MIT
// The model's inspection and single-node operations for tests and tools (model_testing.h), built
// into the test library alone.
#include "model_testing.h"

#include <algorithm>

#include "expand_steps.h"
#include "model_nodes.h"
#include "model_parts.h"

namespace tuq {

NodeIndex model_chain(const ModelState& model, int32_t order) {
  if (order <= 0 || order >= model.chain_known) return model.chain_slots[order + 2];
  NodeIndex node = model.chain_slots[model.chain_known + 2];
  for (int32_t k = model.chain_known; k > order; --k) node = node_at(model, node)->suffix;
  return node;
}

int32_t model_lookup_target(ModelState& model, int32_t target, CodeInterval& interval) {
  return model_lookup_scaled(model, ScaledTarget{static_cast<uint32_t>(target), 1}, interval);
}

Lookup expand_decode_first(ModelState& model, const CoderState& coder, CodeInterval& interval,
                           int32_t& symbol) {
  return decode_first(model, coder, interval, symbol);
}

std::vector<SymbolCount> model_node_entries(const ModelState& model, NodeIndex node) {
  const ContextNode* n = node_at(model, node);
  uint32_t missed = 0;
  if (n->generation != NEVER_AGED) missed = std::min<uint32_t>(model.age_count - n->generation, 8);
  const Entries e = node_entries(model, n);
  std::vector<SymbolCount> entries(node_size(n));
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i] = SymbolCount{e.symbols[i], static_cast<uint8_t>(e.counts[i] >> missed)};
  }
  return entries;
}

NodeIndex model_node_child(const ModelState& model, NodeIndex node, int32_t index) {
  const ContextNode* n = node_at(model, node);
  if (index < 0 || index >= node_size(n) || (n->entry_count & TOP_NODE) != 0) return NO_NODE;
  const uint32_t slot = node_entries(model, n).child(index);
  return slot_compact(slot) ? NO_NODE : slot;
}

NodeIndex model_node_suffix(const ModelState& model, NodeIndex node) {
  return node_at(model, node)->suffix;
}

size_t model_node_count(const ModelState& model) { return model.node_count; }

NodeIndex model_node_create(ModelState& model, const std::vector<SymbolCount>& entries) {
  return node_create(model, entries);
}

void model_node_bump(ModelState& model, NodeIndex node, int32_t symbol) {
  if (node == model.chain_slots[1]) model.bytes_node_plain = false;
  node_bump(model, node, symbol);
}

void model_node_halve(ModelState& model, NodeIndex node) {
  if (node == model.chain_slots[1]) model.bytes_node_plain = false;
  ContextNode* n = node_at(model, node);
  node_sync(model, n);
  node_halve(model, n);
}

}  // namespace tuq
