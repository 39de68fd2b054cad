// The arithmetic decoder, the encoder's mirror, with a 16-bit window onto the coded bits.
#pragma once

#include "bits.h"
#include "symbols.h"

namespace tuq {

// Fills code with the first 16 bits of the payload and resets low and high.
void decoder_start(CoderState& coder, BitStream& stream);

// The count 0..total-1 that the coded data points at. Changes nothing.
// REQUIRES: low <= code <= high (always true, whatever the bits) and total >= 1.
int32_t decoder_target(const CoderState& coder, const CodeInterval& interval);

// Removes the interval from the state and takes one further bit for every register shift.
void decoder_take(CoderState& coder, BitStream& stream, const CodeInterval& interval);

}  // namespace tuq
