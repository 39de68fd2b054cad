// The compression loop, one pass per coded symbol.
#include "compress.h"

#include <new>

#include "encoder.h"
#include "error.h"

namespace tuq {

bool ratio_check(RatioState& state, uint64_t input_position, uint64_t output_position) {
  const uint64_t input_growth = input_position - state.last_input_position;
  uint64_t output_growth = output_position - state.last_output_position;
  if (output_growth == 0) output_growth = 1;
  const uint64_t ratio = output_growth * 100 / input_growth;
  state.last_input_position = input_position;
  state.last_output_position = output_position;
  return ratio > 90;
}

void compress_stream(ModelState& model, CoderState& coder, ByteInput& input, BitStream& output) {
  try {
    model_init(model);
    encoder_start(coder);
    RatioState ratio;
    uint8_t pass = 0;  // wraps to 0 at the start of passes 256, 512, ...
    bool age_request = false;
    CodeInterval interval;
    for (;;) {
      if (++pass == 0) age_request = ratio_check(ratio, input.consumed, bits_position(output));
      int32_t symbol = SYMBOL_AGE;
      if (!age_request) {
        symbol = bytes_get(input);  // -1 at the end of the input is SYMBOL_END
      }
      while (model_lookup_symbol(model, symbol, interval) != 0) encoder_put(coder, output, interval);
      encoder_put(coder, output, interval);
      if (symbol == SYMBOL_END) break;
      if (symbol == SYMBOL_AGE) {
        model_age(model);
        age_request = false;
      }
      model_learn(model, symbol);
      model_shift(model, symbol);
    }
    encoder_finish(coder, output);
  } catch (const std::bad_alloc&) {
    throw FatalError(MEMORY_MESSAGE);
  }
}

}  // namespace tuq
