// SPDX-License-Identifier: MIT
// A directory of its own for each test, in the temporary directory that the environment names,
// removed with everything in it when the test is done.
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <chrono>
#include <random>
#else
#include <stdlib.h>  // mkdtemp
#endif

namespace tuq_test {

// A new, empty directory "tuq-LABEL-" and six more characters, made on construction under the
// temporary directory ($TMPDIR, else /tmp; on Windows %TMP% or %TEMP%) and removed on destruction
// with all it holds, after the owner's rights are given back to every directory inside (a test may
// take them away). Throws std::system_error when no directory can be made.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& label) {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    const std::string stem = "tuq-" + label + "-";
#if defined(_WIN32)
    std::mt19937_64 random(
        std::random_device{}() ^
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const std::filesystem::path candidate =
          base / (stem + std::to_string(random() % 1000000000u));
      // create_directory answers false, without an error, for a name that is already taken.
      if (std::filesystem::create_directory(candidate)) path_ = candidate;
    }
    if (path_.empty()) {
      throw std::system_error(std::make_error_code(std::errc::file_exists), base.string());
    }
#else
    std::string pattern = (base / (stem + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), pattern);
    }
    path_ = pattern;
#endif
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (std::filesystem::remove_all(path_, ignored) != static_cast<std::uintmax_t>(-1)) return;
    give_back_rights(path_);
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  static void give_back_rights(const std::filesystem::path& dir) {
    std::error_code ignored;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::directory_iterator entry(dir, ignored);
    for (; entry != std::filesystem::directory_iterator(); entry.increment(ignored)) {
      if (entry->is_directory(ignored) && !entry->is_symlink(ignored)) give_back_rights(*entry);
    }
  }

  std::filesystem::path path_;
};

}  // namespace tuq_test
