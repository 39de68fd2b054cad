// SPDX-License-Identifier: MIT
// The 16-bit integer arithmetic encoder with deferred underflow bits.
#pragma once

#include "bits.h"
#include "coder.h"
#include "symbols.h"

namespace tuq {

// Resets the registers: low 0, high 0xFFFF, no deferred bits. (doc/format.md, section 6.2)
void encoder_start(CoderState& coder);

// The narrowing and the bits of an interval that does change the registers (a symbol's, found in
// its context: the escape count keeps it below the total); see encoder_put. Inline, for the
// compression loop. (doc/format.md, section 6.1)
inline void encoder_narrow(CoderState& coder, BitWriter& writer, const CodeInterval& interval) {
  uint32_t low = coder.low;
  uint32_t high = coder.high;
  coder_narrow(low, high, interval);
  // The loop of single shifts, taken in two runs. First the settled bits, the first of them
  // followed by the deferred ones.
  const int32_t n = coder_settled_count(low, high);
  if (n > 0) {
    const int64_t deferred = coder.pending_bits;
    const uint32_t settled = high >> (16 - n);  // the n settled bits, the first at the top
    if (deferred <= 16) {
      // One put of few + n bits, at most 32 (n is at most 16): the first settled bit, the
      // deferred bits (its opposite), the other settled bits. The first bit followed by few
      // opposite ones is (1 << few) - 1 + first, so the n - 1 bits after it added back give
      // settled + ((1 << few) - 1 << (n - 1)).
      const int32_t few = static_cast<int32_t>(deferred);
      bits_put_exact(writer, settled + (((1u << few) - 1) << (n - 1)), few + n);
    } else {
      const int32_t bit = static_cast<int32_t>(high & 0x8000);
      bits_put(writer, bit);
      bits_put_run(writer, bit ^ 0x8000, deferred);
      if (n > 1) bits_put_many(writer, settled, n - 1);  // the bits after the first
    }
    coder.pending_bits = 0;
    coder_shift_settled(low, high, n);
  }
  // Then the underflow steps, each deferring one bit, from the registers shifted already.
  const int32_t steps = coder_underflow_count(low, high, 0);
  coder.pending_bits += steps;
  coder_shift(low, high, steps);
  coder.low = low;
  coder.high = high;
}

// Narrows the range to the interval and emits the settled bits through the writer. An interval
// over the whole total (every escape from a context without counts) changes nothing and skips the
// coder. REQUIRES: 0 <= lower < upper <= total <= 0x3FFE, so the range (at least 0x4002) stays
// non-empty. (doc/format.md, section 6.1)
inline void encoder_put(CoderState& coder, BitWriter& writer, const CodeInterval& interval) {
  if (!coder_interval_whole(interval)) encoder_narrow(coder, writer, interval);
}

// Writes the bits that pin a value inside the final range, then 16 zero bits. Does not close.
// (doc/format.md, section 6.3)
void encoder_finish(CoderState& coder, BitWriter& writer);

}  // namespace tuq
