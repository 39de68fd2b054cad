// SPDX-License-Identifier: MIT
// The outputs that tuqz is writing, so that none is left behind half written: an output that
// fails is removed, and SIGINT, SIGTERM or SIGHUP removes every one of them before the process
// dies by that signal. Process-wide by nature: one registry for the whole program.
#pragma once

#include <string>

namespace tuqz {

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread (and so in every thread it starts
// afterwards) and starts the thread that waits for them. A signal that was ignored when the
// program started (nohup, a background job) stays ignored.
// REQUIRES: called once, before any other thread is started.
void cleanup_start();

// Creates the named file for writing, exclusively (never through an existing name or a symbolic
// link), readable and writable only by its owner until cleanup_keep, and registers it.
// Answers the descriptor, or -1 with errno set (EEXIST when the name is taken).
int cleanup_create(const std::string& name);

// Closes (unless fd is -1, already closed) and removes a registered output that failed.
void cleanup_abandon(const std::string& name, int fd);

// The registered output is complete and closed: it stays. When input is not empty, that file
// is removed in the same step, so that a signal can never take both the input and the output.
// Answers 0, or the errno of a failed removal of the input.
int cleanup_keep(const std::string& name, const std::string& input);

}  // namespace tuqz
