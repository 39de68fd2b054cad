// SPDX-License-Identifier: MIT
// The operating system as tuqz uses it, beyond the file checks of cli/files.h: the command line,
// the standard streams and the terminal, the input files and what their outputs inherit, and the
// interruptions that must remove partial outputs. tuqz_system_posix.cpp and
// tuqz_system_windows.cpp are its two sides; the build compiles the one of its target.
// Names are UTF-8 on both sides. Descriptors are the C runtime's (0, 1 and 2 the standard
// streams).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files.h"

namespace tuqz {

// The command line in UTF-8: on POSIX systems argv as it is; on Windows the wide command line,
// converted (argv is replaced). REQUIRES: called once, first thing in main.
void system_arguments(int& argc, char**& argv);

// The operands among argv (first to last, after the options were parsed): on POSIX systems as
// they are, since the shell expanded the patterns; on Windows each operand that holds * or ?
// outside double quotes is replaced by the names of the files and directories that match its
// last component, in the order of their names (case ignored), or stays as typed when nothing
// matches, so that it is reported as a missing file.
std::vector<std::string> system_operands(char** first, char** last);

// Which of standard input, output and error were closed when the program started. Each closed
// one gets the null device, standard input and output opened the other way round, so that a use
// of either fails as the closed one would have (EBADF), and no file the program opens can take
// its place. On Windows a console on standard error also learns the terminal's escapes that the
// progress line uses.
void system_prepare_streams(bool closed[3]);

// Whether the descriptor is a terminal (a console on Windows).
bool system_is_terminal(int fd);

// The columns of the terminal on standard error, 80 when unknown.
size_t system_terminal_width();

// The processors that this process may run on.
unsigned system_processors();

// The text of an errno value, as the C library has it ("No such file or directory").
std::string system_error_text(int error_number);

// Reads what the descriptor has, up to size bytes: the count, 0 at its end, or -1 with errno
// set. A descriptor left non-blocking is waited for.
long long system_read(int fd, void* buffer, size_t size);

// Reads up to size bytes at the offset of a file without moving its position: the count, 0 at
// its end, or -1 with errno set.
long long system_read_at(int fd, void* buffer, size_t size, uint64_t offset);

// Writes all of the bytes; answers 0 or the errno of the failure.
int system_write(int fd, const void* data, size_t size);

// Writes a message, a whole text in UTF-8: as system_write, but on Windows a console gets it as
// characters, so that names in any script show as typed.
void system_write_text(int fd, const std::string& text);

int system_close(int fd);

// Removes the name; answers 0 or the errno of the failure.
int system_remove(const std::string& name);

// What tuqz looks at in an open input before it replaces the file, and what the output inherits.
struct InputInfo {
  bool regular = false;
  bool directory = false;
  bool set_user_id = false;   // POSIX only
  bool set_group_id = false;  // POSIX only
  bool sticky = false;        // POSIX only
  uint64_t links = 1;         // names of the file (hard links)
  uint64_t size = 0;
  uint64_t left = 0;  // bytes from the current position to the end (a regular file), else 0
  // What the output gets: on POSIX systems the permissions, the group, the owner (where
  // allowed) and the times of access and modification; on Windows the times of creation,
  // access and modification and the attributes (read-only, hidden, system, archive, not
  // indexed), but no owner and no access list: the output has those that its folder gives.
  uint32_t mode = 0;  // permission bits; the Windows attributes
  uint32_t owner = 0;
  uint32_t group = 0;
  int64_t times[3][2] = {};  // access, modification, creation: seconds and nanoseconds
};

// Opens the named input for reading. With no_follow (the input is to be replaced and is not
// forced, so only a regular file will do), a symbolic link at the name is not followed: -1 with
// is_link set, and a FIFO is opened without waiting for a writer. Otherwise a FIFO is read as
// cat reads it: once it has a writer. Answers the descriptor, or -1 with errno set.
int system_open_input(const std::string& name, bool no_follow, bool& is_link);

// The facts of the file behind an open descriptor. False with errno set when there are none.
bool system_input_info(int fd, InputInfo& info);

// Gives the open output what it inherits from the input (see InputInfo). Answers the warnings
// for what could not be set, each as "cannot set the times: REASON".
std::vector<std::string> system_copy_attributes(int fd, const InputInfo& info);

// Runs on_interrupt, on a thread of its own, when the user or the system ends the program: on
// POSIX systems the signals that end a process (INT, TERM, HUP, PIPE, XFSZ, XCPU, USR1, USR2,
// ALRM, VTALRM, PROF; those ignored at the start stay ignored), blocked in the calling thread
// and so in every thread it starts; on Windows Ctrl-C, Ctrl-Break, the console's closing, the
// user's logging off and the system's shutdown. on_interrupt gets the signal or the event and
// ends with system_end.
// REQUIRES: called once, before any other thread is started.
void system_watch_interrupts(void (*on_interrupt)(int reason));

// Ends the process as the interruption would have by default: by the signal itself on POSIX
// systems, so that the caller (a shell, make, tar) sees what happened; on Windows with the status
// of a program that Ctrl-C ended (0xC000013A).
[[noreturn]] void system_end(int reason);

// A write to standard output failed with this errno: answers the reason that ends the process
// for it (a pipe that nobody reads any longer raises SIGPIPE on POSIX systems, unless it was
// ignored at the start), or 0 when the failure is reported as any other (always on Windows).
int system_broken_pipe_reason(int error_number);

}  // namespace tuqz
