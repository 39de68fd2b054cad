// SPDX-License-Identifier: MIT
// tuqz as users run it: the same bytes as tuq through files and pipes, the option cases, the
// files it refuses, several files with -T, trailing data, attributes, signals in mid-run, tar,
// the terminal (progress, questions, refusals) and the bash completion.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "program_runner.h"
#include "test_support.h"
#include "tuq/tuq.h"

namespace {

namespace fs = std::filesystem;
using tuq_test::Bytes;
using tuq_test::bytes_of;
using tuq_test::read_file;
using tuq_test::write_file;

const std::string TUQZ = TUQZ_PATH;
const std::string UNTUQZ = fs::path(TUQZ_PATH).parent_path() / "untuqz";
const std::string TUQZCAT = fs::path(TUQZ_PATH).parent_path() / "tuqzcat";
const std::string TUQZGREP = fs::path(TUQZ_PATH).parent_path() / "tuqzgrep";
const std::string TUQZLESS = fs::path(TUQZ_PATH).parent_path() / "tuqzless";

using TuqzRun = tuq_test::ProgramRun;

// Filled by position, as in Call{{"-1", "a"}, "", TUQZ, 100000}, so the order of the fields is
// part of every use. Fields left out at the end take the defaults.
struct Call {
  std::vector<std::string> args;
  std::string input;  // standard input, through a pipe
  std::string program = TUQZ;
  uint64_t file_size_limit = 0;  // RLIMIT_FSIZE, 0 for none
};

// Runs the program in dir with standard input, output and error on pipes.
TuqzRun run_in(const fs::path& dir, const Call& call) {
  tuq_test::ProgramLimits limits;
  limits.file_size = call.file_size_limit;
  return tuq_test::run_collecting(call.program, call.program, call.args, dir, limits, &call.input);
}

// Runs the program in dir on a new pseudo-terminal (standard input, output and error), typing
// typed first.
TuqzRun run_on_terminal(const fs::path& dir, const std::vector<std::string>& args,
                        const std::string& typed = "", const std::string& program = TUQZ) {
  // A terminal merges standard output and standard error into one stream, so everything arrives in
  // out and err stays empty. Tests that use this look for messages in out, and with "\r\n" at the
  // line ends.
  const tuq_test::ProgramRun r = tuq_test::run_on_terminal(program, args, {}, dir, typed);
  return TuqzRun{r.status, 0, r.out, ""};
}

Bytes joined(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class Tuqz : public tuq_test::ProgramTest {
 protected:
  TuqzRun tuqz(const std::vector<std::string>& args, const std::string& input = "") {
    return run_in(dir, Call{args, input});
  }
  void put(const std::string& name, const Bytes& data) { write_file(at(name), data); }
  // The names in the directory, sorted.
  std::set<std::string> names() const {
    std::set<std::string> all;
    for (const auto& entry : fs::directory_iterator(dir)) all.insert(entry.path().filename());
    return all;
  }
  // What tuq writes for the data at a method (tuq's own option, -m1 to -m5).
  Bytes tuq_bytes(const Bytes& data, int method) {
    const fs::path scratch = dir / ".tuq-scratch";
    fs::create_directory(scratch);
    write_file(scratch / "in", data);
    const tuq_test::ProgramRun r =
        tuq_test::run_as(TUQ_PATH, "tuq", {"in", "out", "-m" + std::to_string(method)}, scratch);
    EXPECT_EQ(r.status, 0);
    const Bytes out = read_file(scratch / "out");
    fs::remove_all(scratch);
    return out;
  }
  // What tuqz writes by default: the same stream, closed by the library's trailer.
  static Bytes tuqz_bytes(const Bytes& data, int method) {
    tuq::Options options;
    options.method = method;
    options.checksum = true;
    tuq::Compressor compressor(options);
    tuq::InBuffer in{data.data(), data.size(), 0};
    Bytes out;
    std::vector<uint8_t> block(1 << 16);
    for (bool done = false; !done;) {
      tuq::OutBuffer o{block.data(), block.size(), 0};
      done = compressor.run(in, o, tuq::Action::FINISH);
      out.insert(out.end(), block.begin(), block.begin() + static_cast<long>(o.pos));
    }
    return out;
  }
};

// With --no-check, the bytes of tuq; by default the same stream with a trailer after it.
TEST_F(Tuqz, SameBytesAsTuqForEveryMethodThroughFilesAndPipes) {
  const Bytes inputs[] = {{},
                          bytes_of("a"),
                          bytes_of("abracadabra"),
                          tuq_test::text_like(150000, 1),
                          tuq_test::random_bytes(9000, 2),
                          tuq_test::all_values(2)};
  for (const Bytes& input : inputs) {
    for (int method = 1; method <= 5; ++method) {
      const std::string name = std::to_string(input.size()) + " bytes, -" + std::to_string(method);
      const Bytes plain = tuq_bytes(input, method);
      const Bytes checked = tuqz_bytes(input, method);
      ASSERT_EQ(checked.size(), plain.size() + TUQ_TRAILER_SIZE) << name;
      EXPECT_TRUE(tuq_test::is_prefix(plain, checked)) << name;
      const std::string level = {'-', static_cast<char>('0' + method)};

      for (const bool check : {false, true}) {
        const Bytes& want = check ? checked : plain;
        std::vector<std::string> args{level};
        if (!check) args.push_back("--no-check");
        put("f", input);
        args.push_back("f");
        ASSERT_EQ(tuqz(args).status, 0) << name;
        EXPECT_EQ(read_file(at("f.tuq")), want) << name << " (file)";
        EXPECT_FALSE(fs::exists(at("f"))) << name;
        args.pop_back();

        const TuqzRun piped = tuqz(args, text_of(input));
        EXPECT_EQ(piped.status, 0) << name;
        EXPECT_EQ(piped.out, text_of(want)) << name << " (pipe)";
        EXPECT_EQ(piped.err, "") << name;

        // Back through a pipe, and through both other names.
        EXPECT_EQ(tuqz({"-d"}, text_of(want)).out, text_of(input)) << name;
        EXPECT_EQ(run_in(dir, Call{{"f.tuq"}, "", TUQZCAT}).out, text_of(input)) << name;
        ASSERT_EQ(run_in(dir, Call{{"f.tuq"}, "", UNTUQZ}).status, 0) << name;
        EXPECT_EQ(read_file(at("f")), input) << name;
        fs::remove(at("f"));
      }
    }
  }
  // No option means the best method, as tuq without one (header byte 4).
  const Bytes text = tuq_test::text_like(5000, 3);
  EXPECT_EQ(tuqz({"--no-check"}, text_of(text)).out, text_of(tuq_bytes(text, 5)));
  EXPECT_EQ(tuqz({"--fast"}, text_of(text)).out, text_of(tuqz_bytes(text, 1)));
}

TEST_F(Tuqz, FilesOfTuqRestoreAndFilesOfTuqzRestoreWithTuqx) {
  const Bytes text = tuq_test::text_like(40000, 4);
  put("t", text);
  // -k keeps t, because tuq compresses the same file again further down.
  ASSERT_EQ(tuqz({"-3", "-k", "t"}).status, 0);
  const tuq_test::ProgramRun x = tuq_test::run_as(TUQX_PATH, "tuqx", {"t.tuq", "back"}, dir);
  EXPECT_EQ(x.status, 0);
  EXPECT_EQ(read_file(at("back")), text);
  const tuq_test::ProgramRun q = tuq_test::run_as(TUQ_PATH, "tuq", {"t", "q.tuq", "-m2"}, dir);
  EXPECT_EQ(q.status, 0);
  EXPECT_EQ(tuqz({"-dc", "q.tuq"}).out, text_of(text));
}

// One case per habit: what is left in the directory, the status and what standard error says.
TEST_F(Tuqz, OptionCases) {
  const Bytes data = tuq_test::text_like(3000, 5);
  const Bytes packed = tuqz_bytes(data, 5);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Before the run: "name/" a directory, content "->x" a symbolic link to x, "=x" a hard link
    // to x, and "name+" appends its content to name.
    std::map<std::string, Bytes> files;
    int status;
    std::set<std::string> after;  // names in the directory afterwards
    std::string err;              // the whole of standard error
  };
  const Bytes other = bytes_of("other");
  const std::map<std::string, Bytes> plain{{"a", data}};
  const std::map<std::string, Bytes> zipped{{"a.tuq", packed}};
  const Case cases[] = {
      {"compress in place", {"a"}, plain, 0, {"a.tuq"}, ""},
      {"keep", {"-k", "a"}, plain, 0, {"a", "a.tuq"}, ""},
      {"combined options",
       {"-k5v", "a"},
       plain,
       0,
       {"a", "a.tuq"},
       "tuqz: a: 63.2% -- created a.tuq\n"},
      {"stdout keeps the input", {"-c", "a"}, plain, 0, {"a"}, ""},
      {"verbose",
       {"--verbose", "a"},
       plain,
       0,
       {"a.tuq"},
       "tuqz: a: 63.2% -- replaced with a.tuq\n"},
      {"existing output",
       {"a"},
       {{"a", data}, {"a.tuq", other}},
       2,
       {"a", "a.tuq"},
       "tuqz: a.tuq already exists; not overwritten\n"},
      {"existing output, quiet",
       {"-q", "a"},
       {{"a", data}, {"a.tuq", other}},
       2,
       {"a", "a.tuq"},
       ""},
      {"existing output forced", {"-f", "a"}, {{"a", data}, {"a.tuq", other}}, 0, {"a.tuq"}, ""},
      {"already compressed",
       {"a.tuq"},
       zipped,
       2,
       {"a.tuq"},
       "tuqz: a.tuq already has .tuq suffix -- unchanged\n"},
      {"restore", {"-d", "a.tuq"}, zipped, 0, {"a"}, ""},
      {"restore by the plain name", {"-d", "a"}, zipped, 0, {"a"}, ""},
      {"restore verbose",
       {"-dv", "a.tuq"},
       zipped,
       0,
       {"a"},
       "tuqz: a.tuq: 63.2% -- replaced with a\n"},
      {"restore without the suffix",
       {"-d", "a"},
       plain,
       2,
       {"a"},
       "tuqz: a: unknown suffix -- ignored\n"},
      {"restore onto an existing file",
       {"-d", "a.tuq"},
       {{"a", other}, {"a.tuq", packed}},
       2,
       {"a", "a.tuq"},
       "tuqz: a already exists; not overwritten\n"},
      {"another suffix", {"-S", ".x", "a"}, plain, 0, {"a.x"}, ""},
      {"another suffix restored", {"-d", "--suffix=.x", "a.x"}, {{"a.x", packed}}, 0, {"a"}, ""},
      {"test: silent on success", {"-t", "a.tuq"}, zipped, 0, {"a.tuq"}, ""},
      {"test verbose", {"-tv", "a.tuq"}, zipped, 0, {"a.tuq"}, "tuqz: a.tuq: OK\n"},
      {"test quietly", {"-tq", "a.tuq"}, zipped, 0, {"a.tuq"}, ""},
      {"symbolic link",
       {"l"},
       {{"a", data}, {"l", bytes_of("->a")}},
       2,
       {"a", "l"},
       "tuqz: l is a symbolic link -- ignored\n"},
      {"symbolic link forced",
       {"-f", "l"},
       {{"a", data}, {"l", bytes_of("->a")}},
       0,
       {"a", "l.tuq"},
       ""},
      {"symbolic link to stdout",
       {"-c", "l"},
       {{"a", data}, {"l", bytes_of("->a")}},
       0,
       {"a", "l"},
       ""},
      {"directory", {"d"}, {{"d/", {}}}, 2, {"d"}, "tuqz: d is a directory -- ignored\n"},
      {"hard link",
       {"a"},
       {{"a", data}, {"h", bytes_of("=a")}},
       2,
       {"a", "h"},
       "tuqz: a has 1 other link -- file ignored\n"},
      {"missing file", {"nothing"}, {}, 1, {}, "tuqz: nothing: No such file or directory\n"},
      {"one failing among several",
       {"a", "nothing", "b"},
       {{"a", data}, {"b", data}},
       1,
       {"a.tuq", "b.tuq"},
       "tuqz: nothing: No such file or directory\n"},
      {"warning and error: the error counts",
       {"d", "nothing"},
       {{"d/", {}}},
       1,
       {"d"},
       "tuqz: d is a directory -- ignored\ntuqz: nothing: No such file or directory\n"},
      {"no tuq file",
       {"-d", "n.tuq"},
       {{"n.tuq", bytes_of("hello")}},
       1,
       {"n.tuq"},
       "tuqz: n.tuq: not in tuq format\n"},
      {"cut short: no partial output",
       {"-d", "c.tuq"},
       {{"c.tuq", Bytes(packed.begin(), packed.begin() + packed.size() / 2)}},
       1,
       {"c.tuq"},
       "tuqz: c.tuq: unexpected end of file\n"},
      {"trailing data: the input stays",
       {"-d", "a.tuq"},
       {{"a.tuq", packed}, {"a.tuq+", bytes_of("junk")}},
       2,
       {"a", "a.tuq"},
       "tuqz: a.tuq: decompression OK, trailing data ignored -- not removed\n"},
      {"trailing data tested",
       {"-t", "a.tuq"},
       {{"a.tuq", packed}, {"a.tuq+", bytes_of("junk")}},
       2,
       {"a.tuq"},
       "tuqz: a.tuq: decompression OK, trailing data ignored\n"},
      {"a concatenation tested",
       {"-t", "a.tuq"},
       {{"a.tuq", packed}, {"a.tuq+", packed}},
       0,
       {"a.tuq"},
       ""},
      {"unknown option",
       {"-x", "a"},
       plain,
       1,
       {"a"},
       "tuqz: invalid option -- 'x'\nTry 'tuqz --help' for more information.\n"},
      {"method out of range",
       {"-0", "a"},
       plain,
       1,
       {"a"},
       "tuqz: invalid option -- '0'\nTry 'tuqz --help' for more information.\n"},
      {"empty suffix",
       {"-S", "", "a"},
       plain,
       1,
       {"a"},
       "tuqz: invalid suffix ''\nTry 'tuqz --help' for more information.\n"},
      {"long option without its value",
       {"a", "--threads"},
       plain,
       1,
       {"a"},
       "tuqz: option '--threads' requires an argument\nTry 'tuqz --help' for more information.\n"},
      {"ambiguous long option",
       {"--ver", "a"},
       plain,
       1,
       {"a"},
       "tuqz: unrecognized or ambiguous option '--ver'\n"
       "Try 'tuqz --help' for more information.\n"},
      {"options after the names", {"a", "-k"}, plain, 0, {"a", "a.tuq"}, ""},
      {"a name after --", {"--", "-k"}, {{"-k", data}}, 0, {"-k.tuq"}, ""},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir);
    fs::create_directory(dir);
    for (const auto& [name, content] : c.files) {
      const std::string text = text_of(content);
      if (name.back() == '/') {
        fs::create_directory(at(name));
      } else if (text.rfind("->", 0) == 0) {
        fs::create_symlink(text.substr(2), at(name));
      } else if (text.rfind("=", 0) == 0) {
        fs::create_hard_link(at(text.substr(1)), at(name));
      } else if (name.back() == '+') {
        const std::string base = name.substr(0, name.size() - 1);
        Bytes joined = read_file(at(base));
        joined.insert(joined.end(), content.begin(), content.end());
        put(base, joined);
      } else {
        put(name, content);
      }
    }
    const TuqzRun run = tuqz(c.args);
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_EQ(names(), c.after) << c.name;
    // Whatever was kept or made holds what it should.
    for (const std::string& name : c.after) {
      if (name == "a" && c.files.count("a") != 0) {
        EXPECT_EQ(read_file(at(name)), c.files.at("a")) << c.name;
      } else if (name == "a") {
        EXPECT_EQ(read_file(at(name)), data) << c.name;
      } else if ((name == "a.tuq" || name == "b.tuq") && c.files.count(name) == 0) {
        EXPECT_EQ(read_file(at(name)), packed) << c.name;
      }
    }
    if (std::string(c.name) == "stdout keeps the input") {
      EXPECT_EQ(run.out, text_of(packed));
    }
  }
}

TEST_F(Tuqz, HelpAndVersionOnStandardOutput) {
  const TuqzRun help = tuqz({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: tuqz [OPTION]... [FILE]...\n", 0), 0u);
  EXPECT_TRUE(contains(help.out, "  -T, --threads=N "));
  EXPECT_EQ(help.err, "");
  const TuqzRun version = tuqz({"-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tuqz " TUQ_VERSION_STRING "\n");
}

TEST_F(Tuqz, ListShowsMethodSizesRatioAndTotals) {
  put("abra", bytes_of("abracadabra"));
  put("t", tuq_test::text_like(20000, 6));
  ASSERT_EQ(tuqz({"-2", "--no-check", "abra"}).status, 0);
  ASSERT_EQ(tuqz({"-4", "-k", "t"}).status, 0);
  const uintmax_t t_size = fs::file_size(at("t.tuq"));
  // Without a trailer the file is decoded to count it, and the listing says so.
  const TuqzRun one = tuqz({"-l", "abra.tuq"});
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.out,
            "method          compressed        uncompressed  ratio uncompressed_name\n"
            "     2                  13                  11 -18.2% abra\n");
  EXPECT_EQ(one.err, "tuqz: abra.tuq: no trailer with its sizes: decoded to list it\n");
  // Nothing to list: only the error.
  put("junk.tuq", bytes_of("junk"));
  const TuqzRun junk = tuqz({"-l", "junk.tuq"});
  EXPECT_EQ(junk.status, 1);
  EXPECT_EQ(junk.err, "tuqz: junk.tuq: not in tuq format\n");
  fs::remove(at("junk.tuq"));
  // With one, the sizes are read from it.
  const TuqzRun with = tuqz({"-l", "t.tuq"});
  EXPECT_EQ(with.err, "");
  EXPECT_TRUE(contains(with.out, "     4 ")) << with.out;
  const TuqzRun two = tuqz({"-l", "abra.tuq", "t.tuq"});
  EXPECT_EQ(two.status, 0);
  char totals[128];
  std::snprintf(totals, sizeof totals, "%6s %19ju %19d", "", t_size + 13, 20011);
  EXPECT_TRUE(contains(two.out, std::string(totals))) << two.out;
  EXPECT_TRUE(contains(two.out, "(totals)\n"));
  EXPECT_TRUE(fs::exists(at("abra.tuq")) && fs::exists(at("t.tuq"))) << "-l removes nothing";
}

// What goes to standard output is checked as any output: a listing, the help or the version
// that cannot be written is an error, never status 0.
TEST_F(Tuqz, StandardOutputThatFailsIsAnError) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  put("t", tuq_test::text_like(3000, 7));
  ASSERT_EQ(tuqz({"-k", "t"}).status, 0);
  for (const std::string options : {"-l t.tuq", "-l t.tuq t.tuq", "-V", "-h"}) {
    const TuqzRun run =
        run_in(dir, Call{{"-c", "exec \"$0\" " + options + " > /dev/full", TUQZ}, "", "/bin/sh"});
    EXPECT_EQ(run.status, 1) << options;
    EXPECT_EQ(run.err, "tuqz: stdout: No space left on device\n") << options;
  }
}

TEST_F(Tuqz, ModeOwnerAndTimesFollowTheFile) {
  put("a", tuq_test::text_like(5000, 7));
  ASSERT_EQ(chmod(at("a").c_str(), 0750), 0);
  // Entry 0 is the access time and entry 1 the modification time. Both lie far in the past, so an
  // output that merely got the current time cannot pass.
  const timespec times[2] = {{978336000, 250000000}, {989000000, 123456789}};  // 2001
  ASSERT_EQ(utimensat(AT_FDCWD, at("a").c_str(), times, 0), 0);
  struct stat before {};
  ASSERT_EQ(stat(at("a").c_str(), &before), 0);
  // The second round restores what the first one made, so the attributes have to survive
  // compression and restoring in turn. Reading an input may move its access time, so the value
  // from before the read is the one that must reach the output.
  for (const auto& [args, name] : {std::pair{std::vector<std::string>{"a"}, "a.tuq"},
                                   std::pair{std::vector<std::string>{"-d", "a.tuq"}, "a"}}) {
    ASSERT_EQ(tuqz(args).status, 0);
    struct stat after {};
    ASSERT_EQ(stat(at(name).c_str(), &after), 0);
    // The mask drops the file type bits and keeps the permissions together with the set-ID and
    // sticky bits, so an extra special bit would fail here too.
    EXPECT_EQ(after.st_mode & 07777, 0750u) << name;
    EXPECT_EQ(after.st_uid, before.st_uid) << name;
    EXPECT_EQ(after.st_gid, before.st_gid) << name;
    EXPECT_EQ(after.st_mtim.tv_sec, times[1].tv_sec) << name;
    EXPECT_EQ(after.st_mtim.tv_nsec, times[1].tv_nsec) << name;
    EXPECT_EQ(after.st_atim.tv_sec, times[0].tv_sec) << name;
  }
}

// Set-ID and sticky bits would be lost by the replacement; gzip refuses such files too.
TEST_F(Tuqz, RefusesFilesWhoseSpecialBitsTheOutputWouldLose) {
  const Bytes data = tuq_test::text_like(500, 8);
  struct Case {
    mode_t mode;
    std::string err;
  };
  for (const Case& c : {Case{04755, "tuqz: s is set-user-ID on execution - ignored\n"},
                        Case{02755, "tuqz: s is set-group-ID on execution - ignored\n"},
                        Case{01644, "tuqz: s has the sticky bit set - file ignored\n"}}) {
    put("s", data);
    ASSERT_EQ(chmod(at("s").c_str(), c.mode), 0);
    const TuqzRun run = tuqz({"s"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, c.err);
    EXPECT_FALSE(fs::exists(at("s.tuq")));
    EXPECT_EQ(tuqz({"-c", "s"}).out, text_of(tuqz_bytes(data, 5))) << "standard output is fine";
  }
}

TEST_F(Tuqz, FailedWriteLeavesNoPartialOutputAndKeepsTheInput) {
  const Bytes data = tuq_test::random_bytes(300000, 9);
  put("a", data);
  // Random bytes do not shrink, so 300000 of them are sure to run into the limit of 100000.
  // Passing RLIMIT_FSIZE raises SIGXFSZ, which ends a process by default; status 1 and a message
  // are possible only if the write fails with EFBIG instead.
  const TuqzRun run = run_in(dir, Call{{"-1", "a"}, "", TUQZ, 100000});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "tuqz: a.tuq: File too large\n");
  EXPECT_EQ(names(), std::set<std::string>{"a"});
  EXPECT_EQ(read_file(at("a")), data);
}

// With standard error closed, an output could take its descriptor while other files' messages
// are printed; they must never land in it.
TEST_F(Tuqz, ClosedStandardErrorNeverLandsInAnOutput) {
  std::string names_list;
  std::vector<Bytes> data;
  for (int i = 0; i < 24; ++i) {
    data.push_back(tuq_test::text_like(3000 + 100 * i, 16 + i));
    const std::string name = std::string(1, 'f').append(std::to_string(i));
    put(name, data.back());
    names_list += " " + name + " missing";
  }
  const TuqzRun run =
      run_in(dir, Call{{"-c", "exec '" + TUQZ + "' -v -T8" + names_list + " 2>&-"}, "", "/bin/sh"});
  EXPECT_EQ(run.status, 1);
  for (int i = 0; i < 24; ++i) {
    const std::string name = std::string(1, 'f').append(std::to_string(i)).append(".tuq");
    EXPECT_EQ(read_file(at(name)), tuqz_bytes(data[i], 5)) << name;
  }
}

TEST_F(Tuqz, SeveralThreadsGiveWhatOneAtATimeGives) {
  const int count = 12;
  const auto file_name = [](int i) { return std::string(1, 'f').append(std::to_string(i)); };
  const auto make_files = [&] {
    fs::remove_all(dir);
    fs::create_directory(dir);
    for (int i = 0; i < count; ++i) {
      // Kind and size vary with i: 0 gives 2000 random bytes, 1 gives 35000 bytes of text, 2 calls
      // run_of with 200. Files that take unequal time can finish out of order when threads share
      // them, which is what the comparison of messages needs.
      const Bytes data = i % 3 == 0   ? tuq_test::random_bytes(2000 + 997 * i, i)
                         : i % 3 == 1 ? tuq_test::text_like(30000 + 5000 * i, i)
                                      : tuq_test::run_of(100 * i, static_cast<uint8_t>(i));
      put(file_name(i), data);
    }
    fs::create_directory(at("f5.tuq"));  // in the way: f5 fails with a warning
  };
  std::vector<std::string> args{"-v", "-3"};
  for (int i = 0; i < count; ++i) args.push_back(file_name(i));
  // Position 5 is behind -v, -3, f0, f1 and f2, so the missing file sits in the middle of the
  // list, just before f3. Its message must come out at that place with threads as well.
  args.insert(args.begin() + 5, "missing");

  make_files();
  const TuqzRun one = tuqz(args);
  std::map<std::string, Bytes> serial;
  // f5.tuq is a directory, with no bytes to read, so it is left out of both maps. The untouched f5
  // stays in them.
  for (const std::string& name : names()) {
    if (name != "f5.tuq") serial[name] = read_file(at(name));
  }
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(serial.size(), static_cast<size_t>(count)) << "11 compressed files and f5";
  for (const char* threads : {"-T4", "--threads=0"}) {
    // The run before used up its inputs, so they are made again. The generators get the same
    // seeds, and the results can be compared byte for byte.
    make_files();
    std::vector<std::string> with = args;
    with.insert(with.begin(), threads);
    const TuqzRun many = tuqz(with);
    EXPECT_EQ(many.status, one.status) << threads;
    EXPECT_EQ(many.err, one.err) << threads << ": the same messages in the same order";
    std::map<std::string, Bytes> parallel;
    for (const std::string& name : names()) {
      if (name != "f5.tuq") parallel[name] = read_file(at(name));
    }
    EXPECT_TRUE(parallel == serial) << threads;
  }
  // Each message is a whole line of its own.
  EXPECT_TRUE(contains(one.err, "tuqz: missing: No such file or directory\n"));
  EXPECT_TRUE(contains(one.err, "tuqz: f5.tuq: Is a directory\n") ||
              contains(one.err, "tuqz: f5.tuq already exists; not overwritten\n"))
      << one.err;
}

TEST_F(Tuqz, TarCompressesAndExtractsATree) {
  if (system("tar --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tar";
  fs::create_directories(at("tree/sub/deeper"));
  put("tree/readme.txt", tuq_test::text_like(20000, 10));
  put("tree/sub/data.bin", tuq_test::random_bytes(7000, 11));
  put("tree/sub/deeper/empty", {});
  put("tree/sub/deeper/zeros", Bytes(50000, 0));
  const std::string compress =
      "cd '" + dir.string() + "' && tar -I '" + TUQZ + "' -cf a.tar.tuq tree";
  ASSERT_EQ(system(compress.c_str()), 0);
  fs::create_directory(at("x"));
  const std::string extract =
      "cd '" + dir.string() + "/x' && tar -I '" + TUQZ + "' -xf ../a.tar.tuq";
  ASSERT_EQ(system(extract.c_str()), 0);
  for (const char* name : {"readme.txt", "sub/data.bin", "sub/deeper/empty", "sub/deeper/zeros"}) {
    EXPECT_EQ(read_file(at(std::string("x/tree/") + name)),
              read_file(at(std::string("tree/") + name)))
        << name;
  }
  EXPECT_EQ(tuqz({"-tv", "a.tar.tuq"}).err, "tuqz: a.tar.tuq: OK\n");
  // The archive is an ordinary tuq file.
  const tuq_test::ProgramRun x = tuq_test::run_as(TUQX_PATH, "tuqx", {"a.tar.tuq", "a.tar"}, dir);
  EXPECT_EQ(x.status, 0);
  EXPECT_EQ(text_of(read_file(at("a.tar"))), tuqz({"-dc", "a.tar.tuq"}).out);
}

// The name of a file in dir other than those named, once it exists and holds at least min_size
// bytes (a run's temporary output); "" when the child ended first or none came in time.
std::string wait_for_new_file(const fs::path& dir, const std::set<std::string>& known,
                              uintmax_t min_size, pid_t child) {
  for (int i = 0; i < 6000; ++i) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir, ignored)) {
      const std::string name = entry.path().filename();
      if (known.count(name) == 0 && fs::file_size(entry.path(), ignored) >= min_size) return name;
    }
    if (waitpid(child, nullptr, WNOHANG) == child) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return "";
}

// The signals that end a process and that tuqz clears up after, then SIGKILL.
constexpr int ENDING_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE,   SIGXFSZ, SIGXCPU,
                                  SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGKILL};

// Starts tuqz in dir with the signals as a user's shell leaves them and no core files; standard
// error goes to err_fd (when not -1), the rest to the null device.
pid_t start(const fs::path& dir, const std::vector<std::string>& args, int err_fd = -1) {
  std::vector<std::string> words{TUQZ};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv = tuq_test::argv_of(words);
  const std::string where = dir.string();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (chdir(where.c_str()) != 0 || null < 0) _exit(127);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err_fd >= 0 ? err_fd : null, 2);
    tuq_test::default_signals_in_child();
    for (const int s : ENDING_SIGNALS) {
      if (s != SIGKILL) signal(s, SIG_DFL);
    }
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// A FIFO holds each run in mid-stream for as long as the test likes: the temporary output exists
// and is partial when the signal comes, and -f has an old output to replace.
TEST_F(Tuqz, SignalsInMidRunLeaveNoPartialFileAndTheOldOutput) {
  const Bytes text = tuq_test::text_like(200000, 12);
  const Bytes packed = tuqz_bytes(text, 2);
  const Bytes old = bytes_of("the old output");
  for (const int signal_number : ENDING_SIGNALS) {
    for (const bool restoring : {false, true}) {
      const std::string name =
          std::string(strsignal(signal_number)) + (restoring ? ", restoring" : ", compressing");
      const std::string fifo = restoring ? "in.tuq" : "in";
      const std::string output = restoring ? "in" : "in.tuq";
      put(output, old);
      ASSERT_EQ(mkfifo(at(fifo).c_str(), 0600), 0);
      // Opened for reading and writing, the FIFO has a writer before tuqz opens it.
      const int writer = open(at(fifo).c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(writer, 0);
      const pid_t pid = start(dir, {restoring ? "-df" : "-f", fifo});
      const Bytes& feed = restoring ? packed : text;
      ASSERT_EQ(write(writer, feed.data(), feed.size() / 2), static_cast<ssize_t>(feed.size() / 2));
      const std::string temporary = wait_for_new_file(dir, {fifo, output}, 0, pid);
      EXPECT_NE(temporary, "") << name;
      kill(pid, signal_number);
      int wstatus = 0;
      waitpid(pid, &wstatus, 0);
      close(writer);
      EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == signal_number)
          << name << ": ends by the signal";
      EXPECT_EQ(read_file(at(output)), old) << name << ": the old output is as it was";
      std::set<std::string> left = names();
      if (signal_number == SIGKILL) {
        // Nothing can clear up after SIGKILL, but what is left has a name of its own.
        left.erase(temporary);
        fs::remove(at(temporary));
      }
      EXPECT_EQ(left, (std::set<std::string>{fifo, output})) << name;
      fs::remove(at(fifo));
      fs::remove(at(output));
    }
  }
}

// A regular file large enough to be in mid-run: it stays as it was.
TEST_F(Tuqz, InterruptedRunKeepsTheInput) {
  const Bytes data = tuq_test::random_bytes(8 << 20, 13);
  put("big", data);
  const pid_t pid = start(dir, {"big"});
  EXPECT_NE(wait_for_new_file(dir, {"big"}, 1, pid), "");
  kill(pid, SIGINT);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGINT);
  EXPECT_EQ(names(), std::set<std::string>{"big"});
  EXPECT_EQ(read_file(at("big")), data);
}

// The input is removed only if its name still holds all of what was read: a file moved onto the
// name, the name moved away, or a file that grew while it was read stay, with a warning.
TEST_F(Tuqz, InputThatChangesDuringTheRunIsKept) {
  const Bytes data = tuq_test::random_bytes(4 << 20, 30);
  const Bytes other = bytes_of("a new file under the old name\n");
  struct Case {
    const char* name;
    void (*change)(const fs::path& dir, const Bytes& other);
    std::string err;
  };
  const Case cases[] = {
      {"another file moved onto the name",
       [](const fs::path& d, const Bytes& o) {
         write_file(d / "new", o);
         fs::rename(d / "new", d / "data");
       },
       "tuqz: data: moved or replaced during the run -- not removed\n"},
      {"the name moved away",
       [](const fs::path& d, const Bytes&) { fs::rename(d / "data", d / "moved"); },
       "tuqz: data: moved or replaced during the run -- not removed\n"},
      {"the file grew",
       [](const fs::path& d, const Bytes& o) {
         std::ofstream out(d / "data", std::ios::binary | std::ios::app);
         out.write(reinterpret_cast<const char*>(o.data()), static_cast<std::streamsize>(o.size()));
       },
       "tuqz: data: changed while it was read -- not removed\n"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir);
    fs::create_directory(dir);
    put("data", data);
    int err_pipe[2];
    ASSERT_EQ(pipe(err_pipe), 0);
    const pid_t pid = start(dir, {"data"}, err_pipe[1]);
    close(err_pipe[1]);
    const std::string temporary = wait_for_new_file(dir, {"data"}, 1, pid);
    kill(pid, SIGSTOP);
    ASSERT_TRUE(!temporary.empty() && fs::exists(at(temporary))) << c.name << ": in mid-run";
    c.change(dir, other);
    kill(pid, SIGCONT);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    std::string err;
    char buffer[4096];
    for (ssize_t got; (got = read(err_pipe[0], buffer, sizeof buffer)) > 0;)
      err.append(buffer, got);
    close(err_pipe[0]);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 2) << c.name;
    EXPECT_EQ(err, c.err) << c.name;
    EXPECT_TRUE(fs::exists(at("data.tuq"))) << c.name;
    Bytes kept = read_file(at(fs::exists(at("moved")) ? "moved" : "data"));
    if (std::string(c.name) == "another file moved onto the name") {
      EXPECT_EQ(kept, other) << c.name;
      EXPECT_EQ(tuqz({"-dc", "data.tuq"}).out, text_of(data)) << c.name;
    } else {
      EXPECT_TRUE(tuq_test::is_prefix(data, kept)) << c.name;
    }
  }
}

// With -f, nothing replaces an existing output before the new one is complete: a restore that
// fails, or a write that fails, leaves the old file as it was.
TEST_F(Tuqz, ForcedRunsKeepTheOldOutputUntilTheNewOneIsComplete) {
  const Bytes data = tuq_test::text_like(30000, 31);
  const Bytes packed = tuqz_bytes(data, 5);
  put("x", data);
  put("x.tuq", Bytes(packed.begin(), packed.begin() + packed.size() / 2));
  const TuqzRun cut = run_in(dir, Call{{"-f", "x.tuq"}, "", UNTUQZ});
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.err, "tuqz: x.tuq: unexpected end of file\n");
  EXPECT_EQ(names(), (std::set<std::string>{"x", "x.tuq"}));
  EXPECT_EQ(read_file(at("x")), data);

  const Bytes big = tuq_test::random_bytes(300000, 32);
  put("b", big);
  put("b.tuq", bytes_of("old"));
  const TuqzRun full = run_in(dir, Call{{"-1", "-f", "b"}, "", TUQZ, 100000});
  EXPECT_EQ(full.status, 1);
  EXPECT_TRUE(contains(full.err, ": File too large\n")) << full.err;
  EXPECT_EQ(read_file(at("b.tuq")), bytes_of("old"));
  EXPECT_EQ(read_file(at("b")), big);
  EXPECT_EQ(names(), (std::set<std::string>{"b", "b.tuq", "x", "x.tuq"}));
}

// Operands that share a file are worked out before any starts: one whose input is another's
// output, or whose output is another's too, is refused; others that share a file wait for each
// other. Whatever -T says, the result is that of one file at a time, every time.
TEST_F(Tuqz, OperandsThatShareFilesNeverRunSideBySide) {
  const Bytes data = tuq_test::text_like(60000, 33);
  const Bytes packed = tuqz_bytes(data, 5);
  const Bytes stale = tuq_test::random_bytes(1000, 34);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, Bytes> files;  // content "->x": a symbolic link to x; "=x" a hard link
    int status;
    std::string err;
    std::map<std::string, Bytes> after;  // every name left and what it holds
  };
  const Case cases[] = {
      {"refresh: the stale output named after its input",
       {"-f", "a.txt", "a.txt.tuq"},
       {{"a.txt", data}, {"a.txt.tuq", stale}},
       2,
       "tuqz: a.txt.tuq will be the output of a.txt -- ignored\n",
       {{"a.txt.tuq", packed}}},
      {"refresh: the stale output named first",
       {"-f", "a.txt.tuq", "a.txt"},
       {{"a.txt", data}, {"a.txt.tuq", stale}},
       2,
       "tuqz: a.txt.tuq will be the output of a.txt -- ignored\n",
       {{"a.txt.tuq", packed}}},
      {"refresh without -f",
       {"a.txt.tuq", "a.txt"},
       {{"a.txt", data}, {"a.txt.tuq", stale}},
       2,
       "tuqz: a.txt.tuq already has .tuq suffix -- unchanged\n"
       "tuqz: a.txt.tuq already exists; not overwritten\n",
       {{"a.txt", data}, {"a.txt.tuq", stale}}},
      {"one file named twice",
       {"a", "a"},
       {{"a", data}},
       2,
       "tuqz: a is named twice -- ignored\n",
       {{"a.tuq", packed}}},
      {"one file under two names",
       {"-k", "a", "./a"},
       {{"a", data}},
       2,
       "tuqz: ./a names the same file as a -- ignored\n",
       {{"a", data}, {"a.tuq", packed}}},
      {"restored by both names",
       {"-d", "a", "a.tuq"},
       {{"a.tuq", packed}},
       2,
       "tuqz: a.tuq is named twice -- ignored\n",
       {{"a", data}}},
      {"a link to the stale output",
       {"-f", "a", "l"},
       {{"a", data}, {"a.tuq", stale}, {"l", bytes_of("->a.tuq")}},
       2,
       "tuqz: l will be the output of a -- ignored\n",
       {{"a.tuq", packed}, {"l", packed}}},
      {"hard links done one after the other",
       {"-f", "a", "h"},
       {{"a", data}, {"h", bytes_of("=a")}},
       0,
       "",
       {{"a.tuq", packed}, {"h.tuq", packed}}},
  };
  for (const Case& c : cases) {
    for (const char* threads : {"-T1", "-T0", "-T0", "-T0", "-T0", "-T0", "-T0", "-T0"}) {
      fs::remove_all(dir);
      fs::create_directory(dir);
      for (const auto& [name, content] : c.files) {
        const std::string text = text_of(content);
        if (text.rfind("->", 0) == 0) {
          fs::create_symlink(text.substr(2), at(name));
        } else if (text.rfind("=", 0) == 0) {
          fs::create_hard_link(at(text.substr(1)), at(name));
        } else {
          put(name, content);
        }
      }
      std::vector<std::string> args{threads};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const TuqzRun run = tuqz(args);
      EXPECT_EQ(run.status, c.status) << c.name << " " << threads;
      EXPECT_EQ(run.err, c.err) << c.name << " " << threads;
      std::map<std::string, Bytes> after;
      for (const std::string& name : names()) after[name] = read_file(at(name));
      EXPECT_TRUE(after == c.after) << c.name << " " << threads;
    }
  }
}

// Reading only (-t), a file named twice is read twice, with the messages of one at a time.
TEST_F(Tuqz, TestingOneFileTwiceGivesTheSameAtAnyThreads) {
  put("a.tuq", tuqz_bytes(tuq_test::text_like(3000, 46), 2));
  put("cut.tuq", bytes_of("\x04"));
  const std::vector<std::string> args{"-tv", "a.tuq", "cut.tuq", "a.tuq", "cut.tuq"};
  std::vector<std::string> one{"-T1"};
  one.insert(one.end(), args.begin(), args.end());
  const TuqzRun serial = tuqz(one);
  EXPECT_EQ(serial.status, 1);
  EXPECT_EQ(serial.err,
            "tuqz: a.tuq: OK\ntuqz: cut.tuq: unexpected end of file\n"
            "tuqz: a.tuq: OK\ntuqz: cut.tuq: unexpected end of file\n");
  for (int i = 0; i < 5; ++i) {
    std::vector<std::string> all{"-T0"};
    all.insert(all.end(), args.begin(), args.end());
    const TuqzRun run = tuqz(all);
    EXPECT_EQ(run.status, serial.status);
    EXPECT_EQ(run.err, serial.err);
  }
}

// A standard descriptor that was closed is an error for the operands that need it, and stays
// out of the way of those that do not; an output that is the input is refused.
TEST_F(Tuqz, ClosedDescriptorsAndAnOutputThatIsTheInput) {
  const Bytes data = tuq_test::text_like(3000, 35);
  const Bytes packed = tuqz_bytes(data, 5);
  struct Case {
    const char* name;
    std::string command;  // for sh -c, after the quoted program
    int status;
    std::string err;
    std::set<std::string> after;
  };
  const Case cases[] = {
      {"stdout closed, -c", "-c f >&-", 1, "tuqz: stdout: Bad file descriptor\n", {"f", "f.tuq"}},
      {"stdin closed, filter",
       "<&- > out.tuq",
       1,
       "tuqz: stdin: Bad file descriptor\n",
       {"f", "f.tuq", "out.tuq"}},
      {"stdin closed, restoring",
       "-d <&- > out",
       1,
       "tuqz: stdin: Bad file descriptor\n",
       {"f", "f.tuq", "out"}},
      {"stdout closed, -l",
       "-l f.tuq >&-",
       1,
       "tuqz: stdout: Bad file descriptor\n",
       {"f", "f.tuq"}},
      {"stdout closed, in place", "-k f -S .x >&-", 0, "", {"f", "f.tuq", "f.x"}},
      {"both closed, -t", "-tq f.tuq <&- >&-", 0, "", {"f", "f.tuq"}},
      {"appended to the input",
       "-c f >> f",
       1,
       "tuqz: f: the input is also standard output\n",
       {"f", "f.tuq"}},
      {"restored onto the input",
       "-dc f.tuq >> f.tuq",
       1,
       "tuqz: f.tuq: the input is also standard output\n",
       {"f", "f.tuq"}},
      {"standard input appended to itself",
       "< f >> f",
       1,
       "tuqz: stdin: the input is also standard output\n",
       {"f", "f.tuq"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir);
    fs::create_directory(dir);
    put("f", data);
    put("f.tuq", packed);
    const TuqzRun run = run_in(dir, Call{{"-c", "'" + TUQZ + "' " + c.command}, "", "/bin/sh"});
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_EQ(names(), c.after) << c.name;
    EXPECT_EQ(read_file(at("f")), data) << c.name;
    EXPECT_EQ(read_file(at("f.tuq")), packed) << c.name;
    if (c.after.count("out.tuq") + c.after.count("out") != 0) {
      EXPECT_EQ(fs::file_size(at(c.after.count("out") ? "out" : "out.tuq")), 0u) << c.name;
    }
  }
}

// --memory caps the model and --max-output the bytes written, in units of 1024 as xz and zstd
// take them; the message says which cap was met and how to raise it, and nothing is left.
TEST_F(Tuqz, CapsOnTheModelAndTheOutput) {
  const Bytes random = tuq_test::random_bytes(300000, 36);
  put("r", random);
  const std::string memory_cap =
      "the context model needs more memory than the cap of 1 MiB; raise it with --memory=SIZE";
  const TuqzRun small = tuqz({"--memory=1M", "r"});
  EXPECT_EQ(small.status, 1);
  EXPECT_EQ(small.err, "tuqz: r: " + memory_cap + ", or use a lower method (--memory=0: no cap)\n");
  EXPECT_EQ(names(), std::set<std::string>{"r"});
  ASSERT_EQ(tuqz({"-k", "r"}).status, 0) << "the default cap is far above what this takes";
  const TuqzRun restore = tuqz({"-d", "-f", "--memory=1024k", "r.tuq"});
  EXPECT_EQ(restore.status, 1);
  EXPECT_EQ(restore.err, "tuqz: r.tuq: " + memory_cap + " (--memory=0: no cap)\n");
  EXPECT_EQ(names(), (std::set<std::string>{"r", "r.tuq"}));
  EXPECT_EQ(tuqz({"-t", "--memory=0", "r.tuq"}).status, 0);
  EXPECT_EQ(tuqz({"-t", "--memory=1g", "r.tuq"}).status, 0);

  const Bytes text = tuq_test::text_like(1100000, 37);
  put("t", text);
  ASSERT_EQ(tuqz({"-1", "-k", "t"}).status, 0);
  // The trailer states the restored size: a file over the cap is refused before it starts.
  const TuqzRun early = tuqz({"-d", "--max-output=1M", "t.tuq"});
  EXPECT_EQ(early.status, 1);
  EXPECT_EQ(early.err,
            "tuqz: t.tuq: its trailer says it restores to 1100000 bytes, more than the cap of "
            "1 MiB; raise it with --max-output=SIZE (--max-output=0: no cap)\n");
  // Without one, the cap stops the restore where it is met.
  ASSERT_EQ(tuqz({"-1", "-f", "--no-check", "t"}).status, 0);
  struct Size {
    const char* given;
    const char* shown;
  };
  for (const Size& s : {Size{"1500", "1500 bytes"}, Size{"2k", "2 KiB"}, Size{"2KiB", "2 KiB"},
                        Size{"3KB", "3 KiB"}, Size{"1M", "1 MiB"}, Size{"1mib", "1 MiB"}}) {
    const TuqzRun run = tuqz({"-d", std::string("--max-output=") + s.given, "t.tuq"});
    EXPECT_EQ(run.status, 1) << s.given;
    EXPECT_EQ(run.err, std::string("tuqz: t.tuq: the restored data passes the cap of ") + s.shown +
                           "; raise it with --max-output=SIZE (--max-output=0: no cap)\n")
        << s.given;
    EXPECT_EQ(names(), (std::set<std::string>{"r", "r.tuq", "t.tuq"})) << s.given;
  }
  EXPECT_EQ(tuqz({"-dc", "--max-output=2M", "t.tuq"}).out, text_of(text));
  for (const char* bad : {"", "x", "1X", "-1", "1KX", "1 K", "99999999999999999999", "20000000T"}) {
    const TuqzRun run = tuqz({std::string("--memory=") + bad, "r"});
    EXPECT_EQ(run.status, 1) << bad;
    EXPECT_EQ(run.err, std::string("tuqz: invalid size for --memory: '") + bad +
                           "' (a number of bytes, with K, M, G or T for units of 1024)\n"
                           "Try 'tuqz --help' for more information.\n")
        << bad;
  }
}

// Names with control characters are shown escaped in every message and listing, so no name
// can break a line or drive the terminal.
TEST_F(Tuqz, NamesWithControlCharactersAreShownEscaped) {
  const Bytes data = tuq_test::text_like(3000, 5);
  put("a\nb", data);
  put("\x1b[2J", data);
  const TuqzRun run = tuqz({"-v", "-k", "a\nb", "\x1b[2J", "x\ty"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "tuqz: a\\nb: 63.2% -- created a\\nb.tuq\n"
            "tuqz: \\033[2J: 63.2% -- created \\033[2J.tuq\n"
            "tuqz: x\\ty: No such file or directory\n");
  const TuqzRun list = tuqz({"-l", "a\nb.tuq"});
  EXPECT_TRUE(contains(list.out, " a\\nb\n")) << list.out;
  const TuqzRun again = tuqz({"\x1b[2J"});
  EXPECT_EQ(again.err, "tuqz: \\033[2J.tuq already exists; not overwritten\n");
}

// The levels of gzip's scripts (tar -I 'tuqz -9') are the best method, as gzip's -9 is its best.
TEST_F(Tuqz, LevelsAboveTheBestAreTheBest) {
  const Bytes text = tuq_test::text_like(20000, 40);
  const std::string best = text_of(tuqz_bytes(text, 5));
  for (const char* level : {"-6", "-7", "-8", "-9", "--best", "-k9"}) {
    const TuqzRun run = tuqz({level, "-c"}, text_of(text));
    EXPECT_EQ(run.status, 0) << level;
    EXPECT_EQ(run.out, best) << level;
  }
  EXPECT_EQ(tuqz({"-9", "-1", "-c"}, text_of(text)).out, text_of(tuqz_bytes(text, 1)))
      << "the last level given counts";
}

// -r: each regular file under the directories, at any depth, links and special files skipped,
// a failure reported and the rest done, with any -T.
TEST_F(Tuqz, RecursiveWorksOnTheRegularFilesOfATree) {
  const Bytes a = tuq_test::text_like(9000, 41);
  const Bytes b = tuq_test::random_bytes(5000, 42);
  const Bytes c = tuq_test::text_like(100, 43);
  const Bytes old = tuq_test::text_like(700, 44);
  const Bytes old_packed = tuqz_bytes(old, 5);
  const auto make_tree = [&] {
    fs::remove_all(dir);
    fs::create_directories(at("t/sub/deeper"));
    put("t/a", a);
    put("t/sub/b", b);
    put("t/sub/deeper/c", c);
    put("t/old.tuq", old_packed);  // compressed already: left alone when compressing
    fs::create_symlink("a", at("t/link"));
    fs::create_directory_symlink("sub", at("t/sub/loop"));
    ASSERT_EQ(mkfifo(at("t/fifo").c_str(), 0600), 0);
    put("plain", c);
  };
  for (const char* threads : {"-T1", "-T4"}) {
    make_tree();
    const TuqzRun packed = tuqz({"-r", threads, "t", "plain"});
    EXPECT_EQ(packed.status, 0) << threads;
    EXPECT_EQ(packed.err, "") << threads;
    EXPECT_EQ(read_file(at("t/a.tuq")), tuqz_bytes(a, 5)) << threads;
    EXPECT_EQ(read_file(at("t/sub/deeper/c.tuq")), tuqz_bytes(c, 5)) << threads;
    for (const char* gone : {"t/a", "t/sub/b", "t/sub/deeper/c", "plain"}) {
      EXPECT_FALSE(fs::exists(at(gone))) << gone << " " << threads;
    }
    EXPECT_TRUE(fs::is_symlink(at("t/link")) && fs::is_symlink(at("t/sub/loop")));
    EXPECT_EQ(read_file(at("t/old.tuq")), old_packed);
    EXPECT_FALSE(fs::exists(at("t/old.tuq.tuq")));
    EXPECT_FALSE(fs::exists(at("t/link.tuq")) || fs::exists(at("t/fifo.tuq")));

    // Restoring: one damaged file fails, the others are done.
    put("t/sub/bad.tuq", bytes_of("\x04\xff"));
    const TuqzRun restored = tuqz({"-dr", threads, "t"});
    EXPECT_EQ(restored.status, 1) << threads;
    EXPECT_EQ(restored.err, "tuqz: t/sub/bad.tuq: unexpected end of file\n") << threads;
    EXPECT_EQ(read_file(at("t/a")), a) << threads;
    EXPECT_EQ(read_file(at("t/sub/b")), b) << threads;
    EXPECT_EQ(read_file(at("t/sub/deeper/c")), c) << threads;
    EXPECT_EQ(read_file(at("t/old")), old) << threads;
    EXPECT_TRUE(fs::exists(at("t/sub/bad.tuq")));
    EXPECT_FALSE(fs::exists(at("t/a.tuq")));
  }
  // A link given by name is no directory to walk; without -r a directory is refused.
  fs::create_directory_symlink("t", at("tl"));
  EXPECT_EQ(tuqz({"-r", "tl"}).err, "tuqz: tl is a symbolic link -- ignored\n");
  EXPECT_EQ(tuqz({"t"}).err, "tuqz: t is a directory -- ignored\n");
  // -t and -l look at the compressed files of a tree only.
  fs::remove(at("t/sub/bad.tuq"));
  ASSERT_EQ(tuqz({"-r", "-k", "t/sub/deeper"}).status, 0);
  EXPECT_EQ(tuqz({"-tr", "-q", "t"}).status, 0);
  const TuqzRun list = tuqz({"-lr", "t"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_TRUE(contains(list.out, " t/sub/deeper/c\n")) << list.out;
  EXPECT_FALSE(contains(list.out, "(totals)")) << list.out;
}

// tuqzgrep and tuqzless restore .tuq files on the way and take other files as they are.
TEST_F(Tuqz, GrepAndLessHelpersRestoreOnTheWay) {
  put("one", bytes_of("alpha\nbeta\ngamma\n"));
  put("two", bytes_of("beta two\ndelta\n"));
  put("it's plain", bytes_of("beta plain\n"));
  ASSERT_EQ(tuqz({"-k", "one", "two"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {{"beta", "one.tuq"}, 0, "beta\n"},
      {{"beta", "one.tuq", "two.tuq", "it's plain"},
       0,
       "one.tuq:beta\ntwo.tuq:beta two\nit's plain:beta plain\n"},
      {{"-h", "beta", "one.tuq", "two.tuq"}, 0, "beta\nbeta two\n"},
      {{"-c", "-e", "beta", "-e", "delta", "one.tuq", "two.tuq"}, 0, "one.tuq:1\ntwo.tuq:2\n"},
      {{"-n", "--regexp=gamma", "one.tuq"}, 0, "3:gamma\n"},
      {{"-l", "-i", "BETA", "one.tuq", "two", "it's plain"}, 0, "one.tuq\ntwo\nit's plain\n"},
      {{"-v", "a", "two.tuq"}, 1, ""},
      {{"zzz", "one.tuq"}, 1, ""},
      {{"beta", "missing.tuq", "one.tuq"}, 2, "one.tuq:beta\n"},
  };
  for (const Case& c : cases) {
    const TuqzRun run = run_in(dir, Call{c.args, "", TUQZGREP});
    EXPECT_EQ(run.status, c.status) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(run.out, c.out) << c.args[0];
  }
  const TuqzRun piped = run_in(dir, Call{{"gamma"}, text_of(read_file(at("one.tuq"))), TUQZGREP});
  EXPECT_EQ(piped.out, "gamma\n");
  const TuqzRun plain = run_in(dir, Call{{"-c", "plain"}, "a plain\nstream\n", TUQZGREP});
  EXPECT_EQ(plain.out, "1\n") << "standard input that is not compressed is searched as it is";
  const TuqzRun dash = run_in(dir, Call{{"beta", "-", "two.tuq"}, "beta here\n", TUQZGREP});
  EXPECT_EQ(dash.out, "(standard input):beta here\ntwo.tuq:beta two\n");
  // A restore that fails is an error (2) on standard input too, matches or not.
  const Bytes one = read_file(at("one.tuq"));
  const std::string cut = text_of(Bytes(one.begin(), one.begin() + 10));
  EXPECT_EQ(run_in(dir, Call{{"zzz"}, cut, TUQZGREP}).status, 2);
  EXPECT_EQ(run_in(dir, Call{{"zzz", "-"}, cut, TUQZGREP}).status, 2);
  // grep that stops reading at its first match (-q, -l, -m) leaves tuqzcat to a broken pipe:
  // the match still counts, in a file far larger than a pipe holds.
  put("big", bytes_of("needle\n" + std::string(4 << 20, 'x') + "\n"));
  ASSERT_EQ(tuqz({"-1", "big"}).status, 0);
  for (const char* early : {"-q", "-l", "-m1"}) {
    const TuqzRun found = run_in(dir, Call{{early, "needle", "big.tuq"}, "", TUQZGREP});
    EXPECT_EQ(found.status, 0) << early << ": " << found.err;
    EXPECT_EQ(found.err, "") << early;
  }

  if (system("less --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no less";
  // On no terminal less copies each file, as tuqzless has it shown.
  const TuqzRun paged = run_in(dir, Call{{"one.tuq", "it's plain", "two.tuq"}, "", TUQZLESS});
  EXPECT_EQ(paged.status, 0);
  EXPECT_EQ(paged.out, "alpha\nbeta\ngamma\nbeta plain\nbeta two\ndelta\n");
  const TuqzRun from_pipe = run_in(dir, Call{{}, text_of(read_file(at("two.tuq"))), TUQZLESS});
  EXPECT_EQ(from_pipe.out, "beta two\ndelta\n");
  EXPECT_EQ(run_in(dir, Call{{}, "plain\n", TUQZLESS}).out, "plain\n");
}

// Restoring onto standard output with -f passes data that is not in the format through as it
// is, as zcat -f does; restoring into a file never does.
TEST_F(Tuqz, ForcedRestoreToStandardOutputPassesOtherDataThrough) {
  const Bytes text = tuq_test::text_like(5000, 45);
  put("a.tuq", tuqz_bytes(text, 3));
  put("plain.txt", bytes_of("plain text\n"));
  put("empty", {});
  put("plain.tuq", bytes_of("\xffnot ours"));
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;
    std::string err;
  };
  const std::string restored = text_of(text);
  const Case cases[] = {
      {TUQZCAT, {"-f", "plain.txt"}, "", 0, "plain text\n", ""},
      {TUQZCAT,
       {"-f", "a.tuq", "plain.txt", "empty", "a.tuq"},
       "",
       0,
       restored + "plain text\n" + restored,
       ""},
      {TUQZ, {"-dcf", "plain.txt"}, "", 0, "plain text\n", ""},
      {TUQZ, {"-df"}, "from a pipe", 0, "from a pipe", ""},
      {TUQZ, {"-df"}, "", 0, "", ""},
      {TUQZCAT, {"plain.txt"}, "", 1, "", "tuqz: plain.txt: not in tuq format\n"},
      {TUQZCAT, {"empty"}, "", 1, "", "tuqz: empty: unexpected end of file\n"},
      {TUQZ, {"-df", "plain.tuq"}, "", 1, "", "tuqz: plain.tuq: not in tuq format\n"},
  };
  for (const Case& c : cases) {
    const TuqzRun run = run_in(dir, Call{c.args, c.input, c.program});
    EXPECT_EQ(run.status, c.status) << c.args[0];
    EXPECT_EQ(run.out, c.out) << c.args[0];
    EXPECT_EQ(run.err, c.err) << c.args[0];
  }
  EXPECT_EQ(names(), (std::set<std::string>{"a.tuq", "empty", "plain.tuq", "plain.txt"}));
}

// A FIFO that tuqz reads waits for its writer, as cat does: a writer that opens it only after
// tuqz did (mkfifo p; tuqz -c p > p.tuq & producer > p) is read whole, not taken for an empty
// input. A FIFO read with -f is removed like any input, without a warning about its times.
TEST_F(Tuqz, FifoOpenedBeforeItsWriterIsReadWhole) {
  const Bytes text = tuq_test::text_like(3000, 60);
  struct Case {
    std::vector<std::string> args;
    bool compressed_feed;
    std::string out_file;  // "" for standard output
  };
  const Case cases[] = {
      {{"-c", "p"}, false, ""},
      {{"-f", "p"}, false, "p.tuq"},
      {{"-dc", "p.tuq"}, true, ""},
      {{"-df", "p.tuq"}, true, "p"},
  };
  for (const Case& c : cases) {
    const std::string fifo = c.compressed_feed ? "p.tuq" : "p";
    ASSERT_EQ(mkfifo(at(fifo).c_str(), 0600), 0);
    const Bytes feed = c.compressed_feed ? tuqz_bytes(text, 2) : text;
    // The writer comes late; a FIFO that nobody reads (any longer) refuses it (ENXIO).
    bool fed = false;
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (std::chrono::steady_clock::now() < give_up) {
        const int fd = open(at(fifo).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          fcntl(fd, F_SETFL, 0);
          fed = write(fd, feed.data(), feed.size()) == static_cast<ssize_t>(feed.size());
          close(fd);
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    tuq_test::ProgramLimits limits;
    limits.seconds = 20;
    const TuqzRun run = tuq_test::run_collecting(TUQZ, TUQZ, c.args, dir, limits);
    writer.join();
    const std::string name = c.args[0];
    EXPECT_TRUE(fed) << name << ": tuqz no longer read the FIFO when its writer came";
    EXPECT_EQ(run.status, 0) << name << ": " << run.err;
    EXPECT_EQ(run.err, "") << name;
    if (c.out_file.empty()) {
      EXPECT_EQ(run.out, text_of(c.compressed_feed ? text : tuqz_bytes(text, 5))) << name;
      fs::remove(at(fifo));
    } else {
      EXPECT_FALSE(fs::exists(at(fifo))) << name << ": the input is removed";
      const Bytes written = read_file(at(c.out_file));
      EXPECT_EQ(written, c.compressed_feed ? text : tuqz_bytes(text, 5)) << name;
      fs::remove(at(c.out_file));
    }
    EXPECT_TRUE(names().empty()) << name;
  }
}

// The listing counts only the compressed data: bytes after it are no part of it.
TEST_F(Tuqz, ListLeavesTrailingDataOut) {
  put("abra", bytes_of("abracadabra"));
  ASSERT_EQ(tuqz({"-2", "--no-check", "abra"}).status, 0);
  Bytes joined = read_file(at("abra.tuq"));
  const Bytes junk = bytes_of("junk after the data");
  joined.insert(joined.end(), junk.begin(), junk.end());
  put("abra.tuq", joined);
  const TuqzRun list = tuqz({"-l", "abra.tuq"});
  EXPECT_EQ(list.status, 2);
  EXPECT_EQ(list.out,
            "method          compressed        uncompressed  ratio uncompressed_name\n"
            "     2                  13                  11 -18.2% abra\n");
  // Decoded to be listed, a concatenation shows the method of its first stream, as with trailers.
  put("abra", bytes_of("abracadabra"));
  Bytes mixed = bytes_of(tuqz({"-2", "--no-check", "-c", "abra"}).out);
  const Bytes second = bytes_of(tuqz({"-1", "-c", "abra"}).out);
  mixed.insert(mixed.end(), second.begin(), second.end());
  mixed.insert(mixed.end(), junk.begin(), junk.end());
  put("two.tuq", mixed);
  const TuqzRun two = tuqz({"-l", "two.tuq"});
  EXPECT_EQ(two.status, 2) << two.err;
  EXPECT_TRUE(contains(two.out, "\n     2 ")) << two.out;
}

// Every stream of a concatenation is restored, with or without trailers, through files, pipes
// and tuqzcat; the input goes only when all of it was restored.
TEST_F(Tuqz, ConcatenationsRestoreWhole) {
  const Bytes parts[] = {tuq_test::text_like(7000, 50),
                         tuq_test::random_bytes(3000, 51),
                         {},
                         bytes_of("x"),
                         tuq_test::text_like(40000, 52)};
  // The case: two files compressed onto one, then restored.
  put("a", parts[0]);
  put("b", parts[1]);
  const TuqzRun both = tuqz({"-c", "a", "b"});
  ASSERT_EQ(both.status, 0);
  put("ab.tuq", bytes_of(both.out));
  fs::remove(at("a"));
  fs::remove(at("b"));
  const TuqzRun restored = tuqz({"-d", "ab.tuq"});
  EXPECT_EQ(restored.status, 0);
  EXPECT_EQ(restored.err, "");
  EXPECT_EQ(read_file(at("ab")), joined(parts[0], parts[1]));
  EXPECT_EQ(names(), std::set<std::string>{"ab"});

  struct Case {
    const char* name;
    size_t streams;  // parts[0 .. streams)
    bool checks;     // written with trailers (every other stream when mixed)
    bool mixed;
    std::string after;  // appended after the last stream
    int status;
    std::string err;  // for -d of the file
  };
  const Case cases[] = {
      {"2 streams with trailers", 2, true, false, "", 0, ""},
      {"3 streams without", 3, false, false, "", 0, ""},
      {"5 streams, trailers on some", 5, true, true, "", 0, ""},
      {"4 streams and junk", 4, true, false, "junk", 2,
       "tuqz: c.tuq: decompression OK, trailing data ignored -- not removed\n"},
      {"5 streams, the last cut short", 5, true, false, "cut", 1,
       "tuqz: c.tuq: unexpected end of file\n"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir);
    fs::create_directory(dir);
    Bytes file;
    Bytes want;
    for (size_t i = 0; i < c.streams; ++i) {
      const int method = 1 + static_cast<int>(i % 5);
      const bool check = c.checks && (!c.mixed || i % 2 == 0);
      const Bytes stream = check ? tuqz_bytes(parts[i], method) : tuq_bytes(parts[i], method);
      file = joined(file, stream);
      want = joined(want, parts[i]);
    }
    if (c.after == "cut") {
      file.resize(file.size() - 40);
    } else {
      file = joined(file, bytes_of(c.after));
    }
    put("c.tuq", file);
    const TuqzRun piped = tuqz({"-d"}, text_of(file));
    EXPECT_EQ(piped.status, c.status) << c.name;
    const TuqzRun cat = run_in(dir, Call{{"c.tuq"}, "", TUQZCAT});
    EXPECT_EQ(cat.status, c.status) << c.name;
    EXPECT_EQ(cat.out, piped.out) << c.name;
    if (c.status != 1) {
      EXPECT_EQ(piped.out, text_of(want)) << c.name;
    }
    EXPECT_EQ(tuqz({"-t", "c.tuq"}).status, c.status) << c.name;
    const TuqzRun in_place = tuqz({"-d", "c.tuq"});
    EXPECT_EQ(in_place.status, c.status) << c.name;
    EXPECT_EQ(in_place.err, c.err) << c.name;
    EXPECT_EQ(fs::exists(at("c.tuq")), c.status != 0) << c.name << ": removed only when whole";
    if (c.status != 1) {
      EXPECT_EQ(read_file(at("c")), want) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(at("c"))) << c.name;
    }
  }
}

// The trailer makes -t and -d refuse damage that decodes to wrong bytes: of single-bit flips all
// over a file, every one either fails or restores the same bytes, and the file stays.
TEST_F(Tuqz, DamageIsCaughtThroughTheTrailer) {
  const Bytes text = tuq_test::text_like(6000, 53);
  for (const int method : {1, 5}) {
    const Bytes good = tuqz_bytes(text, method);
    size_t refused = 0;
    size_t tried = 0;
    for (size_t bit = 8; bit < good.size() * 8; bit += 29) {
      Bytes damaged = good;
      damaged[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
      put("d.tuq", damaged);
      ++tried;
      const TuqzRun test = tuqz({"-t", "d.tuq"});
      if (test.status == 0) {
        EXPECT_EQ(tuqz({"-dc", "d.tuq"}).out, text_of(text)) << "bit " << bit << ", -" << method;
        continue;
      }
      ++refused;
      EXPECT_EQ(test.status, 1) << "bit " << bit;
      const TuqzRun restore = tuqz({"-d", "d.tuq"});
      EXPECT_EQ(restore.status, 1) << "bit " << bit;
      EXPECT_EQ(names(), std::set<std::string>{"d.tuq"}) << "bit " << bit;
      EXPECT_EQ(read_file(at("d.tuq")), damaged) << "bit " << bit;
    }
    EXPECT_GT(refused * 10, tried * 9) << "-" << method;
  }
  // A flip in the checksum itself, which the trailer's own check covers.
  Bytes wrong_sum = tuqz_bytes(text, 3);
  wrong_sum[wrong_sum.size() - 6] ^= 0x10;
  put("s.tuq", wrong_sum);
  const TuqzRun sum = tuqz({"-t", "s.tuq"});
  EXPECT_EQ(sum.status, 1);
  EXPECT_TRUE(contains(sum.err, "tuqz: s.tuq: ")) << sum.err;
}

TEST_F(Tuqz, TerminalRefusalsQuestionsAndProgress) {
  // Compressed data never goes to a terminal, nor comes from one, unless forced.
  const TuqzRun to_terminal = run_on_terminal(dir, {});
  EXPECT_EQ(to_terminal.status, 1);
  EXPECT_EQ(to_terminal.out,
            "tuqz: compressed data not written to a terminal. Use -f to force compression.\r\n"
            "For help, type: tuqz -h\r\n");
  const TuqzRun from_terminal = run_on_terminal(dir, {"-d"});
  EXPECT_EQ(from_terminal.status, 1);
  EXPECT_TRUE(contains(from_terminal.out, "compressed data not read from a terminal"));

  // An existing output: the question, and the answer decides.
  const Bytes data = tuq_test::text_like(3000, 14);
  put("a", data);
  put("a.tuq", bytes_of("old"));
  const TuqzRun no = run_on_terminal(dir, {"a"}, "n\n");
  EXPECT_EQ(no.status, 2);
  EXPECT_TRUE(contains(no.out, "tuqz: a.tuq already exists; overwrite (y or n)? "));
  EXPECT_TRUE(contains(no.out, "tuqz: a.tuq already exists; not overwritten\r\n"));
  EXPECT_EQ(read_file(at("a.tuq")), bytes_of("old"));
  const TuqzRun yes = run_on_terminal(dir, {"a"}, "y\n");
  EXPECT_EQ(yes.status, 0);
  EXPECT_EQ(names(), std::set<std::string>{"a.tuq"});
  EXPECT_EQ(read_file(at("a.tuq")), tuqz_bytes(data, 5));

  // A small file shows no progress; a large one shows the line, redrawn, and wipes it.
  const TuqzRun small = run_on_terminal(dir, {"-dv", "a.tuq"});
  EXPECT_EQ(small.status, 0);
  EXPECT_EQ(small.out, "tuqz: a.tuq: 63.6% -- replaced with a\r\n");
  // The line is drawn once a run has lasted a redraw interval (250 ms), which a file of this size
  // may take less than: each run is stopped for 400 ms a moment after it starts.
  const auto paused = [](const std::string& command) {
    return command + " & p=$!; sleep 0.1; kill -STOP $p; sleep 0.4; kill -CONT $p; wait $p";
  };
  put("big", tuq_test::text_like(12 << 20, 15));
  const TuqzRun big = run_on_terminal(dir, {"-c", paused("'" + TUQZ + "' -3 big")}, "", "/bin/sh");
  EXPECT_EQ(big.status, 0);
  EXPECT_TRUE(contains(big.out, "\rtuqz: big: ")) << big.out;
  EXPECT_TRUE(contains(big.out, "% ")) << big.out;
  EXPECT_TRUE(contains(big.out, " MiB/s")) << big.out;
  EXPECT_TRUE(contains(big.out, " left")) << big.out;
  const std::string wipe = "\r\x1b[K";
  EXPECT_EQ(big.out.substr(big.out.size() - wipe.size()), wipe) << "the line is wiped at the end";
  // Writing standard output (a pager, say), only -v shows it.
  const std::string to_pipe = "'" + TUQZ + "' -dc big.tuq > out";
  EXPECT_EQ(run_on_terminal(dir, {"-c", paused(to_pipe)}, "", "/bin/sh").out, "");
  EXPECT_TRUE(contains(run_on_terminal(dir, {"-c", paused(to_pipe + " -v")}, "", "/bin/sh").out,
                       "\rtuqz: big.tuq: "));
  // Not on a terminal: nothing but the message.
  const TuqzRun piped = tuqz({"-dv", "big.tuq"});
  EXPECT_EQ(piped.err.rfind("tuqz: big.tuq: ", 0), 0u) << piped.err;
  EXPECT_FALSE(contains(piped.err, "\r"));
}

TEST_F(Tuqz, BashCompletionOffersTheFilesOfEachMode) {
  if (system("bash --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bash";
  // Empty files are enough, since the offers depend on names and not on contents.
  put("a.txt", {});
  put("b.tuq", {});
  put("c.x", {});
  fs::create_directory(at("sub"));
  struct Case {
    std::string words;  // the command line, the last word being completed
    std::string want;   // the offers, sorted, one per line
  };
  // Compressing offers what lacks the suffix, restoring what has it, and directories appear in
  // both so that a path can be continued. The suffix option moves the line: with .x, b.tuq becomes
  // a file to compress and c.x one to restore. The words are shell source, so '' is an empty word
  // still to be completed.
  const Case cases[] = {
      {"tuqz ''", "a.txt\nc.x\nsub\n"},
      {"tuqz -d ''", "b.tuq\nsub\n"},
      {"tuqz -kdv ''", "b.tuq\nsub\n"},
      {"untuqz ''", "b.tuq\nsub\n"},
      {"tuqzcat ''", "b.tuq\nsub\n"},
      {"tuqz -S .x -d ''", "c.x\nsub\n"},
      {"tuqz --suffix=.x ''", "a.txt\nb.tuq\nsub\n"},
      {"tuqz --dec", "--decompress\n"},
      {"tuqz --thr", "--threads=\n"},
      {"tuqz -T ''", "0\n1\n2\n4\n8\n"},
  };
  for (const Case& c : cases) {
    // Bash sets COMP_WORDS and COMP_CWORD when the user presses Tab; here the script sets them and
    // calls the function itself. The index is that of the last word: "tuqz -d ''" has three words,
    // so it is 2. The offers come back in COMPREPLY, and sort -u makes their order independent of
    // how they were collected.
    const std::string script = "cd '" + dir.string() +
                               "' && source '" TUQZ_COMPLETION "' && COMP_WORDS=(" + c.words +
                               ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && "
                               "_tuqz && printf '%s\\n' \"${COMPREPLY[@]}\" | sort -u";
    const tuq_test::ProgramRun run = tuq_test::run_as("/bin/bash", "bash", {"-c", script}, dir);
    EXPECT_EQ(run.out, c.want) << c.words;
  }
}

}  // namespace
