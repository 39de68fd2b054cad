// SPDX-License-Identifier: MIT
// The registry of outputs being written, and the thread that turns a signal into their removal.
#include "tuqz_cleanup.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

namespace tuqz {
namespace {

constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// The registry is held by the signal thread for good once a signal came, so no output can be
// created or kept after the removal has begun.
std::mutex registry_lock;
std::vector<std::string> registry;

void forget(const std::string& name) {
  const auto at = std::find(registry.begin(), registry.end(), name);
  if (at != registry.end()) registry.erase(at);
}

[[noreturn]] void on_signals(sigset_t waited) {
  int signal_number = 0;
  while (sigwait(&waited, &signal_number) != 0) {
  }
  registry_lock.lock();
  for (const std::string& name : registry) unlink(name.c_str());
  // Dies by the signal itself, so that the caller (a shell, make, tar) sees what happened.
  signal(signal_number, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);
}

}  // namespace

void cleanup_start() {
  sigset_t waited;
  sigemptyset(&waited);
  bool any = false;
  for (const int s : CLEANUP_SIGNALS) {
    struct sigaction current {};
    if (sigaction(s, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      sigaddset(&waited, s);
      any = true;
    }
  }
  if (!any) return;
  pthread_sigmask(SIG_BLOCK, &waited, nullptr);
  std::thread(on_signals, waited).detach();
}

int cleanup_create(const std::string& name) {
  const std::lock_guard<std::mutex> hold(registry_lock);
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd >= 0) registry.push_back(name);
  return fd;
}

void cleanup_abandon(const std::string& name, int fd) {
  const std::lock_guard<std::mutex> hold(registry_lock);
  if (fd >= 0) close(fd);
  unlink(name.c_str());
  forget(name);
}

int cleanup_keep(const std::string& name, const std::string& input) {
  const std::lock_guard<std::mutex> hold(registry_lock);
  forget(name);
  if (input.empty() || unlink(input.c_str()) == 0) return 0;
  return errno;
}

}  // namespace tuqz
