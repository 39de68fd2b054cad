// The arithmetic encoder: every operation, down to the order of the integer steps, decides bits.
#include "encoder.h"

namespace tuq {

void encoder_start(CoderState& coder) {
  coder.low = 0;
  coder.high = 0xFFFF;
  coder.pending_bits = 0;
}

void encoder_narrow(CoderState& coder, BitStream& stream, const CodeInterval& interval) {
  uint32_t low = coder.low;
  uint32_t high = coder.high;
  coder_narrow(low, high, interval);
  // The loop of single shifts, taken in two runs. First the settled bits, the first of them
  // followed by the deferred ones.
  const int32_t n = coder_settled_count(low, high);
  if (n > 0) {
    const int32_t deferred = coder.pending_bits;
    const uint32_t settled = high >> (16 - n);  // the n settled bits, the first at the top
    if (deferred <= 32 - n) {
      // One put: the first settled bit, the deferred bits (its opposite), the other settled bits.
      // (1 << deferred) - 1 + first is the first bit followed by deferred opposite ones.
      const uint32_t first = settled >> (n - 1);
      const uint32_t lead = (1u << deferred) - 1 + first;
      bits_put_many(stream, (lead << (n - 1)) | (settled & ((1u << (n - 1)) - 1)), deferred + n);
    } else {
      const int32_t bit = static_cast<int32_t>(high & 0x8000);
      bits_put(stream, bit);
      bits_put_run(stream, bit ^ 0x8000, deferred);
      if (n > 1) bits_put_many(stream, settled, n - 1);  // the bits after the first
    }
    coder.pending_bits = 0;
    coder_shift_settled(low, high, n);
  }
  // Then the underflow steps, each deferring one bit.
  const int32_t steps = coder_underflow_count(low, high);
  coder.pending_bits += steps;
  coder_shift_underflow(low, high, steps);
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
