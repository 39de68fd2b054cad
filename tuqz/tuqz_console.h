// SPDX-License-Identifier: MIT
// Standard error and standard output as the threads of one tuqz run share them: every text is
// written whole with one call, and a progress line on a terminal is redrawn in place and wiped
// before any other text appears.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tuqz {

// One file whose progress is shown.
struct ProgressSlot {
  bool active = false;
  std::string name;
  uint64_t total = 0;  // bytes of the input, 0 when unknown (a pipe)
  uint64_t read = 0;
  uint64_t written = 0;
  std::chrono::steady_clock::time_point start;
};

struct Console {
  std::mutex lock;
  bool terminal = false;    // standard error is a terminal: progress lines may be drawn
  bool compressing = true;  // decides which side of the run is the uncompressed one
  bool line_shown = false;  // a progress line is on the screen now
  std::chrono::steady_clock::time_point last_draw;
  std::vector<ProgressSlot> slots;
};

// Writes text to the descriptor (1 or 2) in one piece, after wiping a progress line. Answers 0,
// or the errno of a failed write to standard output when it is no terminal (a message that
// cannot be shown changes nothing of the run).
int console_write(Console& console, int fd, const std::string& text);

// Asks a question on standard error and reads the answer from standard input, a terminal;
// answers true for an answer that starts with y or Y.
bool console_ask(Console& console, const std::string& question);

// Starts showing the progress of a file; answers the slot to hand to the two calls below.
int console_progress_begin(Console& console, const std::string& name, uint64_t total);

// New counts for a slot; the line is redrawn at most four times a second.
void console_progress_update(Console& console, int slot, uint64_t read, uint64_t written);

// The file is done: its slot leaves the line, which is wiped when no file is left on it.
void console_progress_end(Console& console, int slot);

// The progress line for the slots, as drawn (without the carriage return), cut to width columns.
// Exposed for the tests.
std::string progress_line(const std::vector<ProgressSlot>& slots, bool compressing,
                          std::chrono::steady_clock::time_point now, size_t width);

}  // namespace tuqz
