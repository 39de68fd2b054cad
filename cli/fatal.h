// SPDX-License-Identifier: MIT
// Routines that only the programs use: the one fatal message and the usage text, which end the
// process. No library that others link contains them.
#pragma once

#include <string>

namespace tuq {

// Prints "Fatal error: " and the formatted message (line end included) on standard output and
// ends the process with exit status -1, flushing and closing open streams.
[[noreturn]] void fatal_error(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

// The program name in an invocation path: after the last backslash, else the last slash, else the
// last colon, cut at its last dot.
std::string program_name(const std::string& invocation_path);

// Prints the banner and the usage line for the invocation path and ends with exit status 0.
[[noreturn]] void show_usage(const char* invocation_path, const char* banner,
                             const char* usage_text);

}  // namespace tuq
