// The arithmetic decoder, the encoder's mirror, with a 16-bit window onto the coded bits.
#pragma once

#include "bits.h"
#include "coder.h"
#include "symbols.h"

namespace tuq {

// Fills code with the first 16 bits of the payload and resets low and high.
// (doc/format.md, section 6.4)
void decoder_start(CoderState& coder, BitStream& stream);

// The count 0..total-1 that the coded data points at. Changes nothing. Inline, as is
// decoder_take: the decompression loop calls both for every interval.
// REQUIRES: low <= code <= high (always true, whatever the bits) and total >= 1.
// (doc/format.md, section 6.4)
inline int32_t decoder_target(const CoderState& coder, const CodeInterval& interval) {
  // A context without counts has total 1, and its only target is 0.
  if (interval.total == 1) return 0;
  const uint32_t range = uint32_t{coder.high} - coder.low + 1;
  const uint32_t offset = uint32_t{coder.code} - coder.low + 1;
  return static_cast<int16_t>((offset * interval.total - 1) / range);
}

// Removes the interval from the state and takes one further bit for every register shift.
// (doc/format.md, section 6.4)
inline void decoder_take(CoderState& coder, BitStream& stream, const CodeInterval& interval) {
  if (coder_interval_whole(interval)) return;
  uint32_t low = coder.low;
  uint32_t high = coder.high;
  uint32_t code = coder.code;
  coder_narrow(low, high, interval);
  // The encoder's two runs of shifts: the settled bits leave the window, then the underflow
  // steps. Each shift takes one bit, and the settled ones leave at most 15 - n steps, so both
  // runs together take at most 16 bits.
  const int32_t n = coder_settled_count(low, high);
  coder_shift_settled(low, high, n);
  const int32_t steps = coder_underflow_count(low, high);
  if (n + steps > 0) {
    const uint32_t bits = bits_take(stream, n + steps);
    code = ((code << n) | (bits >> steps)) & 0xFFFF;
    // code lies between low and high, so its bits 15 and 14 differ: flipping bit 14 and
    // shifting keeps bit 15 and moves the bits below it up. With no step nothing changes.
    code = (code & 0x8000) | ((code << steps) & 0x7FFF) | (bits & ((1u << steps) - 1));
    coder_shift_underflow(low, high, steps);
  }
  coder.low = static_cast<uint16_t>(low);
  coder.high = static_cast<uint16_t>(high);
  coder.code = static_cast<uint16_t>(code);
}

}  // namespace tuq
