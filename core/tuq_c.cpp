// SPDX-License-Identifier: MIT
// The C interface: the run objects behind an opaque handle, every failure turned into a status.
#include <memory>
#include <new>
#include <stdexcept>

#include "tuq/tuq.h"

struct tuq_stream {
  bool expanding = false;
  tuq::Options options;
  // Made at the first run, once the options are settled.
  std::unique_ptr<tuq::Compressor> compressor;
  std::unique_ptr<tuq::Expander> expander;
  bool ended = false;
  int failure = TUQ_OK;  // every call after an error answers it again
};

namespace {

// Runs call, which answers a status; whatever it throws becomes the status of its code.
template <typename Call>
int guarded(Call call) noexcept {
  try {
    return call();
  } catch (const tuq::FatalError& error) {
    return error.code();
  } catch (const std::bad_alloc&) {
    return TUQ_ERROR_MEMORY;
  } catch (...) {
    // std::invalid_argument and std::logic_error: a mistake of the caller.
    return TUQ_ERROR_INVALID_ARGUMENT;
  }
}

bool started(const tuq_stream* stream) { return stream->compressor || stream->expander; }

int create(tuq_stream** stream, bool expanding, int method) {
  if (stream == nullptr) return TUQ_ERROR_INVALID_ARGUMENT;
  *stream = nullptr;
  if (!expanding && (method < TUQ_METHOD_FASTEST || method > TUQ_METHOD_BEST)) {
    return TUQ_ERROR_INVALID_ARGUMENT;
  }
  tuq_stream* made = new (std::nothrow) tuq_stream;
  if (made == nullptr) return TUQ_ERROR_MEMORY;
  made->expanding = expanding;
  made->options.method = expanding ? TUQ_METHOD_BEST : method;
  *stream = made;
  return TUQ_OK;
}

template <typename Set>
int set_option(tuq_stream* stream, Set set) {
  if (stream == nullptr || started(stream)) return TUQ_ERROR_INVALID_ARGUMENT;
  set(stream->options);
  return TUQ_OK;
}

// Runs a run object over whole buffers; *dst_size holds what was written, also on failure.
template <typename Run>
int run_once(Run& run, const void* src, size_t src_size, void* dst, size_t dst_capacity,
             size_t* dst_size) {
  tuq::InBuffer in{src, src_size, 0};
  tuq::OutBuffer out{dst, dst_capacity, 0};
  *dst_size = 0;
  const int status = guarded([&] {
    // At a full dst the run object raises its limit error, which is dst_capacity.
    while (!run.run(in, out, tuq::Action::FINISH)) {
    }
    return TUQ_OK;
  });
  *dst_size = out.pos;
  return status;
}

bool buffers_valid(const void* src, size_t src_size, const void* dst, size_t dst_capacity,
                   const size_t* dst_size) {
  return dst_size != nullptr && (src != nullptr || src_size == 0) &&
         (dst != nullptr || dst_capacity == 0);
}

}  // namespace

extern "C" {

unsigned tuq_version_number(void) { return TUQ_VERSION_NUMBER; }
const char* tuq_version_string(void) { return TUQ_VERSION_STRING; }

int tuq_compressor_create(tuq_stream** stream, int method) { return create(stream, false, method); }
int tuq_expander_create(tuq_stream** stream) { return create(stream, true, 0); }

int tuq_stream_free(tuq_stream* stream) {
  delete stream;
  return TUQ_OK;
}

int tuq_stream_set_progress(tuq_stream* stream, tuq_progress_fn progress, void* context) {
  return set_option(stream, [&](tuq::Options& options) {
    options.progress = tuq::Progress{progress, context};
  });
}

int tuq_stream_set_max_output(tuq_stream* stream, uint64_t max_output) {
  return set_option(stream, [&](tuq::Options& options) { options.max_output = max_output; });
}

int tuq_stream_set_max_model_bytes(tuq_stream* stream, uint64_t max_model_bytes) {
  return set_option(stream,
                    [&](tuq::Options& options) { options.max_model_bytes = max_model_bytes; });
}

int tuq_stream_set_checksum(tuq_stream* stream, int checksum) {
  if (stream == nullptr || stream->expanding) return TUQ_ERROR_INVALID_ARGUMENT;
  return set_option(stream, [&](tuq::Options& options) { options.checksum = checksum != 0; });
}

int tuq_stream_set_concatenated(tuq_stream* stream, int concatenated) {
  if (stream == nullptr || !stream->expanding) return TUQ_ERROR_INVALID_ARGUMENT;
  return set_option(stream,
                    [&](tuq::Options& options) { options.concatenated = concatenated != 0; });
}

int tuq_stream_run(tuq_stream* stream, tuq_in_buffer* in, tuq_out_buffer* out, tuq_action action) {
  if (stream == nullptr || in == nullptr || out == nullptr ||
      (action != TUQ_RUN && action != TUQ_FINISH)) {
    return TUQ_ERROR_INVALID_ARGUMENT;
  }
  if (stream->failure != TUQ_OK) return stream->failure;
  const int status = guarded([&] {
    const tuq::Action act = action == TUQ_FINISH ? tuq::Action::FINISH : tuq::Action::RUN;
    bool ended = false;
    if (stream->expanding) {
      if (!stream->expander) stream->expander = std::make_unique<tuq::Expander>(stream->options);
      ended = stream->expander->run(*in, *out, act);
    } else {
      if (!stream->compressor) {
        stream->compressor = std::make_unique<tuq::Compressor>(stream->options);
      }
      ended = stream->compressor->run(*in, *out, act);
    }
    stream->ended = ended;
    return ended ? TUQ_STREAM_END : TUQ_OK;
  });
  if (status < 0) stream->failure = status;
  return status;
}

int tuq_stream_totals(const tuq_stream* stream, uint64_t* total_in, uint64_t* total_out) {
  if (stream == nullptr) return TUQ_ERROR_INVALID_ARGUMENT;
  uint64_t taken = 0;
  uint64_t given = 0;
  if (stream->compressor) {
    taken = stream->compressor->total_in();
    given = stream->compressor->total_out();
  } else if (stream->expander) {
    taken = stream->expander->total_in();
    given = stream->expander->total_out();
  }
  if (total_in != nullptr) *total_in = taken;
  if (total_out != nullptr) *total_out = given;
  return TUQ_OK;
}

int tuq_stream_method(const tuq_stream* stream, int* method) {
  if (stream == nullptr || method == nullptr) return TUQ_ERROR_INVALID_ARGUMENT;
  if (!stream->expanding) {
    *method = stream->options.method;
  } else {
    *method = stream->expander ? stream->expander->method() : 0;
  }
  return TUQ_OK;
}

int tuq_stream_compressed_size(const tuq_stream* stream, uint64_t* size) {
  if (stream == nullptr || size == nullptr || !stream->expanding || !stream->ended) {
    return TUQ_ERROR_INVALID_ARGUMENT;
  }
  *size = stream->expander->compressed_size();
  return TUQ_OK;
}

int tuq_stream_trailing_size(const tuq_stream* stream, uint64_t* size) {
  if (stream == nullptr || size == nullptr || !stream->expanding || !stream->ended) {
    return TUQ_ERROR_INVALID_ARGUMENT;
  }
  *size = stream->expander->trailing_size();
  return TUQ_OK;
}

int tuq_header_method(const void* src, size_t size, int* method) {
  if (method == nullptr || (src == nullptr && size != 0)) return TUQ_ERROR_INVALID_ARGUMENT;
  *method = 0;
  if (size == 0) return TUQ_ERROR_NOT_COMPRESSED;
  // The first byte is the method index 0 to 4, read as a signed byte. (doc/format.md, section 1)
  const int order = static_cast<int8_t>(*static_cast<const uint8_t*>(src));
  if (order < 0 || order > TUQ_METHOD_BEST - 1) return TUQ_ERROR_NOT_COMPRESSED;
  *method = order + 1;
  return TUQ_OK;
}

int tuq_compress(const void* src, size_t src_size, void* dst, size_t dst_capacity, size_t* dst_size,
                 int method) {
  if (!buffers_valid(src, src_size, dst, dst_capacity, dst_size) || method < TUQ_METHOD_FASTEST ||
      method > TUQ_METHOD_BEST) {
    return TUQ_ERROR_INVALID_ARGUMENT;
  }
  *dst_size = 0;
  return guarded([&] {
    tuq::Options options;
    options.method = method;
    options.max_output = dst_capacity;
    tuq::Compressor compressor(options);
    return run_once(compressor, src, src_size, dst, dst_capacity, dst_size);
  });
}

int tuq_expand(const void* src, size_t src_size, void* dst, size_t dst_capacity, size_t* dst_size) {
  if (!buffers_valid(src, src_size, dst, dst_capacity, dst_size)) {
    return TUQ_ERROR_INVALID_ARGUMENT;
  }
  *dst_size = 0;
  return guarded([&] {
    tuq::Options options;
    options.max_output = dst_capacity;
    options.concatenated = true;
    tuq::Expander expander(options);
    return run_once(expander, src, src_size, dst, dst_capacity, dst_size);
  });
}

int tuq_compress_file(const char* input_name, const char* output_name, int method) {
  return guarded([&] {
    tuq::compress_file(input_name, output_name, method);
    return TUQ_OK;
  });
}

int tuq_expand_file(const char* input_name, const char* output_name) {
  return guarded([&] {
    tuq::expand_file(input_name, output_name);
    return TUQ_OK;
  });
}

}  // extern "C"
