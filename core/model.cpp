// The context model in its plain form: one record per context, arrays kept at their exact length.
#include "model.h"

#include <algorithm>
#include <string>

#include "error.h"

namespace tuq {
namespace {

ContextNode& node_at(ModelState& model, NodeIndex node) { return model.nodes[node]; }

int32_t& cumulative_at(ModelState& model, int32_t index) { return model.cumulative[index + 2]; }

NodeIndex node_new(ModelState& model, NodeIndex suffix) {
  ContextNode node;
  node.suffix = suffix;
  model.nodes.push_back(std::move(node));
  return static_cast<NodeIndex>(model.nodes.size() - 1);
}

// Index of the entry whose symbol equals the low 8 bits of symbol, or -1.
int32_t node_find(const ContextNode& node, int32_t symbol) {
  const uint8_t byte = static_cast<uint8_t>(symbol);
  for (int32_t i = 0; i <= node.last_index; ++i) {
    if (node.stats[i].symbol == byte) return i;
  }
  return -1;
}

// Appends (symbol, 0) with an empty child slot; every node of order 0 and above keeps its child
// array as long as its entries.
int32_t node_append(ContextNode& node, int32_t symbol) {
  node.stats.push_back(SymbolCount{static_cast<uint8_t>(symbol), 0});
  node.children.push_back(NO_NODE);
  return ++node.last_index;
}

void node_halve(ContextNode& node) {
  for (int32_t i = 0; i <= node.last_index; ++i) node.stats[i].count >>= 1;
}

void node_bump(ContextNode& node, int32_t symbol) {
  int32_t i = node_find(node, symbol);
  if (i < 0) i = node_append(node, symbol);
  const uint8_t c = node.stats[i].count;
  int32_t j = i;
  while (j > 0 && node.stats[j - 1].count == c) --j;
  if (j != i) {
    // A swap of two entries, not a rotation of the run: the entries between keep their places.
    std::swap(node.stats[j].symbol, node.stats[i].symbol);
    std::swap(node.children[j], node.children[i]);
  }
  if (++node.stats[j].count == 255) node_halve(node);
}

NodeIndex node_attach(ModelState& model, NodeIndex parent, int32_t symbol, NodeIndex suffix) {
  int32_t i = node_find(node_at(model, parent), symbol);
  if (i < 0) i = node_append(node_at(model, parent), symbol);
  const NodeIndex child = node_new(model, suffix);  // may move the node table
  node_at(model, parent).children[i] = child;
  return child;
}

NodeIndex context_successor(ModelState& model, NodeIndex node, int32_t symbol, int32_t order) {
  const NodeIndex p = node_at(model, node).suffix;
  if (order == 0) return node_at(model, p).children[0];
  const ContextNode& pn = node_at(model, p);
  const int32_t i = node_find(pn, symbol);
  if (i >= 0 && pn.children[i] != NO_NODE) return pn.children[i];
  const NodeIndex s = context_successor(model, p, symbol, order - 1);
  return node_attach(model, p, symbol, s);
}

void node_age_tree(ModelState& model, NodeIndex node) {
  // Recursion depth is at most highest_order + 1.
  for (size_t i = 0; i < node_at(model, node).children.size(); ++i) {
    const NodeIndex child = node_at(model, node).children[i];
    if (child != NO_NODE) node_age_tree(model, child);
  }
  node_halve(node_at(model, node));
}

bool entry_included(const ModelState& model, const SymbolCount& entry) {
  return entry.count != 0 && (model.coding_order == -2 || model.seen[entry.symbol] == 0);
}

}  // namespace

void model_init(ModelState& model) {
  if (model.highest_order < 0 || model.highest_order > MAX_MODEL_ORDER) {
    throw FatalError("The model cannot be built for order " + std::to_string(model.highest_order) +
                     ".\n");
  }
  model.nodes.clear();
  model.coding_order = model.highest_order;
  model.chain_slots.fill(NO_NODE);
  const NodeIndex order_minus_1 = node_new(model, NO_NODE);
  model.chain_slots[1] = order_minus_1;
  for (int32_t k = 0; k <= model.highest_order; ++k) {
    const NodeIndex below = model.chain_slots[k + 1];
    model.chain_slots[k + 2] = node_attach(model, below, 0, below);
  }
  // The order -1 node gives every byte count 1; its one child slot keeps the order-0 node.
  ContextNode& base = node_at(model, order_minus_1);
  base.stats.resize(256);
  for (int32_t i = 0; i < 256; ++i) base.stats[i] = SymbolCount{static_cast<uint8_t>(i), 1};
  base.last_index = 255;
  // The order -2 node holds the codes 2 (age) and 1 (end).
  const NodeIndex order_minus_2 = node_new(model, NO_NODE);
  ContextNode& special = node_at(model, order_minus_2);
  special.stats = {SymbolCount{2, 1}, SymbolCount{1, 1}};
  special.last_index = 1;
  model.chain_slots[0] = order_minus_2;
  model.seen.fill(0);
}

void model_shift(ModelState& model, int32_t symbol) {
  if (symbol < 0) return;
  const int32_t top = model.highest_order;
  model.chain_slots[top + 2] = context_successor(model, model_chain(model, top), symbol, top);
  for (int32_t k = top - 1; k >= 1; --k) {
    model.chain_slots[k + 2] = node_at(model, model_chain(model, k + 1)).suffix;
  }
}

void model_learn(ModelState& model, int32_t symbol) {
  if (symbol >= 0) {
    for (int32_t k = std::max(model.coding_order, 0); k <= model.highest_order; ++k) {
      node_bump(node_at(model, model_chain(model, k)), symbol);
    }
  }
  model.coding_order = model.highest_order;
  model.seen.fill(0);
}

void model_age(ModelState& model) {
  progress_mark(model.progress);
  node_age_tree(model, model_chain(model, 0));
}

int32_t model_build_cumulative(ModelState& model, NodeIndex node_index) {
  ContextNode& node = node_at(model, node_index);
  const int32_t last = node.last_index;
  int32_t total = 0;
  for (;;) {
    uint8_t largest = 0;
    cumulative_at(model, last) = 0;
    for (int32_t j = last; j >= 0; --j) {
      const SymbolCount& entry = node.stats[j];
      int32_t sum = cumulative_at(model, j);
      if (entry_included(model, entry)) sum += entry.count;
      cumulative_at(model, j - 1) = sum;
      largest = std::max(largest, entry.count);
    }
    if (largest == 0) {
      total = 1;
    } else {
      const int32_t escape = ((256 - last) * last / 256) / largest + 1;
      total = cumulative_at(model, -1) + escape;
    }
    // Sums are kept in 32 bits, so the limit test sees the true total and never a wrapped one.
    if (total < TOTAL_LIMIT) break;
    node_halve(node);
  }
  cumulative_at(model, -2) = total;
  // The last entry is never marked: it stays available to the shorter contexts.
  for (int32_t j = 0; j < last; ++j) {
    if (node.stats[j].count != 0) model.seen[node.stats[j].symbol] = 1;
  }
  return total;
}

int32_t model_lookup_symbol(ModelState& model, int32_t symbol, CodeInterval& interval) {
  const NodeIndex node_index = model_chain(model, model.coding_order);
  interval.total = static_cast<uint16_t>(model_build_cumulative(model, node_index));
  const int32_t wanted = model.coding_order == -2 ? -symbol : symbol;
  const ContextNode& node = node_at(model, node_index);
  for (int32_t j = 0; j <= node.last_index; ++j) {
    if (node.stats[j].symbol != wanted) continue;
    if (node.stats[j].count == 0) break;
    interval.lower = static_cast<uint16_t>(cumulative_at(model, j));
    interval.upper = static_cast<uint16_t>(cumulative_at(model, j - 1));
    return 0;
  }
  interval.lower = static_cast<uint16_t>(cumulative_at(model, -1));
  interval.upper = static_cast<uint16_t>(cumulative_at(model, -2));
  --model.coding_order;
  return 1;
}

void model_total(ModelState& model, CodeInterval& interval) {
  interval.total =
      static_cast<uint16_t>(model_build_cumulative(model, model_chain(model, model.coding_order)));
}

int32_t model_lookup_target(ModelState& model, int32_t target, CodeInterval& interval) {
  const ContextNode& node = node_at(model, model_chain(model, model.coding_order));
  // Entry L of the table is 0, so the walk stops at the latest at i = L + 2.
  int32_t i = 1;
  while (cumulative_at(model, i - 2) > target) ++i;
  interval.lower = static_cast<uint16_t>(cumulative_at(model, i - 2));
  interval.upper = static_cast<uint16_t>(cumulative_at(model, i - 3));
  if (i == 1) {
    --model.coding_order;
    return SYMBOL_ESCAPE;
  }
  const int32_t symbol = node.stats[i - 2].symbol;
  return model.coding_order < -1 ? -symbol : symbol;
}

std::vector<SymbolCount> model_node_entries(const ModelState& model, NodeIndex node) {
  const ContextNode& n = model.nodes[node];
  return std::vector<SymbolCount>(n.stats.begin(), n.stats.begin() + (n.last_index + 1));
}

NodeIndex model_node_child(const ModelState& model, NodeIndex node, int32_t index) {
  const ContextNode& n = model.nodes[node];
  return static_cast<size_t>(index) < n.children.size() ? n.children[index] : NO_NODE;
}

NodeIndex model_node_suffix(const ModelState& model, NodeIndex node) {
  return model.nodes[node].suffix;
}

size_t model_node_count(const ModelState& model) { return model.nodes.size(); }

NodeIndex model_node_create(ModelState& model, const std::vector<SymbolCount>& entries) {
  const NodeIndex index = node_new(model, NO_NODE);
  ContextNode& node = node_at(model, index);
  node.stats = entries;
  node.children.assign(entries.size(), NO_NODE);
  node.last_index = static_cast<int32_t>(entries.size()) - 1;
  return index;
}

void model_node_bump(ModelState& model, NodeIndex node, int32_t symbol) {
  node_bump(node_at(model, node), symbol);
}

void model_node_halve(ModelState& model, NodeIndex node) { node_halve(node_at(model, node)); }

}  // namespace tuq
