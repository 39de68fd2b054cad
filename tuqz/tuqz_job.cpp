// SPDX-License-Identifier: MIT
// One operand of tuqz, from the checks on the input to the removal of the input.
#include "tuqz_job.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files.h"
#include "tuqz_cleanup.h"
#include "tuqz_names.h"
#include "tuqz_system.h"

namespace tuqz {
namespace {

constexpr const char* PREFIX = "tuqz: ";

std::string errno_text(int error_number) { return system_error_text(error_number); }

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

std::string base_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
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

CodecOutcome run_codec(const Options& options, Codec& codec, int input_fd, int output_fd,
                       const CodecProgress& progress) {
  if (options.mode == Mode::COMPRESS) {
    return codec.compress(input_fd, output_fd, options.method, progress, options.codec);
  }
  // Restoring onto standard output with --force takes data not in the format as it is (zcat -f).
  CodecSettings settings = options.codec;
  settings.copy_other_data = options.mode == Mode::DECOMPRESS && options.force && output_fd == 1;
  return codec.expand(input_fd, output_fd, progress, settings);
}

// A size as the options take it: "2 GiB", "512 KiB", "1000 bytes".
std::string size_text(uint64_t bytes) {
  static const char* const UNITS[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  size_t unit = 0;
  while (unit < 6 && bytes != 0 && bytes % 1024 == 0) {
    bytes /= 1024;
    ++unit;
  }
  return std::to_string(bytes) + " " + UNITS[unit];
}

// Says how a run that succeeded went. input_name and output_name are the names as shown;
// list_name is the uncompressed name of a --list row; created says whether output_name is a new
// file (else the output was standard output or nothing).
void report_success(const Options& options, Report& report, const CodecOutcome& outcome,
                    const std::string& input_name, const std::string& output_name,
                    const std::string& list_name, bool removed, bool removed_if_whole) {
  const bool compressing = options.mode == Mode::COMPRESS;
  // Trailing data is no part of the compressed data.
  const uint64_t compressed =
      compressing ? outcome.bytes_written : outcome.bytes_read - outcome.trailing_bytes;
  const uint64_t uncompressed = compressing ? outcome.bytes_read : outcome.bytes_written;
  if (outcome.trailing_bytes > 0) {
    // The input stays: what follows the compressed data may be data of the user's.
    warn(report, options,
         input_name + ": decompression OK, trailing data ignored" +
             (removed_if_whole ? " -- not removed" : ""));
  }
  // A file that restoring under the default cap would refuse: the user learns it while the input
  // is still at hand, with the option that restores it (the expander's model may grow a few per
  // cent more than the compressor's).
  const uint64_t restore_needs = outcome.model_bytes + outcome.model_bytes / 16;
  if (compressing && restore_needs > DEFAULT_MAX_MODEL_BYTES) {
    const uint64_t gib = uint64_t{1} << 30;
    inform(report, options,
           input_name + ": restoring it takes more memory than untuqz's default cap of " +
               size_text(DEFAULT_MAX_MODEL_BYTES) + ": restore it with --memory=" +
               std::to_string((restore_needs + gib - 1) / gib) + "G");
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
      // Silent on success, as gzip, bzip2 and xz are: a cron job mails only what went wrong.
      if (outcome.trailing_bytes == 0 && options.verbosity > 0) {
        inform(report, options, input_name + ": OK");
      }
      break;
    case Mode::COMPRESS:
    case Mode::DECOMPRESS:
      if (options.verbosity > 0) {
        std::string text = input_name + ": " + saved_percent(compressed, uncompressed);
        if (!output_name.empty()) {
          text += (removed ? " -- replaced with " : " -- created ") + output_name;
        }
        inform(report, options, text);
      }
      break;
  }
}

// input_name and output_name as shown.
void report_failure(const Options& options, Report& report, const CodecOutcome& outcome,
                    const std::string& input_name, const std::string& output_name) {
  const std::string& name = outcome.status == CodecStatus::WRITE_FAILED ? output_name : input_name;
  std::string text = codec_status_text(outcome);
  if (outcome.status == CodecStatus::NO_MEMORY && options.codec.max_model_bytes != UINT64_MAX) {
    text = "the context model needs more memory than the cap of " +
           size_text(options.codec.max_model_bytes) + "; raise it with --memory=SIZE" +
           (options.mode == Mode::COMPRESS ? ", or use a lower method" : "") +
           " (--memory=0: no cap)";
  } else if (outcome.status == CodecStatus::OUTPUT_LIMIT) {
    text = std::string("the ") + (options.mode == Mode::COMPRESS ? "compressed" : "restored") +
           " data passes the cap of " + size_text(options.codec.max_output) +
           "; raise it with --max-output=SIZE (--max-output=0: no cap)";
  }
  error(report, name + ": " + text);
}

// A write to standard output that failed because nobody reads it any longer ends the process as
// SIGPIPE would, unless the program started with it ignored (or on Windows).
void die_if_pipe_closed(const CodecOutcome& outcome, int output_fd) {
  if (output_fd == 1 && outcome.status == CodecStatus::WRITE_FAILED) {
    cleanup_on_output_failure(outcome.error_number);
  }
}

// True (with the report filled) when a descriptor that the operand needs was closed when the
// program started.
bool standard_closed(const Options& options, bool needs_input, bool needs_output, Report& report) {
  if (needs_input && options.stdin_closed) {
    error(report, "stdin: " + errno_text(EBADF));
    return true;
  }
  if (needs_output && options.stdout_closed) {
    error(report, "stdout: " + errno_text(EBADF));
    return true;
  }
  return false;
}

// True when the open input is the very file that standard output writes to: the run would read
// its own output until the disk is full.
bool input_is_standard_output(int input_fd) {
  tuq::FileState input;
  tuq::FileState output;
  return tuq::files_descriptor_state(input_fd, input) && tuq::files_descriptor_state(1, output) &&
         input.regular && output.regular && input.id == output.id;
}

// Whether a regular input was read whole and left alone while it was: the bytes read are its
// size at the start, and its size and time are still those.
bool read_as_it_was(int fd, const tuq::FileState& at_start, const CodecOutcome& outcome) {
  if (!at_start.regular) return true;
  tuq::FileState now;
  return tuq::files_descriptor_state(fd, now) && tuq::files_unchanged(now, at_start) &&
         outcome.bytes_read == at_start.size;
}

void run_stdin(const Options& options, Console& console, Codec& codec, Report& report) {
  const bool writes = options.mode == Mode::COMPRESS || options.mode == Mode::DECOMPRESS;
  if (standard_closed(options, true, writes || options.mode == Mode::LIST, report)) return;
  if (options.mode != Mode::COMPRESS && !options.force && system_is_terminal(0)) {
    error(report,
          "compressed data not read from a terminal. Use -f to force decompression.\n"
          "For help, type: tuqz -h");
    return;
  }
  if (writes && input_is_standard_output(0)) {
    error(report, "stdin: the input is also standard output");
    return;
  }
  InputInfo info;
  const uint64_t total = system_input_info(0, info) ? info.left : 0;
  ProgressHook progress(options, console, "stdin", total, writes);
  const CodecOutcome outcome = run_codec(options, codec, 0, writes ? 1 : -1, progress.hook());
  if (writes) die_if_pipe_closed(outcome, 1);
  if (outcome.status != CodecStatus::OK) {
    report_failure(options, report, outcome, "stdin", "stdout");
  } else {
    report_success(options, report, outcome, "stdin", "", "stdout", false, false);
  }
}

// Opens the input without blocking on a FIFO and without following a final symbolic link when
// the input is to be replaced. Answers the descriptor, or -1 with the report filled.
int open_input(const Options& options, const std::string& name, Report& report) {
  bool is_link = false;
  const int fd = system_open_input(name, writes_file(options) && !options.force, is_link);
  if (fd >= 0) return fd;
  if (is_link) {
    warn(report, options, shown(name) + " is a symbolic link -- ignored");
  } else {
    error(report, shown(name) + ": " + errno_text(errno));
  }
  return -1;
}

// The refusals of gzip for an input that would be replaced: anything but a regular file unless
// forced, a file whose set-ID or sticky bits its replacement would lose, a file with other
// names unless forced. Answers true when the input may be used. name is as shown.
bool input_acceptable(const Options& options, const std::string& name, const InputInfo& info,
                      Report& report) {
  if (info.directory) {
    warn(report, options, name + " is a directory -- ignored");
    return false;
  }
  if (!writes_file(options)) return true;
  if (!info.regular && !options.force) {
    warn(report, options, name + " is not a directory or a regular file - ignored");
    return false;
  }
  if (info.set_user_id) {
    warn(report, options, name + " is set-user-ID on execution - ignored");
    return false;
  }
  if (info.set_group_id) {
    warn(report, options, name + " is set-group-ID on execution - ignored");
    return false;
  }
  if (info.sticky) {
    warn(report, options, name + " has the sticky bit set - file ignored");
    return false;
  }
  if (info.links > 1 && !options.force) {
    const auto others = static_cast<unsigned long>(info.links - 1);
    warn(report, options,
         name + " has " + std::to_string(others) + " other link" + (others > 1 ? "s" : "") +
             " -- file ignored");
    return false;
  }
  return true;
}

// Decides whether the output may be written: a name that is taken is replaced with --force or
// when the user says so on a terminal. Answers false (with the report filled) when it may not;
// replace tells whether the name was taken.
bool output_allowed(const Options& options, const std::string& name, Console& console,
                    Report& report, bool& replace) {
  tuq::FileState existing;
  replace = tuq::files_name_state(name.c_str(), existing);
  if (!replace) {
    if (errno == ENOENT) return true;
    error(report, shown(name) + ": " + errno_text(errno));
    return false;
  }
  bool allowed = options.force;
  if (!allowed && system_is_terminal(0) && !options.stdin_closed) {
    allowed = console_ask(console, PREFIX + shown(name) + " already exists; overwrite (y or n)? ");
  }
  if (!allowed) {
    warn(report, options, shown(name) + " already exists; not overwritten");
    return false;
  }
  if (existing.directory) {
    error(report, shown(name) + ": " + errno_text(EISDIR));
    return false;
  }
  return true;
}

// Gives the output what it inherits from the input (tuqz_system.h: on POSIX systems the group,
// permissions, owner where allowed and times; on Windows the times and attributes). name is as
// shown.
void copy_attributes(const Options& options, int fd, const InputInfo& info, const std::string& name,
                     Report& report) {
  for (const std::string& text : system_copy_attributes(fd, info)) {
    warn(report, options, name + ": " + text);
  }
}

// Removes the input once its output is in place, if the name still holds what was read: the
// same file (or link) as at the start, of the same size and time (a FIFO's time moves with every
// write, so there the file itself is enough). Otherwise it stays. Answers "" when it was removed,
// else the warning (or, when the removal itself failed, the error).
std::string remove_input(const std::string& name, bool name_held_input,
                         const tuq::FileState& name_at_start, const tuq::FileState& file_at_start,
                         bool& failed) {
  tuq::FileState now;
  bool same = name_held_input && tuq::files_name_state(name.c_str(), now);
  if (same && name_at_start.link) {
    same = now.id == name_at_start.id;
  } else if (same) {
    same = file_at_start.regular ? tuq::files_unchanged(now, file_at_start)
                                 : now.id == file_at_start.id;
  }
  if (!same) return shown(name) + ": moved or replaced during the run -- not removed";
  const int removal = system_remove(name);
  if (removal == 0) return "";
  failed = true;
  return shown(name) + ": " + errno_text(removal);
}

void run_file(const Options& options, const Planned& planned, Console& console, Codec& codec,
              Report& report) {
  const std::string& name = planned.input;
  const std::string name_shown = shown(name);
  if (!planned.refusal.empty()) {
    warn(report, options, planned.refusal);
    return;
  }
  if (options.mode == Mode::COMPRESS && writes_file(options) && !options.force &&
      ends_with(name, options.suffix)) {
    warn(report, options,
         name_shown + " already has " + shown(options.suffix) + " suffix -- unchanged");
    return;
  }
  const bool needs_stdout =
      options.mode == Mode::LIST || (options.to_stdout && options.mode != Mode::TEST);
  if (standard_closed(options, false, needs_stdout, report)) return;
  const int input = open_input(options, name, report);
  if (input < 0) return;
  InputInfo info;
  tuq::FileState file_at_start;
  tuq::FileState name_at_start;
  if (!system_input_info(input, info) || !tuq::files_descriptor_state(input, file_at_start)) {
    error(report, name_shown + ": " + errno_text(errno));
    system_close(input);
    return;
  }
  if (!input_acceptable(options, name_shown, info, report)) {
    system_close(input);
    return;
  }
  // The name as it was when the file was opened: the file itself, or the link to it (--force).
  // A name that already holds another file counts as moved.
  const bool name_held_input = tuq::files_name_state(name.c_str(), name_at_start) &&
                               (name_at_start.link || name_at_start.id == file_at_start.id);

  // The trailers of a regular file give its sizes without decoding: a listing needs no more,
  // and a restore that the cap would stop anyway is refused before it starts.
  TrailerSizes stored;
  const bool sizes_stored =
      options.mode != Mode::COMPRESS && info.regular &&
      (options.mode == Mode::LIST || options.codec.max_output != UINT64_MAX) &&
      codec_read_trailers(input, info.size, stored);
  if (options.mode == Mode::LIST && sizes_stored) {
    system_close(input);
    CodecOutcome listed;
    listed.method = stored.method;
    listed.bytes_read = stored.compressed;
    listed.bytes_written = stored.restored;
    const std::string plain_name = ends_with(name, options.suffix)
                                       ? name.substr(0, name.size() - options.suffix.size())
                                       : name;
    report_success(options, report, listed, name_shown, "", shown(plain_name), false, false);
    return;
  }
  if (sizes_stored && stored.restored > options.codec.max_output) {
    error(report, name_shown + ": its trailer says it restores to " +
                      std::to_string(stored.restored) + " bytes, more than the cap of " +
                      size_text(options.codec.max_output) +
                      "; raise it with --max-output=SIZE (--max-output=0: no cap)");
    system_close(input);
    return;
  }

  std::string output_name;
  std::string temporary;
  bool replace = false;
  int output = -1;
  if (writes_file(options)) {
    output_name = planned.output;
    if (output_name.empty()) {
      warn(report, options, name_shown + ": unknown suffix -- ignored");
      system_close(input);
      return;
    }
    if (!output_allowed(options, output_name, console, report, replace)) {
      system_close(input);
      return;
    }
    output = cleanup_create(output_name, temporary);
    if (output < 0) {
      error(report, shown(output_name) + ": " + errno_text(errno));
      system_close(input);
      return;
    }
  } else if (options.to_stdout && options.mode != Mode::TEST && options.mode != Mode::LIST) {
    if (input_is_standard_output(input)) {
      error(report, name_shown + ": the input is also standard output");
      system_close(input);
      return;
    }
    output = 1;
  }
  const std::string output_shown = output_name.empty() ? "stdout" : shown(output_name);

  CodecOutcome outcome;
  {
    ProgressHook progress(options, console, name_shown, info.left, output == 1);
    outcome = run_codec(options, codec, input, output, progress.hook());
  }
  die_if_pipe_closed(outcome, output);
  const bool whole =
      outcome.status != CodecStatus::OK || read_as_it_was(input, file_at_start, outcome);
  system_close(input);
  if (!temporary.empty()) {
    if (outcome.status == CodecStatus::OK) {
      copy_attributes(options, output, info, output_shown, report);
      const int closed = system_close(output);
      const int close_error = errno;
      if (closed != 0) {
        outcome.status = CodecStatus::WRITE_FAILED;
        outcome.error_number = close_error;
        cleanup_abandon(temporary, -1);
      }
    } else {
      cleanup_abandon(temporary, output);
    }
  }
  if (outcome.status != CodecStatus::OK) {
    report_failure(options, report, outcome, name_shown, output_shown);
    return;
  }
  if (!temporary.empty()) {
    const int moved = cleanup_commit(temporary, output_name, replace);
    if (moved == EEXIST) {
      warn(report, options, output_shown + " already exists; not overwritten");
      return;
    }
    if (moved != 0) {
      error(report, output_shown + ": " + errno_text(moved));
      return;
    }
  }
  if (options.mode == Mode::LIST) {
    inform(report, options, name_shown + ": no trailer with its sizes: decoded to list it");
  }
  // The input goes only when all of it was restored (no trailing data, which may be the user's),
  // all of it went into the output, and the name still holds it.
  const bool would_remove = !output_name.empty() && !options.keep;
  std::string warning;
  bool removal_failed = false;
  if (!whole) {
    warning = name_shown + ": changed while it was read" + (would_remove ? " -- not removed" : "");
  } else if (would_remove && outcome.trailing_bytes == 0) {
    warning = remove_input(name, name_held_input, name_at_start, file_at_start, removal_failed);
  }
  const bool removed = would_remove && whole && outcome.trailing_bytes == 0 && warning.empty();
  const std::string list_name =
      ends_with(name, options.suffix) ? name.substr(0, name.size() - options.suffix.size()) : name;
  report_success(options, report, outcome, name_shown, output_name.empty() ? "" : output_shown,
                 shown(list_name), removed, would_remove);
  if (removal_failed) {
    error(report, warning);
  } else if (!warning.empty()) {
    warn(report, options, warning);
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

bool writes_file(const Options& options) {
  return !options.to_stdout && (options.mode == Mode::COMPRESS || options.mode == Mode::DECOMPRESS);
}

std::string output_name_for(const Options& options, const std::string& input) {
  if (options.mode == Mode::COMPRESS) return input + options.suffix;
  if (!ends_with(input, options.suffix) || base_name(input) == options.suffix) return "";
  return input.substr(0, input.size() - options.suffix.size());
}

Report job_run(const Options& options, const Planned& planned, Console& console, Codec& codec) {
  Report report;
  if (!planned.error.empty()) {
    error(report, planned.error);
  } else if (planned.input == "-") {
    run_stdin(options, console, codec, report);
  } else {
    run_file(options, planned, console, codec, report);
  }
  return report;
}

}  // namespace tuqz
