// SPDX-License-Identifier: MIT
// The compression loop: model and encoder meet here, with the ratio check that decides ageing.
// It runs inside a Compressor (tuq.h), which owns its state and feeds it block by block.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>

#include "bits.h"
#include "container.h"
#include "model.h"
#include "run.h"
#include "symbols.h"
#include "tuq/tuq.h"

namespace tuq {

// Stream positions at the previous ratio check; both start at 0, so the first check measures the
// output from the start of the file, header byte included.
struct RatioState {
  uint64_t last_input_position = 0;
  uint64_t last_output_position = 0;
};

// True when the output grew by more than 90 % of the input since the previous check (an output
// that did not grow counts as 1 byte). Updates the saved positions.
// REQUIRES: input_position > state.last_input_position. (doc/format.md, section 5.1)
bool ratio_check(RatioState& state, uint64_t input_position, uint64_t output_position);

enum class CompressPhase {
  START,   // nothing coded yet
  PASS,    // at the start of a pass
  SYMBOL,  // the pass has begun (ratio check done) and waits for its input byte
  DONE,    // the end symbol and the closing bits are written
};

// Everything one compression holds from its first byte to its last.
struct CompressRun {
  ModelState model;  // highest_order is the method
  CoderState coder;
  BitWriter output;
  RatioState ratio;
  uint8_t pass = 0;  // wraps to 0 at the start of passes 256, 512, ...
  bool age_request = false;
  CompressPhase phase = CompressPhase::START;
  uint64_t consumed = 0;  // input bytes taken before the current block
  uint64_t handed_out = 0;
  std::exception_ptr failure;  // the error to raise once the output before it is handed out
  // With a trailer: the checksum of the input taken, then, from the end of the stream on, the
  // trailer's bytes, of which the last trailer_left are still to be handed out.
  std::unique_ptr<Checksum> checksum;
  uint8_t trailer[TRAILER_SIZE] = {};
  size_t trailer_left = 0;
};

enum class CompressStop {
  NEED_INPUT,   // the block is used up and more input may follow
  NEED_OUTPUT,  // the buffer lacks room for a step: drain it, then call again
  DONE,         // the stream is complete (the last partial byte included)
};

// Starts a compression with these settings. Throws std::invalid_argument for a method outside 1
// to 5, std::bad_alloc when memory runs out.
void compress_open(CompressRun& run, const RunSettings& settings);
// Makes the run ready for a new input with the same settings, as if just opened; the model keeps
// its memory.
void compress_reset(CompressRun& run);
// Takes input from in and hands out output into out, as tuq_stream_run describes; answers true
// once the whole stream has been handed out. Throws FatalError for the stream's failures (once
// the output before them has been handed out, and again on every later call),
// std::invalid_argument for input after the end or a bad buffer.
bool compress_run(CompressRun& run, tuq_in_buffer& in, tuq_out_buffer& out, bool final);

// compress_open and compress_run under the names that the calls over both runs use.
inline void run_open(CompressRun& run, const RunSettings& settings) {
  compress_open(run, settings);
}
inline bool run_step(CompressRun& run, tuq_in_buffer& in, tuq_out_buffer& out, bool final) {
  return compress_run(run, in, out, final);
}

// Codes the input block from next up to end: every byte, the age symbols the ratio check asks
// for, and with final the end symbol and the encoder's final bits; stops at a symbol boundary
// when the block runs dry or the output buffer lacks room for a step. Advances next past the
// bytes taken. REQUIRES: run.phase != DONE.
// Throws std::bad_alloc when memory runs out, FatalError TUQ_ERROR_COMPRESSED_LIMIT when the
// output passes its limit. (doc/format.md, section 5.1)
CompressStop compress_stream(CompressRun& run, const uint8_t*& next, const uint8_t* end,
                             bool final);

}  // namespace tuq
