// SPDX-License-Identifier: MIT
// The arithmetic encoder: every operation, down to the order of the integer steps, decides bits.
#include "encoder.h"

namespace tuq {

void encoder_start(CoderState& coder) {
  coder.low = 0;
  coder.high = 0xFFFF;
  coder.pending_bits = 0;
}

void encoder_finish(CoderState& coder, BitWriter& writer) {
  const int32_t bit = coder.low & 0x4000;
  bits_put(writer, bit);
  bits_put_run(writer, bit ^ 0x4000, coder.pending_bits + 1);
  coder.pending_bits = 0;
  bits_put_many(writer, 0, 16);
}

}  // namespace tuq
