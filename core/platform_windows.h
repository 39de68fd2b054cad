// SPDX-License-Identifier: MIT
// What the Windows sides of the library and of the programs share: the conversions between the
// UTF-8 names and texts they hold and the UTF-16 of the wide calls, and errno for Windows' errors.
// Only *_windows.cpp files include it.
#pragma once

#include <string>

namespace tuq {

// A name or text for the wide calls: the UTF-8 given, or, when it is no UTF-8, the same bytes in
// the ANSI code page.
std::wstring platform_wide(const char* text);

// UTF-8 for a UTF-16 text of the system (a command line, a name).
std::string platform_utf8(const wchar_t* text);

// The errno value for a Windows error code (GetLastError) of a file call: ENOENT, EACCES,
// EEXIST, ENOSPC and the like, EIO for the rest.
int platform_errno(unsigned long error);

}  // namespace tuq
