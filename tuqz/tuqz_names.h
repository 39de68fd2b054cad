// SPDX-License-Identifier: MIT
// File names as tuqz shows them: a name may hold any byte but the slash and the zero, and one
// with a line end or an escape sequence must not break a message or drive the terminal.
#pragma once

#include <string>

namespace tuqz {

// The name with every byte that a terminal could take for a command written as an escape, the
// way `ls -b` writes it: \n \t \r \a \b \f \v and \\ for a backslash, \ooo (three octal digits)
// for the other control characters (0 to 31 and 127), for the control characters 128 to 159
// written in UTF-8, and for bytes that are no part of UTF-8. Every other character, in any
// script, stays as it is, so a name without such bytes is shown unchanged.
std::string shown(const std::string& name);

}  // namespace tuqz
