// SPDX-License-Identifier: MIT
// The plain context model: every rule as it reads, in the order it reads, with no cache and no
// deferred work.
#include "reference_model.h"

#include <algorithm>
#include <cassert>
#include <string>
#include <utility>

#include "tuq/error.h"

namespace tuq::reference {
namespace {

int32_t& table_at(ModelState& model, int32_t index) { return model.cumulative[index + 2]; }
int32_t table_at(const ModelState& model, int32_t index) { return model.cumulative[index + 2]; }

NodeIndex node_new(ModelState& model, NodeIndex suffix) {
  ContextNode node;
  node.suffix = suffix;
  model.nodes.push_back(std::move(node));
  return static_cast<NodeIndex>(model.nodes.size() - 1);
}

// The entry whose symbol equals the low 8 bits of symbol, scanning from index 0; -1 if none.
int32_t node_find(const ContextNode& node, int32_t symbol) {
  const uint8_t byte = static_cast<uint8_t>(symbol);
  for (int32_t i = 0; i <= node.last_index; ++i) {
    if (node.stats[i].symbol == byte) return i;
  }
  return -1;
}

// Appends (symbol, 0) with an empty child slot and answers its index.
int32_t node_append(ContextNode& node, int32_t symbol) {
  node.stats.push_back(SymbolCount{static_cast<uint8_t>(symbol), 0});
  node.children.push_back(NO_NODE);
  return ++node.last_index;
}

// Every count halved, rounded down; no entry moves or goes.
void node_halve(ContextNode& node) {
  for (int32_t i = 0; i <= node.last_index; ++i) node.stats[i].count >>= 1;
}

// Counts the symbol once: a new symbol is appended with count 0; the entry then changes places
// with the first entry of its run of equal counts (a swap, not a rotation), is incremented, and a
// count of 255 halves the node. Answers whether it halved.
bool node_bump(ContextNode& node, int32_t symbol) {
  int32_t i = node_find(node, symbol);
  if (i < 0) i = node_append(node, symbol);
  const uint8_t c = node.stats[i].count;
  int32_t j = i;
  while (j > 0 && node.stats[j - 1].count == c) --j;
  if (j != i) {
    std::swap(node.stats[j].symbol, node.stats[i].symbol);
    std::swap(node.children[j], node.children[i]);
  }
  if (++node.stats[j].count == 255) {
    node_halve(node);
    return true;
  }
  return false;
}

// Creates the child of parent under symbol (appending the symbol if it is not there yet).
NodeIndex node_attach(ModelState& model, NodeIndex parent, int32_t symbol, NodeIndex suffix) {
  int32_t i = node_find(model.nodes[parent], symbol);
  if (i < 0) i = node_append(model.nodes[parent], symbol);
  const NodeIndex child = node_new(model, suffix);
  model.nodes[parent].children[i] = child;
  return child;
}

// The context of the same order that follows node once symbol is appended, created (with the
// shorter ones it needs as suffixes) when it does not exist yet.
NodeIndex context_successor(ModelState& model, NodeIndex node, int32_t symbol, int32_t order) {
  const NodeIndex p = model.nodes[node].suffix;
  if (order == 0) return model.nodes[p].children[0];  // the order-0 context follows itself
  const int32_t i = node_find(model.nodes[p], symbol);
  if (i >= 0 && model.nodes[p].children[i] != NO_NODE) return model.nodes[p].children[i];
  const NodeIndex s = context_successor(model, p, symbol, order - 1);
  return node_attach(model, p, symbol, s);
}

// Halves the node and every context below it, depth first.
void node_age_tree(ModelState& model, NodeIndex node) {
  for (size_t i = 0; i < model.nodes[node].children.size(); ++i) {
    const NodeIndex child = model.nodes[node].children[i];
    if (child != NO_NODE) node_age_tree(model, child);
  }
  node_halve(model.nodes[node]);
}

// A count takes part in the table when it is not 0 and, except at order -2, its symbol has not
// been offered by a longer context for the same symbol.
bool entry_included(const ModelState& model, const SymbolCount& entry) {
  return entry.count != 0 && (model.coding_order == -2 || model.seen[entry.symbol] == 0);
}

// The escape's share: (256 - L) * L / 256, divided by the largest count, plus 1, each division
// rounding down; L is the last index, not the number of entries.
int32_t escape_count(int32_t last_index, int32_t largest) {
  return ((256 - last_index) * last_index / 256) / largest + 1;
}

// The table of the node: entry j holds the included counts of entries j+1..L, entry -1 all of
// them, entry -2 the total; the node is halved until the total is below TOTAL_LIMIT. Then the
// symbols of entries 0..L-1 with a count are marked as seen: never the last entry.
int32_t build_cumulative(ModelState& model, NodeIndex node_index) {
  ContextNode& node = model.nodes[node_index];
  const int32_t last = node.last_index;
  int32_t halvings = 0;
  int32_t total = 0;
  for (;;) {
    uint8_t largest = 0;  // over every entry, excluded ones too
    table_at(model, last) = 0;
    for (int32_t j = last; j >= 0; --j) {
      const SymbolCount& entry = node.stats[j];
      table_at(model, j - 1) =
          table_at(model, j) + (entry_included(model, entry) ? entry.count : 0);
      largest = std::max(largest, entry.count);
    }
    if (halvings == 0) {
      model.rules.largest_included_sum =
          std::max(model.rules.largest_included_sum, table_at(model, -1));
    }
    total = largest == 0 ? 1 : table_at(model, -1) + escape_count(last, largest);
    if (total < TOTAL_LIMIT) break;
    node_halve(node);
    ++halvings;
  }
  if (halvings > 0 && model.coding_order >= 0) ++model.rules.limit_halvings[model.coding_order];
  if (halvings > 1) ++model.rules.repeated_limit_halvings;
  table_at(model, -2) = total;
  for (int32_t j = 0; j < last; ++j) {
    if (node.stats[j].count != 0) model.seen[node.stats[j].symbol] = 1;
  }
  return total;
}

}  // namespace

NodeIndex model_chain(const ModelState& model, int32_t order) { return model.chain[order + 2]; }

void model_init(ModelState& model) {
  if (model.highest_order < 0 || model.highest_order > MAX_MODEL_ORDER) {
    throw FatalError(TUQ_ERROR_INVALID_ARGUMENT, "The model cannot be built for order " +
                                                     std::to_string(model.highest_order) + ".\n");
  }
  model.nodes.clear();
  model.rules = RuleCounts{};
  model.coding_order = model.highest_order;
  model.chain.fill(NO_NODE);
  model.chain[1] = node_new(model, NO_NODE);
  // The context of k zero bytes has the one of k - 1 zero bytes as parent and as suffix.
  for (int32_t k = 0; k <= model.highest_order; ++k) {
    model.chain[k + 2] = node_attach(model, model.chain[k + 1], 0, model.chain[k + 1]);
  }
  // The order -1 context gives every byte count 1 and keeps its one child slot, the order-0
  // context.
  ContextNode& bytes = model.nodes[model.chain[1]];
  bytes.stats.resize(256);
  for (int32_t i = 0; i < 256; ++i) bytes.stats[i] = SymbolCount{static_cast<uint8_t>(i), 1};
  bytes.last_index = 255;
  // The order -2 context holds the codes 2 (age) and 1 (end).
  model.chain[0] = node_new(model, NO_NODE);
  ContextNode& special = model.nodes[model.chain[0]];
  special.stats = {SymbolCount{2, 1}, SymbolCount{1, 1}};
  special.last_index = 1;
  model.seen.fill(0);
}

void model_shift(ModelState& model, int32_t symbol) {
  if (symbol < 0) return;
  const int32_t top = model.highest_order;
  model.chain[top + 2] = context_successor(model, model_chain(model, top), symbol, top);
  for (int32_t k = top - 1; k >= 1; --k) {
    model.chain[k + 2] = model.nodes[model_chain(model, k + 1)].suffix;
  }
}

void model_learn(ModelState& model, int32_t symbol) {
  if (symbol >= 0) {
    for (int32_t k = std::max(model.coding_order, 0); k <= model.highest_order; ++k) {
      if (node_bump(model.nodes[model_chain(model, k)], symbol)) ++model.rules.count_halvings[k];
    }
  }
  model.coding_order = model.highest_order;
  model.seen.fill(0);
}

void model_age(ModelState& model) {
  node_age_tree(model, model_chain(model, 0));
  ++model.rules.ageings;
}

Lookup model_lookup_symbol(ModelState& model, int32_t symbol, CodeInterval& interval) {
  assert(model.coding_order >= -2);
  model_total(model, interval);
  if (model_table_interval(model, symbol, interval) == SYMBOL_ESCAPE) {
    --model.coding_order;
    return Lookup::ESCAPE;
  }
  return Lookup::FOUND;
}

void model_total(ModelState& model, CodeInterval& interval) {
  assert(model.coding_order >= -2);
  interval.total =
      static_cast<uint16_t>(build_cumulative(model, model_chain(model, model.coding_order)));
}

int32_t model_table_interval(const ModelState& model, int32_t symbol, CodeInterval& interval) {
  const ContextNode& node = model.nodes[model_chain(model, model.coding_order)];
  // The special symbols are stored as their negation, and match no byte above order -2.
  const int32_t wanted = model.coding_order == -2 ? -symbol : symbol;
  for (int32_t j = 0; j <= node.last_index; ++j) {
    if (node.stats[j].symbol != wanted) continue;
    if (node.stats[j].count == 0) break;  // a count of 0 escapes
    interval.lower = static_cast<uint16_t>(table_at(model, j));
    interval.upper = static_cast<uint16_t>(table_at(model, j - 1));
    return symbol;
  }
  interval.lower = static_cast<uint16_t>(table_at(model, -1));
  interval.upper = static_cast<uint16_t>(table_at(model, -2));
  return SYMBOL_ESCAPE;
}

int32_t model_lookup_target(ModelState& model, int32_t target, CodeInterval& interval) {
  assert(model.coding_order >= -2);
  const ContextNode& node = model.nodes[model_chain(model, model.coding_order)];
  // Down from the total: the first table entry not above the target is the lower end. The entries
  // never increase and entry L is 0, so the walk ends at entry L at the latest.
  int32_t i = 1;
  while (table_at(model, i - 2) > target) ++i;
  interval.lower = static_cast<uint16_t>(table_at(model, i - 2));
  interval.upper = static_cast<uint16_t>(table_at(model, i - 3));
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
  return index >= 0 && static_cast<size_t>(index) < n.children.size() ? n.children[index] : NO_NODE;
}

NodeIndex model_node_suffix(const ModelState& model, NodeIndex node) {
  return model.nodes[node].suffix;
}

size_t model_node_count(const ModelState& model) { return model.nodes.size(); }

NodeIndex model_node_create(ModelState& model, const std::vector<SymbolCount>& entries) {
  const NodeIndex index = node_new(model, NO_NODE);
  ContextNode& node = model.nodes[index];
  node.stats = entries;
  node.children.assign(entries.size(), NO_NODE);
  node.last_index = static_cast<int32_t>(entries.size()) - 1;
  return index;
}

void model_node_bump(ModelState& model, NodeIndex node, int32_t symbol) {
  node_bump(model.nodes[node], symbol);
}

void model_node_halve(ModelState& model, NodeIndex node) { node_halve(model.nodes[node]); }

int32_t model_build_cumulative(ModelState& model, NodeIndex node) {
  return build_cumulative(model, node);
}

}  // namespace tuq::reference
