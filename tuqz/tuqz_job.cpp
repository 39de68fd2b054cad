// SPDX-License-Identifier: MIT
// One operand of tuqz, from the checks on the input to the removal of the input.
#include "tuqz_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tuqz_cleanup.h"

namespace tuqz {
namespace {

constexpr const char* PREFIX = "tuqz: ";

std::string errno_text(int error_number) {
  char buffer[256];
  return strerror_r(error_number, buffer, sizeof buffer);  // GNU: may not use buffer
}

void error(Report& report, const std::string& text) {
  report.status = status_combine(report.status, STATUS_ERROR);
  report.texts.emplace_back(2, PREFIX + text + "\n");
}

void warn(Report& report, const Options& options, const std::string& text) {
  report.status = status_combine(report.status, STATUS_WARNING);
  if (options.verbosity >= 0) report.texts.emplace_back(2, PREFIX + text + "\n");
}

void inform(Report& report, const Options& options, const std::string& text) {
  if (options.verbosity >= 0) report.texts.emplace_back(2, PREFIX + text + "\n");
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string base_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the run creates a file beside the input and then removes the input.
bool writes_file(const Options& options) {
  return !options.to_stdout && (options.mode == Mode::COMPRESS || options.mode == Mode::DECOMPRESS);
}

// Shows the progress of one file on a terminal: with --verbose always, otherwise once the input
// is known (or seen) to be larger than PROGRESS_MIN_SIZE, and only when the output is no pipe
// or terminal of the user's (tuqzcat big.tuq | less must not draw over the pager).
class ProgressHook {
 public:
  ProgressHook(const Options& options, Console& console, std::string name, uint64_t total,
               bool to_stdout)
      : console_(console), name_(std::move(name)), total_(total) {
    const bool verbose = options.verbosity > 0;
    enabled_ = console.terminal && options.verbosity >= 0 &&
               (verbose || (!to_stdout && (total == 0 || total > PROGRESS_MIN_SIZE)));
    eager_ = verbose || total > PROGRESS_MIN_SIZE;
  }
  ProgressHook(const ProgressHook&) = delete;
  ProgressHook& operator=(const ProgressHook&) = delete;
  ~ProgressHook() {
    if (slot_ >= 0) console_progress_end(console_, slot_);
  }
  CodecProgress hook() {
    if (!enabled_) return {};
    return [this](uint64_t read, uint64_t written) {
      if (slot_ < 0) {
        if (!eager_ && read <= PROGRESS_MIN_SIZE) return;
        slot_ = console_progress_begin(console_, name_, total_);
      }
      console_progress_update(console_, slot_, read, written);
    };
  }

 private:
  Console& console_;
  std::string name_;
  uint64_t total_;
  bool enabled_ = false;
  bool eager_ = false;
  int slot_ = -1;
};

// The size still to be read from a descriptor, 0 when unknown.
uint64_t size_to_read(int fd, const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return 0;
  const off_t at = lseek(fd, 0, SEEK_CUR);
  return at >= 0 && at < info.st_size ? static_cast<uint64_t>(info.st_size - at) : 0;
}

CodecOutcome run_codec(const Options& options, int input_fd, int output_fd,
                       const CodecProgress& progress) {
  if (options.mode == Mode::COMPRESS) {
    return codec_compress(input_fd, output_fd, options.method, progress);
  }
  return codec_expand(input_fd, output_fd, progress);
}

// Says how a run that succeeded went. input_name and output_name are the names as shown;
// list_name is the uncompressed name of a --list row; created says whether output_name is a new
// file (else the output was standard output or nothing).
void report_success(const Options& options, Report& report, const CodecOutcome& outcome,
                    const std::string& input_name, const std::string& output_name,
                    const std::string& list_name) {
  const bool compressing = options.mode == Mode::COMPRESS;
  const uint64_t compressed = compressing ? outcome.bytes_written : outcome.bytes_read;
  const uint64_t uncompressed = compressing ? outcome.bytes_read : outcome.bytes_written;
  if (outcome.trailing_bytes > 0) {
    warn(report, options, input_name + ": decompression OK, trailing data ignored");
  }
  switch (options.mode) {
    case Mode::LIST:
      report.listed = true;
      report.method = outcome.method;
      report.compressed = compressed;
      report.uncompressed = uncompressed;
      report.name = list_name;
      break;
    case Mode::TEST:
      if (outcome.trailing_bytes == 0) inform(report, options, input_name + ": OK");
      break;
    case Mode::COMPRESS:
    case Mode::DECOMPRESS:
      if (options.verbosity > 0) {
        std::string text = input_name + ": " + saved_percent(compressed, uncompressed);
        if (!output_name.empty()) {
          text += (options.keep ? " -- created " : " -- replaced with ") + output_name;
        }
        inform(report, options, text);
      }
      break;
  }
}

void report_failure(Report& report, const CodecOutcome& outcome, const std::string& input_name,
                    const std::string& output_name) {
  const std::string& name = outcome.status == CodecStatus::WRITE_FAILED ? output_name : input_name;
  error(report, name + ": " + codec_status_text(outcome));
}

void run_stdin(const Options& options, Console& console, Report& report) {
  if (options.mode != Mode::COMPRESS && !options.force && isatty(0)) {
    error(report,
          "compressed data not read from a terminal. Use -f to force decompression.\n"
          "For help, type: tuqz -h");
    return;
  }
  struct stat info {};
  const uint64_t total = fstat(0, &info) == 0 ? size_to_read(0, info) : 0;
  const bool writes = options.mode == Mode::COMPRESS || options.mode == Mode::DECOMPRESS;
  ProgressHook progress(options, console, "stdin", total, writes);
  const CodecOutcome outcome = run_codec(options, 0, writes ? 1 : -1, progress.hook());
  if (outcome.status != CodecStatus::OK) {
    report_failure(report, outcome, "stdin", "stdout");
  } else {
    report_success(options, report, outcome, "stdin", "", "stdout");
  }
}

// Opens the input without blocking on a FIFO and without following a final symbolic link when
// the input is to be replaced. Restoring a name that does not exist tries NAME.SUFFIX, as gzip
// does. Answers the descriptor (and the name used), or -1 with the report filled.
int open_input(const Options& options, std::string& name, Report& report) {
  int flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  if (writes_file(options) && !options.force) flags |= O_NOFOLLOW;
  int fd = open(name.c_str(), flags);
  if (fd < 0 && errno == ENOENT && options.mode != Mode::COMPRESS &&
      !ends_with(name, options.suffix)) {
    const std::string with_suffix = name + options.suffix;
    fd = open(with_suffix.c_str(), flags);
    if (fd >= 0 || errno != ENOENT) {
      name = with_suffix;
    } else {
      errno = ENOENT;
    }
  }
  if (fd >= 0) return fd;
  const int open_error = errno;
  struct stat link {};
  if (open_error == ELOOP && lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    warn(report, options, name + " is a symbolic link -- ignored");
  } else {
    error(report, name + ": " + errno_text(open_error));
  }
  return -1;
}

// The refusals of gzip for an input that would be replaced: anything but a regular file unless
// forced, a file whose set-ID or sticky bits its replacement would lose, a file with other
// names unless forced. Answers true when the input may be used.
bool input_acceptable(const Options& options, const std::string& name, const struct stat& info,
                      Report& report) {
  if (S_ISDIR(info.st_mode)) {
    warn(report, options, name + " is a directory -- ignored");
    return false;
  }
  if (!writes_file(options)) return true;
  if (!S_ISREG(info.st_mode) && !options.force) {
    warn(report, options, name + " is not a directory or a regular file - ignored");
    return false;
  }
  if ((info.st_mode & S_ISUID) != 0) {
    warn(report, options, name + " is set-user-ID on execution - ignored");
    return false;
  }
  if ((info.st_mode & S_ISGID) != 0) {
    warn(report, options, name + " is set-group-ID on execution - ignored");
    return false;
  }
  if ((info.st_mode & S_ISVTX) != 0) {
    warn(report, options, name + " has the sticky bit set - file ignored");
    return false;
  }
  if (info.st_nlink > 1 && !options.force) {
    const auto others = static_cast<unsigned long>(info.st_nlink - 1);
    warn(report, options,
         name + " has " + std::to_string(others) + " other link" + (others > 1 ? "s" : "") +
             " -- file ignored");
    return false;
  }
  return true;
}

// The name of the output beside the input, or "" (with the report filled) when restoring a name
// without the suffix.
std::string output_name_for(const Options& options, const std::string& input, Report& report) {
  if (options.mode == Mode::COMPRESS) return input + options.suffix;
  if (!ends_with(input, options.suffix) || base_name(input) == options.suffix) {
    warn(report, options, input + ": unknown suffix -- ignored");
    return "";
  }
  return input.substr(0, input.size() - options.suffix.size());
}

// Creates the output; an existing one is replaced with --force or when the user says so on a
// terminal. Answers the descriptor, or -1 with the report filled.
int create_output(const Options& options, const std::string& name, Console& console,
                  Report& report) {
  for (;;) {
    const int fd = cleanup_create(name);
    if (fd >= 0) return fd;
    if (errno != EEXIST) {
      error(report, name + ": " + errno_text(errno));
      return -1;
    }
    bool replace = options.force;
    if (!replace && isatty(0)) {
      replace = console_ask(console, PREFIX + name + " already exists; overwrite (y or n)? ");
    }
    if (!replace) {
      warn(report, options, name + " already exists; not overwritten");
      return -1;
    }
    if (unlink(name.c_str()) != 0 && errno != ENOENT) {
      error(report, name + ": " + errno_text(errno));
      return -1;
    }
  }
}

// Gives the output the input's group, permissions, owner (when allowed) and times. The group
// comes before the permissions and the owner after, so that no one else can read the file
// while it has the wrong owner. Set-ID and sticky bits are never copied.
void copy_attributes(const Options& options, int fd, const struct stat& info,
                     const std::string& name, Report& report) {
  // Only root may give a file away, and a group only to one of its own: failures are normal.
  if (fchown(fd, static_cast<uid_t>(-1), info.st_gid) != 0) {
  }
  if (fchmod(fd, info.st_mode & 0777) != 0) {
    warn(report, options, name + ": cannot set the permissions: " + errno_text(errno));
  }
  if (fchown(fd, info.st_uid, static_cast<gid_t>(-1)) != 0) {
  }
  const timespec times[2] = {info.st_atim, info.st_mtim};
  if (futimens(fd, times) != 0) {
    warn(report, options, name + ": cannot set the times: " + errno_text(errno));
  }
}

void run_file(const Options& options, const std::string& operand, Console& console,
              Report& report) {
  if (options.mode == Mode::COMPRESS && writes_file(options) && !options.force &&
      ends_with(operand, options.suffix)) {
    warn(report, options, operand + " already has " + options.suffix + " suffix -- unchanged");
    return;
  }
  std::string name = operand;
  const int input = open_input(options, name, report);
  if (input < 0) return;
  struct stat info {};
  if (fstat(input, &info) != 0) {
    error(report, name + ": " + errno_text(errno));
    close(input);
    return;
  }
  if (!input_acceptable(options, name, info, report)) {
    close(input);
    return;
  }
  // From here on reads wait for data, as on any file.
  fcntl(input, F_SETFL, fcntl(input, F_GETFL) & ~O_NONBLOCK);

  std::string output_name;
  int output = -1;
  if (writes_file(options)) {
    output_name = output_name_for(options, name, report);
    if (!output_name.empty()) output = create_output(options, output_name, console, report);
    if (output < 0) {
      close(input);
      return;
    }
  } else if (options.to_stdout) {
    output = 1;
  }

  CodecOutcome outcome;
  {
    ProgressHook progress(options, console, name, size_to_read(input, info), output == 1);
    outcome = run_codec(options, input, output, progress.hook());
  }
  close(input);
  if (outcome.status == CodecStatus::OK && !output_name.empty()) {
    copy_attributes(options, output, info, output_name, report);
    if (close(output) != 0) {
      outcome.status = CodecStatus::WRITE_FAILED;
      outcome.error_number = errno;
      cleanup_abandon(output_name, -1);
    }
  } else if (!output_name.empty()) {
    cleanup_abandon(output_name, output);
  }
  if (outcome.status != CodecStatus::OK) {
    report_failure(report, outcome, name, output_name.empty() ? "stdout" : output_name);
    return;
  }
  const std::string list_name =
      ends_with(name, options.suffix) ? name.substr(0, name.size() - options.suffix.size()) : name;
  report_success(options, report, outcome, name, output_name, list_name);
  if (!output_name.empty()) {
    const int removal = cleanup_keep(output_name, options.keep ? "" : name);
    if (removal != 0) error(report, name + ": " + errno_text(removal));
  }
}

}  // namespace

int status_combine(int a, int b) {
  if (a == STATUS_ERROR || b == STATUS_ERROR) return STATUS_ERROR;
  return a > b ? a : b;
}

std::string saved_percent(uint64_t compressed, uint64_t uncompressed) {
  double saved = 0;
  if (uncompressed > 0) {
    saved = 100.0 * (static_cast<double>(uncompressed) - static_cast<double>(compressed)) /
            static_cast<double>(uncompressed);
  }
  char text[48];
  std::snprintf(text, sizeof text, "%.1f%%", saved);
  return text;
}

Report job_run(const Options& options, const std::string& operand, Console& console) {
  Report report;
  if (operand == "-") {
    run_stdin(options, console, report);
  } else {
    run_file(options, operand, console, report);
  }
  return report;
}

}  // namespace tuqz
