// SPDX-License-Identifier: MIT
// The decompression loop's first lookup of a symbol, built from the model's pieces (model_parts.h)
// with the coder's target formed between them: expand.cpp's loop runs it for every symbol, and the
// tests hold it against the reference model (model_testing.h).
#pragma once

#include <cstdint>

#include "decoder.h"
#include "model.h"
#include "model_parts.h"
#include "symbols.h"

namespace tuq {

// The entry that the coder's target names in a context with an entry block (e its entries) with
// nothing excluded, and its interval; or for the escape its interval (block_total's answers).
inline int32_t block_decode(const CoderState& coder, const ModelContext& context, const Entries& e,
                            CodeInterval& interval) {
  int32_t included;
  const int32_t answer = block_total(context, e, interval, included);
  if (answer != BLOCK_TOTAL) return answer;
  const ScaledTarget scaled = decoder_target_scaled(coder, interval);
  if (target_at_least(scaled, included)) return block_escape(interval, included);
  return block_entry_at(e, context.size, scaled, included, interval);
}

// The first lookup of a symbol (model_total and model_lookup_scaled in the context of
// highest_order with nothing excluded, the target from the coder's registers), which for a byte
// found there goes on with model_advance's work: the node, its entries and the entry found stay
// in registers from the lookup to the move. Answers LEARNT with the byte in symbol, ESCAPE
// (symbol SYMBOL_ESCAPE), or AT_LIMIT with nothing changed. The interval is the one to take.
inline Lookup decode_first(ModelState& model, const CoderState& coder, CodeInterval& interval,
                           int32_t& symbol) {
  const ModelContext context = model_context_first(model);
  int32_t at = 0;
  Entries e;
  symbol = SYMBOL_ESCAPE;
  if (context.size <= 1) {
    e = model_context_held(context);
    const int32_t count = e.counts[0];
    interval = held_escape_interval(count);
    if (count == 0 || target_at_least(decoder_target_scaled(coder, interval), count)) {
      model_context_escape(model, context, e, BLOCK_ESCAPE_UNMARKED);
      return Lookup::ESCAPE;
    }
    interval = held_entry_interval(count);
    symbol = e.symbols[0];
    model_context_count(model, context, 0);
  } else {
    e = model_context_block(model, context);
    const int32_t j = block_decode(coder, context, e, interval);
    if (j == BLOCK_AT_LIMIT) return Lookup::AT_LIMIT;
    if (j < 0) {
      model_context_escape(model, context, e, j);
      return Lookup::ESCAPE;
    }
    symbol = e.symbols[j];
    at = model_block_count(model, context, e, j);
  }
  model_first_follow(model, context, e, at, symbol);
  return Lookup::LEARNT;
}

}  // namespace tuq
