// SPDX-License-Identifier: MIT
// -r: the directories among the operands, replaced by the regular files under them.
#pragma once

#include <string>
#include <vector>

#include "tuqz_job.h"

namespace tuqz {

// One operand after the walk: a file to work on, or a directory that could not be read (error
// holds the message, without the program's name).
struct Walked {
  std::string name;
  std::string error;
};

// Each operand that is a directory (not a symbolic link to one) gives the regular files under
// it, at any depth, in the order of their names; symbolic links, special files and, when
// compressing, files that already have the suffix (when restoring, files without it) are
// skipped. Other operands stay as they are. A directory that cannot be read gives an entry with
// its error, in its place, and the walk goes on.
std::vector<Walked> tree_expand(const Options& options, const std::vector<std::string>& operands);

}  // namespace tuqz
