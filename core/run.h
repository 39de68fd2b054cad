// SPDX-License-Identifier: MIT
// What the two run objects share: their options applied to the model, the checks of the buffers
// a caller hands in, and the state behind a moved-from object.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "model.h"
#include "tuq/tuq.h"

namespace tuq {

// The model's cap and where its marks go (the bit writer or reader takes the same progress).
inline void model_take_options(ModelState& model, const Options& options) {
  model.arena.limit_bytes =
      static_cast<size_t>(std::min<uint64_t>(options.max_model_bytes, SIZE_MAX));
  model.progress = ProgressOutput{options.progress.mark, options.progress.context};
}

// Throws std::invalid_argument for a pos past its size, or data missing where bytes are due.
inline void check_buffers(const InBuffer& in, const OutBuffer& out) {
  if (in.pos > in.size || out.pos > out.size || (in.src == nullptr && in.pos != in.size) ||
      (out.dst == nullptr && out.pos != out.size)) {
    throw std::invalid_argument("tuq: a buffer's pos is past its size, or its data is null");
  }
}

// The state of a run object; a moved-from object has none.
template <typename Run>
Run& state_of(const std::unique_ptr<Run>& run) {
  if (!run) throw std::logic_error("tuq: the run object was moved from");
  return *run;
}

}  // namespace tuq
