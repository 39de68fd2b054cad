// SPDX-License-Identifier: MIT
// The decompression loop, the mirror of the compression loop. It runs inside an Expander (tuq.h),
// which owns its state and feeds it block by block.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>

#include "bits.h"
#include "container.h"
#include "decoder.h"
#include "model.h"
#include "run.h"
#include "symbols.h"
#include "tuq/tuq.h"

namespace tuq {

// One symbol takes at most this many intervals (escapes from orders 4 to -1, then order -2),
// each at most 16 bits: 112 bits, which lie in at most 14 bytes not yet read.
constexpr int32_t MAX_SYMBOL_INTERVALS = MAX_METHOD_ORDER + 3;
constexpr int32_t MAX_SYMBOL_BYTES = MAX_SYMBOL_INTERVALS * 16 / 8;

enum class ExpandPhase {
  HEADER,       // waits for the header byte
  START,        // waits for the decoder's first 16 bits
  SYMBOL,       // between two symbols
  TAKE,         // a take waits for its bits (symbol holds what it decoded, step the take)
  ORDER0_TAKE,  // the order-0 loop's take waits for its bits (symbol holds the entry found, step
                // the take)
  TAIL,         // after the end symbol, the last byte the decoder never reads may still be due
  DONE,
};

// Where a concatenation stands between and around its streams.
enum class MemberPhase {
  STREAM,         // inside a stream
  AFTER_STREAM,   // a stream has ended: a trailer, a stream, trailing data or the end follows
  TRAILER,        // gathering a trailer's bytes
  AFTER_TRAILER,  // a trailer has been checked: a stream, trailing data or the end follows
  TRAILING,       // trailing data, up to the end of the input
  DONE,
};

// What an Expander that restores concatenations, or one stream with its trailer checked, holds
// besides the stream it is in.
struct Members {
  MemberPhase phase = MemberPhase::STREAM;
  bool single = false;              // one stream and the trailer that may close it, then the end
  Checksum checksum;                // of the current stream's restored bytes
  uint64_t restored_before = 0;     // bytes restored by the streams before the current one
  Trailer ended;                    // the stream that ended last, as its trailer should say
  uint8_t pending[TRAILER_SIZE]{};  // bytes after a stream, gathered until they can be judged
  size_t pending_size = 0;
  TrailerScan scan;        // over every byte that is no trailer: a stream's, trailing data
  bool stray = false;      // the current stream's bytes hold a trailer: it fails once decoded
  uint64_t body_size = 0;  // the bytes of the streams and trailers that have ended
  uint64_t trailing = 0;   // bytes of trailing data
  // A concatenation takes all its input, so small pieces of it wait here until enough lie in a
  // row for the decoder's fast paths: window_held bytes, which come before the caller's next.
  std::unique_ptr<uint8_t[]> window;
  size_t window_held = 0;
  bool output_due = false;  // the last call filled the output: more may come without input
};

// Everything one expansion holds from its first byte to its last.
struct ExpandRun {
  ModelState model;  // highest_order comes from the header byte
  CoderState coder;
  BitReader input;
  ExpandPhase phase = ExpandPhase::HEADER;
  int32_t symbol = 0;
  DecoderStep step;
  bool last_byte_due = false;    // TAIL: the compressed stream holds one byte more than was read
  uint64_t compressed_size = 0;  // from the end symbol on: the bytes of the compressed stream
  uint64_t consumed = 0;
  uint64_t restored = 0;
  uint64_t max_output = UINT64_MAX;
  std::exception_ptr failure;        // the error to raise in the next call
  std::unique_ptr<Members> members;  // set when the run restores concatenations or checks a trailer
};

// Starts an expansion with these settings. Throws std::bad_alloc when memory runs out.
void expand_open(ExpandRun& run, const RunSettings& settings);
// Makes the run ready for a new input with the same settings, as if just opened; the model keeps
// its memory.
void expand_reset(ExpandRun& run);
// Takes input from in and hands out the restored bytes into out, as tuq_stream_run describes;
// answers true at the end (of the stream, or concatenated of the input). Throws FatalError for
// the data's failures (once the bytes restored before them have been handed out, and again on
// every later call), std::invalid_argument for a bad buffer.
bool expand_run(ExpandRun& run, tuq_in_buffer& in, tuq_out_buffer& out, bool final);
// expand_open and expand_run under the names that the calls over both runs use.
inline void run_open(ExpandRun& run, const RunSettings& settings) { expand_open(run, settings); }
inline bool run_step(ExpandRun& run, tuq_in_buffer& in, tuq_out_buffer& out, bool final) {
  return expand_run(run, in, out, final);
}

// The method 1 to 5 of the data once its first byte has been read, else 0.
int expand_method(const ExpandRun& run);
// Whether expand_run has answered true.
bool expand_ended(const ExpandRun& run);
// REQUIRES: expand_ended. The stream's length as tuq_stream_compressed_size gives it, and the
// bytes of trailing data of a concatenation.
uint64_t expand_compressed_size(const ExpandRun& run);
uint64_t expand_trailing_size(const ExpandRun& run);

// Makes the run ready for the next stream of a concatenation: the model, the coder and the
// reader start afresh; the totals, the options and the reader's input stay.
void expand_restart(ExpandRun& run);

enum class ExpandStop {
  NEED_INPUT,   // the input attached to run.input is used up and more may follow
  NEED_OUTPUT,  // next reached end
  DONE,         // the end of the compressed stream
};

// Decodes from the input attached to run.input.in (bytes_attach) and writes the restored bytes
// from next up to end, advancing next. At end with capped set (the output cap, not the caller's
// room, ends there) it decodes on, and a further byte fails the run. Stops before a bit that has
// not arrived, and at end.
// Throws FatalError when the data is no compressed stream, ends early (with final input),
// escapes below the lowest context, or passes the cap; std::bad_alloc when memory runs out.
// (doc/format.md, sections 5.2 and 7)
ExpandStop expand_stream(ExpandRun& run, uint8_t*& next, uint8_t* end, bool capped);

}  // namespace tuq
