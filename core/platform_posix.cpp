// SPDX-License-Identifier: MIT
// The file calls on POSIX systems: names are bytes, handed to the system as they are.
#include <sys/stat.h>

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

}  // namespace tuq
