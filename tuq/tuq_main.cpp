// SPDX-License-Identifier: MIT
// tuq: compresses one file into one compressed file and reports the saving.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console.h"
#include "fatal.h"
#include "files.h"
#include "program.h"
#include "tuq/tuq.h"

namespace {

constexpr const char* BANNER = "TUQ 1.70  A Single File Compressor for Windows 95/NT.  Orlenvask\n";
constexpr const char* USAGE_TEXT =
    "inputfile outputfile [method]\n\nMethods user can use:\n\n-m1: Fast (Worse Compression)\n"
    "-m2: Normal (Better Compression)\n-m3: Slow (Good Compression)\n"
    "-m4: Slower (Very Good Compression)\n-m5: Slowest (Best Compression)\n";

struct Method {
  const char* option;
  int32_t highest_order;
  const char* name;
};

constexpr Method METHODS[] = {
    {"-m1", 0, "Fast (Worse Compression)"},   {"-m2", 1, "Normal (Better Compression)"},
    {"-m3", 2, "Slow (Good Compression)"},    {"-m4", 3, "Slower (Very Good Compression)"},
    {"-m5", 4, "Slowest (Best Compression)"},
};

// Prints the announcement and sets the order; no option, or an unknown one, names no method.
void select_method(const char* option, int32_t& highest_order) {
  tuq::console_print("Using: ");
  for (const Method& method : METHODS) {
    if (option != nullptr && std::strcmp(option, method.option) == 0) {
      highest_order = method.highest_order;
      tuq::console_print("%s", method.name);
    }
  }
  tuq::console_print(" method.....\n");
}

// Prints the sizes and the saving of the finished run. The sizes are what the run read and wrote,
// never taken by opening a name again: that would block on a FIFO and give nothing true for a
// pipe or a file that changed while it was read.
void report_savings(uint64_t input_size, uint64_t output_size) {
  if (input_size == 0) input_size = 1;
  // Formed in 64 bits, so the percentage stays true for outputs of any size.
  const long long saving = 100 - static_cast<long long>(output_size * 100 / input_size);
  tuq::console_print("\n\nReduced it from %llu bytes to %llu bytes.\n",
                     static_cast<unsigned long long>(input_size),
                     static_cast<unsigned long long>(output_size));
  tuq::console_print("\nTotal merit deduction:  %lld%%\n", saving);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  tuq::files_prepare_messages();
  const std::vector<std::string> args = tuq::console_arguments(argc, argv);
  if (args.size() < 3) tuq::show_usage(args.empty() ? "" : args[0].c_str(), BANNER, USAGE_TEXT);
  const char* input_name = args[1].c_str();
  const char* output_name = args[2].c_str();

  int32_t highest_order = tuq::METHOD_BEST - 1;
  select_method(args.size() > 3 ? args[3].c_str() : nullptr, highest_order);

  std::FILE* input = tuq::program_open_input(input_name);
  tuq::program_check_output(input_name, output_name);
  uint64_t input_size = 0;
  uint64_t output_size = 0;
  try {
    std::FILE* output = tuq::program_create_output(output_name, input);
    tuq::console_print("\nCompressing %s, please wait.\n", input_name);
    tuq::Options options;
    options.method = highest_order + 1;
    options.progress = tuq::console_progress();
    const tuq::StdioTotals totals = tuq::compress_stdio(input, output, options);
    tuq::program_close_output(output);
    input_size = totals.bytes_in;
    output_size = totals.bytes_out;
  } catch (const tuq::FatalError& error) {
    tuq::program_fail(error);
  }
  std::fclose(input);
  report_savings(input_size, output_size);
  return 0;
}
