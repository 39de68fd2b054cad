// SPDX-License-Identifier: MIT
// tuqz: the tuq format with the command line of gzip, xz and zstd: files compressed in place,
// filters, several files at a time, the usual options and exit statuses.
#include <getopt.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tuqz_cleanup.h"
#include "tuqz_console.h"
#include "tuqz_job.h"
#include "tuqz_names.h"
#include "tuqz_plan.h"
#include "tuqz_system.h"
#include "tuqz_tree.h"

namespace {

using tuqz::Mode;
using tuqz::Options;
using tuqz::Report;

constexpr const char* HELP_TEXT =
    "Usage: tuqz [OPTION]... [FILE]...\n"
    "Compress FILEs in the tuq format, or restore them (by default, compress each FILE to\n"
    "FILE.tuq and remove FILE).\n"
    "\n"
    "  -c, --stdout       write on standard output, keep the input files\n"
    "  -d, --decompress   restore\n"
    "  -f, --force        overwrite existing outputs; compress links and special files;\n"
    "                     write compressed data to a terminal\n"
    "  -h, --help         show this help and exit\n"
    "  -k, --keep         keep the input files\n"
    "  -l, --list         show method, sizes and ratio of compressed files\n"
    "      --memory=SIZE  cap the memory of the context model (restoring: default 2G; 0: no cap)\n"
    "      --max-output=SIZE  cap the bytes written for each file (default: no cap)\n"
    "      --no-check     write no trailer (size and checksum): the bytes of tuq\n"
    "  -q, --quiet        suppress all warnings\n"
    "  -r, --recursive    work on the files under each directory, at any depth\n"
    "  -S, --suffix=SUF   use the suffix SUF on compressed files (default .tuq)\n"
    "  -t, --test         test compressed files\n"
    "  -T, --threads=N    work on N files at a time (0: one per processor; default 1)\n"
    "  -v, --verbose      name each file with its ratio; show progress on a terminal\n"
    "  -V, --version      show the version and exit\n"
    "  -1, --fast         fastest method: contexts of 0 bytes, like tuq -m1\n"
    "  -5, --best         best method: contexts of up to 4 bytes, like tuq -m5 (default);\n"
    "                     -6 to -9 are the same\n"
    "\n"
    "With no FILE, or when FILE is -, read standard input and write standard output.\n"
    "untuqz is tuqz -d, tuqzcat is tuqz -dc.\n"
    "Exit status: 0 success, 1 error, 2 warning.\n";

void say(const std::string& text) { std::fputs(("tuqz: " + text + "\n").c_str(), stderr); }

// Writes the help or the version on standard output and exits: 0, or 1 when it was not taken.
[[noreturn]] void print_and_exit(const char* text) {
  const int error = tuqz::system_write(1, text, std::strlen(text));
  if (error != 0) {
    say("stdout: " + tuqz::system_error_text(error));
    std::exit(tuqz::STATUS_ERROR);
  }
  std::exit(tuqz::STATUS_OK);
}

// Marked noreturn, so callers need no value or break after it: parse_threads and the last cases of
// the option switch rely on that.
[[noreturn]] void usage_error(const std::string& text) {
  say(text);
  std::fputs("Try 'tuqz --help' for more information.\n", stderr);
  std::exit(tuqz::STATUS_ERROR);
}

std::string base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

unsigned parse_threads(const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (*text < '0' || *text > '9' || *end != '\0' || errno != 0 || value > 1024) {
    usage_error("invalid number of threads: '" + tuqz::shown(text) + "' (0 to 1024)");
  }
  return static_cast<unsigned>(value);
}

// A size with an optional unit of 1024 bytes, as xz and zstd take it: 64M, 512KiB, 2GB, 4g.
// 0 means no cap.
uint64_t parse_size(const char* option_name, const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  const std::string unit = end;
  unsigned shift = 0;
  if (!unit.empty()) {
    std::string rest = unit.substr(1);
    for (char& c : rest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const char* const UNITS = "kmgt";
    const char* found = std::strchr(UNITS, std::tolower(static_cast<unsigned char>(unit[0])));
    if (found != nullptr && *found != '\0' && (rest.empty() || rest == "b" || rest == "ib")) {
      shift = 10 * static_cast<unsigned>(found - UNITS + 1);
    } else {
      shift = 64;
    }
  }
  if (*text < '0' || *text > '9' || errno != 0 || shift == 64 ||
      (shift > 0 && value > (UINT64_MAX >> shift))) {
    usage_error(std::string("invalid size for --") + option_name + ": '" + tuqz::shown(text) +
                "' (a number of bytes, with K, M, G or T for units of 1024)");
  }
  const uint64_t bytes = static_cast<uint64_t>(value) << shift;
  return bytes == 0 ? UINT64_MAX : bytes;
}

// Parses the command line (the name tuqz was called by sets the default mode) and answers the
// operands, "-" when there is none.
std::vector<std::string> parse(int argc, char** argv, Options& options) {
  bool decompress = false;
  bool test = false;
  bool list = false;
  const std::string invoked = argc > 0 ? base_name(argv[0]) : "tuqz";
  if (invoked == "untuqz" || invoked == "tuqzcat") decompress = true;
  if (invoked == "tuqzcat") options.to_stdout = true;

  static const option LONG_OPTIONS[] = {
      {"stdout", no_argument, nullptr, 'c'},
      {"to-stdout", no_argument, nullptr, 'c'},
      {"decompress", no_argument, nullptr, 'd'},
      {"uncompress", no_argument, nullptr, 'd'},
      {"force", no_argument, nullptr, 'f'},
      {"help", no_argument, nullptr, 'h'},
      {"keep", no_argument, nullptr, 'k'},
      {"list", no_argument, nullptr, 'l'},
      {"quiet", no_argument, nullptr, 'q'},
      {"silent", no_argument, nullptr, 'q'},
      {"suffix", required_argument, nullptr, 'S'},
      {"test", no_argument, nullptr, 't'},
      {"threads", required_argument, nullptr, 'T'},
      {"verbose", no_argument, nullptr, 'v'},
      {"version", no_argument, nullptr, 'V'},
      {"fast", no_argument, nullptr, '1'},
      {"best", no_argument, nullptr, '5'},
      {"memory", required_argument, nullptr, 'M'},
      {"max-output", required_argument, nullptr, 'O'},
      {"no-check", no_argument, nullptr, 'N'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  for (;;) {
    const int option = getopt_long(argc, argv, ":cdfhklqrS:tT:vV123456789", LONG_OPTIONS, nullptr);
    if (option == -1) break;
    switch (option) {
      case 'c':
        options.to_stdout = true;
        break;
      case 'd':
        decompress = true;
        break;
      case 'f':
        options.force = true;
        break;
      case 'h':
        print_and_exit(HELP_TEXT);
      case 'k':
        options.keep = true;
        break;
      case 'l':
        list = true;
        break;
      case 'q':
        options.verbosity = -1;
        break;
      case 'r':
        options.recursive = true;
        break;
      case 'S':
        options.suffix = optarg;
        break;
      case 't':
        test = true;
        break;
      case 'T':
        options.threads = parse_threads(optarg);
        break;
      case 'v':
        options.verbosity = options.verbosity < 0 ? 1 : options.verbosity + 1;
        break;
      case 'V':
        print_and_exit("tuqz " TUQ_VERSION "\n");
      case 'M':
        options.codec.max_model_bytes = parse_size("memory", optarg);
        options.memory_cap_set = true;
        break;
      case 'O':
        options.codec.max_output = parse_size("max-output", optarg);
        break;
      case 'N':
        options.codec.checksum = false;
        break;
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
        options.method = option - '0';
        break;
      case '6':
      case '7':
      case '8':
      case '9':
        // The levels of gzip's scripts: above the best there is nothing better.
        options.method = tuqz::METHOD_BEST;
        break;
      case ':': {
        // A long option names itself; a short one may sit at the end of a cluster (-kS).
        const std::string word = argv[optind - 1];
        usage_error(word.rfind("--", 0) == 0 ? "option '" + word + "' requires an argument"
                                             : std::string("option requires an argument -- '") +
                                                   static_cast<char>(optopt) + "'");
      }
      default:
        usage_error(optopt != 0
                        ? std::string("invalid option -- '") + static_cast<char>(optopt) + "'"
                        : "unrecognized or ambiguous option '" + tuqz::shown(argv[optind - 1]) +
                              "'");
    }
  }
  if (options.suffix.empty() || options.suffix.find('/') != std::string::npos) {
    usage_error("invalid suffix '" + tuqz::shown(options.suffix) + "'");
  }
  options.mode = list         ? Mode::LIST
                 : test       ? Mode::TEST
                 : decompress ? Mode::DECOMPRESS
                              : Mode::COMPRESS;
  // The default cap guards against compressed files from elsewhere; the user's own data compresses
  // whatever its model takes, as zstd writes frames that need --memory to restore.
  if (!options.memory_cap_set && options.mode != Mode::COMPRESS) {
    options.codec.max_model_bytes = tuqz::DEFAULT_MAX_MODEL_BYTES;
  }
  std::vector<std::string> operands = tuqz::system_operands(argv + optind, argv + argc);
  if (operands.empty()) operands.emplace_back("-");
  return operands;
}

// Prints the reports in the order of the operands, whichever thread finishes first, and keeps
// the worst status and the sums of a listing.
class Emitter {
 public:
  // One empty slot per operand is made up front, and the vector keeps that size, so an index is
  // valid from the start.
  Emitter(tuqz::Console& console, size_t count) : console_(console), done_(count) {}

  // Stores the report, then prints the unbroken run of finished ones from next_ on. With three
  // operands finishing in the order 2, 0, 1, the first call prints nothing, the second prints 0
  // and the third prints 1 and 2. Every index must be added once, since a gap holds back all that
  // follow. The lock covers the printing too, so texts of two files cannot mix and the sums stay
  // consistent.
  void add(size_t index, Report report) {
    const std::lock_guard<std::mutex> hold(lock_);
    done_[index] = std::move(report);
    for (; next_ < done_.size() && done_[next_]; ++next_) {
      print(*done_[next_]);
      // Frees the texts once they are printed, so that a long run holds on to just the reports
      // still waiting for an earlier one.
      done_[next_].reset();
    }
  }

  // The status of the whole run, after the totals row of a listing of several files. A listing
  // that standard output did not take is an error (a reader that quit ends tuqz as SIGPIPE).
  int finish() {
    if (rows_ > 1) {
      print_row("", compressed_, uncompressed_, "(totals)");
    }
    if (output_error_ != 0) {
      tuqz::cleanup_on_output_failure(output_error_);
      say("stdout: " + tuqz::system_error_text(output_error_));
      status_ = tuqz::STATUS_ERROR;
    }
    return status_;
  }

 private:
  void print(const Report& report) {
    status_ = tuqz::status_combine(status_, report.status);
    for (const auto& [fd, text] : report.texts) write(fd, text);
    if (!report.listed) return;
    if (rows_ == 0) {
      char header[128];
      std::snprintf(header, sizeof header, "%6s %19s %19s %6s %s\n", "method", "compressed",
                    "uncompressed", "ratio", "uncompressed_name");
      write(1, header);
    }
    ++rows_;
    compressed_ += report.compressed;
    uncompressed_ += report.uncompressed;
    print_row(std::to_string(report.method), report.compressed, report.uncompressed, report.name);
  }

  void print_row(const std::string& method, uint64_t compressed, uint64_t uncompressed,
                 const std::string& name) {
    char row[96];
    std::snprintf(row, sizeof row, "%6s %19" PRIu64 " %19" PRIu64 " %6s ", method.c_str(),
                  compressed, uncompressed, tuqz::saved_percent(compressed, uncompressed).c_str());
    write(1, row + name + "\n");
  }

  // After a failed write to standard output nothing more is sent there.
  void write(int fd, const std::string& text) {
    if (fd == 1 && output_error_ != 0) return;
    const int error = tuqz::console_write(console_, fd, text);
    if (fd == 1 && error != 0) output_error_ = error;
  }

  tuqz::Console& console_;
  std::mutex lock_;
  std::vector<std::optional<Report>> done_;
  size_t next_ = 0;
  int status_ = tuqz::STATUS_OK;
  int output_error_ = 0;  // errno of the first write to standard output that failed
  size_t rows_ = 0;
  uint64_t compressed_ = 0;
  uint64_t uncompressed_ = 0;
};

// Runs the planned operands on the workers, each once every operand it waits for is done.
class Schedule {
 public:
  explicit Schedule(const std::vector<tuqz::Planned>& plan) : plan_(plan), done_(plan.size()) {}

  // The next operand to run, or plan.size() when none is left; returns once it may start.
  size_t take() {
    const size_t i = next_++;
    if (i >= plan_.size()) return plan_.size();
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] {
      return std::all_of(plan_[i].waits_for.begin(), plan_[i].waits_for.end(),
                         [&](size_t w) { return done_[w] != 0; });
    });
    return i;
  }

  void finish(size_t i) {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      done_[i] = 1;
    }
    changed_.notify_all();
  }

 private:
  const std::vector<tuqz::Planned>& plan_;
  std::atomic<size_t> next_{0};
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<char> done_;
};

}  // namespace

int main(int argc, char** argv) {
  tuqz::system_arguments(argc, argv);
  // A standard descriptor that the caller closed would be handed to the first file opened: the
  // messages for standard error would land in an output, or the data for standard output. The
  // null device takes those places first; for standard input and output it is opened the other
  // way round, so that a use of either fails as the closed descriptor would have ("Bad file
  // descriptor"), and the operands that need them are refused first.
  bool closed[3] = {false, false, false};
  tuqz::system_prepare_streams(closed);
  Options options;
  options.stdin_closed = closed[0];
  options.stdout_closed = closed[1];
  const std::vector<std::string> operands = parse(argc, argv, options);
  const bool stdin_operand = std::find(operands.begin(), operands.end(), "-") != operands.end();
  if (options.mode == Mode::COMPRESS && (options.to_stdout || stdin_operand) && !options.force &&
      tuqz::system_is_terminal(1)) {
    say("compressed data not written to a terminal. Use -f to force compression.\n"
        "For help, type: tuqz -h");
    return tuqz::STATUS_ERROR;
  }

  tuqz::Console console;
  console.terminal = tuqz::system_is_terminal(2);
  console.compressing = options.mode == Mode::COMPRESS;
  tuqz::cleanup_start();

  std::vector<tuqz::Walked> walked;
  if (options.recursive) {
    walked = tuqz::tree_expand(options, operands);
  } else {
    for (const std::string& operand : operands) walked.push_back({operand, ""});
  }
  std::vector<std::string> names;
  for (const tuqz::Walked& w : walked) names.push_back(w.name);
  std::vector<tuqz::Planned> plan = tuqz::plan_operands(options, names);
  for (size_t i = 0; i < plan.size(); ++i) plan[i].error = walked[i].error;
  // Files run side by side only when each has its own output; standard output keeps the order.
  size_t workers = options.threads == 0 ? tuqz::system_processors() : options.threads;
  if (options.to_stdout || stdin_operand) workers = 1;
  if (workers > plan.size()) workers = plan.size();

  Emitter emitter(console, plan.size());
  Schedule schedule(plan);
  const auto work = [&] {
    tuqz::Codec codec;  // the worker's run objects, kept from file to file
    for (size_t i = schedule.take(); i < plan.size(); i = schedule.take()) {
      emitter.add(i, tuqz::job_run(options, plan[i], console, codec));
      schedule.finish(i);
    }
  };
  std::vector<std::thread> threads;
  for (size_t i = 1; i < workers; ++i) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
  return emitter.finish();
}
