// SPDX-License-Identifier: MIT
// How the programs treat the files they are named and their message stream: what they refuse
// before a run, and how the output is created so that nobody else's link can redirect it and no
// one may read more of it than of the input. files_posix.cpp and files_windows.cpp are its two
// sides; what each side does beyond the POSIX rules below is said there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform.h"

namespace tuq {

// Sets up the process for its messages: a standard output that nobody reads any longer (a pager
// that quit, `| head -1`) makes message writes fail, as any failed message write does, instead of
// ending the process, since the file being written is what the run is for; a standard input,
// output or error that was closed is opened on the null device, so that no file the program
// opens takes its place and receives the messages; and on Windows standard output writes its
// bytes untranslated, as on POSIX systems (no carriage return is added before a line end).
void files_prepare_messages();

// True when the named input can be read as a file: it exists and is no directory. Only looks at
// the name (a FIFO is not opened).
bool files_input_usable(const char* name);

// True when the name leads to the file that standard output writes to (the same file identity,
// platform.h), where the data and the messages would overwrite each other; on Windows also a
// console name such as CON when standard output is that console. The null device keeps nothing
// and never counts.
bool files_output_is_messages(const char* name);

// Creates the output, or truncates an existing one, for binary writing, and gives the open
// stream, or null when the output cannot be created. A new file gets the permission bits of the
// open file source when that is a regular file (0666 otherwise), less the umask; an existing
// regular file loses the bits the source lacks. Refused (null) without touching anything: a
// dangling link at the name, and a link in a sticky directory that everyone may write to whose
// owner is neither the user nor the directory's owner. A file or link swapped in under the name
// while it is opened makes it fail, never write elsewhere.
std::FILE* files_create_output(const char* name, std::FILE* source);

// What tells whether a file is still the one that was looked at before: its identity, its size
// and its modification time, and what kind of file it is.
struct FileState {
  FileId id;
  bool regular = false;
  bool directory = false;
  bool link = false;  // a symbolic link (only from files_name_state)
  uint64_t size = 0;
  int64_t modified_seconds = 0;
  int64_t modified_nanoseconds = 0;
};

// The same file, of the same size and modification time.
inline bool files_unchanged(const FileState& a, const FileState& b) {
  return a.id == b.id && a.size == b.size && a.modified_seconds == b.modified_seconds &&
         a.modified_nanoseconds == b.modified_nanoseconds;
}

// The state of what the name itself is (a symbolic link is not followed), or of the file behind
// an open descriptor. False with errno set when there is none.
bool files_name_state(const char* name, FileState& state);
bool files_descriptor_state(int descriptor, FileState& state);

// Creates an empty file for writing in the directory of final_name, under a name of its own that
// nothing else has (created exclusively, never through a link), readable and writable by its
// owner only. Answers the descriptor and sets temporary_name, or -1 with errno set.
int files_create_temporary(const std::string& final_name, std::string& temporary_name);

// Gives the complete file at temporary_name the name final_name, in one step: with replace, in
// place of whatever holds that name; without, only while nothing does (EEXIST otherwise, and the
// temporary file keeps its name). Answers 0 or the errno of the failure.
int files_move_into_place(const std::string& temporary_name, const std::string& final_name,
                          bool replace);

}  // namespace tuq
