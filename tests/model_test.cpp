// SPDX-License-Identifier: MIT
// The context model's rules on fixed examples, each run on the fast model and on the reference
// model alike: the tree's shape, the count update rule, halving, ageing, the cumulative table
// with its escape estimate and exclusions, and the intervals of the two fixed contexts. Contexts
// are filled through the public operations (learning, ageing, shifting), as the coding loops do.
#include "model.h"

#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "model_testing.h"
#include "reference_model.h"
#include "tuq/error.h"

namespace tuq {
namespace {

static_assert(NO_NODE == reference::NO_NODE);

template <class Model>
class ModelRules : public ::testing::Test {};

using Models = ::testing::Types<ModelState, reference::ModelState>;
struct ModelName {
  template <class Model>
  static std::string GetName(int) {
    return std::is_same_v<Model, ModelState> ? "Fast" : "Reference";
  }
};
TYPED_TEST_SUITE(ModelRules, Models, ModelName);

struct Entry {
  uint8_t symbol;
  uint8_t count;
};
using Entries = std::vector<Entry>;

template <class List>
std::string show(const List& entries) {
  std::ostringstream s;
  for (const auto& e : entries) s << '(' << +e.symbol << ',' << +e.count << ')';
  return s.str();
}

template <class Model>
Model fresh_model(int32_t order) {
  Model model;
  model.highest_order = order;
  model_init(model);
  return model;
}

// The entries of the current context of an order.
template <class Model>
std::string context(const Model& model, int32_t order) {
  return show(model_node_entries(model, model_chain(model, order)));
}

// Counts the symbol n times as if a lookup had found it at that order: the orders from there up
// to highest_order learn it. Fills contexts without the limit test of a lookup in between.
template <class Model>
void learn_at(Model& model, int32_t order, int32_t symbol, int n = 1) {
  for (int i = 0; i < n; ++i) {
    model.coding_order = order;
    model_learn(model, symbol);
  }
}

// Looks the symbol up as the compression loop does, order by order down to where it is found,
// and answers each interval as "order:(lower,upper,total)" and "e" after an escape. Leaves the
// exclusions and coding_order as the lookups left them.
template <class Model>
std::string lookups(Model& model, int32_t symbol) {
  std::ostringstream s;
  for (;;) {
    const int32_t order = model.coding_order;
    CodeInterval interval;
    const bool escape = model_lookup_symbol(model, symbol, interval) == Lookup::ESCAPE;
    s << order << ":(" << interval.lower << ',' << interval.upper << ',' << interval.total << ')'
      << (escape ? "e " : "");
    if (!escape) return s.str();
  }
}

// The first lookup only: the interval in the context at coding_order.
template <class Model>
std::string first_lookup(Model& model, int32_t symbol) {
  const std::string all = lookups(model, symbol);
  return all.substr(0, all.find(' '));
}

// A fresh model of order 0 whose order-0 context holds the entries: each symbol in turn is
// counted 2 c + 1 times, so that later ones never pass earlier ones, and one ageing halves the
// counts to c. REQUIRES: counts non-increasing and at most 126.
template <class Model>
Model order0_holding(const Entries& entries) {
  Model model = fresh_model<Model>(0);
  for (const Entry& e : entries) learn_at(model, 0, e.symbol, 2 * e.count + 1);
  model_age(model);
  return model;
}

constexpr uint8_t A = 'A', B = 'B', C = 'C', D = 'D', E = 'E';

TYPED_TEST(ModelRules, BumpMovesTheCountedEntryToTheFrontOfItsRunBySwapping) {
  struct Case {
    Entries before;
    uint8_t symbol;
    Entries after;
  };
  const Case cases[] = {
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
  for (const Case& c : cases) {
    TypeParam model = fresh_model<TypeParam>(0);
    decltype(model_node_entries(model, 0)) before;
    for (const Entry& e : c.before) before.push_back({e.symbol, e.count});
    const auto node = model_node_create(model, before);
    model_node_bump(model, node, c.symbol);
    EXPECT_EQ(show(model_node_entries(model, node)), show(c.after)) << "from " << show(c.before);
  }
}

TYPED_TEST(ModelRules, HalvingRoundsDownAndKeepsEntriesWithZeroCounts) {
  TypeParam model = fresh_model<TypeParam>(0);
  const auto node = model_node_create(model, {{A, 255}, {B, 3}, {C, 1}, {D, 0}});
  model_node_halve(model, node);
  EXPECT_EQ(show(model_node_entries(model, node)), "(65,127)(66,1)(67,0)(68,0)");
}

// The context (65, 5), (66, 3), (68, 2), (67, 0): table entries -2..3 are 11, 10, 5, 2, 0, 0.
TYPED_TEST(ModelRules, TableOfAContextWithNothingExcluded) {
  TypeParam table = order0_holding<TypeParam>({{65, 5}, {66, 3}, {68, 2}, {67, 0}});
  ASSERT_EQ(context(table, 0), "(65,5)(66,3)(68,2)(67,0)");
  struct Probe {
    int32_t symbol;
    const char* intervals;
  };
  // Each symbol owns exactly its count; the one with count 0 escapes with the top of the range,
  // and the next order then excludes 65, 66 and 68, which the context offered.
  const Probe probes[] = {{65, "0:(5,10,11)"},
                          {66, "0:(2,5,11)"},
                          {68, "0:(0,2,11)"},
                          {67, "0:(10,11,11)e -1:(187,188,254)"}};
  for (const Probe& p : probes) {
    TypeParam copy = table;
    EXPECT_EQ(lookups(copy, p.symbol), p.intervals) << "symbol " << p.symbol;
  }
  // The decoder's side: the target picks the symbol whose range holds it.
  const int32_t answers[] = {68, 68, 66, 66, 66, 65, 65, 65, 65, 65, SYMBOL_ESCAPE};
  for (int32_t target = 0; target < 11; ++target) {
    TypeParam copy = table;
    CodeInterval interval;
    model_total(copy, interval);
    ASSERT_EQ(interval.total, 11);
    EXPECT_EQ(model_lookup_target(copy, target, interval), answers[target]) << target;
  }
}

// The same context, with 66 already offered by a longer context that escaped: 66 owns an empty
// range and the table is 8, 7, 2, 2, 0, 0 (and a 0 for the entry (0, 0) a model of order 1 has).
TYPED_TEST(ModelRules, TableOfAContextWithOneSymbolExcluded) {
  TypeParam model = fresh_model<TypeParam>(1);
  const Entries counts = {{65, 11}, {66, 7}, {68, 5}, {67, 1}};
  for (const Entry& e : counts) learn_at(model, 0, e.symbol, e.count);
  model_age(model);
  ASSERT_EQ(context(model, 0), "(65,5)(66,3)(68,2)(67,0)(0,0)");
  // The context that follows 67 is new; it learns 66 and then 90, which stands last.
  model_shift(model, 67);
  learn_at(model, 1, 66);
  learn_at(model, 1, 90);
  ASSERT_EQ(context(model, 1), "(66,1)(90,1)");
  TypeParam copy = model;
  EXPECT_EQ(lookups(copy, 67), "1:(2,3,3)e 0:(7,8,8)e -1:(187,188,254)");
  copy = model;
  EXPECT_EQ(lookups(copy, 68), "1:(2,3,3)e 0:(0,2,8)");
  copy = model;
  EXPECT_EQ(lookups(copy, 65), "1:(2,3,3)e 0:(2,7,8)");
  copy = model;
  CodeInterval interval;
  EXPECT_EQ(model_lookup_symbol(copy, 67, interval), Lookup::ESCAPE);
  model_total(copy, interval);
  EXPECT_EQ(interval.total, 8);
  EXPECT_EQ(model_lookup_target(copy, 7, interval), SYMBOL_ESCAPE);
  EXPECT_EQ(interval.lower, 7);
}

// A longer context with (65, 3), (66, 1), visited without finding the symbol, marks only 65:
// the shorter context still counts 66, its last entry.
TYPED_TEST(ModelRules, TheLastEntryOfAContextIsNeverExcluded) {
  TypeParam model = fresh_model<TypeParam>(1);
  learn_at(model, 0, 65, 3);
  learn_at(model, 0, 66);
  ASSERT_EQ(context(model, 1), "(65,3)(66,1)");
  ASSERT_EQ(context(model, 0), "(65,3)(66,1)(0,0)");
  // Order 0: 65 excluded, 66 included (1), escape ((256 - 2) * 2 / 256) / 3 + 1 = 1.
  EXPECT_EQ(lookups(model, 67), "1:(4,5,5)e 0:(1,2,2)e -1:(188,189,255)");
}

TYPED_TEST(ModelRules, EmptyAndAllZeroContextsGiveTotalOne) {
  // Order 4 has no entries, orders 3 to 0 the entry (0, 0): each escape costs no bits.
  TypeParam model = fresh_model<TypeParam>(4);
  EXPECT_EQ(lookups(model, 'x'),
            "4:(0,1,1)e 3:(0,1,1)e 2:(0,1,1)e 1:(0,1,1)e 0:(0,1,1)e -1:(135,136,257)");
  // Every entry excluded: the escape owns the whole range, and its share still uses the largest
  // count over all entries: 8 symbols of count 1 and (0, 0), so L = 8 and the escape count is 8.
  TypeParam excluded = fresh_model<TypeParam>(1);
  for (uint8_t s = 'a'; s < 'a' + 8; ++s) learn_at(excluded, 0, s);
  learn_at(excluded, 1, 'z');
  EXPECT_EQ(lookups(excluded, 'y'), "1:(9,17,17)e 0:(0,8,8)e -1:(134,135,249)");
}

TYPED_TEST(ModelRules, EscapeCountFromLastIndexAndLargestCount) {
  struct Case {
    int32_t last_index;
    int32_t largest;
    int32_t escape;
  };
  const Case cases[] = {{0, 1, 1},   {0, 200, 1}, {1, 1, 1},    {255, 1, 1},  {2, 1, 2},
                        {2, 2, 1},   {8, 1, 8},   {8, 2, 4},    {8, 3, 3},    {8, 5, 2},
                        {64, 1, 49}, {64, 10, 5}, {128, 1, 65}, {128, 5, 13}, {254, 1, 2}};
  for (const Case& c : cases) {
    TypeParam model = fresh_model<TypeParam>(0);
    learn_at(model, 0, 0, c.largest);
    for (int32_t s = 1; s <= c.last_index; ++s) learn_at(model, 0, s);
    CodeInterval interval;
    ASSERT_EQ(model_lookup_symbol(model, SYMBOL_END, interval), Lookup::ESCAPE);
    EXPECT_EQ(interval.lower, c.largest + c.last_index);
    EXPECT_EQ(interval.upper - interval.lower, c.escape)
        << "L " << c.last_index << " m " << c.largest;
  }
}

// The total of a context under a lookup with nothing excluded, and its entries afterwards.
template <class Model>
std::pair<int32_t, std::vector<Entry>> total_after_lookup(Model& model) {
  CodeInterval interval;
  model_lookup_symbol(model, SYMBOL_END, interval);
  std::vector<Entry> entries;
  for (const auto& e : model_node_entries(model, model_chain(model, 0))) {
    entries.push_back({e.symbol, e.count});
  }
  return {interval.total, entries};
}

TYPED_TEST(ModelRules, HalvesOnlyWhenTheTotalReachesTheLimit) {
  // 255 entries of 64 and a last one: escape count 1, so the total is the sum plus 1.
  for (const int last : {61, 62}) {
    TypeParam model = fresh_model<TypeParam>(0);
    for (int32_t s = 0; s < 255; ++s) learn_at(model, 0, s, 64);
    learn_at(model, 0, 255, last);
    const auto [total, entries] = total_after_lookup(model);
    if (last == 61) {  // 16381 + 1 = 0x3FFE stays
      EXPECT_EQ(total, 0x3FFE);
      EXPECT_EQ(entries[0].count, 64);
    } else {  // 16382 + 1 = 0x3FFF is halved once
      EXPECT_EQ(total, 255 * 32 + 31 + 1);
      EXPECT_EQ(entries[0].count, 32);
    }
  }
  // 65 entries of 254: 16510 + 1, halved once to 127 each.
  TypeParam model = fresh_model<TypeParam>(0);
  for (int32_t s = 0; s < 65; ++s) learn_at(model, 0, s, 254);
  const auto [total, entries] = total_after_lookup(model);
  EXPECT_EQ(total, 8256);
  EXPECT_EQ(entries[64].count, 127);
}

TYPED_TEST(ModelRules, SumsBeyondSixteenBitsAreHalvedAsOftenAsNeededNotWrapped) {
  // 256 entries of 254 sum to 65024: halved twice, to 63 each.
  TypeParam model = fresh_model<TypeParam>(0);
  for (int32_t s = 0; s < 256; ++s) learn_at(model, 0, s, 254);
  const auto [total, entries] = total_after_lookup(model);
  EXPECT_EQ(total, 256 * 63 + 1);
  EXPECT_EQ(entries[255].count, 63);
}

TYPED_TEST(ModelRules, OrderMinusOneGivesEveryByteOneCount) {
  struct Case {
    int32_t byte;
    const char* intervals;
  };
  for (const Case c :
       {Case{0, "0:(0,1,1)e -1:(255,256,257)"}, Case{65, "0:(0,1,1)e -1:(190,191,257)"},
        Case{255, "0:(0,1,1)e -1:(0,1,257)"}}) {
    TypeParam model = fresh_model<TypeParam>(0);
    EXPECT_EQ(lookups(model, c.byte), c.intervals);
  }
  // Four bytes at order 0, of which the first three are excluded: the total is 257 - 3, and the
  // escape owns the top.
  TypeParam model = fresh_model<TypeParam>(0);
  for (const int32_t s : {10, 20, 30, 40}) learn_at(model, 0, s);
  EXPECT_EQ(lookups(model, SYMBOL_END), "0:(4,7,7)e -1:(253,254,254)e -2:(0,1,3)");
}

TYPED_TEST(ModelRules, OrderMinusTwoHoldsEndAndAgeWhateverIsExcluded) {
  // Order -1 has just marked the bytes 1 and 2 as seen, which says nothing about the codes.
  TypeParam model = fresh_model<TypeParam>(1);
  EXPECT_EQ(lookups(model, SYMBOL_END), "1:(0,1,1)e 0:(0,1,1)e -1:(256,257,257)e -2:(0,1,3)");
  model = fresh_model<TypeParam>(1);
  EXPECT_EQ(lookups(model, SYMBOL_AGE), "1:(0,1,1)e 0:(0,1,1)e -1:(256,257,257)e -2:(1,2,3)");
  // Order 0 holds the bytes 1, 2 and 3 and marks 1 and 2 as seen: order -1 excludes them, order
  // -2 still counts its codes 1 and 2.
  model = fresh_model<TypeParam>(0);
  for (const int32_t s : {1, 2, 3}) learn_at(model, 0, s);
  EXPECT_EQ(lookups(model, SYMBOL_END), "0:(3,5,5)e -1:(254,255,255)e -2:(0,1,3)");
  // The decoder's side: target 2, which only damaged data yields, is the escape below order -2.
  const int32_t answers[] = {SYMBOL_END, SYMBOL_AGE, SYMBOL_ESCAPE};
  for (int32_t target = 0; target < 3; ++target) {
    model = fresh_model<TypeParam>(1);
    CodeInterval interval;
    for (const int32_t escape_target : {0, 0, 256}) {
      model_total(model, interval);
      ASSERT_EQ(model_lookup_target(model, escape_target, interval), SYMBOL_ESCAPE);
    }
    model_total(model, interval);
    EXPECT_EQ(interval.total, 3);
    EXPECT_EQ(model_lookup_target(model, target, interval), answers[target]);
    EXPECT_EQ(interval.lower, target);
    EXPECT_EQ(interval.upper, target + 1);
  }
  EXPECT_EQ(model.coding_order, -3);
}

TYPED_TEST(ModelRules, SpecialSymbolsEscapeFromEveryOrderAboveMinusTwo) {
  for (int32_t order = 0; order <= 4; ++order) {
    TypeParam model = fresh_model<TypeParam>(order);
    CodeInterval interval;
    for (int32_t k = order; k >= -1; --k) {
      EXPECT_EQ(model_lookup_symbol(model, SYMBOL_END, interval), Lookup::ESCAPE) << "order " << k;
    }
    EXPECT_EQ(model_lookup_symbol(model, SYMBOL_END, interval), Lookup::FOUND);
    EXPECT_EQ(model.coding_order, -2);
  }
}

TYPED_TEST(ModelRules, InitialTreeForOrdersZeroAndFour) {
  TypeParam m0 = fresh_model<TypeParam>(0);
  const auto base0 = model_chain(m0, -1);
  EXPECT_EQ(model_node_child(m0, base0, 0), model_chain(m0, 0));
  EXPECT_EQ(context(m0, 0), "");
  // Shifting an order-0 model never changes the chain.
  const auto order0 = model_chain(m0, 0);
  learn_at(m0, 0, 7);
  model_shift(m0, 7);
  EXPECT_EQ(model_chain(m0, 0), order0);

  TypeParam m4 = fresh_model<TypeParam>(4);
  for (int32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(context(m4, k), "(0,0)") << "order " << k;
    EXPECT_EQ(model_node_child(m4, model_chain(m4, k), 0), model_chain(m4, k + 1));
    EXPECT_EQ(model_node_suffix(m4, model_chain(m4, k + 1)), model_chain(m4, k));
  }
  EXPECT_EQ(context(m4, 4), "");
  const auto base = model_node_entries(m4, model_chain(m4, -1));
  ASSERT_EQ(base.size(), 256u);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(base[i].symbol, i);
    EXPECT_EQ(base[i].count, 1);
  }
  EXPECT_EQ(context(m4, -2), "(2,1)(1,1)");
  EXPECT_EQ(model_node_count(m4), 7u);
}

TYPED_TEST(ModelRules, FirstByteIsLearntFromOrderZeroUpAndShiftBuildsItsContexts) {
  TypeParam model = fresh_model<TypeParam>(2);
  const auto order0 = model_chain(model, 0);
  const auto zero1 = model_chain(model, 1);
  const auto zero2 = model_chain(model, 2);
  EXPECT_EQ(lookups(model, 65), "2:(0,1,1)e 1:(0,1,1)e 0:(0,1,1)e -1:(190,191,257)");
  EXPECT_EQ(model.coding_order, -1);
  model_learn(model, 65);
  EXPECT_EQ(context(model, 0), "(65,1)(0,0)");
  EXPECT_EQ(model_node_child(model, order0, 0), NO_NODE);
  EXPECT_EQ(model_node_child(model, order0, 1), zero1);
  EXPECT_EQ(context(model, 1), "(65,1)(0,0)");
  EXPECT_EQ(context(model, 2), "(65,1)");
  EXPECT_EQ(model_node_child(model, zero2, 0), NO_NODE);
  EXPECT_EQ(model.coding_order, 2);

  const size_t before = model_node_count(model);
  model_shift(model, 65);
  EXPECT_EQ(model_node_count(model), before + 2);
  const auto ctx_a = model_chain(model, 1);
  EXPECT_EQ(model_node_child(model, order0, 0), ctx_a);  // parent and suffix: order 0
  EXPECT_EQ(model_node_suffix(model, ctx_a), order0);
  EXPECT_EQ(model_node_child(model, zero1, 0), model_chain(model, 2));  // context 0, 65
  EXPECT_EQ(model_node_suffix(model, model_chain(model, 2)), ctx_a);

  // A byte coded at highest_order counts there only.
  learn_at(model, 2, 66);
  EXPECT_EQ(context(model, 2), "(66,1)");
  EXPECT_EQ(context(model, 1), "");
  EXPECT_EQ(context(model, 0), "(65,1)(0,0)");
  // The age symbol takes no place in the history.
  model_shift(model, SYMBOL_AGE);
  EXPECT_EQ(model_chain(model, 1), ctx_a);
}

TYPED_TEST(ModelRules, AgeingHalvesOrdersZeroAndUpAndLeavesTheFixedContexts) {
  TypeParam model = fresh_model<TypeParam>(1);
  learn_at(model, 0, 'x', 3);
  EXPECT_EQ(context(model, 0), "(120,3)(0,0)");
  EXPECT_EQ(context(model, 1), "(120,3)");
  model_age(model);
  EXPECT_EQ(context(model, 0), "(120,1)(0,0)");
  model_age(model);
  EXPECT_EQ(context(model, 0), "(120,0)(0,0)");
  EXPECT_EQ(context(model, 1), "(120,0)");
  for (const auto& e : model_node_entries(model, model_chain(model, -1))) EXPECT_EQ(e.count, 1);
  EXPECT_EQ(context(model, -2), "(2,1)(1,1)");

  // The age symbol as the loops code it: learning it counts nothing and starts the next symbol
  // at highest_order with nothing excluded.
  EXPECT_EQ(lookups(model, SYMBOL_AGE), "1:(0,1,1)e 0:(0,1,1)e -1:(256,257,257)e -2:(1,2,3)");
  model_age(model);
  model_learn(model, SYMBOL_AGE);
  EXPECT_EQ(model.coding_order, 1);
  EXPECT_EQ(context(model, 0), "(120,0)(0,0)");
  EXPECT_EQ(lookups(model, 'x'), "1:(0,1,1)e 0:(0,1,1)e -1:(135,136,257)");
}

TYPED_TEST(ModelRules, RefusesOrdersItHasNoRoomFor) {
  for (const int32_t order : {-1, 8, 127}) {
    TypeParam model;
    model.highest_order = order;
    EXPECT_THROW(model_init(model), FatalError) << order;
  }
}

// The reference builds the whole table, which a detached context shows entry by entry, with the
// exclusion flags it leaves.
TEST(ReferenceTable, EntriesOfTheTableAndTheFlagsItSets) {
  reference::ModelState model = fresh_model<reference::ModelState>(2);
  model.coding_order = 0;
  const auto node = reference::model_node_create(model, {{65, 5}, {66, 3}, {68, 2}, {67, 0}});
  auto table = [&model](int32_t index) { return model.cumulative[index + 2]; };
  EXPECT_EQ(reference::model_build_cumulative(model, node), 11);
  const int32_t expected[] = {11, 10, 5, 2, 0, 0};
  for (int i = -2; i <= 3; ++i) EXPECT_EQ(table(i), expected[i + 2]) << "entry " << i;
  EXPECT_TRUE(model.seen[65] && model.seen[66] && model.seen[68]);
  EXPECT_FALSE(model.seen[67]);

  model.seen.fill(0);
  model.seen[66] = 1;
  reference::model_build_cumulative(model, node);
  const int32_t excluded[] = {8, 7, 2, 2, 0, 0};
  for (int i = -2; i <= 3; ++i) EXPECT_EQ(table(i), excluded[i + 2]) << "entry " << i;

  model.seen.fill(0);
  model.coding_order = 1;
  reference::model_build_cumulative(model, reference::model_node_create(model, {{65, 3}, {66, 1}}));
  EXPECT_TRUE(model.seen[65]);
  EXPECT_FALSE(model.seen[66]);
}

}  // namespace
}  // namespace tuq
