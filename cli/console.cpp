// SPDX-License-Identifier: MIT
// The programs' formatted texts, for both sides of the console.
#include "console.h"

#include <cstdio>
#include <string>

namespace tuq {

void console_vprint(const char* format, va_list args) {
  char small[512];
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  if (length < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(length) < sizeof small) {
    console_write(small, static_cast<size_t>(length));
  } else {
    // A long file name: formatted again into room of its size.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    console_write(text.data(), static_cast<size_t>(length));
  }
  va_end(again);
}

void console_print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  console_vprint(format, args);
  va_end(args);
}

}  // namespace tuq
