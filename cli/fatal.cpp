// The programs' shared routines for failures, usage and file names.
#include "fatal.h"

#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "symbols.h"

namespace tuq {

void fatal_error(const char* format, ...) {
  std::printf("Fatal error: ");
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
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
  std::printf("%s", banner);
  std::printf("\nUsage:  %s %s\n", program_name(invocation_path ? invocation_path : "").c_str(),
              usage_text);
  std::exit(0);
}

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

Progress progress_to_stdout() {
  // A terminal that shows UTF-8 would draw the byte 178 as a replacement character; pipes and
  // files get the byte itself, so what a script sees never depends on the locale.
  const bool utf8 = isatty(fileno(stdout)) == 1 && user_locale_is_utf8();
  return Progress{utf8 ? mark_utf8 : mark_byte, stdout};
}

}  // namespace tuq
