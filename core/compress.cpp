// SPDX-License-Identifier: MIT
// The compression loop, one pass per coded symbol, and the Compressor that drives it block by
// block.
#include "compress.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <stdexcept>

#include "encoder.h"
#include "model_parts.h"
#include "run.h"
#include "tuq/error.h"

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

namespace {

// The three bytes from in on, in bits 16-23, 8-15 and 0-7; 0 for those at end or beyond.
inline uint32_t bytes_following(const uint8_t* in, const uint8_t* end) {
  if constexpr (std::endian::native == std::endian::little) {
    if (end - in >= 4) {
      uint32_t four;
      std::memcpy(&four, in, 4);
      return __builtin_bswap32(four) >> 8;
    }
  }
  uint32_t following = 0;
  for (int32_t k = 0; k < 3 && in + k != end; ++k) following |= uint32_t{in[k]} << (16 - 8 * k);
  return following;
}

// Where the order-0 context is the highest: model_lookup_first's work for a run of bytes found
// there, from in up to bound (each a symbol of its own pass), while the writer has room for a
// pass. Stops before a byte that the general path must code (an escape, or a total at the limit),
// with nothing changed for it. Answers where the next byte is. REQUIRES: highest_order 0 and a
// symbol's start.
[[gnu::noinline]] const uint8_t* encode_order0_run(ModelState& model, CoderState& coder,
                                                   BitWriter& output, const uint8_t* in,
                                                   const uint8_t* bound) {
  const ModelContext context = model_context_first(model);
  if (context.size < 2) return in;
  // Nothing in the run takes arena memory or ages the model, so the entries stay where they are
  // and in sync, and the size stays: a new entry comes only with an escape.
  const Entries e = model_context_block(model, context);
  // The coder's registers stay in registers: the count updates store bytes, which the compiler
  // must assume reach anything in memory.
  CoderState registers = coder;
  while (in != bound && bits_step_ready(output)) {
    CodeInterval interval;
    const int32_t j = block_find(model, context, e, *in, interval);
    if (j < 0) break;
    ++in;
    model_block_count(model, context, e, j);
    encoder_narrow(registers, output, interval);
  }
  coder = registers;
  return in;
}

// Fails the run once it has produced more than its limit.
void check_limit(const BitWriter& output) {
  if (bits_position(output) > output.out.limit) {
    throw FatalError(TUQ_ERROR_COMPRESSED_LIMIT);
  }
}

}  // namespace

CompressStop compress_stream(CompressRun& run, const uint8_t*& next, const uint8_t* end,
                             bool final) {
  ModelState& model = run.model;
  BitWriter& output = run.output;
  if (run.phase == CompressPhase::START) {
    model_init(model);
    encoder_start(run.coder);
    run.phase = CompressPhase::PASS;
  }
  // The coder's registers live in registers too while the loop runs (the model's stores through
  // byte pointers could reach run.coder, so the compiler would reload them around every call),
  // and go back however the loop ends.
  struct Registers {
    CoderState& to;
    CoderState coder;
    ~Registers() { to = coder; }
  } registers{run.coder, run.coder};
  CoderState& coder = registers.coder;
  // The loop's counters and its input pointer live in registers while it runs (the caller's
  // next may alias anything the model writes); the input position at a ratio check is the bytes
  // taken before this block plus those taken from it.
  const uint8_t* const begin = next;
  const uint8_t* in = next;
  uint8_t pass = run.pass;
  bool age_request = run.age_request;
  bool pass_begun = run.phase == CompressPhase::SYMBOL;
  const bool look_ahead = model.look_ahead && model.highest_order >= 2;
  // Whether the look-ahead has started (its first call makes the table of order-2 contexts).
  // Until then nothing reads what it keeps, and the loop does nothing for it per byte.
  bool looking = look_ahead && model_look_ahead_started(model);
  const bool order0 = model.highest_order == 0;
  int32_t escapes = 0;  // those of the last symbol coded
  CodeInterval interval;
  CompressStop stop = CompressStop::DONE;
  try {
    for (;;) {
      if (!pass_begun) {
        // A pass starts only with room for all it can write; the ratio check below sees the
        // same positions whatever the caller drained meanwhile.
        if (!bits_step_ready(output)) {
          check_limit(output);
          run.phase = CompressPhase::PASS;
          stop = CompressStop::NEED_OUTPUT;
          break;
        }
        if (++pass == 0) {
          age_request = ratio_check(run.ratio, run.consumed + static_cast<uint64_t>(in - begin),
                                    bits_position(output));
          // The look-ahead starts at a ratio check once the model has grown past where it pays,
          // from the byte moved over last (where this block holds it).
          if (look_ahead && !looking && model_looking_ahead(model) && in != begin) {
            model_look_ahead_start(model, in[-1]);
            looking = true;
          }
        }
      }
      pass_begun = false;
      int32_t symbol = SYMBOL_AGE;
      if (!age_request) {
        if (in != end) {
          symbol = *in++;
          // The input is known ahead of the coding, as the decoder's output is not: the
          // contexts the next bytes will need start loading now.
          if (look_ahead) {
            if (looking) model_look_ahead(model, symbol, bytes_following(in, end), escapes);
          } else if (order0) [[unlikely]] {
            // Where the order-0 context is the highest, this byte and those after it that are
            // found there, up to the next ratio check, go through a loop of their own.
            const uint8_t* const from = in - 1;
            in = encode_order0_run(model, coder, output, from,
                                   from + std::min<ptrdiff_t>(end - from, 256 - pass));
            if (in != from) {
              pass = static_cast<uint8_t>(pass + (in - from - 1));
              continue;
            }
            ++in;
          }
        } else if (final) {
          symbol = SYMBOL_END;
        } else {
          run.phase = CompressPhase::SYMBOL;
          stop = CompressStop::NEED_INPUT;
          break;
        }
      }
      // Every interval is coded in order, the escapes' and then the symbol's. The symbol's own
      // waits until the model has learnt it and moved on: the learning and the move do not
      // change it, and the coder's work then runs while the next context's block loads. A byte
      // found in the context of highest_order is learnt and followed by the first lookup itself.
      escapes = 0;
      const Lookup first = model_lookup_first(model, symbol, interval);
      if (first != Lookup::LEARNT) {
        if (first == Lookup::ESCAPE) {
          do {
            encoder_put(coder, output, interval);
            ++escapes;
          } while (model_lookup_symbol(model, symbol, interval) != Lookup::FOUND);
        }
        if (symbol == SYMBOL_END) {
          encoder_narrow(coder, output, interval);
          encoder_finish(coder, output);
          bits_close_writer(output);
          run.phase = CompressPhase::DONE;
          check_limit(output);
          break;
        }
        if (symbol == SYMBOL_AGE) {
          model_age(model);
          age_request = false;
        }
        model_advance(model, symbol);
      }
      // The symbol's interval, from the lookup: a found symbol's never covers the whole total,
      // since the escape count keeps its upper end below it.
      encoder_narrow(coder, output, interval);
    }
  } catch (...) {
    next = in;
    run.consumed += static_cast<uint64_t>(in - begin);
    throw;
  }
  next = in;
  run.pass = pass;
  run.age_request = age_request;
  run.consumed += static_cast<uint64_t>(in - begin);
  return stop;
}

void compress_open(CompressRun& run, const RunSettings& options) {
  if (options.method < TUQ_METHOD_FASTEST || options.method > TUQ_METHOD_BEST) {
    throw std::invalid_argument("tuq: the method must be 1 to 5");
  }
  run.model.highest_order = options.method - 1;
  run.model.look_ahead = true;
  model_take_options(run.model, options);
  uint64_t limit = options.max_output;
  if (options.checksum) {
    run.checksum = std::make_unique<Checksum>();
    // The trailer counts as output: the stream may take the rest.
    limit = limit < TRAILER_SIZE ? 0 : limit - TRAILER_SIZE;
  }
  bits_start_writer(run.output, run.model.highest_order, run.model.progress, limit);
}

void compress_reset(CompressRun& run) {
  run.coder = CoderState{};
  run.ratio = RatioState{};
  run.pass = 0;
  run.age_request = false;
  run.phase = CompressPhase::START;
  run.consumed = 0;
  run.handed_out = 0;
  run.failure = nullptr;
  if (run.checksum) run.checksum->reset();
  run.trailer_left = 0;
  bits_start_writer(run.output, run.model.highest_order, run.model.progress, run.output.out.limit);
}

bool compress_run(CompressRun& run, tuq_in_buffer& in, tuq_out_buffer& out, bool final) {
  check_buffers(in, out);
  const size_t out_start = out.pos;
  uint8_t* const dst = static_cast<uint8_t*>(out.dst);
  const uint8_t* const src = static_cast<const uint8_t*>(in.src);
  // Never more than the limit leaves the run, even when it produced more before it noticed.
  auto drain = [&] {
    const uint64_t room =
        std::min<uint64_t>(out.size - out.pos, run.output.out.limit - run.handed_out);
    const size_t given = bits_drain(run.output, dst + out.pos, static_cast<size_t>(room));
    out.pos += given;
    run.handed_out += given;
  };
  for (;;) {
    drain();
    if (run.failure) {
      // The error waits for a call that has nothing more to hand out.
      const bool more = bits_holding(run.output) && run.handed_out < run.output.out.limit;
      if (out.pos != out_start || more) return false;
      std::rethrow_exception(run.failure);
    }
    if (run.phase == CompressPhase::DONE) {
      if (in.pos != in.size) throw std::invalid_argument("tuq: input after the end of the stream");
      if (bits_holding(run.output)) return false;
      // The trailer follows the stream's last byte.
      const size_t n = std::min(run.trailer_left, out.size - out.pos);
      if (n != 0) std::memcpy(dst + out.pos, run.trailer + TRAILER_SIZE - run.trailer_left, n);
      out.pos += n;
      run.handed_out += n;
      run.trailer_left -= n;
      return run.trailer_left == 0;
    }
    const uint8_t* const first = src + in.pos;
    const uint8_t* next = first;
    CompressStop stop = CompressStop::NEED_INPUT;
    try {
      stop = compress_stream(run, next, src + in.size, final);
      if (run.checksum) {
        run.checksum->update(first, static_cast<size_t>(next - first));
        if (run.phase == CompressPhase::DONE) {
          const Trailer trailer{run.consumed, bits_position(run.output), run.checksum->digest()};
          trailer_write(trailer, run.trailer);
          run.trailer_left = TRAILER_SIZE;
        }
      }
    } catch (const FatalError&) {
      run.failure = std::current_exception();
    } catch (const std::bad_alloc&) {
      run.failure = std::make_exception_ptr(FatalError(TUQ_ERROR_MEMORY));
    }
    in.pos = static_cast<size_t>(next - src);
    if (run.failure) continue;
    if (stop == CompressStop::NEED_INPUT) {
      drain();
      return false;
    }
    if (stop == CompressStop::NEED_OUTPUT) {
      drain();
      if (!bits_make_room(run.output)) return false;
    }
  }
}

}  // namespace tuq
