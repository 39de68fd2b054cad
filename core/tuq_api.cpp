// The embedding interface, built from the same pieces as the two programs.
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "bits.h"
#include "compress.h"
#include "expand.h"
#include "model.h"
#include "tuq.h"

namespace tuq {
namespace {

int32_t method_order(int method) {
  if (method < METHOD_FASTEST || method > METHOD_BEST) {
    throw std::invalid_argument("tuq: the method must be 1 to 5");
  }
  return method - 1;
}

void check_header(int32_t highest_order, const char* name) {
  if (highest_order < 0 || highest_order > MAX_METHOD_ORDER) {
    throw FatalError(std::string(name) + " is not a compressed file\n");
  }
}

FatalError missing(const char* name) {
  return FatalError(std::string("Could not find file ") + name + "\n");
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

std::vector<uint8_t> compress_buffer(const void* data, size_t size, int method) {
  try {
    ModelState model;
    model.highest_order = method_order(method);
    std::vector<uint8_t> compressed;
    auto output = bits_open_writer_memory(compressed, model.highest_order);
    CoderState coder;
    ByteInput input = bytes_reader_memory(static_cast<const uint8_t*>(data), size);
    compress_stream(model, coder, input, *output);
    bits_close_writer(*output);
    return compressed;
  } catch (const std::bad_alloc&) {
    throw FatalError(MEMORY_MESSAGE);
  }
}

std::vector<uint8_t> expand_buffer(const void* data, size_t size, uint64_t max_output) {
  try {
    ModelState model;
    auto input = bits_open_reader_memory(static_cast<const uint8_t*>(data), size,
                                         model.highest_order);
    check_header(model.highest_order, "The buffer");
    std::vector<uint8_t> restored;
    {
      ByteOutput output = bytes_writer_memory(restored);
      output.limit = max_output;
      CoderState coder;
      expand_stream(model, coder, *input, output);
    }
    return restored;
  } catch (const std::bad_alloc&) {
    throw FatalError(MEMORY_MESSAGE);
  }
}

void compress_file(const char* input_name, const char* output_name, int method) {
  ModelState model;
  model.highest_order = method_order(method);
  File input(std::fopen(input_name, "rb"));
  if (!input) throw missing(input_name);
  if (files_same(input_name, output_name)) {
    throw FatalError(std::string(input_name) + " is both the input and the output file\n");
  }
  try {
    auto output = bits_open_writer(output_name, model.highest_order);
    if (!output) throw missing(output_name);
    CoderState coder;
    ByteInput bytes = bytes_reader_file(input.get());
    compress_stream(model, coder, bytes, *output);
    bits_close_writer(*output);
  } catch (const std::bad_alloc&) {
    throw FatalError(MEMORY_MESSAGE);
  }
}

void expand_file(const char* input_name, const char* output_name) {
  try {
    ModelState model;
    auto input = bits_open_reader(input_name, model.highest_order);
    if (!input) throw missing(input_name);
    check_header(model.highest_order, input_name);
    if (files_same(input_name, output_name)) {
      throw FatalError(std::string(input_name) + " is both the input and the output file\n");
    }
    File output(std::fopen(output_name, "wb"));
    if (!output) throw missing(output_name);
    {
      ByteOutput bytes = bytes_writer_file(output.get());
      CoderState coder;
      expand_stream(model, coder, *input, bytes);
    }
    bits_close_reader(*input);
    const bool flushed = std::fflush(output.get()) == 0 && !std::ferror(output.get());
    const bool closed = std::fclose(output.release()) == 0;
    if (!flushed || !closed) throw FatalError(ABORT_MESSAGE);
  } catch (const std::bad_alloc&) {
    throw FatalError(MEMORY_MESSAGE);
  }
}

}  // namespace tuq
