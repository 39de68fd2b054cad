// SPDX-License-Identifier: MIT
// The registry of temporary outputs, and their removal when the run is interrupted.
#include "tuqz_cleanup.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "files.h"
#include "tuqz_system.h"

namespace tuqz {
namespace {

// The registry is held for good once the process is to end, so no temporary file can be
// created or renamed after the removal has begun.
std::mutex registry_lock;
std::vector<std::string> registry;

void forget(const std::string& name) {
  const auto at = std::find(registry.begin(), registry.end(), name);
  if (at != registry.end()) registry.erase(at);
}

[[noreturn]] void remove_all_and_end(int reason) {
  registry_lock.lock();
  for (const std::string& name : registry) system_remove(name);
  system_end(reason);
}

}  // namespace

void cleanup_start() { system_watch_interrupts(remove_all_and_end); }

int cleanup_create(const std::string& final_name, std::string& temporary_name) {
  const std::lock_guard<std::mutex> hold(registry_lock);
  const int fd = tuq::files_create_temporary(final_name, temporary_name);
  if (fd >= 0) registry.push_back(temporary_name);
  return fd;
}

void cleanup_abandon(const std::string& temporary_name, int fd) {
  const std::lock_guard<std::mutex> hold(registry_lock);
  if (fd >= 0) system_close(fd);
  system_remove(temporary_name);
  forget(temporary_name);
}

int cleanup_commit(const std::string& temporary_name, const std::string& final_name, bool replace) {
  const std::lock_guard<std::mutex> hold(registry_lock);
  const int error = tuq::files_move_into_place(temporary_name, final_name, replace);
  if (error != 0) system_remove(temporary_name);
  forget(temporary_name);
  return error;
}

void cleanup_on_output_failure(int error_number) {
  const int reason = system_broken_pipe_reason(error_number);
  if (reason != 0) remove_all_and_end(reason);
}

}  // namespace tuqz
