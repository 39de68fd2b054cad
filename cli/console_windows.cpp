// SPDX-License-Identifier: MIT
// The programs' console on Windows: the wide command line, and texts and marks written as
// characters to a console (WriteConsoleW) and as bytes to anything else.
#include <windows.h>
// shellapi.h needs what windows.h declares.
#include <shellapi.h>

#include <cstdio>

#include "console.h"
#include "platform_windows.h"
#include "symbols.h"

namespace tuq {
namespace {

// The console standard output shows, or null when it goes to a file, a pipe or the null device.
HANDLE output_console() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  return output != INVALID_HANDLE_VALUE && output != nullptr && GetConsoleMode(output, &mode)
             ? output
             : nullptr;
}

void write_wide(HANDLE console, const std::wstring& text) {
  DWORD written = 0;
  WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// The two forms of the mark; context is the console, or the stream the byte goes to.
void mark_byte(void* context) { std::putc(PROGRESS_MARK, static_cast<std::FILE*>(context)); }
void mark_console(void* context) {
  DWORD written = 0;
  WriteConsoleW(static_cast<HANDLE>(context), L"\u2593", 1, &written, nullptr);
}

}  // namespace

std::vector<std::string> console_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> words;
  for (int i = 0; i < count; ++i) words.push_back(platform_utf8(wide[i]));
  LocalFree(wide);
  return words;
}

void console_write(const char* text, size_t size) {
  if (const HANDLE console = output_console()) {
    write_wide(console, platform_wide(std::string(text, size).c_str()));
  } else {
    std::fwrite(text, 1, size, stdout);
  }
}

Progress console_progress() {
  if (const HANDLE console = output_console()) return Progress{mark_console, console};
  return Progress{mark_byte, stdout};
}

}  // namespace tuq
