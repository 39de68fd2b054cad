// SPDX-License-Identifier: MIT
// The outputs that tuqz is writing, so that none is left behind half written and no partial
// output ever carries its final name: each is written under a temporary name beside it and
// renamed once complete; one that fails is removed, and every signal that ends the process
// removes all of them before the process dies by that signal. Process-wide by nature: one
// registry for the whole program.
#pragma once

#include <string>

namespace tuqz {

// Blocks the signals that end a process (INT, TERM, HUP, PIPE, XFSZ, XCPU, USR1, USR2, ALRM,
// VTALRM, PROF) in the calling thread, and so in every thread it starts afterwards, and starts
// the thread that waits for them. A signal that was ignored when the program started (nohup, a
// background job) stays ignored. Blocked, a signal that a write raises in its own thread (PIPE,
// XFSZ) makes the write fail instead, with EPIPE or EFBIG.
// REQUIRES: called once, before any other thread is started.
void cleanup_start();

// Whether the program started with the signal ignored.
bool cleanup_ignored(int signal_number);

// Creates the temporary file for the output final_name (files_create_temporary) and registers
// it. Answers the descriptor and sets temporary_name, or -1 with errno set.
int cleanup_create(const std::string& final_name, std::string& temporary_name);

// Closes (unless fd is -1, already closed) and removes a registered temporary file.
void cleanup_abandon(const std::string& temporary_name, int fd);

// The registered temporary file is complete and closed: it takes its final name
// (files_move_into_place) and leaves the registry. On failure it is removed. Answers 0 or the
// errno of the failure (EEXIST: without replace, the name was taken meanwhile).
int cleanup_commit(const std::string& temporary_name, const std::string& final_name, bool replace);

// Removes every registered temporary file and ends the process by the signal, as if it had come
// with the program's default action. For a signal that a write raised in its own thread.
[[noreturn]] void cleanup_die(int signal_number);

}  // namespace tuqz
