// SPDX-License-Identifier: MIT
// How the programs treat the files they are named: FIFOs and pipes in and out, the size report of
// an input that is no regular file, links at the output name, the permissions of the output, an
// output that is standard output itself, and a standard output that nobody reads. Every run has a
// time limit, so a program that blocks fails its test instead of holding up the suite.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program_runner.h"
#include "test_support.h"
#include "tuq/tuq.h"

namespace {

namespace fs = std::filesystem;
using tuq_test::Bytes;
using tuq_test::bytes_of;
using tuq_test::ProgramLimits;
using tuq_test::ProgramRun;
using tuq_test::read_file;
using tuq_test::write_file;

// Every run here takes a fraction of a second; one that blocks is ended by SIGALRM.
constexpr unsigned SECONDS = 30;

ProgramLimits timed(int standard_output = -1) {
  ProgramLimits limits;
  limits.seconds = SECONDS;
  limits.standard_output = standard_output;
  return limits;
}

std::string report(uint64_t input_size, uint64_t output_size) {
  return "Reduced it from " + std::to_string(input_size) + " bytes to " +
         std::to_string(output_size) + " bytes.\n";
}

// The process at the other end of a FIFO: writes data into it, or copies what comes out of it
// into a file. It gives up after SECONDS when the program never opens its end.
pid_t fifo_writer(const fs::path& fifo, const Bytes& data) {
  const std::string name = fifo.string();
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(SECONDS);
    const int fd = open(name.c_str(), O_WRONLY);
    if (fd < 0) _exit(1);
    for (size_t done = 0; done < data.size();) {
      const ssize_t n = write(fd, data.data() + done, data.size() - done);
      if (n <= 0) _exit(2);
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  return pid;
}

pid_t fifo_reader(const fs::path& fifo, const fs::path& into) {
  const std::string name = fifo.string();
  const std::string target = into.string();
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(SECONDS);
    const int in = open(name.c_str(), O_RDONLY);
    const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(1);
    char buffer[65536];
    for (ssize_t n; (n = read(in, buffer, sizeof buffer)) > 0;) {
      if (write(out, buffer, static_cast<size_t>(n)) != n) _exit(2);
    }
    _exit(0);
  }
  return pid;
}

// The exit status of a helper process, 128 + the signal when one ended it.
int finish(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

mode_t mode_of(const fs::path& path) {
  struct stat file {};
  return stat(path.c_str(), &file) == 0 ? file.st_mode & 07777 : 0;
}

// A user id with no account on this machine, to own a planted link.
uid_t unused_uid() {
  uid_t uid = 40000;
  while (getpwuid(uid) != nullptr) ++uid;
  return uid;
}

class Files : public tuq_test::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    data = tuq_test::text_like(100000, 21);
    compressed = tuq::compress_buffer(data.data(), data.size(), 5);
    write_file(at("in"), data);
    write_file(at("c"), compressed);
  }
  Bytes data;
  Bytes compressed;
};

TEST_F(Files, FifosAsInputAndOutputNeverBlockTheRun) {
  ASSERT_EQ(mkfifo(at("p").c_str(), 0600), 0);
  struct Case {
    bool compress;
    bool fifo_is_input;
  };
  for (const Case c :
       {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
    const std::string what = std::string(c.compress ? "tuq" : "tuqx") + " with a FIFO as " +
                             (c.fifo_is_input ? "input" : "output");
    const Bytes& source = c.compress ? data : compressed;
    const Bytes& result = c.compress ? compressed : data;
    fs::remove(at("out"));
    const pid_t helper =
        c.fifo_is_input ? fifo_writer(at("p"), source) : fifo_reader(at("p"), at("out"));
    const std::string input = c.fifo_is_input ? "p" : (c.compress ? "in" : "c");
    const std::string output = c.fifo_is_input ? "out" : "p";
    const ProgramRun run =
        c.compress ? tuq({input, output}, timed()) : tuqx({input, output}, timed());
    EXPECT_EQ(finish(helper), 0) << what;
    EXPECT_EQ(run.status, 0) << what;
    EXPECT_EQ(read_file(at("out")), result) << what;
    if (c.compress) {
      EXPECT_NE(run.out.find(report(data.size(), compressed.size())), std::string::npos)
          << what << ": " << run.out;
    }
  }
}

TEST_F(Files, ReportCountsTheBytesReadFromAPipe) {
  for (const Bytes& piped : {tuq_test::text_like(30000, 22), Bytes{}}) {
    // Fits in the pipe's buffer, so it is all written before tuq starts.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], piped.data(), piped.size()), static_cast<ssize_t>(piped.size()));
    close(fds[1]);
    const ProgramRun run = tuq({"/dev/fd/" + std::to_string(fds[0]), "out"}, timed());
    close(fds[0]);
    const Bytes expected = tuq::compress_buffer(piped.data(), piped.size(), 5);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(at("out")), expected);
    // An empty input counts as 1 byte, as an empty file does.
    const uint64_t input_size = piped.empty() ? 1 : piped.size();
    EXPECT_NE(run.out.find(report(input_size, expected.size())), std::string::npos) << run.out;
  }
}

TEST_F(Files, LinksAtTheOutputName) {
  write_file(at("target"), bytes_of("old"));
  fs::create_symlink("target", at("mine"));
  fs::create_symlink("nowhere", at("dangling"));
  const int held = open(at("held").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(held, 0);
  const std::string fd_name = "/dev/fd/" + std::to_string(held);

  // The user's own link and /dev/fd/N (a link to an open file that is not standard output) are
  // written through; a dangling link is refused and gets no target.
  for (const bool compress : {true, false}) {
    const auto run = [&](const std::string& output) {
      return compress ? tuq({"in", output}, timed()) : tuqx({"c", output}, timed());
    };
    const Bytes& result = compress ? compressed : data;
    EXPECT_EQ(run("mine").status, 0);
    EXPECT_EQ(read_file(at("target")), result);
    EXPECT_TRUE(fs::is_symlink(at("mine")));
    ASSERT_EQ(ftruncate(held, 0), 0);
    EXPECT_EQ(run(fd_name).status, 0);
    EXPECT_EQ(read_file(at("held")), result);

    const ProgramRun refused = run("dangling");
    EXPECT_EQ(refused.status, 255);
    EXPECT_EQ(refused.out, std::string(compress ? "Using:  method.....\n" : "") +
                               "Fatal error: Could not find file dangling\n");
    EXPECT_FALSE(fs::exists(at("nowhere")));
  }
  close(held);
}

// The rule of the kernel's protected_symlinks, which is off on many machines: in a sticky
// directory that everyone may write to, a link is followed only when it belongs to the user or to
// the directory's owner. Planting a link of another user takes root.
TEST_F(Files, LinksPlantedByAnotherUserInASharedDirectory) {
  const uid_t other = unused_uid();
  struct Case {
    const char* what;
    mode_t directory_mode;
    bool directory_of_other;  // the directory belongs to the link's owner
    bool followed;
  };
  const Case cases[] = {
      {"another user's link in a sticky directory open to all", 01777, false, false},
      {"the directory owner's link there", 01777, true, true},
      {"another user's link in a directory that is not sticky", 0777, false, true},
  };
  for (const Case& c : cases) {
    fs::remove_all(at("shared"));
    fs::create_directory(at("shared"));
    write_file(at("victim"), bytes_of("victim's data"));
    fs::create_symlink(at("victim"), at("shared/r.tuq"));
    if (lchown(at("shared/r.tuq").c_str(), other, static_cast<gid_t>(-1)) != 0) {
      GTEST_SKIP() << "planting a link of another user needs root";
    }
    if (c.directory_of_other) {
      ASSERT_EQ(chown(at("shared").c_str(), other, static_cast<gid_t>(-1)), 0);
    }
    ASSERT_EQ(chmod(at("shared").c_str(), c.directory_mode), 0);

    for (const bool compress : {true, false}) {
      write_file(at("victim"), bytes_of("victim's data"));
      const ProgramRun run =
          compress ? tuq({"in", "shared/r.tuq"}, timed()) : tuqx({"c", "shared/r.tuq"}, timed());
      const std::string what = std::string(c.what) + (compress ? ", tuq" : ", tuqx");
      if (c.followed) {
        EXPECT_EQ(run.status, 0) << what;
        EXPECT_EQ(read_file(at("victim")), compress ? compressed : data) << what;
      } else {
        EXPECT_EQ(run.status, 255) << what;
        EXPECT_EQ(run.out, std::string(compress ? "Using:  method.....\n" : "") +
                               "Fatal error: Could not find file shared/r.tuq\n")
            << what;
        EXPECT_EQ(read_file(at("victim")), bytes_of("victim's data")) << what;
      }
    }
  }
}

TEST_F(Files, OutputGetsNoMorePermissionThanTheInput) {
  const mode_t saved_umask = umask(022);
  struct Case {
    mode_t input;
    mode_t output;
  };
  // At most the input's bits (never an execute bit), less the umask 022.
  for (const Case c :
       {Case{0600, 0600}, Case{0640, 0640}, Case{0666, 0644}, Case{0400, 0400}, Case{0755, 0644}}) {
    fs::remove(at("c2"));
    fs::remove(at("back"));
    ASSERT_EQ(chmod(at("in").c_str(), c.input), 0);
    ASSERT_EQ(tuq({"in", "c2"}, timed()).status, 0);
    EXPECT_EQ(mode_of(at("c2")), c.output) << std::oct << "input " << c.input;
    ASSERT_EQ(tuqx({"c2", "back"}, timed()).status, 0);
    EXPECT_EQ(mode_of(at("back")), c.output) << std::oct << "compressed file " << c.output;
  }
  // An existing output is truncated and keeps its mode, less any bit the input lacks: private
  // data never lands in a file that others may read, and no file gains a permission.
  ASSERT_EQ(chmod(at("in").c_str(), 0640), 0);
  write_file(at("old"), bytes_of("old"));
  ASSERT_EQ(chmod(at("old").c_str(), 0604), 0);
  ASSERT_EQ(tuq({"in", "old"}, timed()).status, 0);
  EXPECT_EQ(mode_of(at("old")), 0600u);
  EXPECT_EQ(read_file(at("old")), compressed);
  // Data from a pipe has no permissions to keep: 0666 less the umask, as before.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[1]);
  ASSERT_EQ(tuq({"/dev/fd/" + std::to_string(fds[0]), "piped"}, timed()).status, 0);
  close(fds[0]);
  EXPECT_EQ(mode_of(at("piped")), 0644u);
  umask(saved_umask);
}

TEST_F(Files, OutputThatIsStandardOutputIsRefusedBeforeAnythingIsWritten) {
  const std::string tuq_refusal = "Using:  method.....\nFatal error: ";
  const auto message = [](const std::string& name) {
    return name + " is both the output and the message stream\n";
  };
  // Standard output on a file: named as /dev/stdout, or by its own name.
  for (const std::string output : {"/dev/stdout", "f.tuq"}) {
    for (const bool compress : {true, false}) {
      const int fd = open(at("f.tuq").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      const ProgramRun run =
          compress ? tuq({"in", output}, timed(fd)) : tuqx({"c", output}, timed(fd));
      close(fd);
      EXPECT_EQ(run.status, 255) << output;
      const std::string text = (compress ? tuq_refusal : "Fatal error: ") + message(output);
      EXPECT_EQ(read_file(at("f.tuq")), bytes_of(text)) << output;
    }
  }
  // Standard output on a pipe, as in `tuq in /dev/stdout | cat > f.tuq`.
  ProgramRun run = tuq({"in", "/dev/stdout"}, timed());
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, tuq_refusal + message("/dev/stdout"));
  run = tuqx({"c", "/dev/stdout"}, timed());
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "Fatal error: " + message("/dev/stdout"));

  // The null device keeps nothing, so nothing is spoilt there.
  const int null = open("/dev/null", O_WRONLY);
  ASSERT_GE(null, 0);
  for (const std::string output : {"/dev/stdout", "/dev/null"}) {
    EXPECT_EQ(tuq({"in", output}, timed(null)).status, 0) << output;
    EXPECT_EQ(tuqx({"c", output}, timed(null)).status, 0) << output;
  }
  close(null);
}

TEST_F(Files, StandardOutputThatNobodyReadsLeavesTheFileWhole) {
  // As in `tuq in out | head -1`: the reader has gone before the first message.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  const ProgramRun q = tuq({"in", "out"}, timed(fds[1]));
  EXPECT_EQ(q.status, 0);
  EXPECT_EQ(read_file(at("out")), compressed);
  const ProgramRun x = tuqx({"c", "back"}, timed(fds[1]));
  EXPECT_EQ(x.status, 0);
  EXPECT_EQ(read_file(at("back")), data);
  close(fds[1]);
}

TEST_F(Files, ClosedStandardStreamsNeverCarryMessagesIntoTheOutput) {
  // As in `tuq in out <&- >&-`: the files opened first would get descriptors 0 and 1, and every
  // message written to standard output would land in the output file.
  ProgramLimits limits = timed();
  limits.closed_input_and_output = true;
  EXPECT_EQ(tuq({"in", "out"}, limits).status, 0);
  EXPECT_EQ(read_file(at("out")), compressed);
  EXPECT_EQ(tuqx({"c", "back"}, limits).status, 0);
  EXPECT_EQ(read_file(at("back")), data);
}

}  // namespace
