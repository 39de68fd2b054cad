// SPDX-License-Identifier: MIT
// tuqx: restores the file that tuq compressed.
#include <cstdio>
#include <string>
#include <vector>

#include "console.h"
#include "fatal.h"
#include "files.h"
#include "program.h"
#include "tuq/tuq.h"

namespace {

constexpr const char* BANNER =
    "TUQX 1.70  A Single File Decompressor for Windows 95/NT.  Orlenvask\n";
constexpr const char* USAGE_TEXT = "inputfile outputfile";

// Indexed by highest order, which is the method less one, so the table needs an entry for each
// order below tuq::METHOD_BEST.
constexpr const char* METHOD_NAMES[] = {
    "Fast (Worse Compression)",       "Normal (Better Compression)", "Slow (Good Compression)",
    "Slower (Very Good Compression)", "Slowest (Best Compression)",
};

// An order outside 0 to METHOD_BEST - 1 matches nothing and leaves the name out of the line.
void announce_method(int32_t highest_order) {
  tuq::console_print("Decompressing file using: ");
  for (int32_t order = 0; order < tuq::METHOD_BEST; ++order) {
    if (highest_order == order) tuq::console_print("%s", METHOD_NAMES[order]);
  }
  tuq::console_print(" method.....\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Without buffering, text that ends in no newline, such as the closing "Done.", shows at once.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  tuq::files_prepare_messages();
  const std::vector<std::string> args = tuq::console_arguments(argc, argv);
  if (args.size() < 3) tuq::show_usage(args.empty() ? "" : args[0].c_str(), BANNER, USAGE_TEXT);
  // Both pointers borrow from args, which must stay unchanged while they are in use.
  const char* input_name = args[1].c_str();
  const char* output_name = args[2].c_str();
  try {
    std::FILE* input = tuq::program_open_input(input_name);
    // The header byte names the method; it stays in the stream, which the run reads whole.
    const int header = tuq::program_peek_input(input);
    // At EOF this cast yields a meaningless byte, so the condition below tests for EOF before it
    // looks at the byte.
    const uint8_t header_byte = static_cast<uint8_t>(header);
    int method = 0;
    if (header == EOF || tuq_header_method(&header_byte, 1, &method) != TUQ_OK) {
      tuq::fatal_error("%s is not a compressed file\n", input_name);
    }
    // The header test comes before the output is created, so an input refused there leads to no
    // output file.
    tuq::program_check_output(input_name, output_name);
    std::FILE* output = tuq::program_create_output(output_name, input);
    // Methods count from 1 and orders from 0: method 3 becomes order 2, "Slow (Good Compression)".
    announce_method(method - 1);
    tuq::console_print("\nDecompressing %s, please wait.\n", input_name);
    // One stream in, one stream out: what follows the stream, a trailer included, is not read.
    tuq::Options options;
    // The method found above serves the announcement only and is not passed on in the options.
    options.progress = tuq::console_progress();
    tuq::Expander expander(options);
    tuq::run_stdio(expander, input, output);
    std::fclose(input);
    // Closing inside the try sends a FatalError raised here to program_fail, just like one from
    // decoding.
    tuq::program_close_output(output);
  } catch (const tuq::FatalError& error) {
    tuq::program_fail(error);
  }
  tuq::console_print("\n\nDone.");
  return 0;
}
