// SPDX-License-Identifier: MIT
// The programs' console on POSIX systems: argv as it is, texts through stdio, and the progress
// mark as UTF-8 on a terminal whose locale uses UTF-8.
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "symbols.h"

namespace tuq {
namespace {

// Whether the character set of the user's locale (LC_ALL, LC_CTYPE or LANG) is UTF-8. The
// program's own locale is put back at once, so no other text, number or file name prints
// differently.
bool user_locale_is_utf8() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = current != nullptr ? current : "C";
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  return utf8;
}

// The two forms of the mark; context is the stream they go to.
void mark_byte(void* context) { std::putc(PROGRESS_MARK, static_cast<std::FILE*>(context)); }
void mark_utf8(void* context) {
  std::fputs("\xE2\x96\x93", static_cast<std::FILE*>(context));  // U+2593, the dark-shade block
}

}  // namespace

std::vector<std::string> console_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void console_write(const char* text, size_t size) { std::fwrite(text, 1, size, stdout); }

Progress console_progress() {
  // A terminal that shows UTF-8 would draw the byte 178 as a replacement character.
  const bool utf8 = isatty(fileno(stdout)) == 1 && user_locale_is_utf8();
  return Progress{utf8 ? mark_utf8 : mark_byte, stdout};
}

}  // namespace tuq
