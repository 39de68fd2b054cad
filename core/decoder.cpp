// The arithmetic decoder: the encoder's arithmetic on the same intervals, one shift for one.
#include "decoder.h"

namespace tuq {

void decoder_start(CoderState& coder, BitStream& stream) {
  uint32_t code = 0;
  for (int i = 0; i < 16; ++i) code = ((code << 1) | static_cast<uint32_t>(bits_get(stream))) & 0xFFFF;
  coder.code = static_cast<uint16_t>(code);
  coder.low = 0;
  coder.high = 0xFFFF;
}

int32_t decoder_target(const CoderState& coder, const CodeInterval& interval) {
  const uint32_t range = uint32_t{coder.high} - coder.low + 1;
  const uint32_t offset = uint32_t{coder.code} - coder.low + 1;
  return static_cast<int16_t>((offset * interval.total - 1) / range);
}

void decoder_take(CoderState& coder, BitStream& stream, const CodeInterval& interval) {
  uint32_t low = coder.low;
  uint32_t high = coder.high;
  uint32_t code = coder.code;
  const uint32_t range = high - low + 1;
  high = (low + (range * interval.upper) / interval.total - 1) & 0xFFFF;
  low = (low + (range * interval.lower) / interval.total) & 0xFFFF;
  for (;;) {
    if (((low ^ high) & 0x8000) == 0) {
      // The settled bit simply leaves the window with the shift.
    } else if ((low & 0x4000) != 0 && (high & 0x4000) == 0) {
      code ^= 0x4000;
      low &= 0x3FFF;
      high |= 0x4000;
    } else {
      break;
    }
    low = (low << 1) & 0xFFFF;
    high = ((high << 1) | 1) & 0xFFFF;
    code = ((code << 1) | static_cast<uint32_t>(bits_get(stream))) & 0xFFFF;
  }
  coder.low = static_cast<uint16_t>(low);
  coder.high = static_cast<uint16_t>(high);
  coder.code = static_cast<uint16_t>(code);
}

}  // namespace tuq
