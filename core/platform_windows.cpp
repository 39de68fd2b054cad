// SPDX-License-Identifier: MIT
// The system calls on Windows: UTF-8 names opened with the wide calls, files told apart by the
// volume serial number and the file index, and the arena's address space reserved and committed
// with VirtualAlloc.
#include "platform_windows.h"

#include <io.h>
#include <windows.h>

#include <cerrno>

#include "platform.h"

namespace tuq {
namespace {

std::wstring wide_in(unsigned code_page, DWORD flags, const char* text) {
  const int length = MultiByteToWideChar(code_page, flags, text, -1, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(code_page, flags, text, -1, wide.data(), length);
  wide.resize(static_cast<size_t>(length) - 1);  // without the terminating zero
  return wide;
}

// The identity of an open handle, when it is a file on a disk: a console, a pipe and the null
// device have none.
bool handle_id(HANDLE handle, FileId& id) {
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return false;
  if (GetFileType(handle) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  id = FileId{info.dwVolumeSerialNumber,
              (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return true;
}

}  // namespace

std::wstring platform_wide(const char* text) {
  if (*text == '\0') return std::wstring();
  std::wstring wide = wide_in(CP_UTF8, MB_ERR_INVALID_CHARS, text);
  return wide.empty() ? wide_in(CP_ACP, 0, text) : wide;
}

std::string platform_utf8(const wchar_t* text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string utf8(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), length, nullptr, nullptr);
  utf8.resize(static_cast<size_t>(length) - 1);
  return utf8;
}

std::FILE* platform_open(const char* name, const char* mode) {
  return _wfopen(platform_wide(name).c_str(), platform_wide(mode).c_str());
}

bool platform_file_id(const char* name, FileId& id) {
  // No access asked for: the handle only reads the identity, whoever holds the file open, and
  // opens a directory as well.
  const HANDLE handle = CreateFileW(platform_wide(name).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool known = handle_id(handle, id);
  CloseHandle(handle);
  return known;
}

int platform_errno(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:             // a write to a pipe whose reader quit
    case ERROR_PIPE_NOT_CONNECTED:  // the same under Wine
      return EPIPE;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

bool platform_descriptor_id(int descriptor, FileId& id) {
  return handle_id(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)), id);
}

void* platform_reserve(size_t bytes) {
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
}

bool platform_commit(void* reserved, size_t from, size_t to) {
  return VirtualAlloc(static_cast<uint8_t*>(reserved) + from, to - from, MEM_COMMIT,
                      PAGE_READWRITE) != nullptr;
}

void platform_release(void* reserved, size_t) { VirtualFree(reserved, 0, MEM_RELEASE); }

}  // namespace tuq
