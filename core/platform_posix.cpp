// SPDX-License-Identifier: MIT
// The system calls on POSIX systems: names are bytes, handed to the system as they are, and the
// arena's address space is an anonymous mapping.
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdint>

#include "platform.h"

namespace tuq {
namespace {

FileId id_of(const struct stat& file) {
  return FileId{static_cast<uint64_t>(file.st_dev), static_cast<uint64_t>(file.st_ino)};
}

}  // namespace

std::FILE* platform_open(const char* name, const char* mode) { return std::fopen(name, mode); }

bool platform_file_id(const char* name, FileId& id) {
  struct stat file {};
  if (stat(name, &file) != 0) return false;
  id = id_of(file);
  return true;
}

bool platform_descriptor_id(int descriptor, FileId& id) {
  struct stat file {};
  if (fstat(descriptor, &file) != 0) return false;
  id = id_of(file);
  return true;
}

// The tree is walked at random, so the reservation asks for huge pages where the system has them:
// fewer misses of the address translation (16 MiB of random bytes at -m5 in 0.88 of the time). A
// huge page (2 MiB) is only formed where its whole aligned range is usable when it is first
// touched, so the reservation starts on such a boundary: the arena's capacity doubles, and from
// 2 MiB on every part it adds is whole huge pages (corpus.cat's tree of 10 MiB lies 6 MiB on them,
// 2 MiB with the reservation where mmap put it). The first 2 MiB, filled while the arena was
// smaller, stay in small pages, so a small run's memory does not grow; and since the arena fills
// from its start, at most one huge page is partly used.
constexpr size_t HUGE_PAGE_BYTES = size_t{1} << 21;

void* platform_reserve(size_t bytes) {
  const size_t asked = bytes + HUGE_PAGE_BYTES;
  void* p = mmap(nullptr, asked, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // Only the aligned part is kept.
  uint8_t* start = static_cast<uint8_t*>(p);
  const uintptr_t at = reinterpret_cast<uintptr_t>(start);
  const size_t head = (HUGE_PAGE_BYTES - at % HUGE_PAGE_BYTES) % HUGE_PAGE_BYTES;
  if (head != 0) munmap(start, head);
  if (HUGE_PAGE_BYTES - head != 0) munmap(start + head + bytes, HUGE_PAGE_BYTES - head);
  p = start + head;
#if defined(MADV_HUGEPAGE)
  madvise(p, bytes, MADV_HUGEPAGE);  // a hint: refused, it changes nothing
#endif
  return p;
}

bool platform_commit(void* reserved, size_t from, size_t to) {
  return mprotect(static_cast<uint8_t*>(reserved) + from, to - from, PROT_READ | PROT_WRITE) == 0;
}

void platform_release(void* reserved, size_t bytes) { munmap(reserved, bytes); }

}  // namespace tuq
