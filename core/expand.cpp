// SPDX-License-Identifier: MIT
// The decompression loop, one step per decoded interval, and the Expander that drives it block
// by block.
#include "expand.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "decoder.h"
#include "expand_steps.h"
#include "model_parts.h"
#include "run.h"
#include "tuq/error.h"

namespace tuq {
namespace {

// A byte found by the order-0 loop near the end of what has arrived, whose bits have not: the
// entry and its take, made once they have.
struct Order0Due {
  bool due = false;
  int32_t entry = 0;
  DecoderStep step;
};

// Where the order-0 context is the highest: decode_first's work for a run of bytes found there,
// each stored at next and its bits taken from the reader, while next is below end. Before a total
// at the limit it stops with nothing changed. An escape from the context it takes as well where
// the reader has its bits ready (NEAR_END false), and stops after it: the general path goes on at
// order -1; near the end it stops before the escape, with nothing changed for it. Answers where
// the next byte goes.
// NEAR_END false: while the reader has the bits of an interval ready. NEAR_END true: while it has
// not, each take asking whether its own bits have arrived; one that waits for more input is left
// in due, with nothing changed for its byte (the reader keeps the bytes that have arrived), and
// the run given due goes on exactly there; one whose data may have ended goes to the general
// path, which fails at the bit where it ends.
// REQUIRES: highest_order 0, and a symbol's start or (NEAR_END) the take in due.
template <bool NEAR_END>
[[gnu::noinline]] uint8_t* decode_order0_run(ModelState& model, CoderState& coder,
                                             BitReader& reader, uint8_t* next, uint8_t* end,
                                             Order0Due& due) {
  const ModelContext context = model_context_first(model);
  if (context.size < 2) return next;
  // Nothing in the run takes arena memory or ages the model, so the entries stay where they are
  // and in sync, and the size stays: a new entry comes only with an escape.
  const Entries e = model_context_block(model, context);
  // The coder's registers stay in registers: the count updates store bytes, which the compiler
  // must assume reach anything in memory.
  CoderState registers = coder;
  // The byte in due is taken first, however much has arrived since.
  bool resumed = NEAR_END && due.due;
  const Order0Due held = due;
  if constexpr (NEAR_END) due.due = false;
  while (next != end && (resumed || bits_take_ready(reader) != NEAR_END)) {
    CodeInterval interval;
    int32_t j;
    // Near the end the step is worked out first, once: it tells how many bits the take needs.
    DecoderStep step;
    if (resumed) {
      j = held.entry;
      step = held.step;
    } else {
      j = block_decode(registers, context, e, interval);
      if (j < 0) {
        if (!NEAR_END && j != BLOCK_AT_LIMIT) {
          model_context_escape(model, context, e, j);
          decoder_take(registers, reader, interval);
        }
        break;
      }
      if constexpr (NEAR_END) step = decoder_step(registers, interval);
    }
    resumed = false;
    if constexpr (NEAR_END) {
      if (!bits_can_take(reader, step.shifts)) {
        if (!reader.in.final) {
          bits_keep_arrived(reader);
          due = Order0Due{true, j, step};
        }
        break;
      }
    }
    *next++ = e.symbols[j];
    model_block_count(model, context, e, j);
    if constexpr (NEAR_END) {
      decoder_take_step(registers, reader, step);
    } else {
      decoder_take_narrowing(registers, reader, interval);
    }
  }
  coder = registers;
  return next;
}

// Takes the bits of a decoded interval's step, and answers true. When they have not arrived and
// more input may follow, the run keeps the symbol and the step (and the reader the bytes that
// have arrived) and answers false, with the coder unchanged: the next call makes the take with
// the step kept and goes on exactly there. What has arrived is counted only where the input is
// near its end (bits_take_ready false).
inline bool take(ExpandRun& run, int32_t symbol, const DecoderStep& step) {
  if (!bits_take_ready(run.input) && !run.input.in.final) [[unlikely]] {
    if (!bits_can_take(run.input, step.shifts)) {
      bits_keep_arrived(run.input);
      run.phase = ExpandPhase::TAKE;
      run.symbol = symbol;
      run.step = step;
      return false;
    }
  }
  decoder_take_step(run.coder, run.input, step);
  return true;
}

// The symbols up to the end symbol; answers DONE there, NEED_OUTPUT when it stops for output room
// and NEED_INPUT before a take whose bits have not arrived. One loop with one call of each of the
// model's operations, so that each is inlined into it once: a take resumed after it waited for
// input enters the loop at the take.
ExpandStop expand_symbols(ExpandRun& run, uint8_t*& out_next, uint8_t* end, bool capped) {
  // The output pointer lives in a register while the loop runs (the caller's may alias anything
  // the model writes) and goes back however the loop ends.
  struct Back {
    uint8_t*& to;
    uint8_t* next;
    ~Back() { to = next; }
  } back{out_next, out_next};
  uint8_t*& next = back.next;
  ModelState& model = run.model;
  CodeInterval interval;
  int32_t symbol = run.symbol;
  bool resumed = run.phase == ExpandPhase::TAKE;
  Order0Due due{run.phase == ExpandPhase::ORDER0_TAKE, symbol, run.step};
  if (next == end && !capped) return ExpandStop::NEED_OUTPUT;
  run.phase = ExpandPhase::SYMBOL;
  // Where the order-0 context is the highest, the bytes found there go through a loop of their
  // own, entered here and after each symbol that the general path coded; the path for the other
  // orders stays as it is.
  const bool order0 = model.highest_order == 0;
  // Near the end of what has arrived a loop of its own asks each take whether its bits are there,
  // and answers true when one waits for input (its byte due).
  const auto order0_run = [&] {
    if (!order0 || model.coding_order != 0) return false;
    for (;;) {
      if (!due.due) {
        next = decode_order0_run<false>(model, run.coder, run.input, next, end, due);
        if (next == end || model.coding_order != 0 || bits_take_ready(run.input)) return false;
      }
      const uint8_t* const before = next;
      next = decode_order0_run<true>(model, run.coder, run.input, next, end, due);
      if (due.due) {
        run.phase = ExpandPhase::ORDER0_TAKE;
        run.symbol = due.entry;
        run.step = due.step;
        return true;
      }
      // Stopped before a symbol for the general path, unless the reader is ready again.
      if (next == before || next == end || !bits_take_ready(run.input)) return false;
    }
  };
  if (!resumed && order0_run()) return ExpandStop::NEED_INPUT;
  if (next == end && !capped) return ExpandStop::NEED_OUTPUT;
  for (;;) {
    if (!resumed) {
      // At a symbol's start, where the take cannot wait, a byte found in the context of
      // highest_order is decoded, learnt and followed in one step, and its bits taken after.
      Lookup first = Lookup::AT_LIMIT;
      if (model.coding_order == model.highest_order && bits_make_ready(run.input)) {
        first = decode_first(model, run.coder, interval, symbol);
        if (first == Lookup::LEARNT) {
          if (next == end) throw FatalError(TUQ_ERROR_OUTPUT_LIMIT);
          *next++ = static_cast<uint8_t>(symbol);
          decoder_take_narrowing(run.coder, run.input, interval);
          if (next == end && !capped) return ExpandStop::NEED_OUTPUT;
          continue;
        }
      }
      if (first == Lookup::AT_LIMIT) {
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
    // A take resumed has its step, and one over the whole total takes nothing.
    if (resumed) {
      resumed = false;
      if (!take(run, symbol, run.step)) return ExpandStop::NEED_INPUT;
    } else if (!take_later && !coder_interval_whole(interval) &&
               !take(run, symbol, decoder_step(run.coder, interval))) {
      return ExpandStop::NEED_INPUT;
    }
    if (symbol == SYMBOL_ESCAPE) {
      // Only damaged data escapes from the order -2 context; there is nothing below it.
      if (model.coding_order < -2) throw FatalError(TUQ_ERROR_DAMAGED);
      continue;
    }
    // What follows a decoded symbol, as on the encoder's side: nothing after the end symbol,
    // else the byte (or the ageing), learning and the move of the contexts.
    if (symbol == SYMBOL_END) return ExpandStop::DONE;
    if (symbol == SYMBOL_AGE) {
      model_age(model);
    } else {
      if (next == end) throw FatalError(TUQ_ERROR_OUTPUT_LIMIT);
      *next++ = static_cast<uint8_t>(symbol);
    }
    model_advance(model, symbol);
    if (take_later) decoder_take_narrowing(run.coder, run.input, interval);
    if (next == end && !capped) return ExpandStop::NEED_OUTPUT;
    if (order0_run()) return ExpandStop::NEED_INPUT;
    if (next == end && !capped) return ExpandStop::NEED_OUTPUT;
  }
}

}  // namespace

ExpandStop expand_stream(ExpandRun& run, uint8_t*& next, uint8_t* end, bool capped) {
  ByteInput& in = run.input.in;
  switch (run.phase) {
    case ExpandPhase::HEADER: {
      if (in.next == in.end) {
        if (in.final) throw FatalError(TUQ_ERROR_NOT_COMPRESSED);
        return ExpandStop::NEED_INPUT;
      }
      const int32_t order = header_order(*in.next++);
      if (order < 0) throw FatalError(TUQ_ERROR_NOT_COMPRESSED);
      run.model.highest_order = order;
      model_init(run.model);
      run.phase = ExpandPhase::START;
      [[fallthrough]];
    }
    case ExpandPhase::START:
      if (!in.final && !bits_can_take(run.input, 16)) {
        bits_keep_arrived(run.input);
        return ExpandStop::NEED_INPUT;
      }
      decoder_start(run.coder, run.input);
      run.phase = ExpandPhase::SYMBOL;
      [[fallthrough]];
    case ExpandPhase::SYMBOL:
    case ExpandPhase::TAKE:
    case ExpandPhase::ORDER0_TAKE: {
      const ExpandStop stop = expand_symbols(run, next, end, capped);
      if (stop != ExpandStop::DONE) return stop;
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
        // No byte is kept after a take (it needs more bits than were kept), so this one is in
        // the block.
        if (in.next != in.end) {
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

void expand_restart(ExpandRun& run) {
  run.coder = CoderState{};
  bits_start_reader(run.input, run.model.progress);
  run.phase = ExpandPhase::HEADER;
  run.symbol = 0;
  run.step = DecoderStep{};
  run.last_byte_due = false;
  run.compressed_size = 0;
}

namespace {

// Runs the current stream over in and out, advancing both; answers why it stopped. A failure is
// kept in run.failure.
ExpandStop stream_step(ExpandRun& run, tuq_in_buffer& in, tuq_out_buffer& out, bool final) {
  const uint8_t* const src = static_cast<const uint8_t*>(in.src) + in.pos;
  uint8_t* const dst = static_cast<uint8_t*>(out.dst) + out.pos;
  uint8_t* next = dst;
  uint8_t* end = dst + (out.size - out.pos);
  // The cap ends the room early: there the run decodes on, and a further byte fails it.
  const uint64_t room_to_cap = run.max_output - run.restored;
  const bool capped = room_to_cap <= static_cast<uint64_t>(end - next);
  if (capped) end = next + room_to_cap;
  bytes_attach(run.input.in, src, in.size - in.pos, final);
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
  return stop;
}

tuq_status error_code(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const FatalError& error) {
    return error.code();
  } catch (...) {
    return TUQ_ERROR_MEMORY;
  }
}

void fail(ExpandRun& run, tuq_status code, const char* message = nullptr) {
  run.failure = std::make_exception_ptr(message ? FatalError(code, message) : FatalError(code));
}

// A trailer where none belongs, or one that names another stream: the stream before it did not
// end where it should.
constexpr const char* MISPLACED_TRAILER =
    "the compressed data is damaged: a stream does not end where its trailer says";
constexpr const char* DAMAGED_TRAILER = "the compressed data is damaged: a trailer is damaged";
constexpr const char* CUT_TRAILER = "the compressed data ends inside a trailer";

// Takes bytes from in into the members' pending bytes until they hold want; answers whether they
// do.
bool gather(Members& members, tuq_in_buffer& in, size_t want) {
  const size_t n = std::min(want - std::min(want, members.pending_size), in.size - in.pos);
  if (n == 0) return members.pending_size >= want;
  std::memcpy(members.pending + members.pending_size, static_cast<const uint8_t*>(in.src) + in.pos,
              n);
  members.pending_size += n;
  in.pos += n;
  return members.pending_size >= want;
}

// Counts bytes as trailing data, which may hold no trailer.
void take_trailing(ExpandRun& run, const uint8_t* data, size_t size) {
  Members& members = *run.members;
  members.trailing += size;
  if (trailer_scan(members.scan, data, size)) fail(run, TUQ_ERROR_DAMAGED, MISPLACED_TRAILER);
}

// The concatenation's steps: the streams, their trailers and the trailing data, one phase after
// the other until the input or the output room runs out; answers whether the end is reached.
bool members_step(ExpandRun& run, tuq_in_buffer& in, tuq_out_buffer& out, bool final) {
  Members& members = *run.members;
  const uint8_t* const src = static_cast<const uint8_t*>(in.src);
  for (;;) {
    switch (members.phase) {
      case MemberPhase::STREAM: {
        // The decoder takes no byte beyond the end of a stray trailer and restores all that the
        // bytes before give, then fails: the same bytes in any chunking.
        const size_t in_start = in.pos;
        const size_t out_start = out.pos;
        tuq_in_buffer part = in;
        if (members.stray) {
          part.size = in.pos;
        } else if (const size_t stray =
                       trailer_scan_find(members.scan, src + in.pos, in.size - in.pos)) {
          part.size = in.pos + stray;
        }
        const ExpandStop stop = stream_step(run, part, out, final && part.size == in.size);
        in.pos = part.pos;
        members.checksum.update(static_cast<uint8_t*>(out.dst) + out_start, out.pos - out_start);
        if (!members.stray && trailer_scan(members.scan, src + in_start, in.pos - in_start)) {
          members.stray = true;
        }
        if (members.stray && stop != ExpandStop::NEED_OUTPUT) {
          // A failure before the trailer's end stands; the end of the data at it is the trailer's.
          if (!run.failure || error_code(run.failure) == TUQ_ERROR_TRUNCATED) {
            fail(run, TUQ_ERROR_DAMAGED, MISPLACED_TRAILER);
          }
          return false;
        }
        const bool ended = stop == ExpandStop::DONE;
        if (run.failure || !ended) return false;
        members.ended = Trailer{run.restored - members.restored_before, run.compressed_size,
                                members.checksum.digest()};
        members.body_size += run.compressed_size;
        members.pending_size = 0;
        members.phase = MemberPhase::AFTER_STREAM;
        break;
      }
      case MemberPhase::AFTER_STREAM:
      case MemberPhase::AFTER_TRAILER: {
        if (members.single) {
          // One stream: the marker's first byte right after it begins its trailer, and anything
          // else ends the run there. One byte decides, so whatever follows stays in the input in
          // any chunking; only the end of the data tells that nothing follows.
          if (members.phase == MemberPhase::AFTER_STREAM) {
            if (in.pos == in.size && !final) return false;
            if (in.pos < in.size && src[in.pos] == TRAILER_MARKER[0]) {
              members.phase = MemberPhase::TRAILER;
              break;
            }
          }
          members.phase = MemberPhase::DONE;
          break;
        }
        // A first byte that names a method begins the next stream; right after a stream, the
        // trailer's marker, even with one byte damaged, begins its trailer.
        if (members.pending_size == 0) {
          if (in.pos == in.size) {
            if (!final) return false;
            members.phase = MemberPhase::DONE;
            break;
          }
          int method = 0;
          if (tuq_header_method(src + in.pos, 1, &method) == TUQ_OK) {
            expand_restart(run);
            members.checksum.reset();
            members.restored_before = run.restored;
            members.phase = MemberPhase::STREAM;
            break;
          }
        }
        const bool after_stream = members.phase == MemberPhase::AFTER_STREAM;
        if (after_stream && !gather(members, in, sizeof TRAILER_MARKER) && !final) return false;
        if (after_stream && members.pending_size == sizeof TRAILER_MARKER &&
            trailer_marked(members.pending)) {
          members.phase = MemberPhase::TRAILER;
          break;
        }
        // The data ends in fewer bytes than the marker, which they begin: a copy cut inside its
        // trailer, whose check is lost, not junk appended.
        if (after_stream && members.pending_size > 0 &&
            members.pending_size < sizeof TRAILER_MARKER &&
            std::memcmp(members.pending, TRAILER_MARKER, members.pending_size) == 0) {
          fail(run, TUQ_ERROR_TRUNCATED, CUT_TRAILER);
          return false;
        }
        take_trailing(run, members.pending, members.pending_size);
        members.pending_size = 0;
        members.phase = MemberPhase::TRAILING;
        if (run.failure) return false;
        break;
      }
      case MemberPhase::TRAILER: {
        if (!gather(members, in, TRAILER_SIZE)) {
          if (final) fail(run, TUQ_ERROR_TRUNCATED, CUT_TRAILER);
          return false;
        }
        Trailer trailer;
        if (!trailer_read(members.pending, trailer)) {
          fail(run, TUQ_ERROR_DAMAGED, DAMAGED_TRAILER);
          return false;
        }
        if (trailer.stream_length != members.ended.stream_length) {
          fail(run, TUQ_ERROR_DAMAGED, MISPLACED_TRAILER);
          return false;
        }
        if (trailer.restored_size != members.ended.restored_size ||
            trailer.checksum != members.ended.checksum) {
          fail(run, TUQ_ERROR_CHECKSUM);
          return false;
        }
        members.body_size += TRAILER_SIZE;
        members.pending_size = 0;
        trailer_scan_reset(members.scan);
        members.phase = MemberPhase::AFTER_TRAILER;
        break;
      }
      case MemberPhase::TRAILING:
        take_trailing(run, src + in.pos, in.size - in.pos);
        in.pos = in.size;
        if (run.failure || !final) return false;
        members.phase = MemberPhase::DONE;
        break;
      case MemberPhase::DONE:
        return true;
    }
  }
}

// Input of fewer bytes than this goes through the window of a concatenation, which runs the
// decoder once it holds as many: enough that the fast paths, which want 8 bytes in a row, do
// nearly all the work. The restored bytes then come that much later.
constexpr size_t WINDOW_RUN = 256;
constexpr size_t WINDOW_SIZE = 2 * WINDOW_RUN;

// members_step over the caller's input, through the window where it comes in small pieces.
bool members_run(ExpandRun& run, tuq_in_buffer& in, tuq_out_buffer& out, bool final) {
  Members& members = *run.members;
  for (;;) {
    if (members.window_held == 0 && (in.size - in.pos >= WINDOW_RUN || final)) {
      const bool ended = members_step(run, in, out, final);
      members.output_due = out.pos == out.size;
      return ended;
    }
    if (!members.window) members.window.reset(new uint8_t[WINDOW_SIZE]);
    const size_t n = std::min(in.size - in.pos, WINDOW_SIZE - members.window_held);
    if (n != 0) {
      std::memcpy(members.window.get() + members.window_held,
                  static_cast<const uint8_t*>(in.src) + in.pos, n);
      members.window_held += n;
      in.pos += n;
    }
    const bool all = in.pos == in.size;
    if (members.window_held < WINDOW_RUN && !(final && all) && !members.output_due) return false;
    tuq_in_buffer window{members.window.get(), members.window_held, 0};
    const bool ended = members_step(run, window, out, final && all);
    members.window_held -= window.pos;
    std::memmove(members.window.get(), members.window.get() + window.pos, members.window_held);
    members.output_due = out.pos == out.size;
    // Short of output room, the end or a failure, the window is used up: the decoder keeps the
    // bits of a take that waits, and the other phases take what they are given.
    if (ended || run.failure || members.output_due || all) return ended;
  }
}

}  // namespace

void expand_open(ExpandRun& run, const RunSettings& options) {
  model_take_options(run.model, options);
  run.max_output = options.max_output;
  bits_start_reader(run.input, run.model.progress);
  if (options.concatenated || options.check_trailer) {
    run.members = std::make_unique<Members>();
    run.members->single = !options.concatenated;
  }
}

bool expand_run(ExpandRun& run, tuq_in_buffer& in, tuq_out_buffer& out, bool final) {
  check_buffers(in, out);
  if (run.failure) std::rethrow_exception(run.failure);
  const size_t out_start = out.pos;
  bool ended = false;
  if (run.members) {
    // Every byte taken counts, the trailers' and the trailing data's too.
    const size_t in_start = in.pos;
    const uint64_t consumed = run.consumed;
    // One stream alone leaves what follows it in the input, so its pieces cannot wait.
    ended =
        run.members->single ? members_step(run, in, out, final) : members_run(run, in, out, final);
    run.consumed = consumed + (in.pos - in_start);
  } else if (run.phase == ExpandPhase::DONE) {
    return true;
  } else {
    ended = stream_step(run, in, out, final) == ExpandStop::DONE && !run.failure;
  }
  // The error comes with the next call when this one handed out bytes restored before it.
  if (run.failure && out.pos == out_start) std::rethrow_exception(run.failure);
  return ended;
}

void expand_reset(ExpandRun& run) {
  expand_restart(run);
  run.input.in = ByteInput{};
  run.consumed = 0;
  run.restored = 0;
  run.failure = nullptr;
  if (run.members) {
    Members& members = *run.members;
    members.phase = MemberPhase::STREAM;
    members.checksum.reset();
    members.restored_before = 0;
    members.ended = Trailer{};
    members.pending_size = 0;
    trailer_scan_reset(members.scan);
    members.stray = false;
    members.body_size = 0;
    members.trailing = 0;
    members.window_held = 0;
    members.output_due = false;
  }
}

int expand_method(const ExpandRun& run) {
  return run.phase == ExpandPhase::HEADER ? 0 : run.model.highest_order + 1;
}

bool expand_ended(const ExpandRun& run) {
  return run.members ? run.members->phase == MemberPhase::DONE && !run.failure
                     : run.phase == ExpandPhase::DONE;
}

uint64_t expand_compressed_size(const ExpandRun& run) {
  return run.members ? run.members->body_size : run.compressed_size;
}

uint64_t expand_trailing_size(const ExpandRun& run) {
  return run.members ? run.members->trailing : 0;
}

}  // namespace tuq
