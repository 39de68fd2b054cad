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
    if (coder.pending_bits > 0) {
      const int32_t bit = static_cast<int32_t>(high & 0x8000);
      bits_put(stream, bit);
      bits_put_run(stream, bit ^ 0x8000, coder.pending_bits);
      coder.pending_bits = 0;
      if (n > 1) bits_put_many(stream, high >> (16 - n), n - 1);  // the bits after the first
    } else {
      bits_put_many(stream, high >> (16 - n), n);
    }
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
