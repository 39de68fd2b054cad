// SPDX-License-Identifier: MIT
// The programs' file checks and the creation of the output on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "files.h"

namespace tuq {
namespace {

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_null_device(const struct stat& file) {
  struct stat null {};
  return S_ISCHR(file.st_mode) && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
         file.st_rdev == null.st_rdev;
}

// The directory that holds the last component of the name.
std::string directory_of(const char* name) {
  const std::string path = name;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The rule of the kernel's protected_symlinks, which many systems leave off: in a sticky
// directory that everyone may write to, anyone could have planted a link, so only one that
// belongs to the user or to the directory's owner is followed.
bool link_trusted(const char* name, const struct stat& link) {
  if (link.st_uid == geteuid()) return true;
  struct stat directory {};
  if (stat(directory_of(name).c_str(), &directory) != 0) return false;
  const bool shared = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == directory.st_uid;
}

// The permission bits the output may have at most: those of a regular source file, else all the
// read and write bits; never an execute bit.
mode_t permitted_mode(std::FILE* source) {
  struct stat file {};
  if (source != nullptr && fstat(fileno(source), &file) == 0 && S_ISREG(file.st_mode)) {
    return file.st_mode & 0666;
  }
  return 0666;
}

enum class Attempt { opened, refused, changed };

// One look at the name and one open of what was seen there. Nothing is truncated before the
// open file is known to be the one that was looked at.
Attempt open_output(const char* name, mode_t permitted, int& fd) {
  struct stat seen {};
  if (lstat(name, &seen) != 0) {
    if (errno != ENOENT) return Attempt::refused;
    // Nothing there: a new file and only that. O_EXCL also fails on a link planted meanwhile,
    // dangling or not.
    fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permitted);
    if (fd >= 0) return Attempt::opened;
    return errno == EEXIST ? Attempt::changed : Attempt::refused;
  }
  int flags = O_WRONLY | O_CLOEXEC;
  if (S_ISLNK(seen.st_mode)) {
    // A dangling link gets no target; stat also gives what the link leads to, to be checked below.
    if (!link_trusted(name, seen) || stat(name, &seen) != 0) return Attempt::refused;
  } else {
    flags |= O_NOFOLLOW;  // a link put in place of the file since the look fails here
  }
  fd = open(name, flags);
  if (fd < 0) return errno == ENOENT || errno == ELOOP ? Attempt::changed : Attempt::refused;
  struct stat opened {};
  bool usable = fstat(fd, &opened) == 0 && same_file(opened, seen);
  if (usable && S_ISREG(opened.st_mode)) {
    // Only read and write bits are taken away. Failing to narrow a file of another user only
    // leaves its mode as it was.
    if ((opened.st_mode & 0666 & ~permitted) != 0) {
      fchmod(fd, opened.st_mode & 07777 & (permitted | ~mode_t{0666}));
    }
    usable = ftruncate(fd, 0) == 0;
  }
  if (usable) return Attempt::opened;
  close(fd);
  return Attempt::refused;
}

}  // namespace

void files_prepare_messages() {
  // A closed descriptor 0, 1 or 2 would be taken by the first file the program opens, and the
  // messages would be written into the output; the null device takes its place instead.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
}

bool files_input_usable(const char* name) {
  struct stat file {};
  return stat(name, &file) == 0 && !S_ISDIR(file.st_mode);
}

bool files_output_is_messages(const char* name) {
  struct stat output {};
  struct stat messages {};
  if (fstat(STDOUT_FILENO, &messages) != 0 || stat(name, &output) != 0) return false;
  return same_file(output, messages) && !is_null_device(output);
}

std::FILE* files_create_output(const char* name, std::FILE* source) {
  const mode_t permitted = permitted_mode(source);
  // A name that changes between the look and the open (created or removed by someone else, or
  // a file replaced by a link) is looked at again, a few times at most.
  for (int attempt = 0; attempt < 4; ++attempt) {
    int fd = -1;
    const Attempt result = open_output(name, permitted, fd);
    if (result == Attempt::refused) return nullptr;
    if (result == Attempt::changed) continue;
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) close(fd);
    return file;
  }
  return nullptr;
}

namespace {

void state_from(const struct stat& file, FileState& state) {
  state.id = FileId{static_cast<uint64_t>(file.st_dev), static_cast<uint64_t>(file.st_ino)};
  state.regular = S_ISREG(file.st_mode);
  state.directory = S_ISDIR(file.st_mode);
  state.link = S_ISLNK(file.st_mode);
  state.size = static_cast<uint64_t>(file.st_size);
  state.modified_seconds = file.st_mtim.tv_sec;
  state.modified_nanoseconds = file.st_mtim.tv_nsec;
}

}  // namespace

bool files_name_state(const char* name, FileState& state) {
  struct stat file {};
  if (lstat(name, &file) != 0) return false;
  state_from(file, state);
  return true;
}

bool files_descriptor_state(int descriptor, FileState& state) {
  struct stat file {};
  if (fstat(descriptor, &file) != 0) return false;
  state_from(file, state);
  return true;
}

int files_create_temporary(const std::string& final_name, std::string& temporary_name) {
  // A hidden name beside the final one, which says what it will become: ".NAME.XXXXXX", with
  // NAME cut short where the whole would pass the longest name a directory takes.
  const size_t slash = final_name.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : final_name.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? final_name : final_name.substr(slash + 1);
  constexpr size_t ROOM = NAME_MAX - 8;  // the dot in front, ".XXXXXX" behind
  if (base.size() > ROOM) base.resize(ROOM);
  std::string pattern = directory + "." + base + ".XXXXXX";
  // mkostemp creates the file exclusively with mode 0600 and never follows a link.
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) temporary_name = pattern;
  return fd;
}

int files_move_into_place(const std::string& temporary_name, const std::string& final_name,
                          bool replace) {
  if (replace) return std::rename(temporary_name.c_str(), final_name.c_str()) == 0 ? 0 : errno;
  if (renameat2(AT_FDCWD, temporary_name.c_str(), AT_FDCWD, final_name.c_str(), RENAME_NOREPLACE) ==
      0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // A file system without that rename: a second link fails just as well when the name is taken.
  if (link(temporary_name.c_str(), final_name.c_str()) == 0) {
    unlink(temporary_name.c_str());
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  // Nor links (FAT, say): the name was free a moment ago, which is the best left to go by.
  struct stat taken {};
  if (lstat(final_name.c_str(), &taken) == 0) return EEXIST;
  return std::rename(temporary_name.c_str(), final_name.c_str()) == 0 ? 0 : errno;
}

}  // namespace tuq
