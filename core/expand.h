// The decompression loop, the mirror of the compression loop.
#pragma once

#include "bits.h"
#include "model.h"
#include "symbols.h"

namespace tuq {

// Decodes symbols until the end symbol, writing the bytes to output and ageing the model where the
// data holds an age symbol. model.highest_order comes from the header byte.
// REQUIRES: 0 <= model.highest_order <= MAX_MODEL_ORDER.
// Throws FatalError when the data ends early, escapes below the lowest context, the output cannot
// be written, or memory runs out; the bytes restored until then have been handed to output.
void expand_stream(ModelState& model, CoderState& coder, BitStream& input, ByteOutput& output);

}  // namespace tuq
