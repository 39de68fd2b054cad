// tuqx: restores the file that tuq compressed.
#include <cstdio>
#include <new>

#include "bits.h"
#include "error.h"
#include "expand.h"
#include "fatal.h"
#include "files.h"
#include "model.h"

namespace {

constexpr const char* BANNER =
    "TUQX 1.70  A Single File Decompressor for Windows 95/NT.  Orlenvask\n";
constexpr const char* USAGE_TEXT = "inputfile outputfile";

constexpr const char* METHOD_NAMES[] = {
    "Fast (Worse Compression)",       "Normal (Better Compression)", "Slow (Good Compression)",
    "Slower (Very Good Compression)", "Slowest (Best Compression)",
};

void announce_method(int32_t highest_order) {
  std::printf("Decompressing file using: ");
  for (int32_t order = 0; order <= tuq::MAX_METHOD_ORDER; ++order) {
    if (highest_order == order) std::printf("%s", METHOD_NAMES[order]);
  }
  std::printf(" method.....\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  tuq::files_prepare_messages();
  if (argc < 3) tuq::show_usage(argc > 0 ? argv[0] : "", BANNER, USAGE_TEXT);
  const char* input_name = argv[1];
  const char* output_name = argv[2];
  try {
    tuq::ModelState model;
    model.progress = tuq::progress_to_stdout();
    auto input = tuq::files_input_usable(input_name)
                     ? tuq::bits_open_reader(input_name, model.highest_order, model.progress)
                     : nullptr;
    if (!input) tuq::fatal_error("Could not find file %s\n", input_name);
    // tuq writes only the methods 0 to 4; anything else (an empty file reads as -1) is no
    // compressed file of ours, and the model is never built for it.
    if (model.highest_order < 0 || model.highest_order > tuq::MAX_METHOD_ORDER) {
      tuq::fatal_error("%s is not a compressed file\n", input_name);
    }
    // Creating the output would truncate the input before it is read.
    if (tuq::files_same(input_name, output_name)) {
      tuq::fatal_error("%s is both the input and the output file\n", input_name);
    }
    if (tuq::files_output_is_messages(output_name)) {
      tuq::fatal_error("%s is both the output and the message stream\n", output_name);
    }
    std::FILE* output = tuq::files_create_output(output_name, input->file);
    if (output == nullptr) tuq::fatal_error("Could not find file %s\n", output_name);
    announce_method(model.highest_order);
    std::printf("\nDecompressing %s, please wait.\n", input_name);
    {
      tuq::CoderState coder;
      tuq::ByteOutput bytes = tuq::bytes_writer_file(output);
      tuq::expand_stream(model, coder, *input, bytes);
    }
    tuq::bits_close_reader(*input);
    // A restored file that did not reach the disk whole is no success.
    const bool flushed = std::fflush(output) == 0 && !std::ferror(output);
    if (std::fclose(output) != 0 || !flushed) tuq::fatal_error("%s", tuq::ABORT_MESSAGE);
  } catch (const tuq::FatalError& error) {
    tuq::fatal_error("%s", error.what());
  } catch (const std::bad_alloc&) {
    tuq::fatal_error("%s", tuq::MEMORY_MESSAGE);
  }
  std::printf("\n\nDone.");
  return 0;
}
