// SPDX-License-Identifier: MIT
// The programs' shared routines for failures, usage and file names.
#include "fatal.h"

#include <cstdarg>
#include <cstdlib>

#include "console.h"

namespace tuq {

void fatal_error(const char* format, ...) {
  console_print("Fatal error: ");
  va_list args;
  va_start(args, format);
  console_vprint(format, args);
  va_end(args);
  std::exit(-1);
}

std::string program_name(const std::string& invocation_path) {
  // The separators are tried in this order of precedence, not by their position.
  std::string name = invocation_path;
  for (const char separator : {'\\', '/', ':'}) {
    const size_t at = invocation_path.rfind(separator);
    if (at != std::string::npos) {
      name = invocation_path.substr(at + 1);
      break;
    }
  }
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

void show_usage(const char* invocation_path, const char* banner, const char* usage_text) {
  console_print("%s", banner);
  console_print("\nUsage:  %s %s\n", program_name(invocation_path ? invocation_path : "").c_str(),
                usage_text);
  std::exit(0);
}

}  // namespace tuq
