// The context model laid out for speed: nodes and entry blocks in one arena linked by 32-bit
// indices, a count sum per node so that totals need no scan, ageing applied lazily per node, and
// lookups that stop at the symbol's rank. The coded intervals are exactly those of the plain
// rules: only layout and control flow differ, never the arithmetic.
#include "model.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "error.h"

namespace tuq {

// ---- The arena -----------------------------------------------------------------------------

ModelArena::ModelArena(const ModelArena& other)
    : top_unit(other.top_unit), free_heads(other.free_heads) {
  if (other.base != nullptr) {
    base = static_cast<uint8_t*>(std::malloc(other.capacity_bytes));
    if (base == nullptr) throw std::bad_alloc();
    capacity_bytes = other.capacity_bytes;
    std::memcpy(base, other.base, other.top_unit * 4);
  }
}

ModelArena& ModelArena::operator=(const ModelArena& other) {
  if (this != &other) {
    ModelArena copy(other);
    *this = std::move(copy);
  }
  return *this;
}

ModelArena::ModelArena(ModelArena&& other) noexcept { *this = std::move(other); }

ModelArena& ModelArena::operator=(ModelArena&& other) noexcept {
  if (this != &other) {
    std::free(base);
    base = std::exchange(other.base, nullptr);
    capacity_bytes = std::exchange(other.capacity_bytes, 0);
    top_unit = std::exchange(other.top_unit, 0);
    free_heads = other.free_heads;
  }
  return *this;
}

ModelArena::~ModelArena() { std::free(base); }

namespace {

constexpr size_t UNIT_BYTES = 4;
constexpr uint32_t NODE_UNITS = sizeof(ContextNode) / UNIT_BYTES;
constexpr uint32_t NO_BLOCK = 0xFFFFFFFFu;
// The generation of the two fixed nodes and of detached nodes: ageing never reaches them.
// age_count would have to pass 2^32 - 1 ageings (a terabyte of input) to meet it.
constexpr uint32_t NEVER_AGED = 0xFFFFFFFFu;

// Capacities of the entry blocks, in entries. All even, so a block fills whole 4-byte units;
// each class is at most a third larger than the one below, which bounds the spare room.
constexpr int32_t CLASS_COUNT = 18;
constexpr std::array<uint16_t, CLASS_COUNT> CLASS_CAPACITY = {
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
constexpr std::array<uint8_t, 257> CLASS_OF = make_class_of();

constexpr uint32_t class_units(int32_t c) {
  return CLASS_CAPACITY[c] * sizeof(ContextEntry) / UNIT_BYTES;
}

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The node's six bytes after entry_count: either count_sum and stats, or the one entry itself.
inline uint8_t* node_tail(ContextNode* n) {
  return reinterpret_cast<uint8_t*>(n) + offsetof(ContextNode, count_sum);
}
inline const uint8_t* node_tail(const ContextNode* n) {
  return reinterpret_cast<const uint8_t*>(n) + offsetof(ContextNode, count_sum);
}

inline NodeIndex entry_child(const ContextEntry& e) { return load32(e.child); }
inline void entry_set_child(ContextEntry& e, NodeIndex child) { store32(e.child, child); }

inline ContextNode* node_at(ModelState& model, NodeIndex node) {
  return reinterpret_cast<ContextNode*>(model.arena.base + size_t{node} * UNIT_BYTES);
}
inline const ContextNode* node_at(const ModelState& model, NodeIndex node) {
  return reinterpret_cast<const ContextNode*>(model.arena.base + size_t{node} * UNIT_BYTES);
}

inline ContextEntry* node_entries(ModelState& model, ContextNode* n) {
  if (n->entry_count == 1) return reinterpret_cast<ContextEntry*>(node_tail(n));
  return reinterpret_cast<ContextEntry*>(model.arena.base + size_t{n->stats} * UNIT_BYTES);
}
inline const ContextEntry* node_entries(const ModelState& model, const ContextNode* n) {
  if (n->entry_count == 1) return reinterpret_cast<const ContextEntry*>(node_tail(n));
  return reinterpret_cast<const ContextEntry*>(model.arena.base + size_t{n->stats} * UNIT_BYTES);
}

// The sum of all counts; a node with one entry keeps it as that entry's count.
inline int32_t node_sum(const ContextNode* n) {
  return n->entry_count == 1 ? node_tail(n)[1] : n->count_sum;
}
inline void node_set_sum(ContextNode* n, int32_t sum) {
  if (n->entry_count != 1) n->count_sum = static_cast<uint16_t>(sum);
}

// Units of fresh arena memory; moves the arena, so pointers into it must be taken again after.
[[gnu::noinline]] void arena_grow(ModelArena& arena, size_t needed_bytes) {
  size_t capacity = std::max<size_t>(arena.capacity_bytes * 2, size_t{1} << 18);
  capacity = std::max(capacity, needed_bytes);
  void* moved = std::realloc(arena.base, capacity);
  if (moved == nullptr) throw std::bad_alloc();
  arena.base = static_cast<uint8_t*>(moved);
  arena.capacity_bytes = capacity;
}

inline uint32_t arena_take(ModelArena& arena, uint32_t units) {
  // Indices are 32 bits and NO_NODE is reserved: beyond that, memory counts as exhausted.
  if (arena.top_unit + units >= NO_NODE) throw std::bad_alloc();
  const size_t needed = (arena.top_unit + units) * UNIT_BYTES;
  if (needed > arena.capacity_bytes) arena_grow(arena, needed);
  const uint32_t unit = static_cast<uint32_t>(arena.top_unit);
  arena.top_unit += units;
  return unit;
}

inline uint32_t block_take(ModelArena& arena, int32_t c) {
  const uint32_t head = arena.free_heads[c];
  if (head != NO_BLOCK) {
    arena.free_heads[c] = load32(arena.base + size_t{head} * UNIT_BYTES);
    return head;
  }
  return arena_take(arena, class_units(c));
}

inline void block_give_back(ModelArena& arena, uint32_t block, int32_t c) {
  store32(arena.base + size_t{block} * UNIT_BYTES, arena.free_heads[c]);
  arena.free_heads[c] = block;
}

NodeIndex node_new(ModelState& model, NodeIndex suffix, uint32_t generation) {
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

// Index of the entry whose symbol equals the low 8 bits of symbol, or -1.
inline int32_t entries_find(const ContextEntry* e, int32_t count, int32_t symbol) {
  const uint8_t byte = static_cast<uint8_t>(symbol);
  for (int32_t i = 0; i < count; ++i) {
    if (e[i].symbol == byte) return i;
  }
  return -1;
}

// Appends (symbol, 0) with an empty child slot and answers its index. May move the arena.
[[gnu::noinline]] int32_t node_append(ModelState& model, NodeIndex node, int32_t symbol) {
  ContextNode* n = node_at(model, node);
  const int32_t k = n->entry_count;
  const ContextEntry added{static_cast<uint8_t>(symbol), 0, {0xFF, 0xFF, 0xFF, 0xFF}};
  if (k == 0) {
    *reinterpret_cast<ContextEntry*>(node_tail(n)) = added;
  } else if (k == 1) {
    const uint32_t block = block_take(model.arena, CLASS_OF[2]);
    n = node_at(model, node);
    ContextEntry* e = reinterpret_cast<ContextEntry*>(model.arena.base + size_t{block} * UNIT_BYTES);
    e[0] = *reinterpret_cast<const ContextEntry*>(node_tail(n));
    e[1] = added;
    n->count_sum = e[0].count;
    n->stats = block;
  } else {
    const int32_t c = CLASS_OF[k];
    if (k == CLASS_CAPACITY[c]) {
      const uint32_t block = block_take(model.arena, c + 1);
      n = node_at(model, node);
      std::memcpy(model.arena.base + size_t{block} * UNIT_BYTES,
                  model.arena.base + size_t{n->stats} * UNIT_BYTES, k * sizeof(ContextEntry));
      block_give_back(model.arena, n->stats, c);
      n->stats = block;
    }
    node_entries(model, n)[k] = added;
  }
  n->entry_count = static_cast<uint16_t>(k + 1);
  return k;
}

void node_halve(ModelState& model, ContextNode* n) {
  const int32_t k = n->entry_count;
  ContextEntry* e = node_entries(model, n);
  int32_t sum = 0;
  for (int32_t i = 0; i < k; ++i) {
    e[i].count >>= 1;
    sum += e[i].count;
  }
  node_set_sum(n, sum);
}

// Applies the ageings the node missed: k halvings in a row give count >> k, and 8 leave 0 of any
// count below 256.
[[gnu::noinline]] void node_catch_up(ModelState& model, ContextNode* n) {
  const uint32_t missed = std::min<uint32_t>(model.age_count - n->generation, 8);
  n->generation = model.age_count;
  const int32_t k = n->entry_count;
  ContextEntry* e = node_entries(model, n);
  int32_t sum = 0;
  for (int32_t i = 0; i < k; ++i) {
    e[i].count = static_cast<uint8_t>(e[i].count >> missed);
    sum += e[i].count;
  }
  node_set_sum(n, sum);
}

// Brings the counts of a node up to date with the model's ageings; every reader of counts calls it.
inline void node_sync(ModelState& model, ContextNode* n) {
  if (n->generation != model.age_count && n->generation != NEVER_AGED) node_catch_up(model, n);
}

// hint: where the symbol probably stands (from the lookup that coded it), or -1.
void node_bump(ModelState& model, NodeIndex node, int32_t symbol, int32_t hint) {
  ContextNode* n = node_at(model, node);
  node_sync(model, n);
  ContextEntry* e = node_entries(model, n);
  int32_t i = hint;
  if (i < 0 || i >= n->entry_count || e[i].symbol != static_cast<uint8_t>(symbol)) {
    i = entries_find(e, n->entry_count, symbol);
    if (i < 0) {
      i = node_append(model, node, symbol);
      n = node_at(model, node);
      e = node_entries(model, n);
    }
  }
  const uint8_t c = e[i].count;
  int32_t j = i;
  while (j > 0 && e[j - 1].count == c) --j;
  if (j != i) {
    // A swap of two entries, not a rotation of the run: the entries between keep their places.
    // Both counts are c, so the whole records can change places.
    std::swap(e[j], e[i]);
  }
  ++e[j].count;
  node_set_sum(n, node_sum(n) + 1);
  if (e[j].count == 255) node_halve(model, n);
}

NodeIndex node_attach(ModelState& model, NodeIndex parent, int32_t symbol, NodeIndex suffix) {
  ContextNode* p = node_at(model, parent);
  int32_t i = entries_find(node_entries(model, p), p->entry_count, symbol);
  if (i < 0) i = node_append(model, parent, symbol);
  const NodeIndex child = node_new(model, suffix, model.age_count);  // may move the arena
  p = node_at(model, parent);
  entry_set_child(node_entries(model, p)[i], child);
  return child;
}

NodeIndex context_successor(ModelState& model, NodeIndex node, int32_t symbol, int32_t order) {
  const NodeIndex p = node_at(model, node)->suffix;
  const ContextNode* pn = node_at(model, p);
  if (order == 0) return entry_child(node_entries(model, pn)[0]);
  const ContextEntry* e = node_entries(model, pn);
  const int32_t i = entries_find(e, pn->entry_count, symbol);
  if (i >= 0) {
    const NodeIndex child = entry_child(e[i]);
    if (child != NO_NODE) return child;
  }
  const NodeIndex s = context_successor(model, p, symbol, order - 1);
  return node_attach(model, p, symbol, s);
}

inline bool any_seen(const ModelState& model) {
  uint64_t any = 0;
  for (size_t i = 0; i < model.seen.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, &model.seen[i], 8);
    any |= word;
  }
  return any != 0;
}

// The included share of a count: all of it, or nothing when its symbol is excluded.
inline int32_t included_count(const ModelState& model, const ContextEntry& e) {
  return model.seen[e.symbol] == 0 ? e.count : 0;
}

int32_t entries_included_sum(const ModelState& model, const ContextEntry* e, int32_t k) {
  int32_t sum = 0;
  for (int32_t i = 0; i < k; ++i) sum += included_count(model, e[i]);
  return sum;
}

// The total of a node under the exclusions (when excluding), halving the node until it is below
// TOTAL_LIMIT; included receives the sum of the included counts. The largest count is the first
// entry's, since entries are sorted, whether or not it is excluded. The sums are formed in 32
// bits, so the limit test sees the true total. REQUIRES: the node is in sync.
inline int32_t node_total(ModelState& model, ContextNode* n, bool excluding, int32_t& included) {
  const int32_t k = n->entry_count;
  if (k == 0) {
    included = 0;
    return 1;
  }
  const ContextEntry* e = node_entries(model, n);
  for (;;) {
    const int32_t largest = e[0].count;
    if (largest == 0) {
      included = 0;
      return 1;
    }
    const int32_t sum = excluding ? entries_included_sum(model, e, k) : node_sum(n);
    const int32_t last = k - 1;
    const int32_t total = sum + ((256 - last) * last / 256) / largest + 1;
    if (total < TOTAL_LIMIT) {
      included = sum;
      return total;
    }
    node_halve(model, n);
  }
}

// Marks the symbols of entries 0 .. last-1 with a count as seen. The last entry is never marked:
// it stays available to the shorter contexts.
void entries_mark_seen(ModelState& model, const ContextEntry* e, int32_t k) {
  for (int32_t j = 0; j < k - 1; ++j) {
    if (e[j].count != 0) model.seen[e[j].symbol] = 1;
  }
}

// The encoder's and decoder's preparation of the context at coding_order. At order -2 no
// exclusion applies; elsewhere it matters only when some symbol is excluded.
inline ContextNode* context_prepare(ModelState& model, bool& excluding, int32_t& included,
                                    int32_t& total) {
  ContextNode* n = node_at(model, model_chain(model, model.coding_order));
  node_sync(model, n);
  excluding = model.coding_order != -2 && any_seen(model);
  total = node_total(model, n, excluding, included);
  return n;
}

}  // namespace

void model_init(ModelState& model) {
  if (model.highest_order < 0 || model.highest_order > MAX_MODEL_ORDER) {
    throw FatalError("The model cannot be built for order " + std::to_string(model.highest_order) +
                     ".\n");
  }
  model.arena.top_unit = 0;
  model.arena.free_heads.fill(NO_BLOCK);
  model.node_count = 0;
  model.age_count = 0;
  model.found_node = NO_NODE;
  model.found_index = -1;
  model.coding_order = model.highest_order;
  model.chain_slots.fill(NO_NODE);
  const NodeIndex order_minus_1 = node_new(model, NO_NODE, NEVER_AGED);
  model.chain_slots[1] = order_minus_1;
  for (int32_t k = 0; k <= model.highest_order; ++k) {
    const NodeIndex below = model.chain_slots[k + 1];
    model.chain_slots[k + 2] = node_attach(model, below, 0, below);
  }
  // The order -1 node gives every byte count 1; its one child slot, that of entry 0, keeps the
  // order-0 node.
  {
    const uint32_t block = block_take(model.arena, CLASS_OF[256]);
    ContextNode* base = node_at(model, order_minus_1);
    const NodeIndex order_0 = entry_child(node_entries(model, base)[0]);
    ContextEntry* e = reinterpret_cast<ContextEntry*>(model.arena.base + size_t{block} * UNIT_BYTES);
    for (int32_t i = 0; i < 256; ++i) {
      e[i] = ContextEntry{static_cast<uint8_t>(i), 1, {0xFF, 0xFF, 0xFF, 0xFF}};
    }
    entry_set_child(e[0], order_0);
    base->entry_count = 256;
    base->count_sum = 256;
    base->stats = block;
  }
  // The order -2 node holds the codes 2 (age) and 1 (end).
  model.chain_slots[0] = model_node_create(model, {SymbolCount{2, 1}, SymbolCount{1, 1}});
  model.seen.fill(0);
}

void model_shift(ModelState& model, int32_t symbol) {
  if (symbol < 0) return;
  const int32_t top = model.highest_order;
  model.chain_slots[top + 2] = context_successor(model, model_chain(model, top), symbol, top);
  for (int32_t k = top - 1; k >= 1; --k) {
    model.chain_slots[k + 2] = node_at(model, model_chain(model, k + 1))->suffix;
  }
}

void model_learn(ModelState& model, int32_t symbol) {
  if (symbol >= 0) {
    const int32_t coded = model.coding_order;
    for (int32_t k = std::max(coded, 0); k <= model.highest_order; ++k) {
      const NodeIndex node = model_chain(model, k);
      const int32_t hint = k == coded && node == model.found_node ? model.found_index : -1;
      node_bump(model, node, symbol, hint);
    }
  }
  model.found_node = NO_NODE;
  model.coding_order = model.highest_order;
  model.seen.fill(0);
}

void model_age(ModelState& model) {
  progress_mark(model.progress);
  ++model.age_count;
}

int32_t model_build_cumulative(ModelState& model, NodeIndex node_index) {
  ContextNode* n = node_at(model, node_index);
  node_sync(model, n);
  const int32_t last = n->entry_count - 1;
  const ContextEntry* e = node_entries(model, n);
  const bool excluding = model.coding_order != -2;
  int32_t* table = model.cumulative.data() + 2;  // index -2 at table[-2]
  int32_t total = 0;
  for (;;) {
    uint8_t largest = 0;
    table[last] = 0;
    for (int32_t j = last; j >= 0; --j) {
      int32_t sum = table[j];
      if (e[j].count != 0 && (!excluding || model.seen[e[j].symbol] == 0)) sum += e[j].count;
      table[j - 1] = sum;
      largest = std::max(largest, e[j].count);
    }
    if (largest == 0) {
      total = 1;
    } else {
      const int32_t escape = ((256 - last) * last / 256) / largest + 1;
      total = table[-1] + escape;
    }
    if (total < TOTAL_LIMIT) break;
    node_halve(model, n);
  }
  table[-2] = total;
  entries_mark_seen(model, e, last + 1);
  return total;
}

int32_t model_lookup_symbol(ModelState& model, int32_t symbol, CodeInterval& interval) {
  bool excluding;
  int32_t included;
  int32_t total;
  ContextNode* n = context_prepare(model, excluding, included, total);
  interval.total = static_cast<uint16_t>(total);
  const int32_t wanted = model.coding_order == -2 ? -symbol : symbol;
  const int32_t k = n->entry_count;
  const ContextEntry* e = node_entries(model, n);
  if (wanted >= 0) {
    // The scan stops at the symbol: what stands before it gives its upper end.
    int32_t before = 0;
    for (int32_t j = 0; j < k; ++j) {
      const int32_t share = excluding ? included_count(model, e[j]) : e[j].count;
      if (e[j].symbol == wanted) {
        if (e[j].count == 0) break;
        const int32_t upper = included - before;
        interval.lower = static_cast<uint16_t>(upper - share);
        interval.upper = static_cast<uint16_t>(upper);
        model.found_node = model_chain(model, model.coding_order);
        model.found_index = j;
        return 0;
      }
      before += share;
    }
  }
  interval.lower = static_cast<uint16_t>(included);
  interval.upper = static_cast<uint16_t>(total);
  entries_mark_seen(model, e, k);
  --model.coding_order;
  return 1;
}

void model_total(ModelState& model, CodeInterval& interval) {
  bool excluding;
  int32_t included;
  int32_t total;
  context_prepare(model, excluding, included, total);
  model.table_included = included;
  model.cumulative[0] = total;  // the table's entry -2, as a full build leaves it
  interval.total = static_cast<uint16_t>(total);
}

int32_t model_lookup_target(ModelState& model, int32_t target, CodeInterval& interval) {
  const NodeIndex node = model_chain(model, model.coding_order);
  const ContextNode* n = node_at(model, node);
  const ContextEntry* e = node_entries(model, n);
  const int32_t k = n->entry_count;
  const int32_t included = model.table_included;
  if (target >= included) {
    interval.lower = static_cast<uint16_t>(included);
    interval.upper = static_cast<uint16_t>(model.cumulative[0]);
    entries_mark_seen(model, e, k);
    --model.coding_order;
    return SYMBOL_ESCAPE;
  }
  // model_total saw exclusions exactly when some flag is set: nothing set one since.
  const bool excluding = model.coding_order != -2 && any_seen(model);
  // Walk down from the escape: the first entry whose lower end is not above the target owns it.
  // The lower ends fall to 0 at the last entry, so the walk ends there at the latest.
  int32_t rest = included;
  int32_t j = 0;
  int32_t share = 0;
  for (;; ++j) {
    share = excluding ? included_count(model, e[j]) : e[j].count;
    rest -= share;
    if (rest <= target || j == k - 1) break;
  }
  interval.lower = static_cast<uint16_t>(rest);
  interval.upper = static_cast<uint16_t>(rest + share);
  model.found_node = node;
  model.found_index = j;
  const int32_t symbol = e[j].symbol;
  return model.coding_order < -1 ? -symbol : symbol;
}

std::vector<SymbolCount> model_node_entries(const ModelState& model, NodeIndex node) {
  const ContextNode* n = node_at(model, node);
  uint32_t missed = 0;
  if (n->generation != NEVER_AGED) missed = std::min<uint32_t>(model.age_count - n->generation, 8);
  const ContextEntry* e = node_entries(model, n);
  std::vector<SymbolCount> entries(n->entry_count);
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i] = SymbolCount{e[i].symbol, static_cast<uint8_t>(e[i].count >> missed)};
  }
  return entries;
}

NodeIndex model_node_child(const ModelState& model, NodeIndex node, int32_t index) {
  const ContextNode* n = node_at(model, node);
  if (index < 0 || index >= n->entry_count) return NO_NODE;
  return entry_child(node_entries(model, n)[index]);
}

NodeIndex model_node_suffix(const ModelState& model, NodeIndex node) {
  return node_at(model, node)->suffix;
}

size_t model_node_count(const ModelState& model) { return model.node_count; }

NodeIndex model_node_create(ModelState& model, const std::vector<SymbolCount>& entries) {
  const NodeIndex index = node_new(model, NO_NODE, NEVER_AGED);
  const int32_t k = static_cast<int32_t>(entries.size());
  ContextEntry* e = nullptr;
  if (k == 1) {
    e = reinterpret_cast<ContextEntry*>(node_tail(node_at(model, index)));
  } else if (k >= 2) {
    const uint32_t block = block_take(model.arena, CLASS_OF[k]);
    node_at(model, index)->stats = block;
    e = reinterpret_cast<ContextEntry*>(model.arena.base + size_t{block} * UNIT_BYTES);
  }
  int32_t sum = 0;
  for (int32_t i = 0; i < k; ++i) {
    e[i] = ContextEntry{entries[i].symbol, entries[i].count, {0xFF, 0xFF, 0xFF, 0xFF}};
    sum += entries[i].count;
  }
  ContextNode* n = node_at(model, index);
  n->entry_count = static_cast<uint16_t>(k);
  node_set_sum(n, sum);
  return index;
}

void model_node_bump(ModelState& model, NodeIndex node, int32_t symbol) {
  node_bump(model, node, symbol, -1);
}

void model_node_halve(ModelState& model, NodeIndex node) {
  ContextNode* n = node_at(model, node);
  node_sync(model, n);
  node_halve(model, n);
}

}  // namespace tuq
