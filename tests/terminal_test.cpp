// SPDX-License-Identifier: MIT
// The progress mark as a user sees it: UTF-8 on a terminal whose locale uses UTF-8, the byte 178
// on other terminals and wherever standard output is no terminal; no other text changes.
#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "program_runner.h"
#include "scratch_dir.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using tuq_test::ProgramRun;

const std::string MARK_BYTE = "\xB2";
const std::string MARK_UTF8 = "\xE2\x96\x93";

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool has_utf8_locale() {
  const locale_t probe = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (probe == nullptr) return false;
  freelocale(probe);
  return true;
}

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!has_utf8_locale()) GTEST_SKIP() << "no C.UTF-8 locale (see locale -a)";
    // Random bytes: the output passes 2048 bytes and the model ages, so both kinds of mark show.
    tuq_test::write_file(dir / "in", tuq_test::random_bytes(6000, 21));
  }
  // The same run through a file, as the other tests see it.
  ProgramRun on_file(const char* program, const std::vector<std::string>& args) {
    return tuq_test::run_as(program, program, args, dir);
  }
  const tuq_test::ScratchDir scratch_dir{"tty"};
  const fs::path dir = scratch_dir.path();
};

TEST_F(Terminal, MarkFollowsTheLocaleAndNothingElseChanges) {
  struct Case {
    std::vector<std::string> settings;
    bool utf8;
  };
  const Case cases[] = {
      {{"LC_ALL=C.UTF-8"}, true},
      {{"LANG=C.UTF-8"}, true},
      {{"LC_CTYPE=C.UTF-8", "LC_NUMERIC=C"}, true},
      {{"LC_ALL=C"}, false},
      {{"LANG=C.UTF-8", "LC_ALL=C"}, false},
      {{}, false},
  };
  const ProgramRun file_tuq = on_file(TUQ_PATH, {"in", "c", "-m1"});
  ASSERT_EQ(file_tuq.status, 0);
  const ProgramRun file_tuqx = on_file(TUQX_PATH, {"c", "back"});
  ASSERT_EQ(file_tuqx.status, 0);
  ASSERT_GE(count_of(file_tuq.out, MARK_BYTE), 3u);
  const tuq_test::Bytes compressed = tuq_test::read_file(dir / "c");

  for (const Case& c : cases) {
    const std::string name = c.settings.empty() ? "no locale" : c.settings.back();
    const ProgramRun tty_tuq =
        tuq_test::run_on_terminal(TUQ_PATH, {"in", "c", "-m1"}, c.settings, dir);
    const ProgramRun tty_tuqx =
        tuq_test::run_on_terminal(TUQX_PATH, {"c", "back"}, c.settings, dir);
    EXPECT_EQ(tty_tuq.status, 0) << name;
    EXPECT_EQ(tty_tuqx.status, 0) << name;
    EXPECT_EQ(tuq_test::read_file(dir / "c"), compressed) << name;
    EXPECT_EQ(tuq_test::read_file(dir / "back"), tuq_test::read_file(dir / "in")) << name;
    for (const auto& [tty, file] :
         {std::pair{tty_tuq.out, file_tuq.out}, std::pair{tty_tuqx.out, file_tuqx.out}}) {
      if (c.utf8) {
        EXPECT_EQ(count_of(tty, MARK_BYTE), 0u) << name;
        EXPECT_EQ(count_of(tty, MARK_UTF8), count_of(file, MARK_BYTE)) << name;
      } else {
        EXPECT_EQ(count_of(tty, MARK_UTF8), 0u) << name;
      }
      // Apart from the marks and the terminal's "\r\n", every byte is what a file receives
      // (the names, the sizes and the percentage included).
      std::string seen = replace_all(tty, "\r\n", "\n");
      if (c.utf8) seen = replace_all(seen, MARK_UTF8, MARK_BYTE);
      EXPECT_EQ(seen, file) << name;
    }
  }
}

TEST_F(Terminal, FilesAndPipesGetTheByteWhateverTheLocale) {
  const char* was = std::getenv("LC_ALL");
  const std::string saved = was != nullptr ? was : "";
  setenv("LC_ALL", "C.UTF-8", 1);
  const ProgramRun run = on_file(TUQ_PATH, {"in", "c", "-m1"});
  if (was != nullptr) {
    setenv("LC_ALL", saved.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
  EXPECT_EQ(run.status, 0);
  EXPECT_GE(count_of(run.out, MARK_BYTE), 3u);
  EXPECT_EQ(count_of(run.out, MARK_UTF8), 0u);
}

}  // namespace
