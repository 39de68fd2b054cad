// SPDX-License-Identifier: MIT
// Runs the built programs as a user does, with their output on pipes or on a pseudo-terminal,
// under resource limits when a test asks for them, and the file helpers around them. Standard
// output and standard error come back through pipes, so a limit on file sizes never cuts the
// programs' own messages.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "test_support.h"

extern char** environ;

namespace tuq_test {

namespace fs = std::filesystem;

struct ProgramRun {
  int status = -1;  // exit status as the shell sees it; -1 when ended by a signal
  int signal = 0;   // the signal that ended it, 0 when it exited
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
};

// Limits set in the child just before it starts the program; 0 leaves a limit as it is.
struct ProgramLimits {
  uint64_t address_space = 0;  // RLIMIT_AS in bytes
  uint64_t file_size = 0;      // RLIMIT_FSIZE in bytes; writes beyond it fail with EFBIG
  bool no_files = false;       // RLIMIT_FSIZE of 0: not even the first byte can be written
  unsigned seconds = 0;        // SIGALRM ends a program that runs (or blocks) longer than this
  int standard_output = -1;    // a descriptor to be the program's standard output, in place of
                               // the pipe (run.out then stays empty)
  bool closed_input_and_output = false;  // start with standard input and output closed
};

inline std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

// In a child before exec: the signals a user's shell gives a program (default actions, none
// blocked), whatever the test runner set. Async-signal-safe.
inline void default_signals_in_child() {
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Runs a program with the given argv[0] and arguments in dir, under the limits, and collects its
// standard output and error. With input, standard input is a pipe that carries it and then ends;
// without, the program inherits the test's. The child starts with default_signals_in_child.
inline ProgramRun run_collecting(const std::string& program, const std::string& argv0,
                                 const std::vector<std::string>& args, const fs::path& dir,
                                 const ProgramLimits& limits = {},
                                 const std::string* input = nullptr) {
  std::vector<std::string> words{argv0};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv = argv_of(words);
  int in_pipe[2] = {-1, -1};
  int out_pipe[2];
  int err_pipe[2];
  ProgramRun run;
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
      (input != nullptr && pipe2(in_pipe, O_CLOEXEC) != 0)) {
    ADD_FAILURE() << "no pipe";
    return run;
  }
  const std::string dir_name = dir.string();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (chdir(dir_name.c_str()) != 0) _exit(127);
    if (input != nullptr) dup2(in_pipe[0], 0);
    dup2(limits.standard_output >= 0 ? limits.standard_output : out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    default_signals_in_child();
    // A write past RLIMIT_FSIZE raises SIGXFSZ; ignored, the write fails as on a full disk.
    signal(SIGXFSZ, SIG_IGN);
    if (limits.seconds != 0) alarm(limits.seconds);
    if (limits.closed_input_and_output) {
      close(0);
      close(1);
    }
    if (limits.address_space != 0) {
      const rlimit r{limits.address_space, limits.address_space};
      if (setrlimit(RLIMIT_AS, &r) != 0) _exit(126);
    }
    if (limits.file_size != 0 || limits.no_files) {
      const rlimit r{limits.file_size, limits.file_size};
      if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(126);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  int to_child = -1;
  if (input != nullptr) {
    close(in_pipe[0]);
    to_child = in_pipe[1];
    if (input->empty() || pid < 0) {
      close(to_child);
      to_child = -1;
    } else {
      fcntl(to_child, F_SETFL, O_NONBLOCK);
    }
  }
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    ADD_FAILURE() << "fork failed";
    return run;
  }
  // Both pipes are drained, and the input fed, together, so a program that fills one never
  // blocks.
  pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {to_child, POLLOUT, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  size_t fed = 0;
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      const ssize_t put = write(fds[2].fd, input->data() + fed, input->size() - fed);
      if (put > 0) fed += static_cast<size_t>(put);
      if ((put < 0 && errno != EAGAIN && errno != EINTR) || fed == input->size()) {
        close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  if (fds[2].fd >= 0) close(fds[2].fd);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) {
    run.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    run.signal = WTERMSIG(wstatus);
  }
  EXPECT_NE(run.status, 126) << "the limits could not be set";
  EXPECT_NE(run.status, 127) << program << " could not be started";
  return run;
}

// run_collecting for tuq and tuqx, which all our tests expect to end by exit, not by a signal,
// and to leave standard error empty: all their text goes to standard output, and an abort trace
// or a sanitizer report would show up there.
inline ProgramRun run_as(const std::string& program, const std::string& argv0,
                         const std::vector<std::string>& args, const fs::path& dir,
                         const ProgramLimits& limits = {}) {
  ProgramRun run = run_collecting(program, argv0, args, dir, limits);
  EXPECT_EQ(run.signal, 0) << program << " ended by signal " << run.signal;
  EXPECT_EQ(run.err, "") << program << " wrote to standard error";
  return run;
}

// Runs a program in dir with standard output (and input and error) on a new pseudo-terminal,
// with the given environment settings ("NAME=value") replacing the locale variables, and typed
// as the user's keys. The terminal's line discipline turns each line end into "\r\n" and echoes
// what is typed.
inline ProgramRun run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                                  const std::vector<std::string>& locale_settings,
                                  const fs::path& dir, const std::string& typed = "") {
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<std::string> env_words;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("LC_", 0) != 0 && entry.rfind("LANG=", 0) != 0 &&
        entry.rfind("LANGUAGE=", 0) != 0) {
      env_words.push_back(entry);
    }
  }
  env_words.insert(env_words.end(), locale_settings.begin(), locale_settings.end());
  // Everything the child needs is prepared before the fork.
  std::vector<char*> argv = argv_of(words);
  std::vector<char*> envp = argv_of(env_words);
  const std::string where = dir.string();

  ProgramRun run;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed: " << std::strerror(errno);
    return run;
  }
  if (pid == 0) {
    if (chdir(where.c_str()) == 0) execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (!typed.empty() && write(master, typed.data(), typed.size()) < 0) ADD_FAILURE() << "typing";
  // Read until the child has closed its side (EIO on Linux), then collect its status.
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0) {
      run.out.append(buffer, static_cast<size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(master);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  EXPECT_TRUE(WIFEXITED(wstatus)) << "ended by a signal";
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return run;
}

inline Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline bool is_prefix(const Bytes& part, const Bytes& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// A fresh directory for each test (ScratchDir), removed afterwards, with the two programs.
class ProgramTest : public ::testing::Test {
 protected:
  ProgramRun tuq(const std::vector<std::string>& args, const ProgramLimits& limits = {}) {
    return run_as(TUQ_PATH, "tuq", args, dir, limits);
  }
  ProgramRun tuqx(const std::vector<std::string>& args, const ProgramLimits& limits = {}) {
    return run_as(TUQX_PATH, "tuqx", args, dir, limits);
  }
  fs::path at(const std::string& name) const { return dir / name; }
  const ScratchDir scratch_dir{"test"};
  const fs::path dir = scratch_dir.path();
};

}  // namespace tuq_test
