// The context model: the tree's shape, the count update rule, halving, ageing, the cumulative
// table with its escape estimate and exclusions, and the intervals of the two fixed contexts.
#include "model.h"

#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "error.h"

namespace tuq {
namespace {

using Entries = std::vector<SymbolCount>;

std::string show(const Entries& entries) {
  std::ostringstream s;
  for (const SymbolCount& e : entries) s << '(' << +e.symbol << ',' << +e.count << ')';
  return s.str();
}

ModelState fresh_model(int32_t order) {
  ModelState model;
  model.highest_order = order;
  model_init(model);
  return model;
}

int32_t table(const ModelState& model, int32_t index) { return model.cumulative[index + 2]; }

constexpr uint8_t A = 'A', B = 'B', C = 'C', D = 'D', E = 'E';

struct BumpCase {
  Entries before;
  uint8_t symbol;
  Entries after;
};

TEST(NodeBump, MovesTheCountedEntryToTheFrontOfItsRunBySwapping) {
  const BumpCase cases[] = {
      // B and D change places; C, between them, stays.
      {{{A, 5}, {B, 3}, {C, 3}, {D, 3}}, D, {{A, 5}, {D, 4}, {C, 3}, {B, 3}}},
      // A new symbol is appended with count 0, then swapped to the front of the zeros.
      {{{A, 5}, {B, 0}, {C, 0}}, E, {{A, 5}, {E, 1}, {C, 0}, {B, 0}}},
      {{{A, 9}, {B, 9}}, B, {{B, 10}, {A, 9}}},
      // Reaching 255 halves the whole node at once.
      {{{A, 254}, {B, 7}}, A, {{A, 127}, {B, 3}}},
      {{}, C, {{C, 1}}},
      // An entry with count 0 is counted in place.
      {{{A, 2}, {B, 0}, {C, 0}, {D, 0}}, D, {{A, 2}, {D, 1}, {C, 0}, {B, 0}}},
  };
  for (const BumpCase& c : cases) {
    ModelState model = fresh_model(0);
    const NodeIndex node = model_node_create(model, c.before);
    model_node_bump(model, node, c.symbol);
    EXPECT_EQ(show(model_node_entries(model, node)), show(c.after)) << "from " << show(c.before);
  }
}

TEST(NodeHalve, RoundsDownAndKeepsEntriesWithZeroCounts) {
  ModelState model = fresh_model(0);
  const NodeIndex node = model_node_create(model, {{A, 255}, {B, 3}, {C, 1}, {D, 0}});
  model_node_halve(model, node);
  EXPECT_EQ(show(model_node_entries(model, node)), show({{A, 127}, {B, 1}, {C, 0}, {D, 0}}));
}

TEST(BuildCumulative, TableWithAndWithoutExclusion) {
  ModelState model = fresh_model(2);
  model.coding_order = 0;
  const NodeIndex node = model_node_create(model, {{65, 5}, {66, 3}, {68, 2}, {67, 0}});
  EXPECT_EQ(model_build_cumulative(model, node), 11);
  const int32_t expected[] = {11, 10, 5, 2, 0, 0};
  for (int i = -2; i <= 3; ++i) EXPECT_EQ(table(model, i), expected[i + 2]) << "entry " << i;
  EXPECT_TRUE(model.seen[65] && model.seen[66] && model.seen[68]);
  EXPECT_FALSE(model.seen[67]);

  model.seen.fill(0);
  model.seen[66] = 1;
  model_build_cumulative(model, node);
  const int32_t excluded[] = {8, 7, 2, 2, 0, 0};
  for (int i = -2; i <= 3; ++i) EXPECT_EQ(table(model, i), excluded[i + 2]) << "entry " << i;
}

TEST(BuildCumulative, LastEntryIsNeverMarkedSeen) {
  ModelState model = fresh_model(2);
  model.coding_order = 1;
  const NodeIndex node = model_node_create(model, {{65, 3}, {66, 1}});
  model_build_cumulative(model, node);
  EXPECT_TRUE(model.seen[65]);
  EXPECT_FALSE(model.seen[66]);
}

TEST(BuildCumulative, EmptyAndAllZeroNodesGiveTotalOne) {
  ModelState model = fresh_model(4);
  model.coding_order = 0;
  EXPECT_EQ(model_build_cumulative(model, model_node_create(model, {})), 1);
  EXPECT_EQ(table(model, -1), 0);
  EXPECT_EQ(model_build_cumulative(model, model_node_create(model, {{0, 0}, {9, 0}})), 1);
  // Every entry excluded: the escape owns the whole range, and still uses the largest count.
  model.seen[A] = model.seen[B] = 1;
  EXPECT_EQ(model_build_cumulative(model, model_node_create(model, {{A, 4}, {B, 2}, {C, 0}})),
            1 + ((256 - 2) * 2 / 256) / 4);
  EXPECT_EQ(table(model, -1), 0);
}

TEST(BuildCumulative, EscapeCountFromLastIndexAndLargestCount) {
  struct Case {
    int32_t last_index;
    uint8_t largest;
    int32_t escape;
  };
  const Case cases[] = {{0, 1, 1},   {0, 200, 1}, {1, 1, 1},  {255, 1, 1},  {2, 1, 2},
                        {2, 2, 1},   {8, 1, 8},   {8, 2, 4},  {8, 3, 3},    {8, 5, 2},
                        {64, 1, 49}, {64, 10, 5}, {128, 1, 65}, {128, 5, 13}, {254, 1, 2}};
  for (const Case& c : cases) {
    ModelState model = fresh_model(1);
    model.coding_order = 0;
    Entries entries{{0, c.largest}};
    for (int32_t i = 1; i <= c.last_index; ++i) entries.push_back({static_cast<uint8_t>(i), 1});
    const int32_t total = model_build_cumulative(model, model_node_create(model, entries));
    EXPECT_EQ(total - table(model, -1), c.escape) << "L " << c.last_index << " m " << +c.largest;
  }
}

// 255 entries of 64 and one last entry: escape count 1, so the total is the sum plus 1.
Entries sum_with_escape_one(uint8_t last) {
  Entries entries;
  for (int i = 0; i < 255; ++i) entries.push_back({static_cast<uint8_t>(i), 64});
  entries.push_back({255, last});
  return entries;
}

TEST(BuildCumulative, HalvesOnlyWhenTheTotalReachesTheLimit) {
  ModelState model = fresh_model(0);
  model.coding_order = 0;
  const NodeIndex below = model_node_create(model, sum_with_escape_one(61));  // 16381 + 1
  EXPECT_EQ(model_build_cumulative(model, below), 0x3FFE);
  EXPECT_EQ(model_node_entries(model, below)[0].count, 64);

  model.seen.fill(0);
  const NodeIndex at = model_node_create(model, sum_with_escape_one(62));  // 16382 + 1 = 0x3FFF
  EXPECT_EQ(model_build_cumulative(model, at), 255 * 32 + 31 + 1);
  EXPECT_EQ(model_node_entries(model, at)[0].count, 32);

  Entries big;
  for (int i = 0; i < 65; ++i) big.push_back({static_cast<uint8_t>(i), 254});
  const NodeIndex node = model_node_create(model, big);
  model.seen.fill(0);
  EXPECT_EQ(model_build_cumulative(model, node), 8256);
  EXPECT_EQ(model_node_entries(model, node)[64].count, 127);
}

TEST(BuildCumulative, SumsBeyondSixteenBitsAreHalvedNotWrapped) {
  ModelState model = fresh_model(0);
  model.coding_order = 0;
  Entries entries;
  for (int i = 0; i < 256; ++i) entries.push_back({static_cast<uint8_t>(i), 254});  // 65024
  const NodeIndex node = model_node_create(model, entries);
  EXPECT_EQ(model_build_cumulative(model, node), 256 * 63 + 1);
}

TEST(Lookup, OrderMinusOneGivesEveryByteOneCount) {
  ModelState model = fresh_model(0);
  struct Case {
    int32_t byte;
    uint16_t lower;
  };
  for (const Case c : {Case{0, 255}, Case{65, 190}, Case{255, 0}}) {
    model.coding_order = -1;
    model.seen.fill(0);
    CodeInterval interval;
    EXPECT_EQ(model_lookup_symbol(model, c.byte, interval), 0);
    EXPECT_EQ(interval.lower, c.lower);
    EXPECT_EQ(interval.upper, c.lower + 1);
    EXPECT_EQ(interval.total, 257);
  }
  // Excluded bytes shrink the total; the escape owns the top.
  model.coding_order = -1;
  model.seen.fill(0);
  for (const int32_t byte : {10, 20, 30}) model_exclude(model, byte);
  CodeInterval interval;
  EXPECT_EQ(model_lookup_symbol(model, SYMBOL_END, interval), 1);
  EXPECT_EQ(interval.total, 254);
  EXPECT_EQ(interval.lower, 253);
  EXPECT_EQ(model.coding_order, -2);
}

TEST(Lookup, OrderMinusTwoHoldsEndAndAgeWhateverIsSeen) {
  ModelState model = fresh_model(1);
  struct Case {
    int32_t symbol;
    uint16_t lower;
  };
  for (const Case c : {Case{SYMBOL_END, 0}, Case{SYMBOL_AGE, 1}}) {
    model.coding_order = -2;
    model.seen.fill(1);
    CodeInterval interval;
    EXPECT_EQ(model_lookup_symbol(model, c.symbol, interval), 0);
    EXPECT_EQ(interval.lower, c.lower);
    EXPECT_EQ(interval.upper, c.lower + 1);
    EXPECT_EQ(interval.total, 3);
  }
  const int32_t answers[] = {SYMBOL_END, SYMBOL_AGE, SYMBOL_ESCAPE};
  for (int32_t target = 0; target < 3; ++target) {
    model.coding_order = -2;
    CodeInterval interval;
    model_total(model, interval);
    EXPECT_EQ(interval.total, 3);
    EXPECT_EQ(model_lookup_target(model, target, interval), answers[target]);
    EXPECT_EQ(interval.lower, target);
    EXPECT_EQ(interval.upper, target + 1);
  }
}

TEST(Lookup, SpecialSymbolsEscapeFromEveryOrderAboveMinusTwo) {
  for (int32_t order = 0; order <= 4; ++order) {
    ModelState model = fresh_model(order);
    CodeInterval interval;
    for (int32_t k = order; k >= -1; --k) {
      EXPECT_EQ(model_lookup_symbol(model, SYMBOL_END, interval), 1) << "order " << k;
    }
    EXPECT_EQ(model_lookup_symbol(model, SYMBOL_END, interval), 0);
    EXPECT_EQ(model.coding_order, -2);
  }
}

TEST(Tree, InitialShapeForOrdersZeroAndFour) {
  ModelState m0 = fresh_model(0);
  const NodeIndex base0 = model_chain(m0, -1);
  EXPECT_EQ(model_node_child(m0, base0, 0), model_chain(m0, 0));
  EXPECT_TRUE(model_node_entries(m0, model_chain(m0, 0)).empty());
  m0.coding_order = 0;  // shifting an order-0 model never changes the chain
  const NodeIndex order0 = model_chain(m0, 0);
  model_learn(m0, 7);
  model_shift(m0, 7);
  EXPECT_EQ(model_chain(m0, 0), order0);

  ModelState m4 = fresh_model(4);
  for (int32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(show(model_node_entries(m4, model_chain(m4, k))), "(0,0)") << "order " << k;
    EXPECT_EQ(model_node_child(m4, model_chain(m4, k), 0), model_chain(m4, k + 1));
    EXPECT_EQ(model_node_suffix(m4, model_chain(m4, k + 1)), model_chain(m4, k));
  }
  EXPECT_TRUE(model_node_entries(m4, model_chain(m4, 4)).empty());
  const Entries base = model_node_entries(m4, model_chain(m4, -1));
  ASSERT_EQ(base.size(), 256u);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(base[i].symbol, i);
    EXPECT_EQ(base[i].count, 1);
  }
  EXPECT_EQ(show(model_node_entries(m4, model_chain(m4, -2))), "(2,1)(1,1)");
}

TEST(Tree, FirstByteIsLearntFromOrderZeroUpAndShiftBuildsItsContexts) {
  ModelState model = fresh_model(2);
  const NodeIndex order0 = model_chain(model, 0);
  const NodeIndex zero1 = model_chain(model, 1);
  const NodeIndex zero2 = model_chain(model, 2);
  CodeInterval interval;
  while (model_lookup_symbol(model, 65, interval) != 0) {
  }
  EXPECT_EQ(model.coding_order, -1);
  model_learn(model, 65);
  EXPECT_EQ(show(model_node_entries(model, order0)), "(65,1)(0,0)");
  EXPECT_EQ(model_node_child(model, order0, 0), NO_NODE);
  EXPECT_EQ(model_node_child(model, order0, 1), zero1);
  EXPECT_EQ(show(model_node_entries(model, zero1)), "(65,1)(0,0)");
  EXPECT_EQ(show(model_node_entries(model, zero2)), "(65,1)");
  EXPECT_EQ(model_node_child(model, zero2, 0), NO_NODE);
  EXPECT_EQ(model.coding_order, 2);

  const size_t before = model_node_count(model);
  model_shift(model, 65);
  EXPECT_EQ(model_node_count(model), before + 2);
  const NodeIndex ctx_a = model_chain(model, 1);
  EXPECT_EQ(model_node_child(model, order0, 0), ctx_a);  // parent and suffix: order 0
  EXPECT_EQ(model_node_suffix(model, ctx_a), order0);
  EXPECT_EQ(model_node_child(model, zero1, 0), model_chain(model, 2));  // context 0, 65
  EXPECT_EQ(model_node_suffix(model, model_chain(model, 2)), ctx_a);

  // The age symbol takes no place in the history.
  model_shift(model, SYMBOL_AGE);
  EXPECT_EQ(model_chain(model, 1), ctx_a);
}

TEST(Ageing, HalvesOrdersZeroAndUpAndLeavesTheFixedNodes) {
  ModelState model = fresh_model(1);
  for (int i = 0; i < 3; ++i) {
    model.coding_order = 0;
    model_learn(model, 'x');
  }
  const NodeIndex order0 = model_chain(model, 0);
  EXPECT_EQ(model_node_entries(model, order0)[0].count, 3);
  model_age(model);
  EXPECT_EQ(model_node_entries(model, order0)[0].count, 1);
  model_age(model);
  const Entries after = model_node_entries(model, order0);
  EXPECT_EQ(after[0].symbol, 'x');
  EXPECT_EQ(after[0].count, 0);
  for (const SymbolCount& e : model_node_entries(model, model_chain(model, -1))) {
    EXPECT_EQ(e.count, 1);
  }
  EXPECT_EQ(show(model_node_entries(model, model_chain(model, -2))), "(2,1)(1,1)");

  model.coding_order = -1;
  model_exclude(model, 5);
  model_learn(model, SYMBOL_AGE);
  EXPECT_EQ(model_node_entries(model, order0)[0].count, 0);
  EXPECT_EQ(model.coding_order, 1);
  EXPECT_EQ(model.seen[5], 0);
}

// Codes one byte as the compression loop does; answers the intervals, escapes first.
std::vector<CodeInterval> code_byte(ModelState& model, int32_t byte) {
  std::vector<CodeInterval> intervals;
  CodeInterval interval;
  for (bool escaped = true; escaped;) {
    escaped = model_lookup_symbol(model, byte, interval) != 0;
    intervals.push_back(interval);
  }
  model_learn(model, byte);
  model_shift(model, byte);
  return intervals;
}

TEST(CompactContexts, ContextsSeenOnceLeaveNoNodeBehind) {
  // Every byte new: each one adds its contexts of orders 1 and 2 as nodes, while those of
  // orders 3 and 4, seen once, go back into their parents' child slots.
  ModelState model = fresh_model(4);
  for (int32_t b = 1; b <= 10; ++b) code_byte(model, b);
  const size_t before = model_node_count(model);
  for (int32_t b = 11; b <= 30; ++b) code_byte(model, b);
  EXPECT_EQ(model_node_count(model), before + 2 * 20);
}

TEST(CompactContexts, AContextMetAgainCodesWithTheCountsItHad) {
  // "abcde" once, then "abcd" again: e is found at order 4 with count 1 (0 to 1 of 2). After an
  // ageing in between, e has count 0 in "abcd", "bcd", "cd" and "d", which escape for free; the
  // order-0 context holds a, b, c, d counted again, and e is coded at order -1.
  for (const bool aged : {false, true}) {
    ModelState model = fresh_model(4);
    for (const char c : std::string("xyzabcdeuvw")) code_byte(model, c);
    if (aged) {
      model_age(model);
      model_learn(model, SYMBOL_AGE);
    }
    for (const char c : std::string("abcd")) code_byte(model, c);
    const std::vector<CodeInterval> coded = code_byte(model, 'e');
    ASSERT_FALSE(coded.empty());
    if (!aged) {
      ASSERT_EQ(coded.size(), 1u);
      EXPECT_EQ(coded[0].lower, 0);
      EXPECT_EQ(coded[0].upper, 1);
      EXPECT_EQ(coded[0].total, 2);
    } else {
      ASSERT_EQ(coded.size(), 6u);
      for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(coded[k].total, 1) << "order " << 4 - k;
      EXPECT_GT(coded[4].total, 1);
    }
  }
}

TEST(Arena, PiecesGivenBackServeLaterRequestsSplitWhenLarger) {
  ModelArena arena;
  const uint32_t big = arena_take(arena, 100);
  const uint32_t other = arena_take(arena, 7);
  const size_t top = arena.top_unit;
  arena_give_back(arena, big, 100);
  // The same size comes back whole; a smaller one is cut from it, the rest kept for later.
  EXPECT_EQ(arena_take(arena, 100), big);
  arena_give_back(arena, big, 100);
  EXPECT_EQ(arena_take(arena, 40), big);
  EXPECT_EQ(arena_take(arena, 60), big + 40);
  EXPECT_EQ(arena.top_unit, top);
  arena_give_back(arena, other, 7);
  EXPECT_EQ(arena_take(arena, 4), other);  // a rest of 3 units is still of use
  EXPECT_EQ(arena.top_unit, top);
}

TEST(Arena, StaysUnderItsLimit) {
  ModelArena arena;
  arena.limit_bytes = size_t{1} << 20;
  size_t taken = 0;
  EXPECT_THROW(
      for (;;) {
        arena_take(arena, 1000);
        taken += 1000 * ARENA_UNIT_BYTES;
        ASSERT_LE(arena.capacity_bytes, arena.limit_bytes);
      },
      std::bad_alloc);
  EXPECT_GT(taken, arena.limit_bytes / 2);
}

TEST(Model, RefusesOrdersItHasNoRoomFor) {
  for (const int32_t order : {-1, 8, 127}) {
    ModelState model;
    model.highest_order = order;
    EXPECT_THROW(model_init(model), FatalError) << order;
  }
}

}  // namespace
}  // namespace tuq
