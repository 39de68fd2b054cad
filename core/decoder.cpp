// SPDX-License-Identifier: MIT
// The arithmetic decoder: the encoder's arithmetic on the same intervals, one shift for one.
#include "decoder.h"

namespace tuq {

void decoder_start(CoderState& coder, BitReader& reader) {
  coder.code_above_low = static_cast<uint16_t>(bits_take(reader, 16));
  coder.low = 0;
  coder.high = 0xFFFF;
}

}  // namespace tuq
