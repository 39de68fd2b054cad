// SPDX-License-Identifier: MIT
// The compression loop with its ratio check, and the decompression loop, over the reference model.
#include "reference_codec.h"

#include <memory>

#include "bits.h"
#include "decoder.h"
#include "encoder.h"
#include "tuq/error.h"

namespace tuq::reference {
// Codes bytes to a file and back over one adaptive model. Both directions start from the same
// initial model and, after each symbol except the end symbol, apply the same updates in the same
// order, so the decoder rebuilds every table the encoder used. A symbol missing from the current
// context costs an escape and a retry one order lower. Compression also records each interval and
// ratio check, which trace_line_text renders as text.
CompressRun compress_bytes(const std::vector<uint8_t>& input, int32_t highest_order) {
  CompressRun run;
  ModelState model;
  model.highest_order = highest_order;
  auto output = bits_open_writer_memory(run.file, highest_order);
  CoderState coder;
  model_init(model);
  encoder_start(coder);
  // The positions at the previous check; both start at 0, so the first check counts the header.
  uint64_t last_input = 0;
  uint64_t last_output = 0;
  size_t read = 0;
  uint8_t pass_counter = 0;
  bool age_request = false;
  for (uint64_t pass = 0;; ++pass) {
    // The writer's buffer has a fixed size: empty it into the file when a symbol may not fit.
    if (!bits_step_ready(*output)) {
      uint8_t chunk[4096];
      while (const size_t given = bits_drain(*output, chunk, sizeof chunk)) {
        run.file.insert(run.file.end(), chunk, chunk + given);
      }
      bits_make_room(*output);
    }
    // Every 256th pass, from the 256th: did the output grow by more than 90 % of the input?
    if (++pass_counter == 0) {
      TraceLine check;
      check.check = true;
      check.pass = pass;
      check.input_position = read;
      check.output_position = bits_position(*output);
      const uint64_t input_growth = read - last_input;
      uint64_t output_growth = check.output_position - last_output;
      if (output_growth == 0) output_growth = 1;
      // The divisor is never 0: 255 or 256 bytes are read between checks. Division rounds down, so
      // with 255 bytes in, 232 out gives 90 and no ageing, while 233 gives 91 and ages.
      check.ratio = static_cast<int64_t>(output_growth * 100 / input_growth);
      check.age = check.ratio > 90;
      last_input = read;
      last_output = check.output_position;
      age_request = check.age;
      run.trace.push_back(check);
    }
    int32_t symbol = SYMBOL_AGE;
    // An age symbol takes a pass of its own without consuming input; the pending byte, or the end
    // symbol, follows in the next pass.
    if (!age_request) symbol = read < input.size() ? input[read++] : SYMBOL_END;
    run.symbols.push_back(symbol);
    CodeInterval interval;
    for (;;) {
      TraceLine line;
      line.pass = pass;
      // Taken before the lookup, which lowers coding_order when it escapes.
      line.order = model.coding_order;
      const bool escaped = model_lookup_symbol(model, symbol, interval) == Lookup::ESCAPE;
      encoder_put(coder, *output, interval);
      line.symbol = escaped ? SYMBOL_ESCAPE : symbol;
      line.interval = interval;
      line.bits_written = bits_written(*output);
      line.coder = coder;
      run.trace.push_back(line);
      if (!escaped) break;
    }
    if (symbol == SYMBOL_END) break;
    if (symbol == SYMBOL_AGE) {
      model_age(model);
      age_request = false;
    }
    // Learning must come before the shift, because the counts belong to the contexts that preceded
    // the byte. For the age symbol it only restores coding_order and clears the exclusions.
    model_learn(model, symbol);
    model_shift(model, symbol);
  }
  encoder_finish(coder, *output);
  bits_close_writer(*output);
  run.rules = model.rules;
  return run;
}

ExpandRun expand_bytes(const std::vector<uint8_t>& file) {
  ExpandRun run;
  ModelState model;
  // Sets highest_order from the header, so it has to run before model_init.
  auto input = bits_open_reader_memory(file.data(), file.size(), model.highest_order);
  model_init(model);  // refuses a header outside 0..7
  CoderState coder;
  decoder_start(coder, *input);
  CodeInterval interval;
  for (;;) {
    // The target depends on the total, and lower and upper are known only after the lookup;
    // decoder_take needs all three.
    model_total(model, interval);
    const int32_t target = decoder_target(coder, interval);
    const int32_t symbol = model_lookup_target(model, target, interval);
    decoder_take(coder, *input, interval);
    if (symbol == SYMBOL_ESCAPE) {
      // The lookup has already lowered coding_order, so an escape at order -2 leaves -3, which has
      // no chain slot.
      if (model.coding_order < -2) throw FatalError(TUQ_ERROR_DAMAGED);
      continue;
    }
    if (symbol == SYMBOL_END) break;
    if (symbol == SYMBOL_AGE) {
      model_age(model);
    } else {
      run.output.push_back(static_cast<uint8_t>(symbol));
    }
    model_learn(model, symbol);
    model_shift(model, symbol);
  }
  run.payload_bytes_read = bits_bytes_read(*input);
  return run;
}

// Bits written and coder registers are left out of the text.
std::string trace_line_text(const TraceLine& line) {
  if (line.check) {
    return "check\t" + std::to_string(line.input_position) + "\t" +
           std::to_string(line.output_position) + "\t" + std::to_string(line.ratio) + "\t" +
           (line.age ? "1" : "0");
  }
  return std::to_string(line.pass) + "\t" + std::to_string(line.order) + "\t" +
         std::to_string(line.symbol) + "\t" + std::to_string(line.interval.lower) + "\t" +
         std::to_string(line.interval.upper) + "\t" + std::to_string(line.interval.total);
}

}  // namespace tuq::reference
