// The arithmetic that the encoder and the decoder share: the narrowing of the registers to an
// interval and the two runs of register shifts that follow it. Both halves include this header;
// they never include each other.
#pragma once

#include <cstdint>

#include "symbols.h"

namespace tuq {

// An interval that covers the whole total changes neither register and shifts nothing: the
// narrowing gives back low and high, whose top bits differ and which are not in underflow.
// (doc/format.md, section 6.1)
inline bool coder_interval_whole(const CodeInterval& interval) {
  return interval.lower == 0 && interval.upper == interval.total;
}

// Narrows low and high (16-bit values held in 32 bits) to the interval, both bounds from the old
// range and the old low. REQUIRES: 0 <= lower < upper <= total <= 0x3FFE.
// (doc/format.md, section 6.1)
inline void coder_narrow(uint32_t& low, uint32_t& high, const CodeInterval& interval) {
  // range is at most 65536 and upper at most 0x3FFE, so the products fit in 31 bits.
  const uint32_t range = high - low + 1;
  high = (low + (range * interval.upper) / interval.total - 1) & 0xFFFF;
  low = (low + (range * interval.lower) / interval.total) & 0xFFFF;
}

// The leading bits on which low and high agree after a narrowing (all 16 when they are equal; the
// 0x8000 stops the count there): each is settled and shifted out. (doc/format.md, section 6.1)
inline int32_t coder_settled_count(uint32_t low, uint32_t high) {
  return __builtin_clz(((low ^ high) << 16) | 0x8000);
}

// Shifts the n settled bits out: low takes zeros at the bottom, high ones.
// (doc/format.md, section 6.1)
inline void coder_shift_settled(uint32_t& low, uint32_t& high, int32_t n) {
  low = (low << n) & 0xFFFF;
  high = ((high << n) | ((1u << n) - 1)) & 0xFFFF;
}

// With the top bits apart, the underflow steps that follow: each needs bit 14 of low set and of
// high clear. Bit 14-i of apart clear: step i+1 may follow; 0x10000 stops the count at 15 steps.
// (doc/format.md, section 6.1)
inline int32_t coder_underflow_count(uint32_t low, uint32_t high) {
  const uint32_t apart = (~low | high) & 0x7FFF;
  return __builtin_clz((apart << 17) | 0x10000);
}

// Takes the steps underflow steps: each moves the lower bits up while low keeps bit 15 clear and
// high bit 15 set. With no step both registers stay as they are, so this needs no branch.
// (doc/format.md, section 6.1)
inline void coder_shift_underflow(uint32_t& low, uint32_t& high, int32_t steps) {
  low = (low << steps) & 0x7FFF;
  high = 0x8000 | ((high << steps) & 0x7FFF) | ((1u << steps) - 1);
}

}  // namespace tuq
