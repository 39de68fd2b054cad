// SPDX-License-Identifier: MIT
// The calls over whole buffers, open files and named files, all driven through the run objects.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "bits.h"
#include "platform.h"
#include "tuq/tuq.h"

namespace tuq {
namespace {

// Input and output move between files and a run in blocks of this size.
constexpr size_t STDIO_BLOCK = size_t{1} << 16;
// The whole-buffer calls start with an output vector of a guess from the input size, at most
// this large, and double it as they need.
constexpr size_t FIRST_GUESS_LIMIT = size_t{1} << 26;

void check_method(int method) {
  if (method < METHOD_FASTEST || method > METHOD_BEST) {
    throw std::invalid_argument("tuq: the method must be 1 to 5");
  }
}

void check_names(const char* input_name, const char* output_name) {
  if (input_name == nullptr || output_name == nullptr) {
    throw std::invalid_argument("tuq: a file name is null");
  }
}

FatalError missing(const char* name) {
  return FatalError(TUQ_ERROR_NO_FILE, std::string("Could not find file ") + name + "\n");
}

FatalError same_file(const char* name) {
  return FatalError(TUQ_ERROR_SAME_FILE,
                    std::string(name) + " is both the input and the output file\n");
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Closes a written file; a failure to get everything to the disk is a failed write.
void close_written(File& file) {
  const bool flushed = std::fflush(file.get()) == 0 && !std::ferror(file.get());
  const bool closed = std::fclose(file.release()) == 0;
  if (!flushed || !closed) throw FatalError(TUQ_ERROR_IO, ABORT_MESSAGE);
}

// Runs a run object over whole buffers: all of the input, output into a vector that grows up to
// limit bytes.
template <typename Run>
std::vector<uint8_t> run_buffer(Run& run, const void* data, size_t size, size_t first_guess,
                                uint64_t limit) {
  std::vector<uint8_t> output(
      static_cast<size_t>(std::min<uint64_t>({first_guess, FIRST_GUESS_LIMIT, limit})));
  InBuffer in{data, size, 0};
  OutBuffer out{output.data(), output.size(), 0};
  while (!run.run(in, out, Action::FINISH)) {
    if (out.pos == output.size() && output.size() < limit) {
      output.resize(static_cast<size_t>(std::min<uint64_t>(output.size() * 2 + 4096, limit)));
    }
    out = OutBuffer{output.data(), output.size(), out.pos};
  }
  output.resize(out.pos);
  return output;
}

// Moves a file through a run object: blocks of the input in, blocks of output out.
template <typename Run>
StdioTotals stdio_through(Run& run, std::FILE* input, std::FILE* output) {
  if (input == nullptr || output == nullptr) throw std::invalid_argument("tuq: a file is null");
  std::vector<uint8_t> in_block(STDIO_BLOCK);
  std::vector<uint8_t> out_block(STDIO_BLOCK);
  InBuffer in{in_block.data(), 0, 0};
  bool at_end = false;
  for (;;) {
    if (in.pos == in.size && !at_end) {
      in.size = std::fread(in_block.data(), 1, in_block.size(), input);
      in.pos = 0;
      if (in.size < in_block.size()) {
        // The end of the file ends the data; a read error is not allowed to pass for it.
        if (std::ferror(input)) throw FatalError(TUQ_ERROR_IO, ABORT_MESSAGE);
        at_end = true;
      }
    }
    OutBuffer out{out_block.data(), out_block.size(), 0};
    const bool done = run.run(in, out, at_end ? Action::FINISH : Action::RUN);
    if (out.pos != 0 && std::fwrite(out_block.data(), 1, out.pos, output) != out.pos) {
      throw FatalError(TUQ_ERROR_IO, ABORT_MESSAGE);
    }
    if (done) return StdioTotals{run.total_in(), run.total_out()};
  }
}

}  // namespace

std::vector<uint8_t> compress_buffer(const void* data, size_t size, int method) {
  check_method(method);
  try {
    Options options;
    options.method = method;
    Compressor compressor(options);
    return run_buffer(compressor, data, size, size / 2 + 64, UINT64_MAX);
  } catch (const std::bad_alloc&) {
    throw FatalError(TUQ_ERROR_MEMORY);
  }
}

std::vector<uint8_t> expand_buffer(const void* data, size_t size, uint64_t max_output) {
  try {
    Options options;
    options.max_output = max_output;
    options.concatenated = true;
    Expander expander(options);
    return run_buffer(expander, data, size, size / 4 * 8 + 4096, max_output);
  } catch (const std::bad_alloc&) {
    throw FatalError(TUQ_ERROR_MEMORY);
  }
}

StdioTotals compress_stdio(std::FILE* input, std::FILE* output, const Options& options) {
  try {
    Compressor compressor(options);
    return stdio_through(compressor, input, output);
  } catch (const std::bad_alloc&) {
    throw FatalError(TUQ_ERROR_MEMORY);
  }
}

StdioTotals expand_stdio(std::FILE* input, std::FILE* output, const Options& options) {
  try {
    Options all = options;
    all.concatenated = true;
    Expander expander(all);
    return stdio_through(expander, input, output);
  } catch (const std::bad_alloc&) {
    throw FatalError(TUQ_ERROR_MEMORY);
  }
}

StdioTotals run_stdio(Compressor& compressor, std::FILE* input, std::FILE* output) {
  try {
    return stdio_through(compressor, input, output);
  } catch (const std::bad_alloc&) {
    throw FatalError(TUQ_ERROR_MEMORY);
  }
}

StdioTotals run_stdio(Expander& expander, std::FILE* input, std::FILE* output) {
  try {
    return stdio_through(expander, input, output);
  } catch (const std::bad_alloc&) {
    throw FatalError(TUQ_ERROR_MEMORY);
  }
}

void compress_file(const char* input_name, const char* output_name, int method) {
  check_names(input_name, output_name);
  check_method(method);
  File input(platform_open(input_name, "rb"));
  if (!input) throw missing(input_name);
  if (platform_same_file(input_name, output_name)) throw same_file(input_name);
  File output(platform_open(output_name, "wb"));
  if (!output) throw missing(output_name);
  Options options;
  options.method = method;
  compress_stdio(input.get(), output.get(), options);
  close_written(output);
}

void expand_file(const char* input_name, const char* output_name) {
  check_names(input_name, output_name);
  File input(platform_open(input_name, "rb"));
  if (!input) throw missing(input_name);
  // The header byte decides whether this is a compressed file at all before anything is created.
  const int first = std::fgetc(input.get());
  if (first == EOF && std::ferror(input.get())) throw FatalError(TUQ_ERROR_IO, ABORT_MESSAGE);
  const uint8_t header = static_cast<uint8_t>(first);
  int method = 0;
  if (first == EOF || tuq_header_method(&header, 1, &method) != TUQ_OK) {
    throw FatalError(TUQ_ERROR_NOT_COMPRESSED,
                     std::string(input_name) + " is not a compressed file\n");
  }
  std::ungetc(first, input.get());
  if (platform_same_file(input_name, output_name)) throw same_file(input_name);
  File output(platform_open(output_name, "wb"));
  if (!output) throw missing(output_name);
  expand_stdio(input.get(), output.get(), Options());
  close_written(output);
}

}  // namespace tuq
