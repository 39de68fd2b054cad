// The context model laid out for speed: nodes and entry blocks in one arena linked by 32-bit
// indices, a count sum per node so that totals need no scan, ageing applied lazily per node, and
// lookups that stop at the symbol's rank. The coded intervals are exactly those of the plain
// rules: only layout and control flow differ, never the arithmetic.
//
// The path of a byte. Most bytes are found in the context of highest_order, where nothing is
// excluded yet: lookup_first finds the symbol and sums the counts below it in one pass over its
// node (or the entry in the node itself), and starts loading the successor that the entry's
// child slot links to; model_learn counts that same entry without looking for it again; and
// model_shift follows the link, starting to load the successor's block. A byte that escapes goes
// down the chain (lazily, by suffix links) with the seen flags set only by contexts that offered
// something, and the order-0 context, which may offer all 256 bytes, found and excluded through
// its byte-to-rank map. A context that turns out to have been seen once goes back into its
// parent's child slot in compact form (see context_compact), which halves the tree on data that
// does not compress.
#include "model.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

// The scans have vector forms for SSE2, which every x86-64 processor has; a build configured
// with -DTUQ_SIMD=OFF, or for another processor, takes the plain loops beside them.
#if defined(__SSE2__) && !defined(TUQ_NO_SIMD)
#define TUQ_MODEL_SSE2 1
#include <emmintrin.h>
#endif

#include "error.h"

namespace tuq {

namespace {

constexpr size_t UNIT_BYTES = ARENA_UNIT_BYTES;
constexpr uint32_t NODE_UNITS = sizeof(ContextNode) / UNIT_BYTES;
constexpr uint32_t ENTRY_BYTES = 6;  // count, symbol, child index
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
  return CLASS_CAPACITY[c] * ENTRY_BYTES / UNIT_BYTES;
}

inline uint32_t load32(const uint8_t* p) { return arena_load32(p); }
inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

#if defined(TUQ_MODEL_SSE2)
// 0xFF in the first n bytes of a vector and 0 in the rest, for n from 0 to 16.
inline __m128i prefix_mask(int32_t n) {
  alignas(16) static constexpr uint8_t ONES_THEN_ZEROS[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                              0xFF, 0xFF, 0xFF, 0xFF};
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(ONES_THEN_ZEROS + 16 - n));
}
#endif

// entry_count holds the number of entries in its low 9 bits and marks a node of highest_order with
// TOP_NODE. Such a node never has children, so its child slots keep, per symbol, the context that
// follows it (the successor that model_shift finds), which never changes once it exists.
constexpr uint16_t TOP_NODE = 0x8000;
// Marks the nodes of orders highest_order - 1 and highest_order - 2, whose child slots may hold
// contexts in compact form (see below).
constexpr uint16_t HOLDS_COMPACT = 0x4000;
constexpr uint16_t SIZE_BITS = 0x1FF;
inline int32_t node_size(const ContextNode* n) { return n->entry_count & SIZE_BITS; }
inline void node_set_size(ContextNode* n, int32_t k) {
  n->entry_count = static_cast<uint16_t>((n->entry_count & ~SIZE_BITS) | k);
}

// Contexts seen only once. On data that does not compress nearly every context of highest_order
// is new, gets one entry with count 1 from the byte that follows it, and is never met again; most
// contexts of highest_order - 1 fare the same. Such a context is kept in its parent's child slot,
// in place of a node: a context of highest_order as its symbol and count, one of
// highest_order - 1 with its one child as both symbols and both counts. A context in compact
// form is nobody's suffix and no successor link points to it; it becomes a node again when the
// chain reaches it (model_shift, context_successor). Its counts are 0 or 1 and are current as of
// the parent's generation: the parent's catch-up ages them with its own counts (one ageing or
// more leaves 0 of a count 1), so a slot is written and read only with its parent in sync.
//   bits 0-7: the symbol of its entry; bits 8-15: that of its child's entry (highest_order - 1);
//   bit 24: the count of its entry; bit 25: that of its child's entry.
constexpr uint32_t COMPACT = 0x80000000u;
constexpr uint32_t COMPACT_COUNTS = 0x03000000u;
inline bool slot_compact(uint32_t slot) { return (slot >> 30) == 2; }
inline uint32_t compact_top(int32_t symbol, int32_t count) {
  return COMPACT | uint32_t(count) << 24 | uint32_t(symbol);
}
inline uint32_t compact_pair(int32_t symbol, int32_t count, int32_t child_symbol,
                             int32_t child_count) {
  return COMPACT | uint32_t(child_count) << 25 | uint32_t(count) << 24 |
         uint32_t(child_symbol) << 8 | uint32_t(symbol);
}

inline ContextNode* node_at(ModelState& model, NodeIndex node) {
  return reinterpret_cast<ContextNode*>(model.arena.base + size_t{node} * UNIT_BYTES);
}
inline const ContextNode* node_at(const ModelState& model, NodeIndex node) {
  return reinterpret_cast<const ContextNode*>(model.arena.base + size_t{node} * UNIT_BYTES);
}

// The entries of a node as three arrays. A block of capacity c holds c counts, c symbols and c
// child indices; a single entry lies in the node's last six bytes in the same order.
struct Entries {
  uint8_t* counts;
  uint8_t* symbols;
  uint8_t* children;  // 4 bytes per entry
  NodeIndex child(int32_t i) const { return load32(children + 4 * i); }
  void set_child(int32_t i, NodeIndex node) const { store32(children + 4 * i, node); }
};

inline Entries block_entries(uint8_t* block, int32_t capacity) {
  return Entries{block, block + capacity, block + 2 * capacity};
}

inline Entries node_entries(const ModelState& model, const ContextNode* n) {
  if (node_size(n) == 1) {
    uint8_t* tail = const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(n)) +
                    offsetof(ContextNode, count_sum);
    return Entries{tail, tail + 1, tail + 2};
  }
  return block_entries(model.arena.base + size_t{n->stats} * UNIT_BYTES,
                       CLASS_CAPACITY[CLASS_OF[node_size(n)]]);
}

// The sum of all counts; a node with one entry keeps it as that entry's count.
inline int32_t node_sum(const ContextNode* n) {
  return node_size(n) == 1 ? reinterpret_cast<const uint8_t*>(n)[offsetof(ContextNode, count_sum)]
                             : n->count_sum;
}
inline void node_set_sum(ContextNode* n, int32_t sum) {
  if (node_size(n) != 1) n->count_sum = static_cast<uint16_t>(sum);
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

// Gives back a node with at most one entry (so no entry block).
void node_free(ModelState& model, NodeIndex node) {
  arena_give_back(model.arena, node, NODE_UNITS);
  --model.node_count;
}

// The flags of a new context of the given order.
inline uint16_t order_flags(const ModelState& model, int32_t order) {
  const int32_t top = model.highest_order;
  if (order == top && top > 0) return TOP_NODE;
  if (order >= 1 && order >= top - 2) return HOLDS_COMPACT;
  return 0;
}

// Index of the first of the count symbols equal to the low 8 bits of symbol, or -1.
inline int32_t symbols_find(const uint8_t* symbols, int32_t count, int32_t symbol) {
  const uint8_t byte = static_cast<uint8_t>(symbol);
#if defined(TUQ_MODEL_SSE2)
  // Reads whole vectors; the bytes past count lie inside the block or the arena's slack, and
  // the mask drops them.
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(byte));
  for (int32_t i = 0; i < count; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols + i));
    // The lanes from count on are dropped without a branch.
    const uint32_t hits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted))) &
                          ~(~0u << std::min(count - i, 16));
    if (hits != 0) return i + __builtin_ctz(hits);
  }
  return -1;
#else
  for (int32_t i = 0; i < count; ++i) {
    if (symbols[i] == byte) return i;
  }
  return -1;
#endif
}

inline int32_t counts_sum(const uint8_t* counts, int32_t count) {
#if defined(TUQ_MODEL_SSE2)
  // Sums 16 counts per step; the bytes past count (inside the block or the arena's slack) are
  // masked off.
  __m128i sums = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + i));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(v, _mm_setzero_si128()));
  }
  if (i < count) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + i));
    sums = _mm_add_epi64(
        sums, _mm_sad_epu8(_mm_and_si128(v, prefix_mask(count - i)), _mm_setzero_si128()));
  }
  return _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
#else
  int32_t sum = 0;
  for (int32_t i = 0; i < count; ++i) sum += counts[i];
  return sum;
#endif
}

// The entry of symbol (its low 8 bits) in a node, or -1.
inline int32_t node_find(const ModelState& model, const ContextNode* n, int32_t symbol) {
  const int32_t k = node_size(n);
  if (k <= 1) {
    const uint8_t held = reinterpret_cast<const uint8_t*>(n)[offsetof(ContextNode, count_sum) + 1];
    return k == 1 && held == static_cast<uint8_t>(symbol) ? 0 : -1;
  }
  return symbols_find(node_entries(model, n).symbols, k, symbol);
}

// The entry of a node whose child slot holds child: slot when it still does (entries may have
// been swapped since), else the entry of symbol.
inline int32_t node_slot_of(const ModelState& model, const ContextNode* n, int32_t slot,
                            int32_t symbol, uint32_t child) {
  if (slot < node_size(n) && node_entries(model, n).child(slot) == child) return slot;
  return node_find(model, n, symbol);
}

// Appends (symbol, 0) with an empty child slot and answers its index. May move the arena.
[[gnu::noinline]] int32_t node_append(ModelState& model, NodeIndex node, int32_t symbol) {
  ContextNode* n = node_at(model, node);
  const int32_t k = node_size(n);
  if (k == 1) {
    const uint32_t block = arena_take(model.arena, class_units(CLASS_OF[2]));
    n = node_at(model, node);
    const Entries old = node_entries(model, n);
    const Entries e = block_entries(model.arena.base + size_t{block} * UNIT_BYTES,
                                    CLASS_CAPACITY[CLASS_OF[2]]);
    e.counts[0] = old.counts[0];
    e.symbols[0] = old.symbols[0];
    e.set_child(0, old.child(0));
    n->count_sum = e.counts[0];
    n->stats = block;
  } else if (k >= 2) {
    const int32_t c = CLASS_OF[k];
    if (k == CLASS_CAPACITY[c]) {
      const uint32_t block = arena_take(model.arena, class_units(c + 1));
      n = node_at(model, node);
      const Entries old = node_entries(model, n);
      const Entries e = block_entries(model.arena.base + size_t{block} * UNIT_BYTES,
                                      CLASS_CAPACITY[c + 1]);
      std::memcpy(e.counts, old.counts, k);
      std::memcpy(e.symbols, old.symbols, k);
      std::memcpy(e.children, old.children, 4 * size_t(k));
      arena_give_back(model.arena, n->stats, class_units(c));
      n->stats = block;
    }
  }
  node_set_size(n, k + 1);
  const Entries e = node_entries(model, n);
  e.counts[k] = 0;
  e.symbols[k] = static_cast<uint8_t>(symbol);
  e.set_child(k, NO_NODE);
  if (node == model.chain_slots[2])
    model.order0_rank[static_cast<uint8_t>(symbol)] = static_cast<uint16_t>(k);
  return k;
}

void node_halve(ModelState& model, ContextNode* n) {
  const int32_t k = node_size(n);
  uint8_t* counts = node_entries(model, n).counts;
  for (int32_t i = 0; i < k; ++i) counts[i] >>= 1;
  node_set_sum(n, counts_sum(counts, k));
}

// Applies the ageings the node missed: k halvings in a row give count >> k, and 8 leave 0 of any
// count below 256.
[[gnu::noinline]] void node_catch_up(ModelState& model, ContextNode* n) {
  const uint32_t missed = std::min<uint32_t>(model.age_count - n->generation, 8);
  n->generation = model.age_count;
  const int32_t k = node_size(n);
  const Entries e = node_entries(model, n);
  int32_t i = 0;
#if defined(TUQ_MODEL_SSE2)
  // Sixteen counts at a time: a shift of 16-bit lanes, and the bits that crossed from the upper
  // byte into the lower one masked off.
  const __m128i keep = _mm_set1_epi8(static_cast<char>(0xFF >> missed));
  const __m128i by = _mm_cvtsi32_si128(static_cast<int32_t>(missed));
  for (; i + 16 <= k; i += 16) {
    __m128i* at = reinterpret_cast<__m128i*>(e.counts + i);
    _mm_storeu_si128(at, _mm_and_si128(_mm_srl_epi16(_mm_loadu_si128(at), by), keep));
  }
  if (i < k) {
    // The last counts in one more vector, the bytes past them written back as they were (they
    // lie in the block or the node, or in the arena's slack).
    const __m128i mine = prefix_mask(k - i);
    __m128i* at = reinterpret_cast<__m128i*>(e.counts + i);
    const __m128i v = _mm_loadu_si128(at);
    const __m128i halved = _mm_and_si128(_mm_srl_epi16(v, by), keep);
    _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(mine, halved), _mm_andnot_si128(mine, v)));
  }
#else
  for (; i < k; ++i) e.counts[i] = static_cast<uint8_t>(e.counts[i] >> missed);
#endif
  node_set_sum(n, counts_sum(e.counts, k));
  if ((n->entry_count & HOLDS_COMPACT) != 0) {
    // The children in compact form age with the node: their counts of 1 become 0.
    int32_t i = 0;
#if defined(TUQ_MODEL_SSE2)
    // Four slots at a time: those whose top two bits are 10 lose their count bits.
    const __m128i top_bits = _mm_set1_epi32(static_cast<int32_t>(0xC0000000u));
    const __m128i compact = _mm_set1_epi32(static_cast<int32_t>(COMPACT));
    const __m128i counts = _mm_set1_epi32(static_cast<int32_t>(COMPACT_COUNTS));
    for (; i + 4 <= k; i += 4) {
      __m128i* at = reinterpret_cast<__m128i*>(e.children + 4 * i);
      const __m128i v = _mm_loadu_si128(at);
      const __m128i hit = _mm_cmpeq_epi32(_mm_and_si128(v, top_bits), compact);
      _mm_storeu_si128(at, _mm_andnot_si128(_mm_and_si128(hit, counts), v));
    }
#endif
    for (; i < k; ++i) {
      const uint32_t slot = e.child(i);
      if (slot_compact(slot)) e.set_child(i, slot & ~COMPACT_COUNTS);
    }
  }
}

// Brings the counts of a node up to date with the model's ageings; every reader of counts calls it.
inline void node_sync(ModelState& model, ContextNode* n) {
  if (n->generation != model.age_count && n->generation != NEVER_AGED) node_catch_up(model, n);
}

// The first index of the run of counts equal to counts[i]: counts never increase, so the entries
// before it hold larger counts.
inline int32_t counts_run_front(const uint8_t* counts, int32_t i) {
  const uint8_t c = counts[i];
#if defined(TUQ_MODEL_SSE2)
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(c));
  int32_t end = i;  // the run covers end .. i
  for (; end >= 16; end -= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + end - 16));
    const uint32_t other =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted))) ^ 0xFFFF;
    if (other != 0) return end - 16 + 32 - __builtin_clz(other);
  }
  // The vector reads past end into the block or the arena's slack; the mask drops those bytes.
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts));
  const uint32_t other = ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted))) &
                         ((1u << end) - 1);
  return other != 0 ? 32 - __builtin_clz(other) : 0;
#else
  int32_t j = i;
  while (j > 0 && counts[j - 1] == c) --j;
  return j;
#endif
}

// Counts entry i of a node (in sync, with at least one entry): moves it to the front of its run
// of equal counts and halves the node when the count reaches 255. Answers where it stands.
inline int32_t node_bump_entry(ModelState& model, NodeIndex node, ContextNode* n, int32_t i) {
  if (node_size(n) == 1) {
    // The one entry, held in the node, is its own sum.
    uint8_t* count = reinterpret_cast<uint8_t*>(n) + offsetof(ContextNode, count_sum);
    if (++*count == 255) *count = 127;
    return 0;
  }
  const Entries e = node_entries(model, n);
  const uint8_t c = e.counts[i];
  int32_t j = i;
  if (j > 0 && e.counts[j - 1] == c) j = counts_run_front(e.counts, i);
  if (j != i) {
    // A swap of two entries, not a rotation of the run: the entries between keep their places.
    // Both counts are c and stay.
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

// Counts one occurrence of the symbol in the node, adding its entry when it has none. Answers
// where it stands afterwards. May move the arena.
int32_t node_bump(ModelState& model, NodeIndex node, int32_t symbol) {
  ContextNode* n = node_at(model, node);
  node_sync(model, n);
  const int32_t k = node_size(n);
  const uint8_t byte = static_cast<uint8_t>(symbol);
  int32_t i = -1;
  if (node == model.chain_slots[2]) {
    i = model.order0_rank[byte];
    if (i >= k) i = -1;
  } else if (k != 0) {
    i = symbols_find(node_entries(model, n).symbols, k, symbol);
  }
  if (i < 0) {
    i = node_append(model, node, symbol);
    n = node_at(model, node);
  }
  return node_bump_entry(model, node, n, i);
}

// Creates the child of parent under symbol, whose entry there is i (-1: appended first), with the
// given suffix and flags. Answers the child; i receives the entry.
NodeIndex node_attach(ModelState& model, NodeIndex parent, int32_t& i, int32_t symbol,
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
  const uint32_t slot = node_entries(model, node_at(model, parent)).child(i);
  ContextNode* c = node_at(model, child);
  c->entry_count = static_cast<uint16_t>(flags | 1);
  const Entries e = node_entries(model, c);
  e.counts[0] = static_cast<uint8_t>(slot >> 24 & 1);
  e.symbols[0] = static_cast<uint8_t>(slot);
  // A context of highest_order starts without a successor link; one of highest_order - 1 keeps
  // its child in compact form.
  e.set_child(0, (flags & TOP_NODE) != 0 ? NO_NODE
                                         : compact_top(static_cast<uint8_t>(slot >> 8),
                                                       static_cast<int32_t>(slot >> 25 & 1)));
  node_entries(model, node_at(model, parent)).set_child(i, child);
  return child;
}

NodeIndex context_successor(ModelState& model, NodeIndex node, int32_t symbol, int32_t order) {
  const NodeIndex p = node_at(model, node)->suffix;
  ContextNode* pn = node_at(model, p);
  const Entries e = node_entries(model, pn);
  if (order == 0) return e.child(0);
  int32_t i = node_find(model, pn, symbol);
  const uint32_t slot = i >= 0 ? e.child(i) : NO_NODE;
  if (slot != NO_NODE && !slot_compact(slot)) {
    // It becomes the suffix of the new context: the next lookup that escapes reads it.
    __builtin_prefetch(node_at(model, slot));
    return slot;
  }
  const NodeIndex s = context_successor(model, p, symbol, order - 1);  // may move the arena
  const uint16_t flags = order_flags(model, order);
  NodeIndex made;
  if (slot_compact(slot)) {
    node_sync(model, node_at(model, p));  // ages the compact counts
    made = node_expand(model, p, i, s, flags);
  } else {
    made = node_attach(model, p, i, symbol, s, flags);
  }
  const int32_t top = model.highest_order;
  if (order == top) model.made_top = MadeContext{made, p, symbol, i};
  if (order == top - 1) model.made_mid = MadeContext{made, p, symbol, i};
  return made;
}

// How many of the flags seen[0 .. n-1] are set (n at most 256).
inline int32_t seen_count(const ModelState& model, int32_t n) {
#if defined(TUQ_MODEL_SSE2)
  // A set flag gives 1 in each byte, and the byte sums add them up (no popcount instruction is
  // assumed). The prefix mask keeps the first n - i bytes of the last vector.
  alignas(16) static constexpr uint8_t PREFIX_ONES[32] = {1, 1, 1, 1, 1, 1, 1, 1,
                                                          1, 1, 1, 1, 1, 1, 1, 1};
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi8(1);
  __m128i sums = zero;
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&model.seen[i]));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_andnot_si128(_mm_cmpeq_epi8(v, zero), ones), zero));
  }
  if (i < n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&model.seen[i]));
    const __m128i keep =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(PREFIX_ONES + 16 - (n - i)));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_andnot_si128(_mm_cmpeq_epi8(v, zero), keep), zero));
  }
  return _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
#else
  int32_t set = 0;
  for (int32_t i = 0; i < n; ++i) set += model.seen[i] != 0;
  return set;
#endif
}

// The byte that owns the wanted-th (1-based) included count of the plain order -1 node, where
// every byte that is not excluded counts 1. REQUIRES: at least wanted bytes are not excluded.
inline int32_t seen_nth_clear(const ModelState& model, int32_t wanted) {
  int32_t i = 0;
#if defined(TUQ_MODEL_SSE2)
  for (;; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&model.seen[i]));
    uint32_t clear =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
    const __m128i ones = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), _mm_set1_epi8(1));
    const __m128i sums = _mm_sad_epu8(ones, _mm_setzero_si128());
    const int32_t here = _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
    if (wanted > here) {
      wanted -= here;
      continue;
    }
    for (; wanted > 1; --wanted) clear &= clear - 1;
    return i + __builtin_ctz(clear);
  }
#else
  for (;; ++i) {
    if (model.seen[i] == 0 && --wanted == 0) return i;
  }
#endif
}

// Clears every exclusion flag with sixteen vector stores: the string store that a plain fill
// becomes costs more to start than the 256 bytes take.
inline void seen_clear(ModelState& model) {
#if defined(TUQ_MODEL_SSE2)
  // Written out, since the compiler turns the loop back into the string store.
  static_assert(sizeof(model.seen) == 256);
  __m128i* p = reinterpret_cast<__m128i*>(model.seen.data());
  const __m128i zero = _mm_setzero_si128();
  _mm_storeu_si128(p + 0, zero);
  _mm_storeu_si128(p + 1, zero);
  _mm_storeu_si128(p + 2, zero);
  _mm_storeu_si128(p + 3, zero);
  _mm_storeu_si128(p + 4, zero);
  _mm_storeu_si128(p + 5, zero);
  _mm_storeu_si128(p + 6, zero);
  _mm_storeu_si128(p + 7, zero);
  _mm_storeu_si128(p + 8, zero);
  _mm_storeu_si128(p + 9, zero);
  _mm_storeu_si128(p + 10, zero);
  _mm_storeu_si128(p + 11, zero);
  _mm_storeu_si128(p + 12, zero);
  _mm_storeu_si128(p + 13, zero);
  _mm_storeu_si128(p + 14, zero);
  _mm_storeu_si128(p + 15, zero);
#else
  model.seen.fill(0);
#endif
}

// The included share of entry i: its count, or nothing when its symbol is excluded.
inline int32_t included_count(const ModelState& model, const Entries& e, int32_t i) {
  // A mask rather than a branch: which symbols are excluded follows no pattern.
  return e.counts[i] & -static_cast<int32_t>(model.seen[e.symbols[i]] == 0);
}

// How many entries have a count above 0: counts never increase, so they stand first.
inline int32_t counts_nonzero(const uint8_t* counts, int32_t k) {
#if defined(TUQ_MODEL_SSE2)
  // The first count of 0, sixteen at a time; the lanes from k on count as 0 to stop there. (A
  // binary search costs a mispredicted branch for every step.)
  for (int32_t i = 0; i < k; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + i));
    const uint32_t zeros =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
    const int32_t at = __builtin_ctz(zeros | ~0u << std::min(k - i, 16));
    if (at < 16) return i + at;
  }
  return k;
#endif
  if (k == 0 || counts[k - 1] != 0) return k;
  int32_t first = 0;
  int32_t last = k - 1;  // counts[last] is 0
  while (first < last) {
    const int32_t middle = (first + last) / 2;
    if (counts[middle] != 0) {
      first = middle + 1;
    } else {
      last = middle;
    }
  }
  return first;
}

int32_t entries_included_sum(const ModelState& model, const Entries& e, int32_t k) {
  const int32_t nonzero = counts_nonzero(e.counts, k);
  int32_t sum = 0;
  for (int32_t i = 0; i < nonzero; ++i) sum += included_count(model, e, i);
  return sum;
}

// The escape count ((256 - last) * last / 256) / largest + 1 without a division: the first
// quotient is at most 64 and largest at most 254, and for those a multiplication by the rounded-up
// reciprocal and a shift give the same quotient (the compile-time check below tries every pair).
constexpr uint32_t RECIPROCAL_SHIFT = 16;
constexpr std::array<uint32_t, 256> make_reciprocals() {
  std::array<uint32_t, 256> reciprocals{};
  for (uint32_t d = 1; d < 256; ++d) {
    reciprocals[d] = ((uint32_t{1} << RECIPROCAL_SHIFT) + d - 1) / d;
  }
  return reciprocals;
}
constexpr std::array<uint32_t, 256> RECIPROCAL = make_reciprocals();

constexpr int32_t escape_count(int32_t last, int32_t largest) {
  const uint32_t spread = static_cast<uint32_t>((256 - last) * last / 256);
  return static_cast<int32_t>((spread * RECIPROCAL[largest]) >> RECIPROCAL_SHIFT) + 1;
}

constexpr bool escape_count_matches_the_formula() {
  for (int32_t last = 0; last <= 255; ++last) {
    for (int32_t largest = 1; largest <= 255; ++largest) {
      if (escape_count(last, largest) != ((256 - last) * last / 256) / largest + 1) return false;
    }
  }
  return true;
}
static_assert(escape_count_matches_the_formula());

// The entry of a byte in the order-0 context, or -1.
inline int32_t order0_find(const ModelState& model, int32_t k, int32_t byte) {
  const int32_t j = model.order0_rank[static_cast<uint8_t>(byte)];
  return j < k ? j : -1;
}

// The counts of the excluded bytes in the order-0 context, and in before those of the entries
// before entry j. Only bytes that a longer context offered are excluded, few as a rule, and each
// has an entry here: through order0_rank this beats a pass over all entries.
inline int32_t order0_excluded(const ModelState& model, const Entries& e, int32_t k, int32_t j,
                               int32_t& before) {
  int32_t all = 0;
  before = 0;
  for (int32_t from = 0; from < 256; from += 16) {
#if defined(TUQ_MODEL_SSE2)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&model.seen[from]));
    uint32_t set =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) ^ 0xFFFF;
#else
    uint32_t set = 0;
    for (int32_t b = 0; b < 16; ++b) set |= uint32_t{model.seen[from + b] != 0} << b;
#endif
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

// The total of a node under the exclusions (when excluding), halving the node until it is below
// TOTAL_LIMIT; included receives the sum of the included counts. The largest count is the first
// entry's, since entries are sorted, whether or not it is excluded. The sums are formed in 32
// bits, so the limit test sees the true total. REQUIRES: the node is in sync; e its entries.
inline int32_t node_total(ModelState& model, ContextNode* n, const Entries& e, int32_t k,
                          Exclusion exclusion, int32_t& included) {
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
      sum = entries_included_sum(model, e, k);
    } else if (exclusion == Exclusion::ORDER0) {
      int32_t unused;
      sum -= order0_excluded(model, e, k, 0, unused);
    }
    const int32_t total = sum + escape_count(k - 1, largest);
    if (total < TOTAL_LIMIT) {
      included = sum;
      return total;
    }
    node_halve(model, n);
  }
}

// Marks the symbols of entries 0 .. last-1 with a count as seen. The last entry is never marked:
// it stays available to the shorter contexts.
void entries_mark_seen(ModelState& model, const Entries& e, int32_t k) {
  // The entries with a count are the first ones.
  const int32_t marked = std::min(counts_nonzero(e.counts, k), k - 1);
  if (marked <= 0) return;
  model.seen_any = true;
  for (int32_t j = 0; j < marked; ++j) model.seen[e.symbols[j]] = 1;
}

// The marks of an escape from the context of an order. Nothing reads the flags that the contexts
// of orders -1 and -2 would set (order -2 excludes nothing), and the order-0 context, which may
// offer all 256 bytes, only records how many of its entries count as seen: order0_marks_apply
// marks them all at once, through order0_rank, when the order -1 context needs them.
inline void context_mark_seen(ModelState& model, const Entries& e, int32_t k, int32_t order) {
  if (order > 0) {
    entries_mark_seen(model, e, k);
  } else if (order == 0) {
    const int32_t marked = std::min(counts_nonzero(e.counts, k), k - 1);
    if (marked <= 0) return;
    model.seen_any = true;
    model.order0_marked = marked;
  }
}

// Marks as seen the bytes whose entries in the order-0 context are among its first
// order0_marked: those with a rank below it.
inline void order0_marks_apply(ModelState& model) {
  const int32_t marked = model.order0_marked;
  if (marked == 0) return;
  model.order0_marked = 0;
#if defined(TUQ_MODEL_SSE2)
  const __m128i limit = _mm_set1_epi16(static_cast<int16_t>(marked));
  const __m128i one = _mm_set1_epi8(1);
  for (int32_t x = 0; x < 256; x += 16) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&model.order0_rank[x]));
    const __m128i high =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(&model.order0_rank[x + 8]));
    // Ranks are 0..256, so the signed comparison holds.
    const __m128i below =
        _mm_packs_epi16(_mm_cmplt_epi16(low, limit), _mm_cmplt_epi16(high, limit));
    __m128i* flags = reinterpret_cast<__m128i*>(&model.seen[x]);
    _mm_storeu_si128(flags, _mm_or_si128(_mm_loadu_si128(flags), _mm_and_si128(below, one)));
  }
#else
  for (int32_t x = 0; x < 256; ++x) {
    if (model.order0_rank[x] < marked) model.seen[x] = 1;
  }
#endif
}

// The decoder's walk down from the escape over all counts: the first entry j for which rest, the
// included sum less the counts of entries 0..j, is not above the target, or the last entry.
// REQUIRES: target < rest, the sum of the k counts, on entry.
inline int32_t counts_walk(const uint8_t* counts, int32_t k, int32_t target, int32_t& rest) {
#if defined(TUQ_MODEL_SSE2)
  const __m128i zero = _mm_setzero_si128();
  for (int32_t j = 0;; j += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + j));
    if (j + 16 <= k) {
      // Sixteen counts at a time while the target lies below all of them.
      const __m128i sums = _mm_sad_epu8(v, zero);
      const int32_t sum = _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
      if (rest - sum > target) {
        rest -= sum;
        continue;
      }
    }
    // The target lies in these sixteen: the first entry whose running sum reaches rest - target.
    // The running sums grow, and those of the entries from k on come after the last entry's,
    // which reaches it, so the bytes past k do no harm.
    __m128i low = _mm_unpacklo_epi8(v, zero);
    __m128i high = _mm_unpackhi_epi8(v, zero);
    low = _mm_add_epi16(low, _mm_slli_si128(low, 2));
    high = _mm_add_epi16(high, _mm_slli_si128(high, 2));
    low = _mm_add_epi16(low, _mm_slli_si128(low, 4));
    high = _mm_add_epi16(high, _mm_slli_si128(high, 4));
    low = _mm_add_epi16(low, _mm_slli_si128(low, 8));
    high = _mm_add_epi16(high, _mm_slli_si128(high, 8));
    const __m128i carry = _mm_shufflehi_epi16(low, 0xFF);
    high = _mm_add_epi16(high, _mm_unpackhi_epi64(carry, carry));
    // The sums stay below 16 * 255 and rest - target below 0x3FFF, so 16-bit lanes compare.
    const __m128i needed = _mm_set1_epi16(static_cast<int16_t>(rest - target - 1));
    const uint32_t reached = static_cast<uint32_t>(_mm_movemask_epi8(
        _mm_packs_epi16(_mm_cmpgt_epi16(low, needed), _mm_cmpgt_epi16(high, needed))));
    const int32_t at = __builtin_ctz(reached);
    alignas(16) uint16_t running[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(running), low);
    _mm_store_si128(reinterpret_cast<__m128i*>(running + 8), high);
    rest -= running[at];
    return j + at;
  }
#else
  for (int32_t j = 0;; ++j) {
    rest -= counts[j];
    if (rest <= target || j == k - 1) return j;
  }
#endif
}

// The current context of an order, following suffix links from the lowest one known.
inline NodeIndex chain_node(ModelState& model, int32_t order) {
  while (order < model.chain_known && order > 0) {
    const int32_t k = model.chain_known;
    model.chain_slots[k + 1] = node_at(model, model.chain_slots[k + 2])->suffix;
    model.chain_known = k - 1;
  }
  return model.chain_slots[order + 2];
}

// Starts loading the context that follows entry j of a highest_order node, if it is known: the
// coder and the learning run while it arrives.
inline void node_prefetch_successor(const ModelState& model, const ContextNode* n, const Entries& e,
                                    int32_t j) {
  if ((n->entry_count & TOP_NODE) == 0) return;
  const NodeIndex next = e.child(j);
  if (next != NO_NODE) __builtin_prefetch(node_at(model, next));
}

// The encoder's and decoder's preparation of the context at coding_order. At order -2 no
// exclusion applies; elsewhere it matters only when some symbol is excluded.
struct Prepared {
  ContextNode* node;
  Entries entries;
  int32_t size;
  bool excluding;
  int32_t included;
  int32_t total;
};

inline Prepared context_prepare(ModelState& model) {
  if (model.coding_order == -1) order0_marks_apply(model);
  Prepared p;
  p.node = node_at(model, chain_node(model, model.coding_order));
  node_sync(model, p.node);
  p.entries = node_entries(model, p.node);
  p.size = node_size(p.node);
  p.excluding = model.coding_order != -2 && model.seen_any;
  if (p.excluding && model.coding_order == -1 && model.bytes_node_plain) {
    // Every byte counts 1 there, and entry j is byte j: the included sum needs only the flags.
    p.included = 256 - seen_count(model, 256);
    p.total = p.included + escape_count(255, 1);
  } else {
    const Exclusion exclusion = !p.excluding              ? Exclusion::NONE
                                : model.coding_order == 0 ? Exclusion::ORDER0
                                                          : Exclusion::SCAN;
    p.total = node_total(model, p.node, p.entries, p.size, exclusion, p.included);
  }
  return p;
}

// Where symbol stands among the k entries (k >= 2, none excluded), and in before the sum of the
// counts before it: one pass over 16 symbols and 16 counts at a time. Answers -1 when it is not
// there (before is then of no use). REQUIRES: symbol >= 0.
inline int32_t entries_find_below(const Entries& e, int32_t k, int32_t symbol, int32_t& before) {
#if defined(TUQ_MODEL_SSE2)
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(symbol));
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero;
  for (int32_t i = 0; i < k; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e.symbols + i));
    uint32_t hits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted)));
    if (k - i < 16) hits &= (1u << (k - i)) - 1;
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e.counts + i));
    if (hits != 0) {
      const int32_t at = __builtin_ctz(hits);
      c = _mm_and_si128(c, prefix_mask(at));
      sums = _mm_add_epi64(sums, _mm_sad_epu8(c, zero));
      before = _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
      return i + at;
    }
    sums = _mm_add_epi64(sums, _mm_sad_epu8(c, zero));
  }
  return -1;
#else
  before = 0;
  for (int32_t i = 0; i < k; ++i) {
    if (e.symbols[i] == symbol) return i;
    before += e.counts[i];
  }
  return -1;
#endif
}

// The encoder's first lookup of a symbol, in the context of highest_order, where nothing is
// excluded yet: model_lookup_symbol's answer, or -1 when the node must be halved first (the
// general path does that).
inline int32_t lookup_first(ModelState& model, int32_t symbol, CodeInterval& interval) {
  const int32_t top = model.highest_order;
  const NodeIndex index = model.chain_slots[top + 2];
  ContextNode* n = node_at(model, index);
  node_sync(model, n);
  const int32_t k = node_size(n);
  if (k <= 1) {
    // No entry, or one held in the node; the escape count is 1 whatever the count, and the one
    // entry, being the last, is never marked as seen.
    const uint8_t* tail = reinterpret_cast<const uint8_t*>(n) + offsetof(ContextNode, count_sum);
    const int32_t count = k == 0 ? 0 : tail[0];
    if (count != 0 && tail[1] == symbol) {
      interval = CodeInterval{0, static_cast<uint16_t>(count), static_cast<uint16_t>(count + 1)};
      model.found_node = index;
      model.found_index = 0;
      if ((n->entry_count & TOP_NODE) != 0) {
        const NodeIndex next = load32(tail + 2);
        if (next != NO_NODE) __builtin_prefetch(node_at(model, next));
      }
      return 0;
    }
    interval = CodeInterval{static_cast<uint16_t>(count), static_cast<uint16_t>(count + 1),
                            static_cast<uint16_t>(count + 1)};
    --model.coding_order;
    return 1;
  }
  const Entries e = node_entries(model, n);
  const int32_t largest = e.counts[0];
  if (largest == 0) {
    interval = CodeInterval{0, 1, 1};
    --model.coding_order;
    return 1;
  }
  const int32_t sum = n->count_sum;
  const int32_t total = sum + escape_count(k - 1, largest);
  if (total >= TOTAL_LIMIT) return -1;
  int32_t before = 0;
  int32_t j = -1;
  if (symbol >= 0) {
    if (top == 0) {
      j = order0_find(model, k, symbol);
      if (j >= 0) before = counts_sum(e.counts, j);
    } else {
      j = entries_find_below(e, k, symbol, before);
    }
  }
  if (j >= 0 && e.counts[j] != 0) {
    const int32_t upper = sum - before;
    interval = CodeInterval{static_cast<uint16_t>(upper - e.counts[j]),
                            static_cast<uint16_t>(upper), static_cast<uint16_t>(total)};
    model.found_node = index;
    model.found_index = j;
    node_prefetch_successor(model, n, e, j);
    return 0;
  }
  interval = CodeInterval{static_cast<uint16_t>(sum), static_cast<uint16_t>(total),
                          static_cast<uint16_t>(total)};
  context_mark_seen(model, e, k, top);
  --model.coding_order;
  return 1;
}

// The decoder's first preparation of a symbol's contexts, in the one of highest_order with nothing
// excluded: the included sum and the total, or false when the node must be halved first.
inline bool total_first(ModelState& model, int32_t& included, int32_t& total) {
  ContextNode* n = node_at(model, model.chain_slots[model.highest_order + 2]);
  node_sync(model, n);
  const int32_t k = node_size(n);
  if (k <= 1) {
    included = k == 0 ? 0 : reinterpret_cast<const uint8_t*>(n)[offsetof(ContextNode, count_sum)];
    total = included + 1;
    return true;
  }
  const int32_t largest = node_entries(model, n).counts[0];
  if (largest == 0) {
    included = 0;
    total = 1;
    return true;
  }
  included = n->count_sum;
  total = included + escape_count(k - 1, largest);
  return total < TOTAL_LIMIT;
}

}  // namespace

void model_init(ModelState& model) {
  if (model.highest_order < 0 || model.highest_order > MAX_MODEL_ORDER) {
    throw FatalError(TUQ_ERROR_INVALID_ARGUMENT,
                     "The model cannot be built for order " + std::to_string(model.highest_order) +
                     ".\n");
  }
  arena_reset(model.arena);
  model.order0_rank.fill(256);
  model.node_count = 0;
  model.age_count = 0;
  model.found_node = NO_NODE;
  model.found_index = -1;
  model.learnt_node = NO_NODE;
  model.learnt_index = -1;
  model.chain_known = 1;
  model.made_top = model.made_mid = model.older_mid = MadeContext{};
  model.older_mid_alone = false;
  model.link_node = NO_NODE;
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
  const NodeIndex filled = model_node_create(model, all_bytes);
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
  model.chain_slots[0] = model_node_create(model, {SymbolCount{2, 1}, SymbolCount{1, 1}});
  model.seen.fill(0);
  model.seen_any = false;
  model.order0_marked = 0;
}

NodeIndex model_chain(const ModelState& model, int32_t order) {
  if (order <= 0 || order >= model.chain_known) return model.chain_slots[order + 2];
  NodeIndex node = model.chain_slots[model.chain_known + 2];
  for (int32_t k = model.chain_known; k > order; --k) node = node_at(model, node)->suffix;
  return node;
}

namespace {

// Puts the highest_order context that the previous move made back into compact form when it was
// seen once (one entry, count 0 or 1), together with its parent when the move before made that
// one and nothing else refers to it; next is where the chain has just moved. Answers whether it
// did. The parent's slot takes the compact form and the nodes are given back.
bool context_compact(ModelState& model, const MadeContext& made, NodeIndex next) {
  const NodeIndex x = made.node;
  ContextNode* xn = node_at(model, x);
  node_sync(model, xn);
  const Entries xe = node_entries(model, xn);
  if (node_size(xn) != 1 || xe.counts[0] > 1) return false;
  ContextNode* parent = node_at(model, made.parent);
  if ((parent->entry_count & HOLDS_COMPACT) == 0) return false;
  uint32_t slot = compact_top(xe.symbols[0], xe.counts[0]);
  NodeIndex holder = made.parent;
  int32_t holder_symbol = made.symbol;
  int32_t holder_slot = made.slot;
  NodeIndex freed_parent = NO_NODE;
  // The parent made by the move before, when the context made with it has gone: its only other
  // referrer would be next, through its suffix link.
  const MadeContext& mid = model.older_mid;
  if (mid.node == made.parent && model.older_mid_alone &&
      node_at(model, next)->suffix != mid.node &&
      (node_at(model, mid.parent)->entry_count & HOLDS_COMPACT) != 0) {
    node_sync(model, parent);
    const Entries pe = node_entries(model, parent);
    if (node_size(parent) == 1 && pe.counts[0] <= 1 && pe.child(0) == x) {
      slot = compact_pair(pe.symbols[0], pe.counts[0], xe.symbols[0], xe.counts[0]);
      holder = mid.parent;
      holder_symbol = mid.symbol;
      holder_slot = mid.slot;
      freed_parent = mid.node;
    }
  }
  ContextNode* h = node_at(model, holder);
  node_sync(model, h);  // the compact counts are current as of the holder's generation
  const uint32_t held = freed_parent != NO_NODE ? freed_parent : x;
  const int32_t j = node_slot_of(model, h, holder_slot, holder_symbol, held);
  assert(j >= 0 && node_entries(model, h).child(j) == held);
  node_entries(model, h).set_child(j, slot);
  if (model.link_node != NO_NODE) {
    // The successor link that the previous move wrote to x; the entries of its node have not
    // moved since, as no byte was counted there.
    const Entries l = node_entries(model, node_at(model, model.link_node));
    if (l.child(model.link_slot) == x) l.set_child(model.link_slot, NO_NODE);
  }
  node_free(model, x);
  if (freed_parent != NO_NODE) node_free(model, freed_parent);
  return true;
}

// The move from current by symbol (whose entry there is i, or -1) when the successor is not
// known (next is NO_NODE) or the last move made a context: finds or makes the successor, puts
// what the last move made back into compact form where it was seen once, and keeps the records
// for the next move. Answers the successor.
[[gnu::noinline]] NodeIndex context_move(ModelState& model, NodeIndex current, int32_t symbol,
                                         int32_t i, NodeIndex next) {
  const MadeContext made = model.made_top;
  const MadeContext made_mid = model.made_mid;
  model.made_top.node = model.made_mid.node = NO_NODE;
  const bool found = next != NO_NODE;
  if (!found) next = context_successor(model, current, symbol, model.highest_order);
  const bool compacted =
      made.node == current && next != current && context_compact(model, made, next);
  model.link_node = NO_NODE;
  if (!found && !compacted && i >= 0) {
    node_entries(model, node_at(model, current)).set_child(i, next);
    if (model.made_top.node == next) {
      model.link_node = current;
      model.link_slot = i;
    }
  }
  model.older_mid = made_mid;
  model.older_mid_alone = compacted;
  return next;
}

}  // namespace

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
    i = model.learnt_index;
    if (i >= node_size(n) || node_entries(model, n).symbols[i] != static_cast<uint8_t>(symbol)) {
      i = -1;
    }
  }
  model.learnt_node = NO_NODE;
  NodeIndex next = i >= 0 ? node_entries(model, node_at(model, current)).child(i) : NO_NODE;
  if (next != NO_NODE && model.made_top.node == NO_NODE) {
    // The successor was known, and the last move made no context (so neither a context of
    // highest_order - 1): nothing is left to put back into compact form.
    model.older_mid.node = NO_NODE;
    model.link_node = NO_NODE;
  } else {
    next = context_move(model, current, symbol, i, next);
  }
  model.chain_slots[top + 2] = next;
  model.chain_known = top;
  const ContextNode* n = node_at(model, next);
  if (node_size(n) >= 2) __builtin_prefetch(model.arena.base + size_t{n->stats} * UNIT_BYTES);
}

void model_learn(ModelState& model, int32_t symbol) {
  if (symbol >= 0) {
    const int32_t coded = model.coding_order;
    for (int32_t k = std::max(coded, 0); k <= model.highest_order; ++k) {
      const NodeIndex node = chain_node(model, k);
      // Where the symbol was found, the lookup has brought the node in sync and left its entry.
      const int32_t at = k == coded && node == model.found_node
                             ? node_bump_entry(model, node, node_at(model, node), model.found_index)
                             : node_bump(model, node, symbol);
      model.learnt_node = node;  // the last one is the highest_order context
      model.learnt_index = at;
    }
  }
  model.found_node = NO_NODE;
  model.coding_order = model.highest_order;
  if (model.seen_any) {
    seen_clear(model);
    model.seen_any = false;
    model.order0_marked = 0;
  }
}

void model_exclude(ModelState& model, int32_t byte) {
  model.seen[static_cast<uint8_t>(byte)] = 1;
  model.seen_any = true;
}

void model_age(ModelState& model) {
  progress_mark(model.progress);
  ++model.age_count;
}

int32_t model_lookup_symbol(ModelState& model, int32_t symbol, CodeInterval& interval) {
  if (model.coding_order == model.highest_order && !model.seen_any) {
    const int32_t answer = lookup_first(model, symbol, interval);
    if (answer >= 0) return answer;
  }
  const Prepared p = context_prepare(model);
  interval.total = static_cast<uint16_t>(p.total);
  const int32_t wanted = model.coding_order == -2 ? -symbol : symbol;
  const int32_t k = p.size;
  const Entries& e = p.entries;
  if (wanted >= 0) {
    const int32_t j = model.coding_order == 0 ? order0_find(model, k, wanted)
                                              : symbols_find(e.symbols, k, wanted);
    if (j >= 0 && e.counts[j] != 0) {
      // What stands before the symbol gives its upper end.
      int32_t before = 0;
      int32_t share = e.counts[j];
      if (p.excluding && model.coding_order == -1 && model.bytes_node_plain) {
        before = j - seen_count(model, j);
        share = included_count(model, e, j);
      } else if (p.excluding && model.coding_order == 0) {
        int32_t excluded_before;
        order0_excluded(model, e, k, j, excluded_before);
        before = counts_sum(e.counts, j) - excluded_before;
      } else if (p.excluding) {
        for (int32_t i = 0; i < j; ++i) before += included_count(model, e, i);
        share = included_count(model, e, j);
      } else {
        before = counts_sum(e.counts, j);
      }
      const int32_t upper = p.included - before;
      interval.lower = static_cast<uint16_t>(upper - share);
      interval.upper = static_cast<uint16_t>(upper);
      model.found_node = model.chain_slots[model.coding_order + 2];
      model.found_index = j;
      node_prefetch_successor(model, p.node, e, j);
      return 0;
    }
  }
  interval.lower = static_cast<uint16_t>(p.included);
  interval.upper = static_cast<uint16_t>(p.total);
  context_mark_seen(model, e, k, model.coding_order);
  --model.coding_order;
  return 1;
}

void model_total(ModelState& model, CodeInterval& interval) {
  int32_t included;
  int32_t total;
  if (model.coding_order == model.highest_order && !model.seen_any &&
      total_first(model, included, total)) {
    model.table_included = included;
    model.table_excluding = false;
    model.cumulative[0] = total;
    interval.total = static_cast<uint16_t>(total);
    return;
  }
  const Prepared p = context_prepare(model);
  model.table_included = p.included;
  model.table_excluding = p.excluding;
  model.cumulative[0] = p.total;  // the table's entry -2, as a full build leaves it
  interval.total = static_cast<uint16_t>(p.total);
}

int32_t model_lookup_target(ModelState& model, int32_t target, CodeInterval& interval) {
  const NodeIndex node = chain_node(model, model.coding_order);
  const ContextNode* n = node_at(model, node);
  const Entries e = node_entries(model, n);
  const int32_t k = node_size(n);
  const int32_t included = model.table_included;
  if (target >= included) {
    interval.lower = static_cast<uint16_t>(included);
    interval.upper = static_cast<uint16_t>(model.cumulative[0]);
    context_mark_seen(model, e, k, model.coding_order);
    --model.coding_order;
    return SYMBOL_ESCAPE;
  }
  const bool excluding = model.table_excluding;
  // Walk down from the escape: the first entry whose lower end is not above the target owns it.
  // The lower ends fall to 0 at the last entry, so the walk ends there at the latest.
  int32_t rest = included;
  int32_t j = 0;
  int32_t share = 0;
  if (excluding && model.coding_order == -1 && model.bytes_node_plain) {
    // Each byte not excluded counts 1: the target's byte is the (included - target)-th of them.
    j = seen_nth_clear(model, included - target);
    share = 1;
    rest = target;
  } else if (excluding) {
    for (;; ++j) {
      share = included_count(model, e, j);
      rest -= share;
      if (rest <= target || j == k - 1) break;
    }
  } else {
    j = counts_walk(e.counts, k, target, rest);
    share = e.counts[j];
  }
  interval.lower = static_cast<uint16_t>(rest);
  interval.upper = static_cast<uint16_t>(rest + share);
  model.found_node = node;
  model.found_index = j;
  node_prefetch_successor(model, n, e, j);
  const int32_t symbol = e.symbols[j];
  return model.coding_order < -1 ? -symbol : symbol;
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
