// SPDX-License-Identifier: MIT
// Shared standard error and output, and the progress line.
#include "tuqz_console.h"

#include <cinttypes>
#include <cstdio>

#include "tuqz_system.h"

namespace tuqz {
namespace {

// Serialises the messages, questions and progress drawings of several threads through
// Console::lock. A file takes a slot, updates its counts there and releases it, while
// progress_line turns the active slots into one text that draw sends to descriptor 2. The
// line_shown flag records that such a text is on the screen, so messages and questions wipe it
// first. The helpers that take a Console expect the lock to be held already, because std::mutex is
// not recursive.
constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(250);
constexpr const char* WIPE = "\r\x1b[K";  // back to the start of the line, clear to its end

// A message that cannot be shown changes nothing of the run.
void write_all(int fd, const std::string& text) { system_write_text(fd, text); }

void wipe(Console& console) {
  if (!console.line_shown) return;
  write_all(2, WIPE);
  console.line_shown = false;
}

std::string mebibytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
  return text;
}

// Rounds to the nearest second: 59.6 shows as 1:00 and 3725.4 as 1:02:05.
std::string duration(double seconds) {
  const auto whole = static_cast<uint64_t>(seconds + 0.5);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02u:%02u", whole / 3600,
                  static_cast<unsigned>(whole / 60 % 60), static_cast<unsigned>(whole % 60));
  } else {
    std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(whole / 60),
                  static_cast<unsigned>(whole % 60));
  }
  return text;
}

void draw(Console& console, std::chrono::steady_clock::time_point now) {
  const std::string line =
      progress_line(console.slots, console.compressing, now, system_terminal_width() - 1);
  if (line.empty()) {
    wipe(console);
    return;
  }
  write_all(2, "\r" + line + "\x1b[K");
  console.line_shown = true;
  console.last_draw = now;
}

}  // namespace

int console_write(Console& console, int fd, const std::string& text) {
  const std::lock_guard<std::mutex> hold(console.lock);
  wipe(console);
  // A terminal gets the text as the messages do (on Windows as characters); elsewhere standard
  // output is an output like any other, whose failure counts.
  if (fd == 2 || system_is_terminal(fd)) {
    write_all(fd, text);
    return 0;
  }
  return system_write(fd, text.data(), text.size());
}

bool console_ask(Console& console, const std::string& question) {
  const std::lock_guard<std::mutex> hold(console.lock);
  wipe(console);
  write_all(2, question);
  // One byte at a time, so that nothing after the answer's line is taken from the input.
  std::string answer;
  char c = 0;
  while (system_read(0, &c, 1) == 1 && c != '\n') answer += c;
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// Reuses the first inactive slot. The caller gets an index because growing the vector would
// invalidate a reference.
int console_progress_begin(Console& console, const std::string& name, uint64_t total) {
  const std::lock_guard<std::mutex> hold(console.lock);
  size_t slot = 0;
  while (slot < console.slots.size() && console.slots[slot].active) ++slot;
  if (slot == console.slots.size()) console.slots.emplace_back();
  ProgressSlot& s = console.slots[slot];
  s = ProgressSlot{true, name, total, 0, 0, std::chrono::steady_clock::now()};
  // The first drawing waits a moment, so that small files never show a line.
  if (!console.line_shown) console.last_draw = s.start;
  return static_cast<int>(slot);
}

void console_progress_update(Console& console, int slot, uint64_t read, uint64_t written) {
  const std::lock_guard<std::mutex> hold(console.lock);
  ProgressSlot& s = console.slots[static_cast<size_t>(slot)];
  s.read = read;
  s.written = written;
  const auto now = std::chrono::steady_clock::now();
  // Counts that come too early for a redraw stay in the slot and appear with the next one; the
  // interval is shared by all slots.
  if (now - console.last_draw >= REDRAW_INTERVAL) draw(console, now);
}

void console_progress_end(Console& console, int slot) {
  const std::lock_guard<std::mutex> hold(console.lock);
  // The slot is only marked free, not erased, so the indexes held by other threads stay valid.
  console.slots[static_cast<size_t>(slot)].active = false;
  bool any = false;
  for (const ProgressSlot& s : console.slots) any = any || s.active;
  if (!any) wipe(console);
}

std::string progress_line(const std::vector<ProgressSlot>& slots, bool compressing,
                          std::chrono::steady_clock::time_point now, size_t width) {
  // Several files at once show as one line of their sums.
  size_t files = 0;
  std::string name;
  uint64_t total = 0;
  uint64_t read = 0;
  uint64_t written = 0;
  bool total_known = true;
  auto start = now;
  for (const ProgressSlot& s : slots) {
    if (!s.active) continue;
    ++files;
    name = s.name;
    total += s.total;
    // One unknown size makes the sum useless as a whole, so the percentage and the time left are
    // dropped.
    total_known = total_known && s.total != 0;
    read += s.read;
    written += s.written;
    if (s.start < start) start = s.start;
  }
  if (files == 0) return "";
  if (files > 1) name = std::to_string(files) + " files";

  const uint64_t plain = compressing ? read : written;
  const uint64_t packed = compressing ? written : read;
  const double seconds = std::chrono::duration<double>(now - start).count();
  // Each snprintf continues at used, which must stay below the buffer size or the unsigned space
  // left would wrap.
  char figures[160];
  int used = 0;
  if (total_known && total > 0) {
    const double done = static_cast<double>(read) / static_cast<double>(total);
    used = std::snprintf(figures, sizeof figures, "%5.1f%%  ", done > 1 ? 100.0 : done * 100);
  }
  used += std::snprintf(figures + used, sizeof figures - static_cast<size_t>(used), "%s -> %s",
                        mebibytes(read).c_str(), mebibytes(written).c_str());
  if (plain > 0) {
    used += std::snprintf(figures + used, sizeof figures - static_cast<size_t>(used),
                          "  ratio %.3f", static_cast<double>(packed) / static_cast<double>(plain));
  }
  if (seconds > 0) {
    used += std::snprintf(figures + used, sizeof figures - static_cast<size_t>(used),
                          "  %.2f MiB/s", static_cast<double>(plain) / (1 << 20) / seconds);
  }
  // The check read < total keeps the unsigned subtraction from wrapping. With 20 of 100 MiB read
  // in 10 seconds, 10 * 80 / 20 gives 0:40 left.
  if (total_known && read > 0 && read < total && seconds > 0) {
    const double left = seconds * static_cast<double>(total - read) / static_cast<double>(read);
    std::snprintf(figures + used, sizeof figures - static_cast<size_t>(used), "  %s left",
                  duration(left).c_str());
  }

  // The name gives way first when the terminal is narrow.
  const std::string tail = std::string(": ") + figures;
  const std::string head = "tuqz: ";
  if (head.size() + name.size() + tail.size() > width) {
    // Room is at least 3, so room - 3 cannot wrap. With width 79, a head of 6 and a tail of 60,
    // room is 13: a longer name becomes "..." and its last 10 bytes.
    const size_t room =
        width > head.size() + tail.size() + 3 ? width - head.size() - tail.size() : 3;
    if (name.size() > room) name = "..." + name.substr(name.size() - (room - 3));
  }
  std::string line = head + name + tail;
  if (line.size() > width) line.resize(width);
  return line;
}

}  // namespace tuqz
