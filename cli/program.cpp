// SPDX-License-Identifier: MIT
// The file sequence that tuq and tuqx share, and their texts for the library's failures.
#include "program.h"

#include "fatal.h"
#include "files.h"
#include "platform.h"

namespace tuq {
namespace {

constexpr const char* ABORT_TEXT = "Fatal error aborting program!\n";

[[noreturn]] void fatal_missing(const char* name) { fatal_error("Could not find file %s\n", name); }

}  // namespace

const char* program_failure_text(tuq_status code) {
  switch (code) {
    case TUQ_ERROR_DAMAGED:
      return "The compressed data is damaged: it escapes below the lowest context.\n";
    case TUQ_ERROR_MEMORY:
      return "Out of memory: the context model outgrew the memory available.\n";
    default:
      // Data that ends early and a failed read or write; the programs meet no other failure.
      return ABORT_TEXT;
  }
}

void program_fail(const FatalError& error) {
  fatal_error("%s", program_failure_text(error.code()));
}

std::FILE* program_open_input(const char* name) {
  std::FILE* input = files_input_usable(name) ? platform_open(name, "rb") : nullptr;
  if (input == nullptr) fatal_missing(name);
  return input;
}

int program_peek_input(std::FILE* input) {
  const int first = std::fgetc(input);
  if (first == EOF && std::ferror(input)) fatal_error("%s", ABORT_TEXT);
  if (first != EOF) std::ungetc(first, input);
  return first;
}

void program_check_output(const char* input_name, const char* output_name) {
  // Creating the output would truncate the input before it is read.
  if (platform_same_file(input_name, output_name)) {
    fatal_error("%s is both the input and the output file\n", input_name);
  }
  if (files_output_is_messages(output_name)) {
    fatal_error("%s is both the output and the message stream\n", output_name);
  }
}

std::FILE* program_create_output(const char* name, std::FILE* input) {
  std::FILE* output = files_create_output(name, input);
  if (output == nullptr) fatal_missing(name);
  return output;
}

void program_close_output(std::FILE* output) {
  const bool flushed = std::fflush(output) == 0 && !std::ferror(output);
  if (std::fclose(output) != 0 || !flushed) fatal_error("%s", ABORT_TEXT);
}

}  // namespace tuq
