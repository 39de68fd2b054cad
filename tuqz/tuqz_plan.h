// SPDX-License-Identifier: MIT
// The plan of a tuqz run: every operand's input and output worked out before any file is
// touched, so that no two operands that run side by side touch one file, none reads what
// another writes, and a run with -T gives the files and messages of a run one at a time.
#pragma once

#include <string>
#include <vector>

#include "tuqz_job.h"

namespace tuqz {

// Plans the operands in order. Files are told apart by their identity (a name, a hard link and
// a symbolic link to it are one file) and names by their directory's identity and their last
// component. An operand whose input is another operand's output, or whose output is an earlier
// operand's, is refused with a warning; operands that share a file otherwise wait for each other.
std::vector<Planned> plan_operands(const Options& options,
                                   const std::vector<std::string>& operands);

}  // namespace tuqz
