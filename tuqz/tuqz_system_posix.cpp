// SPDX-License-Identifier: MIT
// tuqz's system calls on POSIX systems: descriptors, stat, the signals that end a process.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "tuqz_system.h"

namespace tuqz {
namespace {

constexpr int INTERRUPTS[] = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE,   SIGXFSZ, SIGXCPU,
                              SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF};

sigset_t ignored_at_start;  // written once by system_watch_interrupts, before any other thread

void wait_ready(int fd, short events) {
  pollfd ready{fd, events, 0};
  poll(&ready, 1, -1);
}

void wait_for_interrupts(sigset_t waited, void (*on_interrupt)(int)) {
  int signal_number = 0;
  while (sigwait(&waited, &signal_number) != 0) {
  }
  on_interrupt(signal_number);
}

}  // namespace

void system_arguments(int& /*argc*/, char**& /*argv*/) {}

std::vector<std::string> system_operands(char** first, char** last) {
  return std::vector<std::string>(first, last);
}

void system_prepare_streams(bool closed[3]) {
  for (int fd = 0; fd <= 2; ++fd) {
    closed[fd] = false;
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    closed[fd] = true;
    // The lowest free descriptor: fd itself, since the ones below it are open by now.
    if (open("/dev/null", fd == 1 ? O_RDONLY : O_WRONLY) != fd) _exit(1);
  }
}

bool system_is_terminal(int fd) { return isatty(fd) == 1; }

size_t system_terminal_width() {
  winsize size{};
  if (ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
  return 80;
}

unsigned system_processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  const unsigned found = std::thread::hardware_concurrency();
  return found > 0 ? found : 1;
}

std::string system_error_text(int error_number) {
  char buffer[256];
  return strerror_r(error_number, buffer, sizeof buffer);  // GNU: may not use buffer
}

long long system_read(int fd, void* buffer, size_t size) {
  for (;;) {
    const ssize_t got = read(fd, buffer, size);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    wait_ready(fd, POLLIN);
  }
}

long long system_read_at(int fd, void* buffer, size_t size, uint64_t offset) {
  for (;;) {
    const ssize_t got = pread(fd, buffer, size, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return got;
  }
}

int system_write(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t put = write(fd, bytes + done, size - done);
    if (put > 0) {
      done += static_cast<size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      wait_ready(fd, POLLOUT);
    } else {
      return put < 0 ? errno : EIO;
    }
  }
  return 0;
}

void system_write_text(int fd, const std::string& text) {
  system_write(fd, text.data(), text.size());
}

int system_close(int fd) { return close(fd); }

int system_remove(const std::string& name) { return unlink(name.c_str()) == 0 ? 0 : errno; }

int system_open_input(const std::string& name, bool no_follow, bool& is_link) {
  is_link = false;
  int flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  if (no_follow) flags |= O_NOFOLLOW;
  const int fd = open(name.c_str(), flags);
  if (fd >= 0) {
    // From here on reads wait for data, as on any file.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // A FIFO that is to be read (only a regular file will do with no_follow) may have no writer
    // yet, and a read would then answer the end of the data at once: wait for the writer's
    // first bytes, or for it to go without any, as an open that blocks would.
    struct stat file {};
    if (!no_follow && fstat(fd, &file) == 0 && S_ISFIFO(file.st_mode)) {
      pollfd ready{fd, POLLIN, 0};
      while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
      }
    }
    return fd;
  }
  const int open_error = errno;
  struct stat link {};
  is_link = open_error == ELOOP && lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  errno = open_error;
  return -1;
}

bool system_input_info(int fd, InputInfo& info) {
  struct stat file {};
  if (fstat(fd, &file) != 0) return false;
  info.regular = S_ISREG(file.st_mode);
  info.directory = S_ISDIR(file.st_mode);
  info.set_user_id = (file.st_mode & S_ISUID) != 0;
  info.set_group_id = (file.st_mode & S_ISGID) != 0;
  info.sticky = (file.st_mode & S_ISVTX) != 0;
  info.links = static_cast<uint64_t>(file.st_nlink);
  info.size = static_cast<uint64_t>(file.st_size);
  info.left = 0;
  if (info.regular) {
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && at < file.st_size) info.left = static_cast<uint64_t>(file.st_size - at);
  }
  info.mode = static_cast<uint32_t>(file.st_mode & 0777);
  info.owner = static_cast<uint32_t>(file.st_uid);
  info.group = static_cast<uint32_t>(file.st_gid);
  info.times[0][0] = file.st_atim.tv_sec;
  info.times[0][1] = file.st_atim.tv_nsec;
  info.times[1][0] = file.st_mtim.tv_sec;
  info.times[1][1] = file.st_mtim.tv_nsec;
  return true;
}

std::vector<std::string> system_copy_attributes(int fd, const InputInfo& info) {
  // The group comes before the permissions and the owner after, so that no one else can read
  // the file while it has the wrong owner. Set-ID and sticky bits are never copied. Only root may
  // give a file away, and a group only to one of its own: those failures are normal.
  std::vector<std::string> warnings;
  if (fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(info.group)) != 0) {
  }
  if (fchmod(fd, static_cast<mode_t>(info.mode)) != 0) {
    warnings.push_back("cannot set the permissions: " + system_error_text(errno));
  }
  if (fchown(fd, static_cast<uid_t>(info.owner), static_cast<gid_t>(-1)) != 0) {
  }
  const timespec times[2] = {{static_cast<time_t>(info.times[0][0]), info.times[0][1]},
                             {static_cast<time_t>(info.times[1][0]), info.times[1][1]}};
  if (futimens(fd, times) != 0) {
    warnings.push_back("cannot set the times: " + system_error_text(errno));
  }
  return warnings;
}

void system_watch_interrupts(void (*on_interrupt)(int reason)) {
  sigset_t waited;
  sigemptyset(&waited);
  sigemptyset(&ignored_at_start);
  bool any = false;
  for (const int s : INTERRUPTS) {
    struct sigaction current {};
    if (sigaction(s, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN) {
      sigaddset(&ignored_at_start, s);
    } else {
      sigaddset(&waited, s);
      any = true;
    }
  }
  if (!any) return;
  // Blocked, a signal that a write raises in its own thread (PIPE, XFSZ) makes the write fail
  // instead, with EPIPE or EFBIG.
  pthread_sigmask(SIG_BLOCK, &waited, nullptr);
  std::thread(wait_for_interrupts, waited, on_interrupt).detach();
}

void system_end(int reason) {
  signal(reason, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, reason);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(reason);
  // A signal whose default is to go on (none of ours) or one held pending elsewhere.
  _exit(128 + reason);
}

int system_broken_pipe_reason(int error_number) {
  return error_number == EPIPE && sigismember(&ignored_at_start, SIGPIPE) != 1 ? SIGPIPE : 0;
}

}  // namespace tuqz
