// SPDX-License-Identifier: MIT
// Faults of the machine under the real programs: inputs that cannot be read, outputs that cannot
// be created, a disk that fills up in the middle of a file, and memory that runs out. Each ends
// with the one fatal message and status 255 (-1), and never with a run that looks successful.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program_runner.h"
#include "test_support.h"
#include "tuq/error.h"
#include "tuq/tuq.h"

namespace {

namespace fs = std::filesystem;
using tuq_test::Bytes;
using tuq_test::is_prefix;
using tuq_test::ProgramLimits;
using tuq_test::ProgramRun;
using tuq_test::read_file;
using tuq_test::write_file;

const std::string ABORT = "Fatal error: Fatal error aborting program!\n";

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// True when a file can be created in the directory by this process.
bool can_create_in(const fs::path& directory) {
  const fs::path probe = directory / "tuq-probe";
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return false;
  close(fd);
  unlink(probe.c_str());
  return true;
}

class Faults : public tuq_test::ProgramTest {
 protected:
  // Checks a run of tuq that had to fail: status 255, the message last, no size report.
  void expect_tuq_failed(const ProgramRun& run, const std::string& message, const char* what) {
    EXPECT_EQ(run.status, 255) << what;
    EXPECT_TRUE(ends_with(run.out, message)) << what << ": " << run.out;
    EXPECT_EQ(run.out.find("Reduced"), std::string::npos) << what;
  }
  void expect_tuqx_failed(const ProgramRun& run, const std::string& message, const char* what) {
    EXPECT_EQ(run.status, 255) << what;
    EXPECT_TRUE(ends_with(run.out, message)) << what << ": " << run.out;
    EXPECT_EQ(run.out.find("Done."), std::string::npos) << what;
  }
};

TEST_F(Faults, InputsThatOpenButCannotBeRead) {
  // /proc/self/mem is a regular file that opens for reading, but its first bytes cannot be read:
  // that may not pass for an empty input or an empty compressed file. (A directory is refused
  // before it is opened.)
  if (!fs::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem";
  const std::string input = "/proc/self/mem";
  expect_tuq_failed(tuq({input, "out"}), ABORT, "tuq");
  const ProgramRun x = tuqx({input, "back"});
  EXPECT_EQ(x.status, 255);
  EXPECT_EQ(x.out, ABORT) << "the header byte is the first read";
  EXPECT_FALSE(fs::exists(at("back")));
}

TEST_F(Faults, OutputInADirectoryThatIsNotWritable) {
  // /sys refuses new files even to root; a directory without write permission refuses them to
  // everyone else.
  std::vector<fs::path> directories;
  if (fs::is_directory("/sys") && !can_create_in("/sys")) directories.push_back("/sys");
  fs::create_directory(at("ro"));
  fs::permissions(at("ro"), fs::perms::owner_read | fs::perms::owner_exec);
  if (!can_create_in(at("ro"))) {
    directories.push_back("ro");
  } else {
    std::cout << "note: a directory without write permission is still writable here (root); "
                 "that case is skipped\n";
  }
  if (directories.empty()) GTEST_SKIP() << "no directory that refuses new files";
  write_file(at("in"), tuq_test::text_like(500, 1));
  ASSERT_EQ(tuq({"in", "c"}).status, 0);
  for (const fs::path& directory : directories) {
    const std::string out = (directory / "out").string();
    const ProgramRun q = tuq({"in", out});
    EXPECT_EQ(q.status, 255);
    EXPECT_EQ(q.out, "Using:  method.....\nFatal error: Could not find file " + out + "\n");
    const ProgramRun x = tuqx({"c", out});
    EXPECT_EQ(x.status, 255);
    EXPECT_EQ(x.out, "Fatal error: Could not find file " + out + "\n");
  }
}

TEST_F(Faults, InputWithoutReadPermission) {
  write_file(at("in"), tuq_test::text_like(500, 2));
  ASSERT_EQ(tuq({"in", "c"}).status, 0);
  fs::permissions(at("in"), fs::perms::none);
  fs::permissions(at("c"), fs::perms::none);
  if (access(at("in").c_str(), R_OK) == 0) {
    GTEST_SKIP() << "a file without read permission is still readable here (root)";
  }
  const ProgramRun q = tuq({"in", "out"});
  EXPECT_EQ(q.status, 255);
  EXPECT_EQ(q.out, "Using:  method.....\nFatal error: Could not find file in\n");
  EXPECT_FALSE(fs::exists(at("out")));
  const ProgramRun x = tuqx({"c", "out"});
  EXPECT_EQ(x.status, 255);
  EXPECT_EQ(x.out, "Fatal error: Could not find file c\n");
  EXPECT_FALSE(fs::exists(at("out")));
}

// A limit on file sizes makes the disk fill up at any chosen byte: in the middle of a buffer, at a
// buffer boundary, or with only the last byte missing, which the programs learn only on closing.
TEST_F(Faults, DiskFullAtAnyPointOfTheOutput) {
  const Bytes input = tuq_test::many_contexts(100000, 4);
  write_file(at("in"), input);
  const Bytes compressed = tuq::compress_buffer(input.data(), input.size(), 3);
  ASSERT_GT(compressed.size(), 65537u) << "the output spans several buffers";
  const uint64_t full = compressed.size();
  for (const uint64_t limit : {uint64_t{0}, uint64_t{1}, uint64_t{1000}, uint64_t{65536},
                               uint64_t{65537}, full - 1, full}) {
    ProgramLimits limits;
    limits.file_size = limit;
    limits.no_files = limit == 0;
    const std::string what = "tuq with room for " + std::to_string(limit) + " bytes";
    const ProgramRun run = tuq({"in", "c", "-m3"}, limits);
    const Bytes written = read_file(at("c"));
    if (limit >= full) {
      EXPECT_EQ(run.status, 0) << what;
      EXPECT_EQ(written, compressed) << what;
      continue;
    }
    expect_tuq_failed(run, ABORT, what.c_str());
    EXPECT_LE(written.size(), limit) << what;
    EXPECT_TRUE(is_prefix(written, compressed)) << what;
  }

  write_file(at("c"), compressed);
  for (const uint64_t limit : {uint64_t{0}, uint64_t{1}, uint64_t{65536}, uint64_t{100001},
                               uint64_t{input.size() - 1}, uint64_t{input.size()}}) {
    ProgramLimits limits;
    limits.file_size = limit;
    limits.no_files = limit == 0;
    const std::string what = "tuqx with room for " + std::to_string(limit) + " bytes";
    const ProgramRun run = tuqx({"c", "back"}, limits);
    const Bytes restored = read_file(at("back"));
    if (limit >= input.size()) {
      EXPECT_EQ(run.status, 0) << what;
      EXPECT_EQ(restored, input) << what;
      continue;
    }
    expect_tuqx_failed(run, ABORT, what.c_str());
    EXPECT_LE(restored.size(), limit) << what;
    EXPECT_TRUE(is_prefix(restored, input)) << what;
  }
}

// 16 MiB of address space holds the programs with room to spare for small files, but not the
// model of 2 MiB of such bytes at -m5, which needs tens of bytes per input byte in any layout.
constexpr uint64_t ADDRESS_SPACE = uint64_t{16} << 20;
constexpr size_t MODEL_INPUT = size_t{2} << 20;

TEST_F(Faults, MemoryRunsOutWhileTheModelGrows) {
  if (tuq_test::built_with_asan()) {
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
  }
  const std::string memory =
      "Fatal error: Out of memory: the context model outgrew the memory available.\n";
  ProgramLimits limits;
  limits.address_space = ADDRESS_SPACE;

  // Small files go through under the same limit: it is the model that outgrows it.
  const Bytes small = tuq_test::text_like(20000, 5);
  write_file(at("small"), small);
  ASSERT_EQ(tuq({"small", "small.c"}, limits).status, 0);
  ASSERT_EQ(tuqx({"small.c", "small.back"}, limits).status, 0);
  EXPECT_EQ(read_file(at("small.back")), small);

  const Bytes input = tuq_test::many_contexts(MODEL_INPUT, 4);
  write_file(at("in"), input);
  expect_tuq_failed(tuq({"in", "c", "-m5"}, limits), memory, "tuq");

  // The same model, grown by tuqx from a file written without the limit.
  write_file(at("c"), tuq::compress_buffer(input.data(), input.size(), 5));
  const ProgramRun x = tuqx({"c", "back"}, limits);
  expect_tuqx_failed(x, memory, "tuqx");
  const Bytes restored = read_file(at("back"));
  EXPECT_LT(restored.size(), input.size());
  EXPECT_TRUE(is_prefix(restored, input)) << "the bytes restored before memory ran out";
}

}  // namespace
