// SPDX-License-Identifier: MIT
// The fast model against the reference model on generated inputs that reach every rule: ageing
// by the ratio check and at chosen points, halving at 255, the total limit at every order, sums
// of the included counts beyond 16 bits, and escapes to orders -1 and -2; encoder side and
// decoder side, every method. The first difference names the symbol, the order and its context.
#include "model_differential.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "reference_codec.h"
#include "test_support.h"

namespace tuq {
namespace {

using tuq_test::Bytes;

std::vector<int32_t> symbols_of(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// Every ordered pair of the first k byte values once, in a random order (an Euler circuit of the
// complete graph with loops), then a byte never seen and one more. Almost every byte is new in its
// order-1 context, so it is counted at order 0 while the order-1 context excludes most of the
// large counts there: the order-0 counts sum to about k * k without the total ever reaching the
// limit, until the byte after the unseen one finds an empty order-1 context and the order-0
// context is built with nothing excluded.
Bytes every_pair_once(uint32_t k, uint64_t seed) {
  tuq_test::Rng rng(seed);
  std::vector<std::vector<uint8_t>> next(k);
  for (uint32_t v = 0; v < k; ++v) {
    for (uint32_t w = 0; w < k; ++w) next[v].push_back(static_cast<uint8_t>(w));
    for (uint32_t i = k - 1; i > 0; --i) std::swap(next[v][i], next[v][rng.below(i + 1)]);
  }
  // Hierholzer's walk: follow unused pairs, and write a byte out when it has none left.
  std::vector<uint8_t> stack{0};
  Bytes circuit;
  while (!stack.empty()) {
    const uint8_t v = stack.back();
    if (next[v].empty()) {
      circuit.push_back(v);
      stack.pop_back();
    } else {
      stack.push_back(next[v].back());
      next[v].pop_back();
    }
  }
  std::reverse(circuit.begin(), circuit.end());
  circuit.push_back(255);
  circuit.push_back(0);
  return circuit;
}

// One order-4 context followed by 100 other bytes in turn: its total reaches the limit at the
// highest order of every method (the followers are none of the context's bytes, so that no
// count of the context reaches 255 first).
Bytes wide_context(size_t records, uint64_t seed) {
  tuq_test::Rng rng(seed);
  Bytes out;
  for (size_t i = 0; i < records; ++i) {
    out.insert(out.end(), {'W', 'X', 'Y', 'Z'});
    out.push_back(static_cast<uint8_t>(128 + rng.below(100)));
  }
  return out;
}

// Bytes spread evenly over 100 values: no count reaches 255 before the total reaches the limit.
Bytes flat_alphabet(size_t size, uint64_t seed) {
  tuq_test::Rng rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(32 + rng.below(100));
  return out;
}

// Random bytes with age symbols at chosen points: before the first byte, twice in a row, and
// every 97 bytes.
std::vector<int32_t> random_with_forced_ageing(size_t size, uint64_t seed) {
  const Bytes bytes = tuq_test::random_bytes(size, seed);
  std::vector<int32_t> out{SYMBOL_AGE};
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 500) out.insert(out.end(), {SYMBOL_AGE, SYMBOL_AGE});
    if (i % 97 == 96) out.push_back(SYMBOL_AGE);
    out.push_back(bytes[i]);
  }
  return out;
}

struct Input {
  const char* name;
  Bytes bytes;
  bool ratio_check;              // age where the compressor's ratio check asks
  std::vector<int32_t> symbols;  // otherwise these, age symbols included
};

const std::vector<Input>& inputs() {
  static const std::vector<Input> all = [] {
    std::vector<Input> list;
    list.push_back(
        {"random bytes, aged by the ratio check", tuq_test::random_bytes(3000, 1), true, {}});
    list.push_back(
        {"random bytes, aged at chosen points", {}, false, random_with_forced_ageing(2000, 2)});
    list.push_back({"text", tuq_test::text_like(20000, 3), true, {}});
    list.push_back({"every byte value twice", tuq_test::all_values(2), true, {}});
    list.push_back({"a run of 700 bytes", tuq_test::run_of(700, 'a'), true, {}});
    list.push_back({"a run of 3000 bytes after text",
                    [] {
                      Bytes b = tuq_test::text_like(2000, 4);
                      b.insert(b.end(), 3000, 'e');
                      return b;
                    }(),
                    true,
                    {}});
    list.push_back({"100 values spread evenly", flat_alphabet(40000, 5), true, {}});
    list.push_back({"one context, many followers", wide_context(17000, 6), true, {}});
    list.push_back({"every pair of 182 values once", every_pair_once(182, 7), false, {}});
    list.push_back({"random and text sections", tuq_test::mixed_sections(60000, 8), true, {}});
    // The contexts of the text miss many ageings while the random bytes are coded, and catch up
    // on them all at once when the text comes back.
    list.push_back({"text, random bytes and the text again",
                    [] {
                      const Bytes text = tuq_test::text_like(10000, 10);
                      const Bytes noise = tuq_test::random_bytes(5000, 11);
                      Bytes b = text;
                      b.insert(b.end(), noise.begin(), noise.end());
                      b.insert(b.end(), text.begin(), text.end());
                      return b;
                    }(),
                    true,
                    {}});
    // The contexts seen once in the random bytes come back after exactly two spans of the
    // compact slots' stamps (2048 ageings each), where the stamps alone would take the old
    // counts for current ones.
    list.push_back({"random bytes again after 4096 ageings", {}, false, [] {
                      const Bytes noise = tuq_test::random_bytes(3000, 12);
                      std::vector<int32_t> symbols(noise.begin(), noise.end());
                      symbols.insert(symbols.end(), 4096, SYMBOL_AGE);
                      symbols.insert(symbols.end(), noise.begin(), noise.end());
                      return symbols;
                    }()});
    for (Input& input : list) {
      if (!input.ratio_check && input.symbols.empty()) input.symbols = symbols_of(input.bytes);
    }
    return list;
  }();
  return all;
}

// The symbols tuq codes for the input at the order, or the input's own.
std::vector<int32_t> coded_symbols(const Input& input, int32_t order) {
  if (!input.ratio_check) return input.symbols;
  std::vector<int32_t> symbols = reference::compress_bytes(input.bytes, order).symbols;
  symbols.pop_back();  // the end symbol; differential_run codes its own
  return symbols;
}

class EveryInput : public ::testing::TestWithParam<size_t> {};

TEST_P(EveryInput, FastModelFollowsTheReferenceOnEverySymbol) {
  const Input& input = inputs()[GetParam()];
  for (int32_t order = 0; order <= 4; ++order) {
    const std::vector<int32_t> symbols = coded_symbols(input, order);
    for (const ModelSide side : {ModelSide::ENCODER, ModelSide::DECODER}) {
      DifferentialOptions options;
      options.side = side;
      options.target_seed = 100 + static_cast<uint64_t>(order);
      const DifferentialResult result = differential_run(order, symbols, options);
      EXPECT_EQ(result.difference, "") << input.name << " at -m" << order + 1;
      EXPECT_EQ(result.symbols_coded, symbols.size() + 1) << input.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ModelDifferential, EveryInput,
                         ::testing::Range(size_t{0}, inputs().size()),
                         [](const ::testing::TestParamInfo<size_t>& param_info) {
                           // "a run of 700 bytes" becomes ARunOf700Bytes.
                           std::string name;
                           bool word_start = true;
                           for (const char* c = inputs()[param_info.param].name; *c != 0; ++c) {
                             const unsigned char letter = static_cast<unsigned char>(*c);
                             if (std::isalnum(letter)) {
                               name += word_start ? static_cast<char>(std::toupper(letter)) : *c;
                             }
                             word_start = letter == ' ';
                           }
                           return name;
                         });

// What the reference's rules do on the symbols, coded on the encoder's side.
reference::RuleCounts reference_rules(int32_t order, const std::vector<int32_t>& symbols) {
  reference::ModelState model;
  model.highest_order = order;
  reference::model_init(model);
  for (const int32_t symbol : symbols) {
    CodeInterval interval;
    while (reference::model_lookup_symbol(model, symbol, interval) == Lookup::ESCAPE) {
    }
    if (symbol == SYMBOL_AGE) reference::model_age(model);
    reference::model_learn(model, symbol);
    reference::model_shift(model, symbol);
  }
  return model.rules;
}

// The rules that only some data reaches are reached by the inputs above: otherwise a fault in
// them would go unseen.
TEST(ModelDifferential, TheInputsReachEveryRule) {
  reference::RuleCounts all;
  for (const Input& input : inputs()) {
    for (int32_t order = 0; order <= 4; ++order) {
      const reference::RuleCounts rules = reference_rules(order, coded_symbols(input, order));
      for (int32_t k = 0; k <= 4; ++k) {
        all.limit_halvings[k] += rules.limit_halvings[k];
        all.count_halvings[k] += rules.count_halvings[k];
      }
      all.repeated_limit_halvings += rules.repeated_limit_halvings;
      all.ageings += rules.ageings;
      all.largest_included_sum = std::max(all.largest_included_sum, rules.largest_included_sum);
    }
  }
  for (int32_t k = 0; k <= 4; ++k) {
    EXPECT_GT(all.limit_halvings[k], 0u) << "the total limit at order " << k;
    EXPECT_GT(all.count_halvings[k], 0u) << "a count of 255 at order " << k;
  }
  EXPECT_GT(all.repeated_limit_halvings, 0u);
  EXPECT_GE(all.largest_included_sum, 32768);
  EXPECT_GT(all.ageings, 0u);
}

TEST(ModelDifferential, DamagedDataEscapingBelowOrderMinusTwo) {
  const std::vector<int32_t> symbols = symbols_of(tuq_test::text_like(300, 9));
  for (int32_t order = 0; order <= 4; ++order) {
    DifferentialOptions options;
    options.side = ModelSide::DECODER;
    options.escape_below_end = true;
    EXPECT_EQ(differential_run(order, symbols, options).difference, "")
        << "text with a damaged end at -m" << order + 1;
  }
}

TEST(ModelDifferential, OrdersBeyondTheMethodsWork) {
  const std::vector<int32_t> symbols = coded_symbols(inputs()[2], 7);
  for (const int32_t order : {5, 7}) {
    for (const ModelSide side : {ModelSide::ENCODER, ModelSide::DECODER}) {
      DifferentialOptions options;
      options.side = side;
      EXPECT_EQ(differential_run(order, symbols, options).difference, "")
          << "text at order " << order;
    }
  }
}

}  // namespace
}  // namespace tuq
