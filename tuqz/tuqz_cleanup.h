// SPDX-License-Identifier: MIT
// The outputs that tuqz is writing, so that none is left behind half written and no partial
// output ever carries its final name: each is written under a temporary name beside it and
// renamed once complete; one that fails is removed, and every interruption that ends the process
// (a signal on POSIX systems, Ctrl-C, Ctrl-Break or the console's closing on Windows) removes all
// of them before the process ends as the interruption would have ended it. Process-wide by
// nature: one registry for the whole program.
#pragma once

#include <string>

namespace tuqz {

// Starts watching for the interruptions (system_watch_interrupts, tuqz_system.h).
// REQUIRES: called once, before any other thread is started.
void cleanup_start();

// Creates the temporary file for the output final_name (files_create_temporary) and registers
// it. Answers the descriptor and sets temporary_name, or -1 with errno set.
int cleanup_create(const std::string& final_name, std::string& temporary_name);

// Closes (unless fd is -1, already closed) and removes a registered temporary file.
void cleanup_abandon(const std::string& temporary_name, int fd);

// The registered temporary file is complete and closed: it takes its final name
// (files_move_into_place) and leaves the registry. On failure it is removed. Answers 0 or the
// errno of the failure (EEXIST: without replace, the name was taken meanwhile).
int cleanup_commit(const std::string& temporary_name, const std::string& final_name, bool replace);

// A write to standard output failed with this errno. When that ends the process (a pipe that
// nobody reads any longer, on POSIX systems, with SIGPIPE not ignored at the start), removes
// every registered temporary file and ends it as SIGPIPE does; else returns, and the failure is
// reported as any other.
void cleanup_on_output_failure(int error_number);

}  // namespace tuqz
