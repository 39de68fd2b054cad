// tuq: compresses one file into one compressed file and reports the saving.
#include <cstdio>
#include <cstring>

#include "bits.h"
#include "fatal.h"
#include "tuq.h"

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
    {"-m1", 0, "Fast (Worse Compression)"},       {"-m2", 1, "Normal (Better Compression)"},
    {"-m3", 2, "Slow (Good Compression)"},        {"-m4", 3, "Slower (Very Good Compression)"},
    {"-m5", 4, "Slowest (Best Compression)"},
};

// Prints the announcement and sets the order; no option, or an unknown one, names no method.
void select_method(const char* option, int32_t& highest_order) {
  std::printf("Using: ");
  for (const Method& method : METHODS) {
    if (option != nullptr && std::strcmp(option, method.option) == 0) {
      highest_order = method.highest_order;
      std::printf("%s", method.name);
    }
  }
  std::printf(" method.....\n");
}

// The size of the named file, 0 when it cannot be opened.
long long measure_file(const char* file_name) {
  std::FILE* file = std::fopen(file_name, "r");
  if (file == nullptr) return 0;
  long long size = 0;
  if (fseeko(file, 0, SEEK_END) == 0) size = ftello(file);
  std::fclose(file);
  return size < 0 ? 0 : size;
}

void report_savings(const char* input_name, const char* output_name) {
  long long input_size = measure_file(input_name);
  if (input_size == 0) input_size = 1;
  const long long output_size = measure_file(output_name);
  // Formed in 64 bits, so the percentage stays true for outputs of any size.
  const long long saving = 100 - (output_size * 100) / input_size;
  std::printf("\n\nReduced it from %lld bytes to %lld bytes.\n", input_size, output_size);
  std::printf("\nTotal merit deduction:  %lld%%\n", saving);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc < 3) tuq::show_usage(argc > 0 ? argv[0] : "", BANNER, USAGE_TEXT);
  const char* input_name = argv[1];
  const char* output_name = argv[2];

  int32_t highest_order = tuq::METHOD_BEST - 1;
  select_method(argc > 3 ? argv[3] : nullptr, highest_order);

  std::FILE* input = std::fopen(input_name, "rb");
  if (input == nullptr) tuq::fatal_error("Could not find file %s\n", input_name);
  // Creating the output would truncate the input before it is read.
  if (tuq::files_same(input_name, output_name)) {
    tuq::fatal_error("%s is both the input and the output file\n", input_name);
  }
  try {
    std::FILE* output = std::fopen(output_name, "wb");
    if (output == nullptr) tuq::fatal_error("Could not find file %s\n", output_name);
    std::printf("\nCompressing %s, please wait.\n", input_name);
    tuq::Options options;
    options.method = highest_order + 1;
    options.progress = tuq::progress_to_stdout();
    tuq::compress_stdio(input, output, options);
    // A compressed file that did not reach the disk whole is no success.
    const bool flushed = std::fflush(output) == 0 && !std::ferror(output);
    if (std::fclose(output) != 0 || !flushed) tuq::fatal_error("%s", tuq::ABORT_MESSAGE);
  } catch (const tuq::FatalError& error) {
    tuq::fatal_error("%s", error.what());
  }
  std::fclose(input);
  report_savings(input_name, output_name);
  return 0;
}
