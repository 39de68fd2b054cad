// SPDX-License-Identifier: MIT
// The programs' file checks and the creation of the output on Windows. Names are UTF-8 and go to
// the wide calls. A new output gets the permissions that its directory hands down, as every file
// a Windows program creates; links need a privilege to be made there, and each user's temporary
// directory is their own, so the POSIX side's rules for planted links have no counterpart here.
// A temporary output also has its folder's permissions (an access list of the owner alone would
// stay with the file once it is renamed), and may be removed while it is open, so that an
// interrupted run can remove it at once.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <random>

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

namespace {

// 100-nanosecond steps since 1601 as seconds and nanoseconds since 1970.
void modified_time(const FILETIME& time, FileState& state) {
  const int64_t steps = static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                                             time.dwLowDateTime) -
                        116444736000000000;
  state.modified_seconds = steps / 10000000;
  state.modified_nanoseconds = steps % 10000000 * 100;
}

// The state of the file behind an open handle; a console, a pipe or a device has only its kind.
bool handle_state(HANDLE handle, FileState& state) {
  state = FileState{};
  if (GetFileType(handle) != FILE_TYPE_DISK) return true;
  BY_HANDLE_FILE_INFORMATION file;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandle(handle, &file)) {
    errno = platform_errno(GetLastError());
    return false;
  }
  state.id = FileId{file.dwVolumeSerialNumber,
                    (static_cast<uint64_t>(file.nFileIndexHigh) << 32) | file.nFileIndexLow};
  state.directory = (file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  state.link =
      (file.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
  state.regular = !state.directory && !state.link;
  state.size = (static_cast<uint64_t>(file.nFileSizeHigh) << 32) | file.nFileSizeLow;
  modified_time(file.ftLastWriteTime, state);
  return true;
}

}  // namespace

bool files_name_state(const char* name, FileState& state) {
  // The name itself: a symbolic link or junction is not followed.
  const HANDLE handle = CreateFileW(
      platform_wide(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = platform_errno(GetLastError());
    return false;
  }
  const bool known = handle_state(handle, state);
  CloseHandle(handle);
  return known;
}

bool files_descriptor_state(int descriptor, FileState& state) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  return handle_state(handle, state);
}

int files_create_temporary(const std::string& final_name, std::string& temporary_name) {
  // ".NAME.XXXXXX" beside the final name, NAME cut short where the whole would pass the 255
  // characters that a name may have.
  const size_t cut = final_name.find_last_of("\\/:");
  const std::string folder = cut == std::string::npos ? "" : final_name.substr(0, cut + 1);
  std::wstring base =
      platform_wide((cut == std::string::npos ? final_name : final_name.substr(cut + 1)).c_str());
  if (base.size() > 255 - 8) base.resize(255 - 8);
  static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string tail = ".";
    for (int i = 0; i < 6; ++i) tail += LETTERS[random() % (sizeof LETTERS - 1)];
    const std::string name = folder + "." + platform_utf8(base.c_str()) + tail;
    const HANDLE handle = CreateFileW(platform_wide(name.c_str()).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      errno = platform_errno(error);
      return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
      CloseHandle(handle);
      DeleteFileW(platform_wide(name.c_str()).c_str());
      errno = EMFILE;
      return -1;
    }
    temporary_name = name;
    return fd;
  }
  errno = EEXIST;
  return -1;
}

int files_move_into_place(const std::string& temporary_name, const std::string& final_name,
                          bool replace) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken, in one step.
  return MoveFileExW(platform_wide(temporary_name.c_str()).c_str(),
                     platform_wide(final_name.c_str()).c_str(),
                     replace ? MOVEFILE_REPLACE_EXISTING : 0)
             ? 0
             : platform_errno(GetLastError());
}

}  // namespace tuq
