// SPDX-License-Identifier: MIT
// The files of one run of tuq or tuqx, opened, refused, created and closed as both programs do
// it, with their fixed texts for every failure: the one place of that sequence and its messages.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tuq/tuq.h"

namespace tuq {

// The programs' text for a failure of the library, line end included: "Fatal error aborting
// program!\n" for data that ends early and for a failed read or write, and the texts the programs
// have always printed for damaged data and exhausted memory.
const char* program_failure_text(tuq_status code);

// Ends the run with the text of the library's failure (fatal_error).
[[noreturn]] void program_fail(const FatalError& error);

// Opens the input for binary reading; ends the run with "Could not find file NAME" when it is
// missing, a directory, or cannot be opened.
std::FILE* program_open_input(const char* name);

// Reads the input's first byte without taking it (a read error ends the run as a failed read);
// answers it, or EOF for an empty input.
int program_peek_input(std::FILE* input);

// Ends the run when creating the output would harm the input or the messages: the output is the
// input file, or the file standard output writes to.
void program_check_output(const char* input_name, const char* output_name);

// Creates the output for binary writing (files_create_output); ends the run with "Could not find
// file NAME" when it cannot.
std::FILE* program_create_output(const char* name, std::FILE* input);

// Flushes and closes the output; a file that did not reach the disk whole ends the run as a
// failed write.
void program_close_output(std::FILE* output);

}  // namespace tuq
