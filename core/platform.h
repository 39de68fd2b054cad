// SPDX-License-Identifier: MIT
// The few system calls that differ between POSIX systems and Windows: opening a file by name,
// telling whether two names or streams lead to one file, and the address space that the model's
// arena grows in. platform_posix.cpp and platform_windows.cpp are its two sides, and the build
// compiles one of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace tuq {

// What tells one file from every other on the system: the device and the inode on POSIX, the
// volume serial number and the file index on Windows.
struct FileId {
  uint64_t volume = 0;
  uint64_t index = 0;
};

inline bool operator==(const FileId& a, const FileId& b) {
  return a.volume == b.volume && a.index == b.index;
}

// Opens the named file as a buffered stream with an fopen mode ("rb", "wb"); null when it cannot.
// On Windows the name is UTF-8 and goes to the wide calls, so that a name in any script reaches
// the file system whole; a name that is no UTF-8 is taken in the ANSI code page, as fopen takes it.
std::FILE* platform_open(const char* name, const char* mode);

// The identity of the named file (links followed), or of the file behind an open descriptor
// (0, 1 and 2 are standard input, output and error on both sides). False when there is no such
// file, or when it has no identity of its own (on Windows: a console, a pipe, the null device).
bool platform_file_id(const char* name, FileId& id);
bool platform_descriptor_id(int descriptor, FileId& id);

// True when both names lead to one existing file, such as a name and a hard link to it, or two
// spellings of one path: creating the second would truncate the first.
inline bool platform_same_file(const char* first, const char* second) {
  FileId a;
  FileId b;
  return platform_file_id(first, a) && platform_file_id(second, b) && a == b;
}

// Address space with no memory behind it, for a block that grows in place: bytes (a multiple of
// PLATFORM_PAGE_BYTES) reserved, or null where the system refuses (as under a limit of the address
// space). On POSIX the block starts on a 2 MiB boundary and asks for huge pages; on Windows it is
// VirtualAlloc's reservation.
constexpr size_t PLATFORM_PAGE_BYTES = 4096;
void* platform_reserve(size_t bytes);
// Makes the bytes from..to (multiples of PLATFORM_PAGE_BYTES) of a reservation readable and
// writable; false when the system has no memory for them.
bool platform_commit(void* reserved, size_t from, size_t to);
// Gives a whole reservation of bytes back.
void platform_release(void* reserved, size_t bytes);

}  // namespace tuq
