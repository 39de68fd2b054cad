// SPDX-License-Identifier: MIT
// The fast model against the reference model, side by side on the same symbols: after every
// lookup the intervals and escape decisions must agree, and after every learnt symbol the
// entries of the current contexts. Used by model_differential_test and the model fuzz target.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reference_model.h"

namespace tuq {

enum class ModelSide {
  ENCODER,  // model_lookup_symbol for every order visited
  DECODER,  // model_total, then model_lookup_target with a target inside the wanted interval
};

struct DifferentialOptions {
  ModelSide side = ModelSide::ENCODER;
  uint64_t target_seed = 1;  // decoder side: which count of the wanted interval is the target
  // Decoder side: at the end symbol, take the order -2 escape that only damaged data holds.
  bool escape_below_end = false;
};

struct DifferentialResult {
  // Empty when the models agreed on every step, else the first difference: the side, the
  // symbol's number (from 0), the order and its context bytes, and what each model answered.
  std::string difference;
  size_t symbols_coded = 0;
  reference::RuleCounts rules;  // what the reference's rules did on the way
};

// Codes the symbols (bytes 0..255 and SYMBOL_AGE; SYMBOL_END ends the run, and one is coded after
// the last symbol when there is none) with both models for contexts of up to highest_order bytes,
// and stops at the first difference. REQUIRES: 0 <= highest_order <= MAX_MODEL_ORDER.
DifferentialResult differential_run(int32_t highest_order, const std::vector<int32_t>& symbols,
                                    const DifferentialOptions& options = {});

}  // namespace tuq
