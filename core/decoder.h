// SPDX-License-Identifier: MIT
// The arithmetic decoder, the encoder's mirror, with a 16-bit window onto the coded bits.
#pragma once

#include "bits.h"
#include "coder.h"
#include "symbols.h"

namespace tuq {

// Fills the window with the first 16 bits of the payload and resets low and high.
// (doc/format.md, section 6.4)
void decoder_start(CoderState& coder, BitReader& reader);

// The window onto the coded bits, from low to high.
inline uint32_t decoder_code(const CoderState& coder) {
  return uint32_t{coder.low} + coder.code_above_low;
}

// The count 0..total-1 that the coded data points at. Changes nothing. Inline, as is
// decoder_take: the decompression loop calls both for every interval.
// REQUIRES: low <= code <= high (always true, whatever the bits) and total >= 1.
// (doc/format.md, section 6.4)
inline int32_t decoder_target(const CoderState& coder, const CodeInterval& interval) {
  // A context without counts has total 1, and its only target is 0.
  if (interval.total == 1) return 0;
  const uint32_t range = uint32_t{coder.high} - coder.low + 1;
  const uint32_t offset = uint32_t{coder.code_above_low} + 1;
  return static_cast<int16_t>((offset * interval.total - 1) / range);
}

// The same target before its division, for model_lookup_scaled: the decompression loop divides
// only where the lookup needs the target itself (not for an escape, nor in a context with one
// entry). (doc/format.md, section 6.4)
inline ScaledTarget decoder_target_scaled(const CoderState& coder, const CodeInterval& interval) {
  if (interval.total == 1) return ScaledTarget{0, 1};
  const uint32_t range = uint32_t{coder.high} - coder.low + 1;
  const uint32_t offset = uint32_t{coder.code_above_low} + 1;
  return ScaledTarget{offset * interval.total - 1, range};
}

// The registers after the narrowing to an interval and its shifts, and how many bits the shifts
// take: all that a take works out before it takes the bits.
struct DecoderStep {
  uint32_t low = 0;
  uint32_t high = 0;
  uint32_t above = 0;  // the window less low, before the shifts
  int32_t shifts = 0;
};

// The step of an interval that does change the registers (a symbol's, found in its context: the
// escape count keeps it below the total). Changes nothing.
// The window is kept less low: a settled shift and an underflow step move the window and low
// alike (the underflow step takes 0x4000 from both before the shift), so the difference only
// doubles and takes the new bit, and all the shifts of an interval make it (d << t) | bits.
// (doc/format.md, section 6.4)
inline DecoderStep decoder_step(const CoderState& coder, const CodeInterval& interval) {
  uint32_t low = coder.low;
  uint32_t high = coder.high;
  const uint32_t old_low = low;
  coder_narrow(low, high, interval);
  const uint32_t above = coder.code_above_low - (low - old_low);
  // The encoder's two runs of shifts: the settled bits, then the underflow steps. Each shift
  // takes one bit, and the settled ones leave at most 15 - n steps, so both runs together take
  // at most 16 bits.
  const int32_t n = coder_settled_count(low, high);
  const int32_t shifts = n + coder_underflow_count(low, high, n);
  coder_shift(low, high, shifts);
  return DecoderStep{low, high, above, shifts};
}

// Takes the bits of a step's shifts and ends it. Taken first: when the bits have not arrived, the
// take throws and nothing has changed.
inline void decoder_take_step(CoderState& coder, BitReader& reader, const DecoderStep& step) {
  const uint32_t above = (step.above << step.shifts) | bits_take(reader, step.shifts);
  coder.low = step.low;
  coder.high = step.high;
  coder.code_above_low = above & 0xFFFF;
}

// Removes the interval from the state and takes one further bit for every register shift, for an
// interval that does change the registers (decoder_step).
inline void decoder_take_narrowing(CoderState& coder, BitReader& reader,
                                   const CodeInterval& interval) {
  decoder_take_step(coder, reader, decoder_step(coder, interval));
}

// decoder_take_narrowing for any interval: one over the whole total changes nothing and takes no
// bit. (doc/format.md, section 6.4)
inline void decoder_take(CoderState& coder, BitReader& reader, const CodeInterval& interval) {
  if (!coder_interval_whole(interval)) decoder_take_narrowing(coder, reader, interval);
}

}  // namespace tuq
