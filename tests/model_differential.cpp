// SPDX-License-Identifier: MIT
// Drives core/model.h through its public operations and the reference model with the same calls,
// comparing every answer as it comes.
#include "model_differential.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <sstream>

#include "model.h"
#include "model_testing.h"
#include "reference_model.h"
#include "test_support.h"

namespace tuq {
namespace {

std::string symbol_text(int32_t symbol) {
  if (symbol == SYMBOL_END) return "the end symbol";
  if (symbol == SYMBOL_AGE) return "the age symbol";
  if (symbol == SYMBOL_ESCAPE) return "escape";
  char text[16];
  std::snprintf(text, sizeof text, "byte 0x%02X", static_cast<unsigned>(symbol));
  return text;
}

std::string interval_text(const CodeInterval& interval) {
  std::ostringstream text;
  text << '(' << interval.lower << ", " << interval.upper << ", " << interval.total << ')';
  return text.str();
}

template <class Entries>
std::string entries_text(const Entries& entries) {
  std::ostringstream text;
  for (const auto& e : entries) text << '(' << +e.symbol << ',' << +e.count << ')';
  return entries.empty() ? "nothing" : text.str();
}

template <class A, class B>
bool same_entries(const A& a, const B& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].symbol != b[i].symbol || a[i].count != b[i].count) return false;
  }
  return true;
}

struct SideBySide {
  ModelState fast;
  reference::ModelState plain;
  std::deque<uint8_t> history;  // the last highest_order bytes coded, oldest first
  size_t number = 0;            // of the symbol being coded
  int32_t symbol = 0;
  const char* side = "";
  std::string report;
  bool first_step = false;  // the symbol's first lookup takes the fused step (model_lookup_first,
                            // expand_decode_first)
  bool advanced = false;    // which learnt the symbol and moved on

  // The context of an order: its last bytes, oldest first.
  std::string context_text(int32_t order) const {
    if (order <= 0) return order == 0 ? "the empty context" : "no context bytes";
    std::string text = "context";
    char byte[8];
    for (size_t i = history.size() - static_cast<size_t>(order); i < history.size(); ++i) {
      std::snprintf(byte, sizeof byte, " %02X", history[i]);
      text += byte;
    }
    return text + " (oldest first)";
  }

  bool failed(int32_t order, const std::string& what) {
    std::ostringstream text;
    text << side << " side, highest order " << fast.highest_order << ", symbol " << number << " ("
         << symbol_text(symbol) << "), order " << order << ", " << context_text(order) << ": "
         << what;
    report = text.str();
    return false;
  }

  bool same_lookup(int32_t order, int32_t fast_answer, const CodeInterval& fast_interval,
                   int32_t plain_answer, const CodeInterval& plain_interval) {
    if (fast_answer == plain_answer && fast_interval.lower == plain_interval.lower &&
        fast_interval.upper == plain_interval.upper &&
        fast_interval.total == plain_interval.total && fast.coding_order == plain.coding_order) {
      return true;
    }
    return failed(order, "the fast model answers " + symbol_text(fast_answer) + " with " +
                             interval_text(fast_interval) + ", the reference " +
                             symbol_text(plain_answer) + " with " + interval_text(plain_interval));
  }

  // After model_learn: the contexts it counted in, from the order that coded the symbol up, agree
  // entry by entry.
  bool same_contexts(int32_t coded_order) {
    for (int32_t k = std::max(coded_order, 0); k <= fast.highest_order; ++k) {
      const auto fast_entries = model_node_entries(fast, model_chain(fast, k));
      const auto plain_entries =
          reference::model_node_entries(plain, reference::model_chain(plain, k));
      if (!same_entries(fast_entries, plain_entries)) {
        return failed(k, "after learning, the fast model's context holds " +
                             entries_text(fast_entries) + ", the reference's " +
                             entries_text(plain_entries));
      }
    }
    return true;
  }

  // After a byte's move, with the compressor's look-ahead on: the order-2 context that the
  // look-ahead would load for the last two bytes is the chain's.
  bool same_pair_context() {
    if (fast.pair_contexts.empty()) return true;
    const uint32_t pair = uint32_t{history[history.size() - 2]} << 8 | history.back();
    if (fast.last_two == pair && fast.pair_contexts[pair] == model_chain(fast, 2)) return true;
    return failed(2, "the look-ahead's table names another context for the last two bytes");
  }

  // After model_shift: the chain stands on the same contexts, holding the same entries (with the
  // ageings they have to catch up on applied). How many contexts each tree holds is not compared:
  // the fast model keeps a context seen once in its parent, in compact form, not as a node.
  bool same_chain() {
    for (int32_t k = 0; k <= fast.highest_order; ++k) {
      const auto fast_entries = model_node_entries(fast, model_chain(fast, k));
      const auto plain_entries =
          reference::model_node_entries(plain, reference::model_chain(plain, k));
      if (!same_entries(fast_entries, plain_entries)) {
        return failed(k, "after the shift, the fast model's context holds " +
                             entries_text(fast_entries) + ", the reference's " +
                             entries_text(plain_entries));
      }
    }
    return true;
  }

  bool encode(int32_t wanted) {
    bool first = first_step;
    for (;;) {
      const int32_t order = fast.coding_order;
      CodeInterval fast_interval;
      CodeInterval plain_interval;
      Lookup fast_answer;
      if (first) {
        first = false;
        fast_answer = model_lookup_first(fast, wanted, fast_interval);
        advanced = fast_answer == Lookup::LEARNT;
      } else {
        fast_answer = model_lookup_symbol(fast, wanted, fast_interval);
      }
      const bool fast_escape = fast_answer == Lookup::ESCAPE;
      const bool plain_escape =
          reference::model_lookup_symbol(plain, wanted, plain_interval) == Lookup::ESCAPE;
      if (!same_lookup(order, fast_escape ? SYMBOL_ESCAPE : wanted, fast_interval,
                       plain_escape ? SYMBOL_ESCAPE : wanted, plain_interval)) {
        return false;
      }
      if (!plain_escape) return true;
      if (plain.coding_order < -2) return failed(order, "both models escape below order -2");
    }
  }

  bool decode(int32_t wanted, tuq_test::Rng& rng, bool escape_below) {
    bool first = first_step;
    for (;;) {
      const int32_t order = fast.coding_order;
      CodeInterval fast_interval;
      CodeInterval plain_interval;
      reference::model_total(plain, plain_interval);
      // A target inside the interval the encoder would have coded: either end or between.
      CodeInterval want = plain_interval;
      const int32_t expected = order == -2 && escape_below
                                   ? SYMBOL_ESCAPE
                                   : reference::model_table_interval(plain, wanted, want);
      if (expected == SYMBOL_ESCAPE && order == -2) {
        want.lower = static_cast<uint16_t>(want.total - 1);
        want.upper = want.total;
      }
      const uint32_t width = want.upper - want.lower;
      uint32_t offset = 0;
      const uint32_t pick = rng.below(3);
      if (pick == 1) offset = width - 1;
      if (pick == 2) offset = rng.below(width);
      const int32_t target = static_cast<int32_t>(want.lower + offset);
      int32_t fast_answer = 0;
      Lookup step = Lookup::AT_LIMIT;
      if (first) {
        // Registers from which the decoder derives that target: low 0, high 0xFFFF and the
        // window at the least value whose scaled target reaches it.
        first = false;
        CoderState coder;
        const uint32_t total = plain_interval.total;
        coder.code_above_low = total == 1 ? 0 : (uint32_t(target) * 65536 + total) / total - 1;
        step = expand_decode_first(fast, coder, fast_interval, fast_answer);
        advanced = step == Lookup::LEARNT;
      }
      if (step == Lookup::AT_LIMIT) {
        model_total(fast, fast_interval);
        if (fast_interval.total != plain_interval.total) {
          return failed(order, "the fast model's total is " + std::to_string(fast_interval.total) +
                                   ", the reference's " + std::to_string(plain_interval.total));
        }
        fast_answer = model_lookup_target(fast, target, fast_interval);
      }
      const int32_t plain_answer = reference::model_lookup_target(plain, target, plain_interval);
      if (!same_lookup(order, fast_answer, fast_interval, plain_answer, plain_interval)) {
        return false;
      }
      if (plain_answer != expected) {
        return failed(order, "the reference decodes " + symbol_text(plain_answer) + " for target " +
                                 std::to_string(target) + " where it coded " +
                                 symbol_text(expected));
      }
      if (plain_answer != SYMBOL_ESCAPE || order == -2) return true;
    }
  }
};

}  // namespace

DifferentialResult differential_run(int32_t highest_order, const std::vector<int32_t>& symbols,
                                    const DifferentialOptions& options) {
  SideBySide run;
  run.fast.highest_order = highest_order;
  run.plain.highest_order = highest_order;
  reference::model_init(run.plain);
  run.history.assign(static_cast<size_t>(highest_order), 0);
  run.side = options.side == ModelSide::ENCODER ? "encoder" : "decoder";
  // The encoder's side runs with the compressor's look-ahead, which must change nothing.
  run.fast.look_ahead = options.side == ModelSide::ENCODER;
  model_init(run.fast);
  tuq_test::Rng rng(options.target_seed);
  DifferentialResult result;
  int32_t escapes = 0;  // those of the last symbol coded, for the look-ahead
  for (size_t i = 0; i <= symbols.size() && run.report.empty(); ++i) {
    run.number = i;
    run.symbol = i < symbols.size() ? symbols[i] : SYMBOL_END;
    // As the compression loop runs it, from the middle on, so that its first call makes its table
    // from a grown tree; it starts from the byte moved over last, and before that the loop keeps
    // nothing for it.
    if (run.fast.look_ahead && highest_order >= 2 && run.symbol >= 0) {
      if (i >= symbols.size() / 2) {
        if (!model_look_ahead_started(run.fast)) {
          model_look_ahead_start(run.fast, run.history.back());
        }
        uint32_t following = 0;
        for (size_t k = 1; k <= 3 && i + k < symbols.size() && symbols[i + k] >= 0; ++k) {
          following |= static_cast<uint32_t>(symbols[i + k]) << (24 - 8 * k);
        }
        model_look_ahead(run.fast, run.symbol, following, escapes);
      }
    }
    // Every other symbol takes the programs' fused first step where it applies.
    run.first_step = i % 2 == 1;
    run.advanced = false;
    const bool coded =
        options.side == ModelSide::ENCODER
            ? run.encode(run.symbol)
            : run.decode(run.symbol, rng, options.escape_below_end && run.symbol == SYMBOL_END);
    result.symbols_coded = i + 1;
    if (!coded || run.symbol == SYMBOL_END) break;
    if (run.symbol == SYMBOL_AGE) {
      model_age(run.fast);
      reference::model_age(run.plain);
    }
    const int32_t coded_order = run.plain.coding_order;
    escapes = highest_order - coded_order;
    if (i % 2 == 0) {
      model_learn(run.fast, run.symbol);
      reference::model_learn(run.plain, run.symbol);
      if (!run.same_contexts(coded_order)) break;
      model_shift(run.fast, run.symbol);
    } else {
      // The one step the programs take; what it counted shows in the lookups that follow.
      if (!run.advanced) model_advance(run.fast, run.symbol);
      reference::model_learn(run.plain, run.symbol);
    }
    reference::model_shift(run.plain, run.symbol);
    if (!run.same_chain()) break;
    if (run.symbol >= 0 && highest_order > 0) {
      run.history.pop_front();
      run.history.push_back(static_cast<uint8_t>(run.symbol));
      if (!run.same_pair_context()) break;
    }
  }
  result.difference = run.report;
  result.rules = run.plain.rules;
  return result;
}

}  // namespace tuq
