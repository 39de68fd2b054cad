// The arithmetic encoder: every operation, down to the order of the integer steps, decides bits.
#include "encoder.h"

namespace tuq {

void encoder_start(CoderState& coder) {
  coder.low = 0;
  coder.high = 0xFFFF;
  coder.pending_bits = 0;
}

void encoder_put(CoderState& coder, BitStream& stream, const CodeInterval& interval) {
  uint32_t low = coder.low;
  uint32_t high = coder.high;
  // range is at most 65536 and upper at most 0x3FFE, so the products fit in 31 bits.
  const uint32_t range = high - low + 1;
  high = (low + (range * interval.upper) / interval.total - 1) & 0xFFFF;
  low = (low + (range * interval.lower) / interval.total) & 0xFFFF;
  // The loop of single shifts, taken in two runs. First the leading bits on which low and high
  // agree (all 16 when they are equal; the 0x8000 stops the count there): each is settled, the
  // first followed by the deferred bits.
  const int32_t n = __builtin_clz(((low ^ high) << 16) | 0x8000);
  if (n > 0) {
    if (coder.pending_bits > 0) {
      const int32_t bit = static_cast<int32_t>(high & 0x8000);
      bits_put(stream, bit);
      bits_put_run(stream, bit ^ 0x8000, coder.pending_bits);
      coder.pending_bits = 0;
      if (n > 1) bits_put_many(stream, high >> (16 - n), n - 1);  // the bits after the first
    } else {
      bits_put_many(stream, high >> (16 - n), n);
    }
    low = (low << n) & 0xFFFF;
    high = ((high << n) | ((1u << n) - 1)) & 0xFFFF;
  }
  // Then, with the top bits now apart, the underflow steps: each needs bit 14 of low set and of
  // high clear, and moves the next lower bits up: low keeps bit 15 clear, high bit 15 set.
  // Bit 14-i of apart clear: step i+1 may follow; 0x10000 stops the count at 15 steps.
  const uint32_t apart = (~low | high) & 0x7FFF;
  const int32_t steps = __builtin_clz((apart << 17) | 0x10000);
  // With no step these leave both registers as they are (bit 15 of low is clear, of high set),
  // so they need no branch.
  coder.pending_bits += steps;
  low = (low << steps) & 0x7FFF;
  high = 0x8000 | ((high << steps) & 0x7FFF) | ((1u << steps) - 1);
  coder.low = static_cast<uint16_t>(low);
  coder.high = static_cast<uint16_t>(high);
}

void encoder_finish(CoderState& coder, BitStream& stream) {
  const int32_t bit = coder.low & 0x4000;
  bits_put(stream, bit);
  bits_put_run(stream, bit ^ 0x4000, coder.pending_bits + 1);
  coder.pending_bits = 0;
  bits_put_many(stream, 0, 16);
}

}  // namespace tuq
