// SPDX-License-Identifier: MIT
// The embedding interface as its header promises it: runs on separate threads share nothing,
// and the file calls fail with the programs' messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "program_runner.h"
#include "scratch_dir.h"
#include "test_support.h"
#include "tuq/tuq.h"

namespace {

namespace fs = std::filesystem;
using tuq_test::Bytes;

TEST(Api, RunsOnSeparateThreadsGiveTheBytesOfRunsAlone) {
  // Each thread has its own data and method; text grows deep contexts and the random middle
  // ages the model, so state shared in any way would show as a different file.
  constexpr int THREADS = 6;
  // The reference files are made one after another before any thread starts, so a difference later
  // can only come from running together.
  std::vector<Bytes> inputs;
  std::vector<Bytes> alone;
  for (int t = 0; t < THREADS; ++t) {
    Bytes input = tuq_test::text_like(40000, 40 + t);
    const Bytes noise = tuq_test::random_bytes(3000, 60 + t);
    // Each input becomes 43000 bytes: 20000 of text, 3000 of noise, then the other 20000 of text.
    input.insert(input.begin() + 20000, noise.begin(), noise.end());
    inputs.push_back(input);
    // Threads 0 to 5 use methods 1, 2, 3, 4, 5 and 1, so one method also runs twice at once on
    // different data.
    alone.push_back(tuq::compress_buffer(inputs[t].data(), inputs[t].size(), 1 + t % 5));
  }
  // Both vectors get their full size up front: each thread assigns only to its own element and
  // nothing reallocates, so no lock is needed.
  std::vector<Bytes> together(THREADS);
  std::vector<Bytes> restored(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs. The
    // vectors are captured by reference and outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      together[t] = tuq::compress_buffer(inputs[t].data(), inputs[t].size(), 1 + t % 5);
      // Expanding the reference file, not together[t], keeps the two checks apart: a wrong
      // compression cannot also make the expansion fail.
      restored[t] = tuq::expand_buffer(alone[t].data(), alone[t].size());
    });
  }
  // The results may be read only after every join.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < THREADS; ++t) {
    EXPECT_EQ(together[t], alone[t]) << "thread " << t;
    EXPECT_EQ(restored[t], inputs[t]) << "thread " << t;
  }
}

class ApiFiles : public ::testing::Test {
 protected:
  std::string at(const char* name) const { return (dir / name).string(); }
  const tuq_test::ScratchDir scratch_dir{"api"};
  const fs::path dir = scratch_dir.path();
};

// The code and message of the FatalError that a call throws, or TUQ_OK and "" when it throws none.
struct Thrown {
  tuq_status code = TUQ_OK;
  std::string message;
  int os_error = 0;
};

template <typename Call>
Thrown thrown_by(Call call) {
  try {
    call();
  } catch (const tuq::FatalError& error) {
    return Thrown{error.code(), error.what(), error.os_error()};
  }
  return Thrown{};
}

TEST_F(ApiFiles, FileRoundTripAndFailures) {
  const Bytes input = tuq_test::text_like(30000, 50);
  tuq_test::write_file(at("in"), input);
  tuq::compress_file(at("in").c_str(), at("c").c_str(), 3);
  const Bytes compressed = tuq_test::read_file(at("c"));
  EXPECT_EQ(compressed, tuq::compress_buffer(input.data(), input.size(), 3)) << "same bytes";
  tuq::expand_file(at("c").c_str(), at("back").c_str());
  EXPECT_EQ(tuq_test::read_file(at("back")), input);

  tuq_test::write_file(at("text"), tuq_test::bytes_of("hello"));
  struct Case {
    const char* what;
    tuq_status code;
    std::string message;
    int os_error;
    Thrown got;
  };
  const std::string no_file = tuq_status_message(TUQ_ERROR_NO_FILE);
  const std::string io = tuq_status_message(TUQ_ERROR_IO);
  const Case cases[] = {
      {"missing input", TUQ_ERROR_NO_FILE,
       at("none") + ": " + no_file + ": No such file or directory", ENOENT,
       thrown_by([&] { tuq::compress_file(at("none").c_str(), at("o").c_str()); })},
      {"uncreatable output", TUQ_ERROR_NO_FILE,
       at("no/o") + ": " + no_file + ": No such file or directory", ENOENT,
       thrown_by([&] { tuq::expand_file(at("c").c_str(), at("no/o").c_str()); })},
      {"same file", TUQ_ERROR_SAME_FILE, at("in") + ": " + tuq_status_message(TUQ_ERROR_SAME_FILE),
       0, thrown_by([&] { tuq::compress_file(at("in").c_str(), at("in").c_str()); })},
      {"not compressed", TUQ_ERROR_NOT_COMPRESSED,
       at("text") + ": " + tuq_status_message(TUQ_ERROR_NOT_COMPRESSED), 0,
       thrown_by([&] { tuq::expand_file(at("text").c_str(), at("o").c_str()); })},
      {"a directory for the input", TUQ_ERROR_IO, dir.string() + ": " + io + ": Is a directory",
       EISDIR, thrown_by([&] { tuq::compress_file(dir.c_str(), at("dir-out").c_str()); })},
      {"a failed write", TUQ_ERROR_IO, "/dev/full: " + io + ": No space left on device", ENOSPC,
       thrown_by([&] { tuq::compress_file(at("in").c_str(), "/dev/full"); })},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.code, c.code) << c.what;
    EXPECT_EQ(c.got.message, c.message) << c.what;
    EXPECT_EQ(c.got.os_error, c.os_error) << c.what;
  }
  EXPECT_FALSE(fs::exists(at("dir-out"))) << "a directory for the input creates no output";
  // The C calls say the same through their report and errno.
  tuq_file_report report{};
  errno = 0;
  EXPECT_EQ(tuq_compress_file_report(at("in").c_str(), "/dev/full", 1, &report), TUQ_ERROR_IO);
  EXPECT_EQ(report.os_error, ENOSPC);
  EXPECT_EQ(report.file, TUQ_FILE_OUTPUT);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(tuq_test::read_file(at("in")), input) << "the input is untouched";
}

TEST(Api, CompressIntoExactlyTheBoundFitsEveryInputAtEveryMethod) {
  // Beside text and random bytes, inputs that make the model pay: every byte new at first
  // (all values, escapes down to order -1 with nothing to exclude), long runs of one byte broken
  // by a byte that each context has not seen (escapes from contexts whose counts are high), and
  // contexts of many entries each seen about once.
  Bytes skewed;
  for (int k = 0; k < 400; ++k) {
    skewed.insert(skewed.end(), 180, 'a');
    skewed.push_back(static_cast<uint8_t>(k * 97 + 1));
  }
  const std::pair<const char*, Bytes> inputs[] = {
      {"empty", {}},
      {"one byte", {0xFF}},
      {"text", tuq_test::text_like(20000, 70)},
      {"random", tuq_test::random_bytes(20000, 71)},
      {"all values", tuq_test::all_values(8)},
      {"runs broken by new bytes", skewed},
      {"many contexts", tuq_test::many_contexts(20000, 72)},
  };
  double most = 0;
  for (const auto& [name, input] : inputs) {
    const size_t bound = tuq::compress_bound(input.size());
    ASSERT_GT(bound, input.size());
    for (int method = 1; method <= 5; ++method) {
      Bytes out(bound);
      size_t size = 0;
      EXPECT_EQ(tuq_compress(input.data(), input.size(), out.data(), out.size(), &size, method),
                TUQ_OK)
          << name << " -m" << method;
      out.resize(size);
      EXPECT_EQ(out, tuq::compress_buffer(input.data(), input.size(), method)) << name;
      if (input.size() >= 1000) most = std::max(most, static_cast<double>(size) / input.size());
    }
  }
  std::cout << "the most compressed bytes per input byte of 1000 or more: " << most << " (bound "
            << static_cast<double>(tuq::compress_bound(20000)) / 20000 << ")\n";
  EXPECT_EQ(tuq_compress_bound(0), 15u) << "the empty input takes 5";
  EXPECT_EQ(tuq_compress_bound(SIZE_MAX), 0u) << "too large for a size_t";
  EXPECT_LT(tuq_compress_bound(1000), tuq_compress_bound(1001));
}

TEST(Api, NullNamesAreMistakesOfTheCaller) {
  EXPECT_THROW(tuq::compress_file(nullptr, "out"), std::invalid_argument);
  EXPECT_THROW(tuq::compress_file("in", nullptr), std::invalid_argument);
  EXPECT_THROW(tuq::expand_file(nullptr, "out"), std::invalid_argument);
  EXPECT_THROW(tuq::expand_file("in", nullptr), std::invalid_argument);
  EXPECT_THROW(tuq::compress_stdio(nullptr, stdout, tuq::Options()), std::invalid_argument);
}

TEST(Api, VersionOfTheHeaderAndTheLibraryIsTheProjectVersion) {
  EXPECT_STREQ(TUQ_VERSION_STRING, TUQ_PROJECT_VERSION);
  EXPECT_EQ(std::to_string(TUQ_VERSION_MAJOR) + "." + std::to_string(TUQ_VERSION_MINOR) + "." +
                std::to_string(TUQ_VERSION_RELEASE),
            TUQ_PROJECT_VERSION);
  EXPECT_STREQ(tuq_version_string(), TUQ_PROJECT_VERSION);
  EXPECT_EQ(tuq_version_number(),
            unsigned{TUQ_VERSION_MAJOR * 10000 + TUQ_VERSION_MINOR * 100 + TUQ_VERSION_RELEASE});
}

}  // namespace
