// SPDX-License-Identifier: MIT
// The registry of temporary outputs, and the thread that turns a signal into their removal.
#include "tuqz_cleanup.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "files.h"

namespace tuqz {
namespace {

constexpr int CLEANUP_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE,   SIGXFSZ, SIGXCPU,
                                   SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF};

// The registry is held for good once the process is to die, so no temporary file can be
// created or renamed after the removal has begun.
std::mutex registry_lock;
std::vector<std::string> registry;
sigset_t ignored_at_start;  // written once by cleanup_start, before any other thread runs

void forget(const std::string& name) {
  const auto at = std::find(registry.begin(), registry.end(), name);
  if (at != registry.end()) registry.erase(at);
}

// Dies by the signal itself, so that the caller (a shell, make, tar) sees what happened.
// REQUIRES: registry_lock held.
[[noreturn]] void die_holding_lock(int signal_number) {
  for (const std::string& name : registry) unlink(name.c_str());
  signal(signal_number, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(signal_number);
  // A signal whose default is to go on (none of ours) or one held pending elsewhere.
  _exit(128 + signal_number);
}

[[noreturn]] void on_signals(sigset_t waited) {
  int signal_number = 0;
  while (sigwait(&waited, &signal_number) != 0) {
  }
  registry_lock.lock();
  die_holding_lock(signal_number);
}

}  // namespace

void cleanup_start() {
  sigset_t waited;
  sigemptyset(&waited);
  sigemptyset(&ignored_at_start);
  bool any = false;
  for (const int s : CLEANUP_SIGNALS) {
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
  pthread_sigmask(SIG_BLOCK, &waited, nullptr);
  std::thread(on_signals, waited).detach();
}

bool cleanup_ignored(int signal_number) {
  return sigismember(&ignored_at_start, signal_number) == 1;
}

int cleanup_create(const std::string& final_name, std::string& temporary_name) {
  const std::lock_guard<std::mutex> hold(registry_lock);
  const int fd = tuq::files_create_temporary(final_name, temporary_name);
  if (fd >= 0) registry.push_back(temporary_name);
  return fd;
}

void cleanup_abandon(const std::string& temporary_name, int fd) {
  const std::lock_guard<std::mutex> hold(registry_lock);
  if (fd >= 0) close(fd);
  unlink(temporary_name.c_str());
  forget(temporary_name);
}

int cleanup_commit(const std::string& temporary_name, const std::string& final_name, bool replace) {
  const std::lock_guard<std::mutex> hold(registry_lock);
  const int error = tuq::files_move_into_place(temporary_name, final_name, replace);
  if (error != 0) unlink(temporary_name.c_str());
  forget(temporary_name);
  return error;
}

void cleanup_die(int signal_number) {
  registry_lock.lock();
  die_holding_lock(signal_number);
}

}  // namespace tuqz
