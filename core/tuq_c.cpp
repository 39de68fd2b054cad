// SPDX-License-Identifier: MIT
// The C interface, the library's whole binary interface: the run objects behind an opaque handle,
// every failure turned into a status.
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "compress.h"
#include "expand.h"
#include "run.h"
#include "tuq/tuq.h"

struct tuq_stream {
  bool expanding = false;
  tuq::RunSettings settings;
  // Made at the first run, once the settings are settled.
  std::unique_ptr<tuq::CompressRun> compressor;
  std::unique_ptr<tuq::ExpandRun> expander;
  bool ended = false;
  int failure = TUQ_OK;  // every call after an error answers it again
  std::string failure_text;
  bool running = false;    // inside tuq_stream_run: its progress function may not come back
  bool finishing = false;  // a call said TUQ_FINISH
  size_t left = 0;         // then: the input that call left untaken, the most a later one may hold
};

namespace {

// Runs call, which answers a status; whatever it throws becomes the status of its code, and its
// text goes to *text when there is one.
template <typename Call>
int guarded(Call call, std::string* text = nullptr) noexcept {
  try {
    return call();
  } catch (const tuq::FatalError& error) {
    if (text != nullptr) *text = error.what();
    return error.code();
  } catch (const std::bad_alloc&) {
    return TUQ_ERROR_MEMORY;
  } catch (...) {
    // std::invalid_argument and std::logic_error: a mistake of the caller.
    return TUQ_ERROR_INVALID_ARGUMENT;
  }
}

// At most one of the two pointers is ever set, since tuq_stream_run chooses by expanding.
bool started(const tuq_stream* stream) { return stream->compressor || stream->expander; }

bool method_valid(int method) { return method >= TUQ_METHOD_FASTEST && method <= TUQ_METHOD_BEST; }

int create(tuq_stream** stream, bool expanding, int method) {
  if (stream == nullptr) return TUQ_ERROR_INVALID_ARGUMENT;
  *stream = nullptr;
  if (!expanding && !method_valid(method)) return TUQ_ERROR_INVALID_ARGUMENT;
  tuq_stream* made = nullptr;
  try {
    made = new tuq_stream;
  } catch (const std::bad_alloc&) {
    return TUQ_ERROR_MEMORY;
  }
  made->expanding = expanding;
  made->settings.method = expanding ? TUQ_METHOD_BEST : method;
  *stream = made;
  return TUQ_OK;
}

template <typename Set>
int set_option(tuq_stream* stream, Set set) {
  if (stream == nullptr || started(stream) || stream->running) return TUQ_ERROR_INVALID_ARGUMENT;
  set(stream->settings);
  return TUQ_OK;
}

// A null buffer is accepted only with size 0; dst_size must always be there, as the callers write
// through it next.
bool buffers_valid(const void* src, size_t src_size, const void* dst, size_t dst_capacity,
                   const size_t* dst_size) {
  return dst_size != nullptr && (src != nullptr || src_size == 0) &&
         (dst != nullptr || dst_capacity == 0);
}

// Runs a new run with these settings over whole buffers; *dst_size holds what was written, also
// on failure.
template <typename Run>
int run_once(const tuq::RunSettings& settings, const void* src, size_t src_size, void* dst,
             size_t dst_capacity, size_t* dst_size) {
  tuq_in_buffer in{src, src_size, 0};
  tuq_out_buffer out{dst, dst_capacity, 0};
  const int status = guarded([&] {
    auto run = std::make_unique<Run>();
    run_open(*run, settings);
    // At a full dst the run raises its limit error, which is dst_capacity.
    while (!run_step(*run, in, out, true)) {
    }
    return TUQ_OK;
  });
  *dst_size = out.pos;
  return status;
}

}  // namespace

extern "C" {

unsigned tuq_version_number(void) { return TUQ_VERSION_NUMBER; }
const char* tuq_version_string(void) { return TUQ_VERSION_STRING; }

int tuq_compressor_create(tuq_stream** stream, int method) { return create(stream, false, method); }
int tuq_expander_create(tuq_stream** stream) { return create(stream, true, 0); }

int tuq_stream_free(tuq_stream* stream) {
  // From inside its own run the stream is still in use: it stays.
  if (stream != nullptr && stream->running) return TUQ_ERROR_INVALID_ARGUMENT;
  delete stream;
  return TUQ_OK;
}

int tuq_stream_set_progress(tuq_stream* stream, tuq_progress_fn progress, void* context) {
  return set_option(stream, [&](tuq::RunSettings& settings) {
    settings.progress = tuq::ProgressOutput{progress, context};
  });
}

int tuq_stream_set_max_output(tuq_stream* stream, uint64_t max_output) {
  return set_option(stream, [&](tuq::RunSettings& settings) { settings.max_output = max_output; });
}

int tuq_stream_set_max_model_bytes(tuq_stream* stream, uint64_t max_model_bytes) {
  return set_option(
      stream, [&](tuq::RunSettings& settings) { settings.max_model_bytes = max_model_bytes; });
}

int tuq_stream_set_checksum(tuq_stream* stream, int checksum) {
  if (stream == nullptr || stream->expanding) return TUQ_ERROR_INVALID_ARGUMENT;
  return set_option(stream, [&](tuq::RunSettings& settings) { settings.checksum = checksum != 0; });
}

int tuq_stream_set_concatenated(tuq_stream* stream, int concatenated) {
  if (stream == nullptr || !stream->expanding) return TUQ_ERROR_INVALID_ARGUMENT;
  return set_option(stream,
                    [&](tuq::RunSettings& settings) { settings.concatenated = concatenated != 0; });
}

int tuq_stream_set_check_trailer(tuq_stream* stream, int check_trailer) {
  if (stream == nullptr || !stream->expanding) return TUQ_ERROR_INVALID_ARGUMENT;
  return set_option(
      stream, [&](tuq::RunSettings& settings) { settings.check_trailer = check_trailer != 0; });
}

int tuq_stream_run(tuq_stream* stream, tuq_in_buffer* in, tuq_out_buffer* out, int action) {
  // The action is checked as the integer it is, before it is taken for a tuq_action.
  if (stream == nullptr || in == nullptr || out == nullptr ||
      (action != TUQ_RUN && action != TUQ_FINISH) || stream->running) {
    return TUQ_ERROR_INVALID_ARGUMENT;
  }
  if (stream->failure != TUQ_OK) return stream->failure;
  if (in->pos > in->size || out->pos > out->size || (in->src == nullptr && in->pos != in->size) ||
      (out->dst == nullptr && out->pos != out->size)) {
    return TUQ_ERROR_INVALID_ARGUMENT;
  }
  const bool final = action == TUQ_FINISH;
  // TUQ_FINISH binds: the data has ended, so nothing may be added to it, whether or not its end
  // has been coded yet.
  if (stream->finishing && (!final || in->size - in->pos > stream->left)) {
    return TUQ_ERROR_INVALID_ARGUMENT;
  }
  struct Running {
    tuq_stream* stream;
    explicit Running(tuq_stream* s) : stream(s) { stream->running = true; }
    ~Running() { stream->running = false; }
  } running(stream);
  const int status = guarded(
      [&] {
        bool ended = false;
        if (stream->expanding) {
          if (!stream->expander) {
            auto run = std::make_unique<tuq::ExpandRun>();
            tuq::expand_open(*run, stream->settings);
            stream->expander = std::move(run);
          }
          ended = tuq::expand_run(*stream->expander, *in, *out, final);
        } else {
          if (!stream->compressor) {
            auto run = std::make_unique<tuq::CompressRun>();
            tuq::compress_open(*run, stream->settings);
            stream->compressor = std::move(run);
          }
          ended = tuq::compress_run(*stream->compressor, *in, *out, final);
        }
        stream->ended = ended;
        return ended ? TUQ_STREAM_END : TUQ_OK;
      },
      &stream->failure_text);
  if (final) {
    stream->finishing = true;
    stream->left = in->size - in->pos;
  }
  if (status < 0) stream->failure = status;
  return status;
}

int tuq_stream_reset(tuq_stream* stream) {
  if (stream == nullptr || stream->running) return TUQ_ERROR_INVALID_ARGUMENT;
  if (stream->compressor) tuq::compress_reset(*stream->compressor);
  if (stream->expander) tuq::expand_reset(*stream->expander);
  stream->ended = false;
  stream->failure = TUQ_OK;
  stream->failure_text.clear();
  stream->finishing = false;
  stream->left = 0;
  return TUQ_OK;
}

const char* tuq_stream_error(const tuq_stream* stream) {
  if (stream == nullptr || stream->failure == TUQ_OK) return tuq_status_message(TUQ_OK);
  if (stream->failure_text.empty()) return tuq_status_message(stream->failure);
  return stream->failure_text.c_str();
}

int tuq_stream_totals(const tuq_stream* stream, uint64_t* total_in, uint64_t* total_out) {
  if (stream == nullptr) return TUQ_ERROR_INVALID_ARGUMENT;
  uint64_t taken = 0;
  uint64_t given = 0;
  if (stream->compressor) {
    taken = stream->compressor->consumed;
    given = stream->compressor->handed_out;
  } else if (stream->expander) {
    taken = stream->expander->consumed;
    given = stream->expander->restored;
  }
  if (total_in != nullptr) *total_in = taken;
  if (total_out != nullptr) *total_out = given;
  return TUQ_OK;
}

int tuq_stream_method(const tuq_stream* stream, int* method) {
  if (stream == nullptr || method == nullptr) return TUQ_ERROR_INVALID_ARGUMENT;
  if (!stream->expanding) {
    *method = stream->settings.method;
  } else {
    *method = stream->expander ? tuq::expand_method(*stream->expander) : 0;
  }
  return TUQ_OK;
}

int tuq_stream_compressed_size(const tuq_stream* stream, uint64_t* size) {
  if (stream == nullptr || size == nullptr || !stream->expanding || !stream->ended) {
    return TUQ_ERROR_INVALID_ARGUMENT;
  }
  *size = tuq::expand_compressed_size(*stream->expander);
  return TUQ_OK;
}

int tuq_stream_model_bytes(const tuq_stream* stream, uint64_t* bytes) {
  if (stream == nullptr || bytes == nullptr) return TUQ_ERROR_INVALID_ARGUMENT;
  const tuq::ModelArena* arena = nullptr;
  if (stream->compressor) arena = &stream->compressor->model.arena;
  if (stream->expander) arena = &stream->expander->model.arena;
  *bytes = arena == nullptr ? 0 : tuq::arena_model_bytes(*arena);
  return TUQ_OK;
}

int tuq_stream_trailing_size(const tuq_stream* stream, uint64_t* size) {
  if (stream == nullptr || size == nullptr || !stream->expanding || !stream->ended) {
    return TUQ_ERROR_INVALID_ARGUMENT;
  }
  *size = tuq::expand_trailing_size(*stream->expander);
  return TUQ_OK;
}

int tuq_header_method(const void* src, size_t size, int* method) {
  if (method == nullptr || (src == nullptr && size != 0)) return TUQ_ERROR_INVALID_ARGUMENT;
  *method = 0;
  if (size == 0) return TUQ_ERROR_NOT_COMPRESSED;
  const int order = tuq::header_order(*static_cast<const uint8_t*>(src));
  if (order < 0) return TUQ_ERROR_NOT_COMPRESSED;
  *method = order + 1;
  return TUQ_OK;
}

// The bound on the compressed size, from the coder and the model:
// - Every interval narrows a range (high - low + 1) of at least 0x4002 to floor(range * upper /
//   total) - floor(range * lower / total) >= floor(range * width / total), with the width at
//   least 1 and the total at most 0x3FFE: at least 1. Each register shift then doubles the range
//   (a settled bit and an underflow step alike), and neither can follow once it is above 0x8000
//   (low and high then lie in different halves, and too far apart for an underflow step): from r
//   the shifts are at most the least s with r * 2^s > 0x8000, 16 for r = 1. At order -1 the
//   width is 1 of at most 257 and at least 63 remain: at most 10 shifts. At order -2 it is 1 of
//   3 and at least 5461 remain: at most 3.
// - A byte visits at most the orders 4 to -1: 5 escapes and its interval at order -1, at most
//   5 x 16 + 10 = 90 shifts. The end and the age symbol escape from order -1 too and are coded
//   at order -2: 5 x 16 + 10 + 3 = 93.
// - An age symbol takes a pass of its own, coded only right after a ratio check, which comes at
//   the start of passes 256, 512, ...: with n bytes, n + A + 1 passes hold at most
//   (n + A + 1) / 256 checks, so A <= (n + 1) / 255.
// - With S shifts in all the stream holds S + 18 payload bits after its header byte (the closing
//   bits and the 16 zero bits; doc/format.md, section 7): 1 + ceil((S + 18) / 8) bytes.
// This bound holds for any input; real data needs about a tenth of it.
size_t tuq_compress_bound(size_t src_size) {
  constexpr uint64_t BYTE_SHIFTS = 5 * 16 + 10;
  constexpr uint64_t SPECIAL_SHIFTS = 5 * 16 + 10 + 3;
  const uint64_t n = src_size;
  // Beyond this the product below would not fit in 64 bits; no size_t holds such a bound anyway.
  if (n > (UINT64_MAX - 1024) / (BYTE_SHIFTS + SPECIAL_SHIFTS)) return 0;
  const uint64_t ages = (n + 1) / 255;
  const uint64_t shifts = BYTE_SHIFTS * n + SPECIAL_SHIFTS * (ages + 1);
  const uint64_t bound = 1 + (shifts + 18 + 7) / 8;
  return bound > SIZE_MAX ? 0 : static_cast<size_t>(bound);
}

int tuq_compress(const void* src, size_t src_size, void* dst, size_t dst_capacity, size_t* dst_size,
                 int method) {
  if (!buffers_valid(src, src_size, dst, dst_capacity, dst_size) || !method_valid(method)) {
    return TUQ_ERROR_INVALID_ARGUMENT;
  }
  tuq::RunSettings settings;
  settings.method = method;
  settings.max_output = dst_capacity;
  return run_once<tuq::CompressRun>(settings, src, src_size, dst, dst_capacity, dst_size);
}

int tuq_expand(const void* src, size_t src_size, void* dst, size_t dst_capacity, size_t* dst_size) {
  if (!buffers_valid(src, src_size, dst, dst_capacity, dst_size)) {
    return TUQ_ERROR_INVALID_ARGUMENT;
  }
  tuq::RunSettings settings;
  settings.max_output = dst_capacity;
  settings.concatenated = true;
  return run_once<tuq::ExpandRun>(settings, src, src_size, dst, dst_capacity, dst_size);
}

}  // extern "C"
