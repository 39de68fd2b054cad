// The compression loop: model and encoder meet here, with the ratio check that decides ageing.
#pragma once

#include <cstdint>

#include "bits.h"
#include "model.h"
#include "symbols.h"

namespace tuq {

// Stream positions at the previous ratio check; both start at 0, so the first check measures the
// output from the start of the file, header byte included.
struct RatioState {
  uint64_t last_input_position = 0;
  uint64_t last_output_position = 0;
};

// True when the output grew by more than 90 % of the input since the previous check (an output
// that did not grow counts as 1 byte). Updates the saved positions.
// REQUIRES: input_position > state.last_input_position.
bool ratio_check(RatioState& state, uint64_t input_position, uint64_t output_position);

// Codes every byte of the input, the age symbols the ratio check asks for, the end symbol and the
// encoder's final bits. model.highest_order is the method; model and coder are initialised here.
// Closes neither stream. Throws FatalError on a failed write, a read error or exhausted memory.
void compress_stream(ModelState& model, CoderState& coder, ByteInput& input, BitStream& output);

}  // namespace tuq
