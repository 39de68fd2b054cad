// SPDX-License-Identifier: MIT
// The programs' console: the command line as the user typed it, and their message stream,
// standard output, with its texts and progress marks. console_posix.cpp and console_windows.cpp
// are its two sides; console.cpp what they share.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <vector>

#include "tuq/tuq.h"

namespace tuq {

// The words of the command line, the invocation path first: argv on POSIX systems; on Windows the
// wide command line in UTF-8, so that names outside the ANSI code page reach the file calls whole.
std::vector<std::string> console_arguments(int argc, char** argv);

// Writes size bytes of text on standard output. On a Windows console the text, UTF-8, goes out in
// UTF-16 and shows in any script whatever the console's code page; anywhere else, and on POSIX
// systems, the bytes go out as they are. Failures are not reported.
void console_write(const char* text, size_t size);

// Formats and writes a text with console_write, in one piece.
void console_print(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
void console_vprint(const char* format, va_list args);

// How the programs show progress marks on standard output: the dark-shade block U+2593 where
// standard output shows characters (a POSIX terminal whose locale, from the environment, uses
// UTF-8: written as UTF-8; a Windows console: written as the character itself), else the raw byte
// 178, so that what a pipe or a file receives never depends on the locale or the code page.
Progress console_progress();

}  // namespace tuq
