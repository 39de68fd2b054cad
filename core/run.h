// SPDX-License-Identifier: MIT
// What the two run objects share: their settings, applied to the model, and the checks of the
// buffers a caller hands in.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "model.h"
#include "symbols.h"
#include "tuq/tuq.h"

namespace tuq {

// The order a header byte names, read as a signed 8-bit value: 0 to 4, the methods that tuq
// writes; -1 for anything else, for which the model is never built. (doc/format.md, section 1)
inline int32_t header_order(uint8_t byte) {
  const int32_t order = static_cast<int8_t>(byte);
  return order >= 0 && order <= MAX_METHOD_ORDER ? order : -1;
}

// Everything a run can be told (tuq_stream_set_...).
struct RunSettings {
  int method = TUQ_METHOD_BEST;  // compression: 1 to 5
  ProgressOutput progress;
  uint64_t max_output = UINT64_MAX;
  uint64_t max_model_bytes = UINT64_MAX;
  bool checksum = false;       // compression: close the stream with a trailer
  bool concatenated = false;   // expansion: restore every stream of a concatenation
  bool check_trailer = false;  // expansion of one stream: read and check the trailer after it
};

// The model's cap and where its marks go (the bit writer or reader takes the same progress).
inline void model_take_options(ModelState& model, const RunSettings& settings) {
  model.arena.limit_bytes =
      static_cast<size_t>(std::min<uint64_t>(settings.max_model_bytes, SIZE_MAX));
  model.progress = settings.progress;
}

// Throws std::invalid_argument for a pos past its size, or data missing where bytes are due.
inline void check_buffers(const tuq_in_buffer& in, const tuq_out_buffer& out) {
  if (in.pos > in.size || out.pos > out.size || (in.src == nullptr && in.pos != in.size) ||
      (out.dst == nullptr && out.pos != out.size)) {
    throw std::invalid_argument("tuq: a buffer's pos is past its size, or its data is null");
  }
}

}  // namespace tuq
