// SPDX-License-Identifier: MIT
// The walk of -r, through the standard library's directory calls.
#include "tuqz_tree.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "tuqz_names.h"

namespace tuqz {
namespace {

namespace fs = std::filesystem;

std::string joined(const std::string& directory, const std::string& name) {
  return directory.empty() || directory.back() == '/' ? directory + name : directory + "/" + name;
}

// Whether a regular file found by the walk is for this mode.
bool wanted(const Options& options, const std::string& name) {
  const bool suffixed = ends_with(name, options.suffix) && name.size() > options.suffix.size() &&
                        name[name.size() - options.suffix.size() - 1] != '/';
  return options.mode == Mode::COMPRESS ? !ends_with(name, options.suffix) : suffixed;
}

// Adds the files under the directory, depth first in the order of the names, with a stack of
// its own (a deep tree must not exhaust the program's).
void walk(const Options& options, const std::string& top, std::vector<Walked>& out) {
  std::vector<std::string> pending{top};
  while (!pending.empty()) {
    const std::string directory = pending.back();
    pending.pop_back();
    std::error_code failure;
    fs::directory_iterator entries(fs::path(directory), failure);
    if (failure) {
      out.push_back({directory, shown(directory) + ": " + failure.message()});
      continue;
    }
    std::vector<std::pair<std::string, fs::file_type>> found;
    for (; !failure && entries != fs::directory_iterator(); entries.increment(failure)) {
      std::error_code ignored;
      found.emplace_back(entries->path().filename().string(),
                         entries->symlink_status(ignored).type());
    }
    if (failure) out.push_back({directory, shown(directory) + ": " + failure.message()});
    std::sort(found.begin(), found.end());
    std::vector<std::string> below;
    for (const auto& [name, type] : found) {
      const std::string path = joined(directory, name);
      if (type == fs::file_type::directory) {
        below.push_back(path);
      } else if (type == fs::file_type::regular && wanted(options, path)) {
        out.push_back({path, ""});
      }
    }
    // A directory's files come before those of its subdirectories, which come in name order.
    pending.insert(pending.end(), below.rbegin(), below.rend());
  }
}

}  // namespace

std::vector<Walked> tree_expand(const Options& options, const std::vector<std::string>& operands) {
  std::vector<Walked> out;
  for (const std::string& operand : operands) {
    std::error_code ignored;
    if (operand != "-" &&
        fs::symlink_status(fs::path(operand), ignored).type() == fs::file_type::directory) {
      walk(options, operand, out);
    } else {
      out.push_back({operand, ""});
    }
  }
  return out;
}

}  // namespace tuqz
