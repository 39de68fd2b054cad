// SPDX-License-Identifier: MIT
// tuqz's system calls on Windows: the wide command line with its patterns expanded, the C
// runtime's descriptors over handles opened by the wide calls, the console, the times and
// attributes of files, and the console's control events in place of signals.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// shellapi.h needs what windows.h declares.
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <thread>

#include "platform_windows.h"
#include "tuqz_system.h"

namespace tuqz {
namespace {

// The command line in UTF-8, and for each word whether it had * or ? outside double quotes.
std::vector<std::string> words;
std::vector<char*> word_pointers;
std::vector<bool> expandable;

void (*interrupt_handler)(int) = nullptr;

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

bool has_pattern(const std::wstring& text) { return text.find_first_of(L"*?") != text.npos; }

// Whether each word of a command line has * or ? outside double quotes, by the rules that
// CommandLineToArgvW splits by: the program's name up to the next blank or, when quoted, the next
// quote; then words between blanks, where 2n backslashes before a quote give n and the quote
// starts or ends a quoted part, 2n + 1 give n and a quote, and "" inside a quoted part gives a
// quote.
std::vector<bool> patterns_outside_quotes(const wchar_t* line) {
  std::vector<bool> found;
  const wchar_t* p = line;
  if (*p == L'"') {
    ++p;
    while (*p != L'\0' && *p != L'"') ++p;
    if (*p == L'"') ++p;
  } else {
    while (*p != L'\0' && *p != L' ' && *p != L'\t') ++p;
  }
  found.push_back(false);
  for (;;) {
    while (*p == L' ' || *p == L'\t') ++p;
    if (*p == L'\0') break;
    bool quoted = false;
    bool pattern = false;
    while (*p != L'\0' && (quoted || (*p != L' ' && *p != L'\t'))) {
      if (*p == L'\\') {
        size_t backslashes = 0;
        while (*p == L'\\') {
          ++backslashes;
          ++p;
        }
        if (*p == L'"') {
          if (backslashes % 2 == 1) {
            ++p;  // a quote taken as it is
          } else {
            quoted = !quoted;
            ++p;
          }
        }
      } else if (*p == L'"') {
        if (quoted && p[1] == L'"') {
          p += 2;
        } else {
          quoted = !quoted;
          ++p;
        }
      } else {
        if (!quoted && (*p == L'*' || *p == L'?')) pattern = true;
        ++p;
      }
    }
    found.push_back(pattern);
  }
  return found;
}

// Whether name matches the pattern, * any run of characters and ? any one, case ignored as the
// file system ignores it.
bool matches(const wchar_t* pattern, const wchar_t* name) {
  const wchar_t* star = nullptr;
  const wchar_t* resume = nullptr;
  while (*name != L'\0') {
    if (*pattern == L'*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == L'?' || std::towlower(*pattern) == std::towlower(*name)) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == L'*') ++pattern;
  return *pattern == L'\0';
}

bool before_ignoring_case(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
}

// The names that the last component of the pattern matches, with the folder part as typed, or
// none. The file system's own search also matches the short 8.3 names (*.tuq would find
// name.tuqz through NAME~1.TUQ): every name it finds is matched again against the pattern.
std::vector<std::string> expand(const std::string& operand) {
  const std::wstring pattern = tuq::platform_wide(operand.c_str());
  const size_t cut = pattern.find_last_of(L"\\/:");
  const std::wstring folder = cut == pattern.npos ? L"" : pattern.substr(0, cut + 1);
  const std::wstring last = cut == pattern.npos ? pattern : pattern.substr(cut + 1);
  std::vector<std::wstring> names;
  if (!has_pattern(folder) && !last.empty()) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if (matches(last.c_str(), name.c_str())) names.push_back(name);
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
  }
  std::sort(names.begin(), names.end(), before_ignoring_case);
  std::vector<std::string> result;
  for (const std::wstring& name : names)
    result.push_back(tuq::platform_utf8((folder + name).c_str()));
  return result;
}

// 100-nanosecond steps since 1601 and the seconds and nanoseconds since 1970, both ways.
constexpr int64_t EPOCH_STEPS = 116444736000000000;
void to_unix(const FILETIME& time, int64_t (&out)[2]) {
  const int64_t steps = static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                                             time.dwLowDateTime) -
                        EPOCH_STEPS;
  int64_t seconds = steps / 10000000;
  int64_t rest = steps % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  out[0] = seconds;
  out[1] = rest * 100;
}
LARGE_INTEGER from_unix(const int64_t (&time)[2]) {
  LARGE_INTEGER steps;
  steps.QuadPart = time[0] * 10000000 + time[1] / 100 + EPOCH_STEPS;
  return steps;
}

constexpr DWORD KEPT_ATTRIBUTES = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Writes a text to a console as characters. A console that takes no terminal escapes (before
// Windows 10) gets the one that the progress line uses, "clear to the end of the line", done
// through the console's own calls.
void write_console(HANDLE console, const std::string& text) {
  DWORD mode = 0;
  GetConsoleMode(console, &mode);
  const bool escapes = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  static const std::string CLEAR = "\x1b[K";
  size_t from = 0;
  for (;;) {
    const size_t at = escapes ? std::string::npos : text.find(CLEAR, from);
    const std::wstring part =
        tuq::platform_wide(text.substr(from, at == std::string::npos ? at : at - from).c_str());
    DWORD written = 0;
    if (!part.empty()) {
      WriteConsoleW(console, part.data(), static_cast<DWORD>(part.size()), &written, nullptr);
    }
    if (at == std::string::npos) return;
    CONSOLE_SCREEN_BUFFER_INFO screen;
    if (GetConsoleScreenBufferInfo(console, &screen)) {
      const DWORD rest = static_cast<DWORD>(screen.dwSize.X - screen.dwCursorPosition.X);
      FillConsoleOutputCharacterW(console, L' ', rest, screen.dwCursorPosition, &written);
    }
    from = at + CLEAR.size();
  }
}

BOOL WINAPI on_control(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (interrupt_handler != nullptr) interrupt_handler(static_cast<int>(event));
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void system_arguments(int& argc, char**& argv) {
  const wchar_t* line = GetCommandLineW();
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(line, &count);
  if (wide == nullptr) return;
  std::vector<bool> patterns = patterns_outside_quotes(line);
  // Should the two ever split a line differently, a pattern counts wherever it stands.
  const bool aligned = patterns.size() == static_cast<size_t>(count);
  for (int i = 0; i < count; ++i) {
    words.push_back(tuq::platform_utf8(wide[i]));
    expandable.push_back(aligned ? patterns[static_cast<size_t>(i)] : has_pattern(wide[i]));
  }
  LocalFree(wide);
  for (std::string& word : words) word_pointers.push_back(word.data());
  word_pointers.push_back(nullptr);
  argc = count;
  argv = word_pointers.data();
}

std::vector<std::string> system_operands(char** first, char** last) {
  std::vector<std::string> operands;
  for (char** at = first; at != last; ++at) {
    const auto word = std::find(word_pointers.begin(), word_pointers.end(), *at);
    const size_t index = static_cast<size_t>(word - word_pointers.begin());
    std::vector<std::string> names;
    if (index < expandable.size() && expandable[index]) names = expand(*at);
    if (names.empty()) {
      operands.emplace_back(*at);
    } else {
      operands.insert(operands.end(), names.begin(), names.end());
    }
  }
  return operands;
}

void system_prepare_streams(bool closed[3]) {
  for (int fd = 0; fd <= 2; ++fd) {
    const intptr_t handle = _get_osfhandle(fd);
    closed[fd] = handle == -1 || handle == -2 || handle == 0;
    if (closed[fd]) {
      const int null = _open("NUL", (fd == 1 ? _O_RDONLY : _O_WRONLY) | _O_BINARY);
      if (null >= 0 && null != fd) {
        _dup2(null, fd);
        _close(null);
      }
    }
    // Data and texts pass as the same bytes as on POSIX systems.
    _setmode(fd, _O_BINARY);
  }
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (is_console(error) && GetConsoleMode(error, &mode)) {
    SetConsoleMode(error, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
}

bool system_is_terminal(int fd) { return is_console(handle_of(fd)); }

size_t system_terminal_width() {
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (GetConsoleScreenBufferInfo(handle_of(2), &screen)) {
    const int width = screen.srWindow.Right - screen.srWindow.Left + 1;
    if (width >= 20) return static_cast<size_t>(width);
  }
  return 80;
}

unsigned system_processors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  const unsigned found = std::thread::hardware_concurrency();
  return found > 0 ? found : 1;
}

std::string system_error_text(int error_number) {
  // The C runtime's table of texts, which it never changes.
  return std::strerror(error_number);
}

long long system_read(int fd, void* buffer, size_t size) {
  const unsigned chunk = size > (1u << 30) ? 1u << 30 : static_cast<unsigned>(size);
  return _read(fd, buffer, chunk);
}

long long system_read_at(int fd, void* buffer, size_t size, uint64_t offset) {
  // A read with an offset moves the position of a handle that is not overlapped: it is put back.
  const HANDLE handle = handle_of(fd);
  LARGE_INTEGER at{};
  LARGE_INTEGER none{};
  if (!SetFilePointerEx(handle, none, &at, FILE_CURRENT)) {
    errno = tuq::platform_errno(GetLastError());
    return -1;
  }
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD chunk = size > (1u << 30) ? 1u << 30 : static_cast<DWORD>(size);
  const bool read = ReadFile(handle, buffer, chunk, &got, &where);
  const DWORD error = GetLastError();
  SetFilePointerEx(handle, at, nullptr, FILE_BEGIN);
  if (read) return got;
  if (error == ERROR_HANDLE_EOF) return 0;
  errno = tuq::platform_errno(error);
  return -1;
}

int system_write(int fd, const void* data, size_t size) {
  // WriteFile itself, so that a pipe whose reader quit says so (ERROR_NO_DATA, EPIPE), where the
  // C runtime's write answers EINVAL.
  const HANDLE handle = handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  const auto* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    const size_t left = size - done;
    DWORD put = 0;
    if (!WriteFile(handle, bytes + done, left > (1u << 30) ? 1u << 30 : static_cast<DWORD>(left),
                   &put, nullptr)) {
      return tuq::platform_errno(GetLastError());
    }
    if (put == 0) return EIO;
    done += put;
  }
  return 0;
}

void system_write_text(int fd, const std::string& text) {
  const HANDLE handle = handle_of(fd);
  if (is_console(handle)) {
    write_console(handle, text);
  } else {
    system_write(fd, text.data(), text.size());
  }
}

int system_close(int fd) { return _close(fd); }

int system_remove(const std::string& name) {
  return DeleteFileW(tuq::platform_wide(name.c_str()).c_str())
             ? 0
             : tuq::platform_errno(GetLastError());
}

int system_open_input(const std::string& name, bool no_follow, bool& is_link) {
  is_link = false;
  const std::wstring wide = tuq::platform_wide(name.c_str());
  // Directories open too, so that they are told apart and refused as on POSIX systems.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN;
  const auto open = [&](DWORD extra) {
    return CreateFileW(wide.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags | extra, nullptr);
  };
  HANDLE handle = open(no_follow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  if (handle != INVALID_HANDLE_VALUE && no_follow) {
    // Only symbolic links and junctions count as links; other reparse points (files that a
    // cloud service or deduplication holds) are opened as their contents.
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      CloseHandle(handle);
      if (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK ||
          tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT) {
        is_link = true;
        errno = ELOOP;
        return -1;
      }
      handle = open(0);
    }
  }
  if (handle == INVALID_HANDLE_VALUE) {
    errno = tuq::platform_errno(GetLastError());
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    errno = EMFILE;
  }
  return fd;
}

bool system_input_info(int fd, InputInfo& info) {
  info = InputInfo{};
  const HANDLE handle = handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  // A console, a pipe or a device such as NUL: no file to look at.
  if (GetFileType(handle) != FILE_TYPE_DISK) return true;
  BY_HANDLE_FILE_INFORMATION file;
  if (!GetFileInformationByHandle(handle, &file)) {
    errno = tuq::platform_errno(GetLastError());
    return false;
  }
  info.directory = (file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.regular = !info.directory;
  info.links = file.nNumberOfLinks;
  info.size = (static_cast<uint64_t>(file.nFileSizeHigh) << 32) | file.nFileSizeLow;
  LARGE_INTEGER at{};
  LARGE_INTEGER none{};
  if (info.regular && SetFilePointerEx(handle, none, &at, FILE_CURRENT) &&
      static_cast<uint64_t>(at.QuadPart) < info.size) {
    info.left = info.size - static_cast<uint64_t>(at.QuadPart);
  }
  info.mode = file.dwFileAttributes & KEPT_ATTRIBUTES;
  to_unix(file.ftLastAccessTime, info.times[0]);
  to_unix(file.ftLastWriteTime, info.times[1]);
  to_unix(file.ftCreationTime, info.times[2]);
  return true;
}

std::vector<std::string> system_copy_attributes(int fd, const InputInfo& info) {
  FILE_BASIC_INFO basic{};
  basic.LastAccessTime = from_unix(info.times[0]);
  basic.LastWriteTime = from_unix(info.times[1]);
  basic.CreationTime = from_unix(info.times[2]);
  // 0 leaves the change time as the system keeps it; no attribute at all is said as NORMAL.
  basic.FileAttributes = info.mode != 0 ? info.mode : FILE_ATTRIBUTE_NORMAL;
  if (SetFileInformationByHandle(handle_of(fd), FileBasicInfo, &basic, sizeof basic)) return {};
  return {"cannot set the times: " + system_error_text(tuq::platform_errno(GetLastError()))};
}

void system_watch_interrupts(void (*on_interrupt)(int reason)) {
  interrupt_handler = on_interrupt;
  SetConsoleCtrlHandler(on_control, TRUE);
}

void system_end(int /*reason*/) {
  // At once: the other threads may hold the C runtime's locks, which an orderly exit would wait
  // for. What was registered for removal has been removed by then.
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  for (;;) {
  }
}

int system_broken_pipe_reason(int /*error_number*/) { return 0; }

}  // namespace tuqz
