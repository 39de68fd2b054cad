// SPDX-License-Identifier: MIT
// One file of a tuqz run: the checks before it is touched, the output beside it (or standard
// output), the run of the codec, the attributes copied over, and what is said about it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tuqz_codec.h"
#include "tuqz_console.h"

namespace tuqz {

enum class Mode { COMPRESS, DECOMPRESS, TEST, LIST };

// Everything the command line decides, in one record.
struct Options {
  Mode mode = Mode::COMPRESS;
  bool to_stdout = false;
  bool keep = false;
  bool force = false;
  bool recursive = false;
  int verbosity = 0;  // -1 quiet: no warnings; 1 verbose
  int method = METHOD_BEST;
  unsigned threads = 1;  // files at a time; 0 one per processor
  std::string suffix = ".tuq";
  // --memory and --max-output (the largest value for none), and the trailer unless --no-check.
  CodecSettings codec{UINT64_MAX, UINT64_MAX, false, true};
  bool memory_cap_set = false;  // --memory was given (else the cap is the default)
  // Facts of the process, found before the run: standard input or output was closed when the
  // program started (its descriptor then holds the null device, opened for the other direction).
  bool stdin_closed = false;
  bool stdout_closed = false;
};

// The model cap when --memory is not given: what no real file comes near (a gigabyte of text
// takes 115 MiB) and any machine can hold, so that a hostile file cannot take the machine's
// memory.
constexpr uint64_t DEFAULT_MAX_MODEL_BYTES = uint64_t{2} << 30;

// Exit statuses as gzip has them: an error outweighs a warning.
constexpr int STATUS_OK = 0;
constexpr int STATUS_ERROR = 1;
constexpr int STATUS_WARNING = 2;

// The worse of two statuses.
int status_combine(int a, int b);

// What one file gives: its status, its texts in order (descriptor 1 or 2 with the text), and for
// --list its row.
struct Report {
  int status = STATUS_OK;
  std::vector<std::pair<int, std::string>> texts;
  bool listed = false;
  int method = 0;
  uint64_t compressed = 0;
  uint64_t uncompressed = 0;
  std::string name;  // the uncompressed name of the row
};

// Inputs over this size show progress on a terminal even without --verbose.
constexpr uint64_t PROGRESS_MIN_SIZE = 4 << 20;

// One operand as the run will treat it, worked out for all of them before any starts.
struct Planned {
  std::string operand;
  // The file to read: the operand, or when restoring a name that does not exist, that name with
  // the suffix (if that exists). "-" is standard input.
  std::string input;
  // The file to write beside the input, or "" when there is none (standard output, -t, -l, a
  // name without the suffix to restore, a file that is skipped for its suffix).
  std::string output;
  // A warning when the operand is refused before it starts: its input is another operand's
  // output, or its output is another's too.
  std::string refusal;
  // An error found before the operand starts (a directory of -r that cannot be read).
  std::string error;
  // The operands (earlier ones) that must be done before this one starts, since they touch one
  // of its files.
  std::vector<size_t> waits_for;
};

inline bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether the run creates a file beside the input and then removes the input.
bool writes_file(const Options& options);

// The name of the output beside the input, or "" when restoring a name without the suffix.
std::string output_name_for(const Options& options, const std::string& input);

// Works on one planned operand ("-" is standard input). Texts that must appear at once (a question)
// go straight to the console; everything else is left in the report for the caller to print in the
// order of the operands. The codec is the worker's own, kept from operand to operand.
Report job_run(const Options& options, const Planned& planned, Console& console, Codec& codec);

// A ratio as gzip prints it: the share saved, in percent with one decimal ("53.5%", "-33.3%").
std::string saved_percent(uint64_t compressed, uint64_t uncompressed);

}  // namespace tuqz
