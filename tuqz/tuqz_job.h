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
  int verbosity = 0;  // -1 quiet: no warnings; 1 verbose
  int method = METHOD_BEST;
  unsigned threads = 1;  // files at a time; 0 one per processor
  std::string suffix = ".tuq";
};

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

// Works on one operand ("-" is standard input). Texts that must appear at once (a question) go
// straight to the console; everything else is left in the report for the caller to print in
// the order of the operands.
Report job_run(const Options& options, const std::string& operand, Console& console);

// A ratio as gzip prints it: the share saved, in percent with one decimal ("53.5%", "-33.3%").
std::string saved_percent(uint64_t compressed, uint64_t uncompressed);

}  // namespace tuqz
