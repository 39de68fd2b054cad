// SPDX-License-Identifier: MIT
// The calls between named files, driven through the run objects, with the system's reason for a
// failed open, read or write kept for the caller.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "compress.h"
#include "expand.h"
#include "platform.h"
#include "tuq/tuq.h"

namespace tuq {
namespace {

// Input and output move between files and a run in blocks of this size.
constexpr size_t STDIO_BLOCK = size_t{1} << 16;

// A failure of a file call: its status, the system's error and which file it concerns.
struct FileFailure {
  int status;
  int os_error = 0;
  int file = TUQ_FILE_NONE;
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The error number of the failure just seen, or EIO where the system gave none.
int last_error() { return errno != 0 ? errno : EIO; }

File open_file(const char* name, const char* mode, int which) {
  errno = 0;
  File file(platform_open(name, mode));
  if (!file) throw FileFailure{TUQ_ERROR_NO_FILE, last_error(), which};
  return file;
}

// Creates the output, unless it is the input file, which creating it would truncate before it is
// read.
File create_output(const char* input_name, const char* output_name) {
  if (platform_same_file(input_name, output_name)) {
    throw FileFailure{TUQ_ERROR_SAME_FILE, 0, TUQ_FILE_OUTPUT};
  }
  return open_file(output_name, "wb", TUQ_FILE_OUTPUT);
}

// Reads the first byte of the input and puts it back, so that an input that cannot be read (a
// directory) fails before the output is created; answers it, or EOF for an empty input.
int peek_input(std::FILE* input) {
  errno = 0;
  const int first = std::fgetc(input);
  if (first == EOF && std::ferror(input)) {
    throw FileFailure{TUQ_ERROR_IO, last_error(), TUQ_FILE_INPUT};
  }
  if (first != EOF) std::ungetc(first, input);
  return first;
}

// Closes a written file; a failure to get everything to the disk is a failed write.
void close_written(File& file) {
  errno = 0;
  const bool flushed = std::fflush(file.get()) == 0 && !std::ferror(file.get());
  int error = flushed ? 0 : last_error();
  errno = 0;
  const bool closed = std::fclose(file.release()) == 0;
  if (!closed && error == 0) error = last_error();
  if (!flushed || !closed) throw FileFailure{TUQ_ERROR_IO, error, TUQ_FILE_OUTPUT};
}

// Moves a file through a run: blocks of the input in, blocks of output out.
template <typename Run>
void stdio_through(Run run, std::FILE* input, std::FILE* output) {
  std::vector<uint8_t> in_block(STDIO_BLOCK);
  std::vector<uint8_t> out_block(STDIO_BLOCK);
  tuq_in_buffer in{in_block.data(), 0, 0};
  bool at_end = false;
  for (;;) {
    if (in.pos == in.size && !at_end) {
      errno = 0;
      in.size = std::fread(in_block.data(), 1, in_block.size(), input);
      in.pos = 0;
      if (in.size < in_block.size()) {
        // The end of the file ends the data; a read error is not allowed to pass for it.
        if (std::ferror(input)) throw FileFailure{TUQ_ERROR_IO, last_error(), TUQ_FILE_INPUT};
        at_end = true;
      }
    }
    tuq_out_buffer out{out_block.data(), out_block.size(), 0};
    const bool done = run(in, out, at_end);
    errno = 0;
    if (out.pos != 0 && std::fwrite(out_block.data(), 1, out.pos, output) != out.pos) {
      throw FileFailure{TUQ_ERROR_IO, last_error(), TUQ_FILE_OUTPUT};
    }
    if (done) return;
  }
}

// Runs a new run with these settings from the input to the output, and closes the output.
template <typename Run>
void files_through(const RunSettings& settings, File& input, File& output) {
  auto run = std::make_unique<Run>();
  run_open(*run, settings);
  stdio_through([&](tuq_in_buffer& in, tuq_out_buffer& out,
                    bool final) { return run_step(*run, in, out, final); },
                input.get(), output.get());
  close_written(output);
}

// Runs body, which throws FileFailure or the core's errors, and fills the report.
template <typename Body>
int file_call(tuq_file_report* report, Body body) noexcept {
  FileFailure failure{TUQ_OK};
  try {
    body();
  } catch (const FileFailure& caught) {
    failure = caught;
  } catch (const FatalError& error) {
    failure.status = error.code();
  } catch (const std::bad_alloc&) {
    failure.status = TUQ_ERROR_MEMORY;
  } catch (...) {
    failure.status = TUQ_ERROR_INVALID_ARGUMENT;
  }
  if (report != nullptr) *report = tuq_file_report{failure.os_error, failure.file};
  // The caller may read the system's reason in errno too, as after a failed fopen.
  if (failure.os_error != 0) errno = failure.os_error;
  return failure.status;
}

}  // namespace
}  // namespace tuq

extern "C" {

int tuq_compress_file_report(const char* input_name, const char* output_name, int method,
                             tuq_file_report* report) {
  using namespace tuq;
  if (input_name == nullptr || output_name == nullptr || method < TUQ_METHOD_FASTEST ||
      method > TUQ_METHOD_BEST) {
    return file_call(report, [] { throw std::invalid_argument("tuq: no name, or no method"); });
  }
  return file_call(report, [&] {
    File input = open_file(input_name, "rb", TUQ_FILE_INPUT);
    peek_input(input.get());
    File output = create_output(input_name, output_name);
    RunSettings settings;
    settings.method = method;
    files_through<CompressRun>(settings, input, output);
  });
}

int tuq_expand_file_report(const char* input_name, const char* output_name,
                           tuq_file_report* report) {
  using namespace tuq;
  if (input_name == nullptr || output_name == nullptr) {
    return file_call(report, [] { throw std::invalid_argument("tuq: no name"); });
  }
  return file_call(report, [&] {
    File input = open_file(input_name, "rb", TUQ_FILE_INPUT);
    // The header byte decides whether this is a compressed file at all before anything is
    // created.
    const int first = peek_input(input.get());
    if (first == EOF || header_order(static_cast<uint8_t>(first)) < 0) {
      throw FileFailure{TUQ_ERROR_NOT_COMPRESSED, 0, TUQ_FILE_INPUT};
    }
    File output = create_output(input_name, output_name);
    RunSettings settings;
    settings.concatenated = true;
    files_through<ExpandRun>(settings, input, output);
  });
}

int tuq_compress_file(const char* input_name, const char* output_name, int method) {
  return tuq_compress_file_report(input_name, output_name, method, nullptr);
}

int tuq_expand_file(const char* input_name, const char* output_name) {
  return tuq_expand_file_report(input_name, output_name, nullptr);
}

}  // extern "C"
