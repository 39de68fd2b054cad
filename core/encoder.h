// The 16-bit integer arithmetic encoder with deferred underflow bits.
#pragma once

#include "bits.h"
#include "coder.h"
#include "symbols.h"

namespace tuq {

// Resets the registers: low 0, high 0xFFFF, no deferred bits. (doc/format.md, section 6.2)
void encoder_start(CoderState& coder);

// The narrowing and the bits of an interval that does change the registers; see encoder_put.
// (doc/format.md, section 6.1)
void encoder_narrow(CoderState& coder, BitStream& stream, const CodeInterval& interval);

// Narrows the range to the interval and emits the settled bits through the writer. An interval
// over the whole total (every escape from a context without counts) changes nothing and costs no
// call. REQUIRES: 0 <= lower < upper <= total <= 0x3FFE, so the range (at least 0x4002) stays
// non-empty. (doc/format.md, section 6.1)
inline void encoder_put(CoderState& coder, BitStream& stream, const CodeInterval& interval) {
  if (!coder_interval_whole(interval)) encoder_narrow(coder, stream, interval);
}

// Writes the bits that pin a value inside the final range, then 16 zero bits. Does not close.
// (doc/format.md, section 6.3)
void encoder_finish(CoderState& coder, BitStream& stream);

}  // namespace tuq
