// SPDX-License-Identifier: MIT
// The decompression loop, one step per decoded interval, and the Expander that drives it block
// by block.
#include "expand.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "decoder.h"
#include "run.h"
#include "tuq/error.h"

namespace tuq {
namespace {

// Takes the bits of a decoded interval. When they have not arrived, the run keeps the symbol and
// the interval and stops; decoder_take changes the registers only after its bits are taken, so
// the next call repeats the take whole and goes on exactly there.
inline void take(ExpandRun& run, int32_t symbol, const CodeInterval& interval) {
  try {
    decoder_take(run.coder, run.input, interval);
  } catch (const ReadSuspended&) {
    run.phase = ExpandPhase::TAKE;
    run.symbol = symbol;
    run.interval = interval;
    throw;
  }
}

// The symbols up to the end symbol; answers false when it stops for output room. One loop with
// one call of each of the model's operations, so that each is inlined into it once: a take
// resumed after a suspended read enters the loop at the take.
bool expand_symbols(ExpandRun& run, uint8_t*& out_next, uint8_t* end, bool capped) {
  // The output pointer lives in a register while the loop runs (the caller's may alias anything
  // the model writes) and goes back however the loop ends.
  struct Back {
    uint8_t*& to;
    uint8_t* next;
    ~Back() { to = next; }
  } back{out_next, out_next};
  uint8_t*& next = back.next;
  ModelState& model = run.model;
  CodeInterval interval = run.interval;
  int32_t symbol = run.symbol;
  bool resumed = run.phase == ExpandPhase::TAKE;
  if (next == end && !capped) return false;
  run.phase = ExpandPhase::SYMBOL;
  // Where the order-0 context is the highest, the bytes found there go through a loop of their
  // own, entered here and after each symbol that the general path coded; the path for the other
  // orders stays as it is.
  const bool order0 = model.highest_order == 0;
  const auto order0_run = [&] {
    if (order0 && model.coding_order == 0) {
      next = model_decode_order0_run(model, run.coder, run.input, next, end);
    }
  };
  if (!resumed) order0_run();
  if (next == end && !capped) return false;
  for (;;) {
    if (!resumed) {
      // At a symbol's start, where the take cannot wait, a byte found in the context of
      // highest_order is decoded, learnt and followed in one step, and its bits taken after.
      int32_t first = -1;
      if (model.coding_order == model.highest_order && bits_take_ready(run.input)) {
        first = model_decode_first(model, run.coder, interval, symbol);
        if (first == 0) {
          if (next == end) throw FatalError(TUQ_ERROR_OUTPUT_LIMIT);
          *next++ = static_cast<uint8_t>(symbol);
          decoder_take_narrowing(run.coder, run.input, interval);
          if (next == end && !capped) return false;
          continue;
        }
      }
      if (first < 0) {
        model_total(model, interval);
        const ScaledTarget target = decoder_target_scaled(run.coder, interval);
        symbol = model_lookup_scaled(model, target, interval);
      }
    }
    // A byte's bits are taken after the model has learnt it and moved on, where the take can
    // neither wait for input nor fail: the coder's work then runs while the next context's block
    // loads. Every other take comes first, as a resumed one does.
    const bool take_later =
        !resumed && symbol >= 0 && symbol != SYMBOL_ESCAPE && bits_take_ready(run.input);
    resumed = false;
    if (!take_later) take(run, symbol, interval);
    if (symbol == SYMBOL_ESCAPE) {
      // Only damaged data escapes from the order -2 context; there is nothing below it.
      if (model.coding_order < -2) throw FatalError(TUQ_ERROR_DAMAGED);
      continue;
    }
    // What follows a decoded symbol, as on the encoder's side: nothing after the end symbol,
    // else the byte (or the ageing), learning and the move of the contexts.
    if (symbol == SYMBOL_END) return true;
    if (symbol == SYMBOL_AGE) {
      model_age(model);
    } else {
      if (next == end) throw FatalError(TUQ_ERROR_OUTPUT_LIMIT);
      *next++ = static_cast<uint8_t>(symbol);
    }
    model_advance(model, symbol);
    if (take_later) decoder_take_narrowing(run.coder, run.input, interval);
    if (next == end && !capped) return false;
    order0_run();
    if (next == end && !capped) return false;
  }
}

}  // namespace

ExpandStop expand_stream(ExpandRun& run, uint8_t*& next, uint8_t* end, bool capped) {
  ByteInput& in = run.input.in;
  switch (run.phase) {
    case ExpandPhase::HEADER: {
      if (!bytes_gather(in, 1)) {
        if (in.final) throw FatalError(TUQ_ERROR_NOT_COMPRESSED);
        return ExpandStop::NEED_INPUT;
      }
      // Read as a signed 8-bit value; tuq writes only the methods 0 to 4, and the model is never
      // built for anything else. (doc/format.md, section 1)
      const int32_t order = static_cast<int8_t>(*in.next++);
      if (order < 0 || order > MAX_METHOD_ORDER) throw FatalError(TUQ_ERROR_NOT_COMPRESSED);
      run.model.highest_order = order;
      model_init(run.model);
      run.phase = ExpandPhase::START;
      [[fallthrough]];
    }
    case ExpandPhase::START:
      try {
        decoder_start(run.coder, run.input);
      } catch (const ReadSuspended&) {
        return ExpandStop::NEED_INPUT;
      }
      run.phase = ExpandPhase::SYMBOL;
      [[fallthrough]];
    case ExpandPhase::SYMBOL:
    case ExpandPhase::TAKE: {
      bool ended = false;
      try {
        ended = expand_symbols(run, next, end, capped);
      } catch (const ReadSuspended&) {
        return ExpandStop::NEED_INPUT;
      }
      if (!ended) return ExpandStop::NEED_OUTPUT;
      // The decoder has read 16 + S of the S + 18 payload bits the encoder wrote (S: register
      // shifts), so the stream ends 1 + ceil((S + 18) / 8) bytes from its start, which may be
      // one byte beyond the last one read.
      bits_unread(run.input);
      run.compressed_size = 1 + (bits_taken(run.input) + 2 + 7) / 8;
      run.last_byte_due = run.compressed_size > 1 + bits_bytes_read(run.input);
      run.phase = ExpandPhase::TAIL;
      [[fallthrough]];
    }
    case ExpandPhase::TAIL:
      if (run.last_byte_due) {
        if (bytes_gather(in, 1)) {
          ++in.next;  // never decoded, so it shows no progress mark
        } else if (!in.final) {
          return ExpandStop::NEED_INPUT;
        }
        run.last_byte_due = false;
      }
      run.phase = ExpandPhase::DONE;
      [[fallthrough]];
    case ExpandPhase::DONE:
      break;
  }
  return ExpandStop::DONE;
}

Expander::Expander(const Options& options) {
  run_ = std::make_unique<ExpandRun>();
  ExpandRun& run = *run_;
  model_take_options(run.model, options);
  run.max_output = options.max_output;
  bits_start_reader(run.input, run.model.progress);
}

Expander::Expander(Expander&& other) noexcept = default;
Expander& Expander::operator=(Expander&& other) noexcept = default;
Expander::~Expander() = default;

bool Expander::run(InBuffer& in, OutBuffer& out, Action action) {
  ExpandRun& run = state_of(run_);
  check_buffers(in, out);
  if (run.failure) std::rethrow_exception(run.failure);
  if (run.phase == ExpandPhase::DONE) return true;
  const uint8_t* const src = static_cast<const uint8_t*>(in.src) + in.pos;
  uint8_t* const dst = static_cast<uint8_t*>(out.dst) + out.pos;
  uint8_t* next = dst;
  uint8_t* end = dst + (out.size - out.pos);
  // The cap ends the room early: there the run decodes on, and a further byte fails it.
  const uint64_t room_to_cap = run.max_output - run.restored;
  const bool capped = room_to_cap <= static_cast<uint64_t>(end - next);
  if (capped) end = next + room_to_cap;
  bytes_attach(run.input.in, src, in.size - in.pos, action == Action::FINISH);
  ExpandStop stop = ExpandStop::NEED_INPUT;
  try {
    stop = expand_stream(run, next, end, capped);
  } catch (const FatalError&) {
    run.failure = std::current_exception();
  } catch (const std::bad_alloc&) {
    run.failure = std::make_exception_ptr(FatalError(TUQ_ERROR_MEMORY));
  }
  bits_unread(run.input);
  const size_t taken = static_cast<size_t>(bytes_detach(run.input.in) - src);
  in.pos += taken;
  run.consumed += taken;
  const size_t given = static_cast<size_t>(next - dst);
  out.pos += given;
  run.restored += given;
  // The error comes with the next call when this one handed out bytes restored before it.
  if (run.failure && given == 0) std::rethrow_exception(run.failure);
  return stop == ExpandStop::DONE && !run.failure;
}

uint64_t Expander::total_in() const { return state_of(run_).consumed; }
uint64_t Expander::total_out() const { return state_of(run_).restored; }

int Expander::method() const {
  const ExpandRun& run = state_of(run_);
  return run.phase == ExpandPhase::HEADER ? 0 : run.model.highest_order + 1;
}

uint64_t Expander::compressed_size() const {
  const ExpandRun& run = state_of(run_);
  if (run.phase != ExpandPhase::DONE) {
    throw std::logic_error("tuq: the end of the compressed stream has not been reached");
  }
  return run.compressed_size;
}

}  // namespace tuq
