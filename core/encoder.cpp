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
  for (;;) {
    if (((low ^ high) & 0x8000) == 0) {
      const int32_t bit = static_cast<int32_t>(high & 0x8000);
      bits_put(stream, bit);
      for (; coder.pending_bits > 0; --coder.pending_bits) bits_put(stream, bit ^ 0x8000);
    } else if ((low & 0x4000) != 0 && (high & 0x4000) == 0) {
      ++coder.pending_bits;
      low &= 0x3FFF;
      high |= 0x4000;
    } else {
      break;
    }
    low = (low << 1) & 0xFFFF;
    high = ((high << 1) | 1) & 0xFFFF;
  }
  coder.low = static_cast<uint16_t>(low);
  coder.high = static_cast<uint16_t>(high);
}

void encoder_finish(CoderState& coder, BitStream& stream) {
  const int32_t bit = coder.low & 0x4000;
  bits_put(stream, bit);
  for (int32_t i = 0; i <= coder.pending_bits; ++i) bits_put(stream, bit ^ 0x4000);
  coder.pending_bits = 0;
  bits_put_many(stream, 0, 16);
}

}  // namespace tuq
