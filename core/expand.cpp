// The decompression loop: one step per decoded interval.
#include "expand.h"

#include <new>

#include "decoder.h"
#include "error.h"

namespace tuq {

void expand_stream(ModelState& model, CoderState& coder, BitStream& input, ByteOutput& output) {
  try {
    model_init(model);
    decoder_start(coder, input);
    CodeInterval interval;
    for (;;) {
      model_total(model, interval);
      const int32_t target = decoder_target(coder, interval);
      const int32_t symbol = model_lookup_target(model, target, interval);
      decoder_take(coder, input, interval);
      if (symbol == SYMBOL_ESCAPE) {
        // Only damaged data escapes from the order -2 context; there is nothing below it.
        if (model.coding_order < -2) throw FatalError(DAMAGED_MESSAGE);
        continue;
      }
      if (symbol == SYMBOL_END) break;
      if (symbol == SYMBOL_AGE) {
        model_age(model);
      } else {
        bytes_put(output, static_cast<uint8_t>(symbol));
      }
      model_learn(model, symbol);
      model_shift(model, symbol);
    }
    bytes_flush(output);
  } catch (const std::bad_alloc&) {
    throw FatalError(MEMORY_MESSAGE);
  }
}

}  // namespace tuq
