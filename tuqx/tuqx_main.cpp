// SPDX-License-Identifier: MIT
// tuqx: restores the file that tuq compressed.
#include <cstdio>
#include <string>
#include <vector>

#include "console.h"
#include "fatal.h"
#include "files.h"
#include "platform.h"
#include "tuq/tuq.h"

namespace {

constexpr const char* BANNER =
    "TUQX 1.70  A Single File Decompressor for Windows 95/NT.  Orlenvask\n";
constexpr const char* USAGE_TEXT = "inputfile outputfile";

constexpr const char* METHOD_NAMES[] = {
    "Fast (Worse Compression)",       "Normal (Better Compression)", "Slow (Good Compression)",
    "Slower (Very Good Compression)", "Slowest (Best Compression)",
};

void announce_method(int32_t highest_order) {
  tuq::console_print("Decompressing file using: ");
  for (int32_t order = 0; order < tuq::METHOD_BEST; ++order) {
    if (highest_order == order) tuq::console_print("%s", METHOD_NAMES[order]);
  }
  tuq::console_print(" method.....\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  tuq::files_prepare_messages();
  const std::vector<std::string> args = tuq::console_arguments(argc, argv);
  if (args.size() < 3) tuq::show_usage(args.empty() ? "" : args[0].c_str(), BANNER, USAGE_TEXT);
  const char* input_name = args[1].c_str();
  const char* output_name = args[2].c_str();
  try {
    std::FILE* input =
        tuq::files_input_usable(input_name) ? tuq::platform_open(input_name, "rb") : nullptr;
    if (input == nullptr) tuq::fatal_error("Could not find file %s\n", input_name);
    // The header byte names the method; it goes back to the stream, which the run reads whole.
    const int header = std::fgetc(input);
    if (header == EOF && std::ferror(input)) tuq::fatal_error("%s", tuq::ABORT_MESSAGE);
    // Read as a signed 8-bit value (an empty file reads as -1).
    const int32_t highest_order = static_cast<int8_t>(header);
    if (header != EOF) std::ungetc(header, input);
    // tuq writes only the methods 0 to 4; anything else is no compressed file of ours, and the
    // model is never built for it.
    if (highest_order < 0 || highest_order > tuq::METHOD_BEST - 1) {
      tuq::fatal_error("%s is not a compressed file\n", input_name);
    }
    // Creating the output would truncate the input before it is read.
    if (tuq::platform_same_file(input_name, output_name)) {
      tuq::fatal_error("%s is both the input and the output file\n", input_name);
    }
    if (tuq::files_output_is_messages(output_name)) {
      tuq::fatal_error("%s is both the output and the message stream\n", output_name);
    }
    std::FILE* output = tuq::files_create_output(output_name, input);
    if (output == nullptr) tuq::fatal_error("Could not find file %s\n", output_name);
    announce_method(highest_order);
    tuq::console_print("\nDecompressing %s, please wait.\n", input_name);
    // One stream in, one stream out: what follows the stream, a trailer included, is not read.
    tuq::Options options;
    options.progress = tuq::console_progress();
    tuq::Expander expander(options);
    tuq::run_stdio(expander, input, output);
    std::fclose(input);
    // A restored file that did not reach the disk whole is no success.
    const bool flushed = std::fflush(output) == 0 && !std::ferror(output);
    if (std::fclose(output) != 0 || !flushed) tuq::fatal_error("%s", tuq::ABORT_MESSAGE);
  } catch (const tuq::FatalError& error) {
    tuq::fatal_error("%s", error.what());
  }
  tuq::console_print("\n\nDone.");
  return 0;
}
