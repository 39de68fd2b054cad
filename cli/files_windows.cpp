// SPDX-License-Identifier: MIT
// The programs' file checks and the creation of the output on Windows. Names are UTF-8 and go to
// the wide calls. A new output gets the permissions that its directory hands down, as every file
// a Windows program creates; links need a privilege to be made there, and each user's temporary
// directory is their own, so the POSIX side's rules for planted links have no counterpart here.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "files.h"
#include "platform.h"
#include "platform_windows.h"

namespace tuq {
namespace {

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

// Whether the name opens the console that standard output shows (CON, CONOUT$): asked only while
// standard output is a console, of a name that has no file identity. A console opened for
// writing only has no mode to read, but takes a write of no characters, which the null device
// and every other device refuse.
bool names_output_console(const char* name) {
  if (!is_console(GetStdHandle(STD_OUTPUT_HANDLE))) return false;
  const HANDLE handle =
      CreateFileW(platform_wide(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool console =
      GetFileType(handle) == FILE_TYPE_CHAR && WriteConsoleW(handle, L"", 0, &written, nullptr);
  CloseHandle(handle);
  return console;
}

}  // namespace

void files_prepare_messages() {
  // A standard handle that the parent left closed: the null device takes its descriptor, so that
  // no file the program opens can take it.
  const struct {
    DWORD handle;
    int descriptor;
    int flags;
  } standard[] = {{STD_INPUT_HANDLE, 0, _O_RDONLY},
                  {STD_OUTPUT_HANDLE, 1, _O_WRONLY},
                  {STD_ERROR_HANDLE, 2, _O_WRONLY}};
  for (const auto& s : standard) {
    const HANDLE handle = GetStdHandle(s.handle);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) continue;
    const int null = _open("NUL", s.flags | _O_BINARY);
    if (null >= 0 && null != s.descriptor) {
      _dup2(null, s.descriptor);
      _close(null);
    }
  }
  // Texts and marks reach a file or a pipe as the same bytes as on POSIX systems. A write to a
  // pipe that nobody reads fails there without a signal.
  _setmode(_fileno(stdout), _O_BINARY);
}

bool files_input_usable(const char* name) {
  // Whatever is no directory is for the open to try: a missing file fails there.
  const DWORD attributes = GetFileAttributesW(platform_wide(name).c_str());
  return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool files_output_is_messages(const char* name) {
  FileId output;
  if (platform_file_id(name, output)) {
    FileId messages;
    return platform_descriptor_id(_fileno(stdout), messages) && output == messages;
  }
  return names_output_console(name);
}

std::FILE* files_create_output(const char* name, std::FILE* /*source*/) {
  return platform_open(name, "wb");
}

}  // namespace tuq
