// Runs the built programs as a user does, on a pipe-like file or on a pseudo-terminal, and the
// file helpers around them.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace tuq_test {

namespace fs = std::filesystem;

struct ProgramRun {
  int status = -1;  // exit status as the shell sees it
  std::string out;  // everything written to standard output
};

inline std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

// Runs a program with the given argv[0] and arguments; standard error must stay empty.
inline ProgramRun run_as(const std::string& program, const std::string& argv0,
                         const std::vector<std::string>& args, const fs::path& dir) {
  const fs::path out_file = dir / ".stdout";
  const fs::path err_file = dir / ".stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<std::string> words{argv0};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv = argv_of(words);
  const std::string cwd = fs::current_path();
  fs::current_path(dir);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  fs::current_path(cwd);
  posix_spawn_file_actions_destroy(&actions);
  ProgramRun run;
  if (spawned != 0) return run;
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  EXPECT_TRUE(WIFEXITED(wstatus)) << "ended by a signal";
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  std::ifstream o(out_file, std::ios::binary);
  run.out.assign(std::istreambuf_iterator<char>(o), {});
  std::ifstream e(err_file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(e), {}), "") << "standard error";
  fs::remove(out_file);
  fs::remove(err_file);
  return run;
}

// Runs a program in dir with standard output (and input and error) on a new pseudo-terminal,
// with the given environment settings ("NAME=value") replacing the locale variables.
// The terminal's line discipline turns each line end into "\r\n".
inline ProgramRun run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                                  const std::vector<std::string>& locale_settings,
                                  const fs::path& dir) {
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

}  // namespace tuq_test
