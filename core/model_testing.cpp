// SPDX-License-Identifier: MIT
// The model's inspection and single-node operations for tests and tools (model_testing.h), built
// into the test library alone.
#include "model_testing.h"

#include <algorithm>

#include "expand_steps.h"
#include "model_nodes.h"
#include "model_parts.h"

namespace tuq {

// Slots are offset by 2, so order -1 sits in chain_slots[1]. Orders from 1 to chain_known - 1 are
// not read from their slots but reached by suffix links, one order down per step: with chain_known
// 4, order 2 is two links from chain_slots[6]. The walk stores nothing back.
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

namespace {

// The entry of a place's symbol in its holder.
int32_t place_entry(const ModelState& model, const ContextPlace& place) {
  const ContextNode* h = node_at(model, place.holder);
  const int32_t j = place.slot;
  // The remembered slot is only a hint: it counts if it is still in range and still holds the
  // symbol, otherwise the holder is searched. The range test must come first.
  if (j < node_size(h) && node_entries(model, h).symbols[j] == place.symbol) return j;
  return node_find(model, h, place.symbol);
}

// What the context that stands as a place holds: nothing before its first learning, then the one
// entry that it wrote in compact form (its count 0 once the holder has aged since).
std::vector<SymbolCount> place_entries(const ModelState& model, const ContextPlace& place,
                                       bool top) {
  const ContextNode* h = node_at(model, place.holder);
  const uint32_t slot = node_entries(model, h).child(place_entry(model, place));
  // A top place in a pair shares its slot with another entry: its symbol is in bits 8 to 15 and
  // its count in bit 25, instead of bits 0 to 7 and bit 24.
  const bool child = top && place.in_pair;
  if (!slot_compact(slot) || (child && (slot & COMPACT_CHILD) == 0)) return {};
  // Both the holder's generation and the stamp in the slot must match, or the count bit is out of
  // date and reads as 0.
  const bool current =
      h->generation == model.age_count && (slot & COMPACT_STAMP) == compact_stamp(h->generation);
  const uint32_t count = current ? slot >> (child ? 25 : 24) & 1 : 0;
  return {SymbolCount{static_cast<uint8_t>(slot >> (child ? 8 : 0)), static_cast<uint8_t>(count)}};
}

// The node that stands for the chain's place whose slot is entry index of node, or NO_NODE.
NodeIndex place_in_slot(const ModelState& model, NodeIndex node, int32_t index) {
  const int32_t top = model.highest_order;
  for (const bool is_top : {true, false}) {
    const NodeIndex stand = is_top ? model.top_place_node : model.mid_place_node;
    const ContextPlace& place = is_top ? model.top_place : model.mid_place;
    // A place counts only while its node is on the current chain. Places in a pair are passed
    // over, and the entry is looked up last, once the holder is known to match.
    if (model_chain(model, is_top ? top : top - 1) == stand && !place.in_pair &&
        place.holder == node && place_entry(model, place) == index) {
      return stand;
    }
  }
  return NO_NODE;
}

}  // namespace

std::vector<SymbolCount> model_node_entries(const ModelState& model, NodeIndex node) {
  // The two place nodes are answered first, because their entries are read from the holder's slot
  // and not from a node's arrays.
  if (node == model.top_place_node) return place_entries(model, model.top_place, true);
  if (node == model.mid_place_node) return place_entries(model, model.mid_place, false);
  const ContextNode* n = node_at(model, node);
  uint32_t missed = 0;
  // Counts age lazily, so the halvings the node has missed are applied to the copies and the node
  // stays as it is: three behind, a count of 12 reads as 1. Eight shifts already clear an 8-bit
  // count, hence the cap.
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
  // An empty slot may still have a child standing as a place. A compact slot holds entry data
  // rather than a node index, so it must not be returned as one.
  if (slot == NO_NODE) return place_in_slot(model, node, index);
  return slot_compact(slot) ? NO_NODE : slot;
}

NodeIndex model_node_suffix(const ModelState& model, NodeIndex node) {
  return node_at(model, node)->suffix;
}

size_t model_node_count(const ModelState& model) {
  const int32_t top = model.highest_order;
  const bool top_place = model_chain(model, top) == model.top_place_node;
  // Places on the chain are added on top of node_count. The test of top keeps order -1 from being
  // taken for the middle place when the highest order is 0.
  const bool mid_place = top > 0 && model_chain(model, top - 1) == model.mid_place_node;
  return model.node_count + size_t{top_place} + size_t{mid_place};
}

NodeIndex model_node_create(ModelState& model, const std::vector<SymbolCount>& entries) {
  return node_create(model, entries);
}

void model_node_bump(ModelState& model, NodeIndex node, int32_t symbol) {
  // Changing the node of order -1 ends its plain state, so the flag is cleared with the change;
  // model_node_halve does the same.
  if (node == model.chain_slots[1]) model.bytes_node_plain = false;
  Entries e;
  node_bump(model, node, symbol, e);
}

void model_node_halve(ModelState& model, NodeIndex node) {
  if (node == model.chain_slots[1]) model.bytes_node_plain = false;
  ContextNode* n = node_at(model, node);
  // The node may be behind the model's age_count, so it is synced before this extra halving.
  node_sync(model, n);
  node_halve(model, n);
}

}  // namespace tuq
