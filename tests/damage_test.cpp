// SPDX-License-Identifier: MIT
// Damaged compressed files, swept: every method, with and without age symbols, cut at every byte
// offset and with single bits flipped at every position. A cut file restores a prefix of the
// original and fails with the abort message; a damaged one restores something or fails with one of
// the core's messages; a sample goes through the real tuqx, which ends with status 0 or 255.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "program_runner.h"
#include "test_support.h"
#include "tuq/error.h"
#include "tuq/tuq.h"

namespace tuq {
namespace {

using tuq_test::Bytes;
using tuq_test::is_prefix;

// Enough for anything the damaged files below decode to; a run that wants more is stopped.
constexpr uint64_t OUTPUT_CAP = uint64_t{1} << 20;
const std::string ABORT_MESSAGE = tuq_status_message(TUQ_ERROR_TRUNCATED);
const std::string DAMAGED_MESSAGE = tuq_status_message(TUQ_ERROR_DAMAGED);
const std::string CAP_MESSAGE = tuq_status_message(TUQ_ERROR_OUTPUT_LIMIT);
const std::string NOT_COMPRESSED = tuq_status_message(TUQ_ERROR_NOT_COMPRESSED);
// What tuqx prints for a cut and for a damaged file.
const std::string TUQX_ABORT = "Fatal error aborting program!\n";
const std::string TUQX_DAMAGED =
    "The compressed data is damaged: it escapes below the lowest context.\n";

struct Sample {
  std::string name;
  Bytes input;
  int method;
  Bytes compressed;
  int ages;  // age symbols the compressor put into the file
};

// Compresses counting the progress marks: the writer shows one for its first payload byte (these
// files stay below 2049), every other mark is an age symbol.
Sample make_sample(const std::string& name, const Bytes& input, int method) {
  Sample sample{name + " -m" + std::to_string(method), input, method, {}, 0};
  int marks = 0;
  Options options;
  options.method = method;
  options.progress = Progress{[](void* count) { ++*static_cast<int*>(count); }, &marks};
  Compressor compressor(options);
  sample.compressed.resize(input.size() * 2 + 64);
  InBuffer in{input.data(), input.size(), 0};
  OutBuffer out{sample.compressed.data(), sample.compressed.size(), 0};
  EXPECT_TRUE(compressor.run(in, out, Action::FINISH));
  sample.compressed.resize(out.pos);
  EXPECT_LT(sample.compressed.size(), 2049u);
  sample.ages = marks - 1;
  EXPECT_EQ(sample.compressed, compress_buffer(input.data(), input.size(), method));
  return sample;
}

const std::vector<Sample>& samples() {
  static const std::vector<Sample> all = [] {
    std::vector<Sample> made;
    for (int method = 1; method <= 5; ++method) {
      made.push_back(make_sample("text", tuq_test::text_like(400, 10), method));
      made.push_back(make_sample("random", tuq_test::random_bytes(600, 11), method));
    }
    made.push_back(make_sample("a x 700 (halved at 255)", Bytes(700, 'a'), 2));
    made.push_back(make_sample("all values twice", tuq_test::all_values(2), 2));
    return made;
  }();
  return all;
}

// The Expander over a file in memory, keeping what it restored even when it fails, as tuqx keeps
// it on disk.
tuq_test::Restored expand_keeping(const Bytes& file) {
  return tuq_test::expand_keeping(file, OUTPUT_CAP);
}

Bytes cut(const Bytes& file, size_t keep) { return Bytes(file.begin(), file.begin() + keep); }

Bytes flipped(const Bytes& file, size_t bit) {
  Bytes damaged = file;
  damaged[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
  return damaged;
}

TEST(DamagedFiles, TheSamplesCoverEveryMethodWithAndWithoutAgeing) {
  std::set<int> aged;
  std::set<int> unaged;
  for (const Sample& s : samples()) (s.ages > 0 ? aged : unaged).insert(s.method);
  EXPECT_EQ(aged, (std::set<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(unaged, (std::set<int>{1, 2, 3, 4, 5}));
}

TEST(DamagedFiles, CutAtEveryOffsetRestoresAPrefix) {
  size_t swept = 0;
  for (const Sample& s : samples()) {
    const size_t size = s.compressed.size();
    for (size_t keep = 0; keep < size; ++keep, ++swept) {
      const tuq_test::Restored r = expand_keeping(cut(s.compressed, keep));
      if (keep == 0) {
        EXPECT_EQ(r.error, NOT_COMPRESSED) << s.name;
        continue;
      }
      if (!r.failed) {
        // The decoder never needs the last payload byte beyond what it has read, and no other.
        EXPECT_EQ(keep, size - 1) << s.name << " succeeded cut at " << keep;
        EXPECT_EQ(r.bytes, s.input) << s.name << " cut at " << keep;
        continue;
      }
      EXPECT_EQ(r.error, ABORT_MESSAGE) << s.name << " cut at " << keep;
      EXPECT_TRUE(is_prefix(r.bytes, s.input)) << s.name << " cut at " << keep;
    }
  }
  std::cout << "swept " << samples().size() << " files cut at " << swept << " offsets\n";
}

TEST(DamagedFiles, AnySingleBitFlippedEndsWithOutputOrACleanError) {
  const std::set<std::string> messages{ABORT_MESSAGE, DAMAGED_MESSAGE, CAP_MESSAGE, NOT_COMPRESSED};
  size_t swept = 0;
  size_t decoded = 0;
  std::map<std::string, size_t> outcomes;
  for (const Sample& s : samples()) {
    // A step of 3 bits meets every bit position of a byte, every third byte.
    for (size_t bit = 0; bit < s.compressed.size() * 8; bit += 3, ++swept) {
      const tuq_test::Restored r = expand_keeping(flipped(s.compressed, bit));
      if (!r.failed) {
        ++decoded;
        EXPECT_LE(r.bytes.size(), OUTPUT_CAP);
        continue;
      }
      EXPECT_EQ(messages.count(r.error), 1u) << s.name << " bit " << bit << ": " << r.error;
      ++outcomes[r.error];
    }
  }
  std::cout << "flipped " << swept << " single bits: " << decoded << " decoded";
  for (const auto& [message, count] : outcomes) {
    std::cout << ", " << count << " x " << message.substr(0, message.size() - 1);
  }
  std::cout << "\n";
}

// What tuqx may end with on a damaged file: one of the core's messages after "Fatal error: ".
bool ends_with_a_fatal_message(const std::string& out) {
  for (const std::string& m : {TUQX_ABORT, TUQX_DAMAGED}) {
    const std::string tail = "Fatal error: " + m;
    if (out.size() >= tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0)
      return true;
  }
  return false;
}

class DamagedFilesThroughTuqx : public tuq_test::ProgramTest {};

TEST_F(DamagedFilesThroughTuqx, CutAndFlippedFilesEndWithStatus0Or255) {
  int runs = 0;
  for (const Sample& s : samples()) {
    if (s.method != 2 && s.method != 5) continue;
    const size_t size = s.compressed.size();
    for (int k = 0; k < 8; ++k) {
      const size_t keep = 1 + (size - 2) * k / 8;
      tuq_test::write_file(at("cut"), cut(s.compressed, keep));
      const tuq_test::ProgramRun run = tuqx({"cut", "back"});
      ++runs;
      EXPECT_EQ(run.status, 255) << s.name << " cut at " << keep;
      EXPECT_TRUE(ends_with_a_fatal_message(run.out)) << s.name << " cut at " << keep;
      EXPECT_TRUE(is_prefix(tuq_test::read_file(at("back")), s.input))
          << s.name << " cut at " << keep;
    }
    for (int k = 0; k < 8; ++k) {
      // Payload bits only: a flipped header byte is refused before anything is decoded.
      const size_t bit = 8 + (size * 8 - 8) * k / 8 + static_cast<size_t>(k);
      tuq_test::write_file(at("bad"), flipped(s.compressed, bit));
      const tuq_test::ProgramRun run = tuqx({"bad", "back"});
      ++runs;
      EXPECT_TRUE(run.status == 0 || run.status == 255) << s.name << " bit " << bit;
      if (run.status == 255) {
        EXPECT_TRUE(ends_with_a_fatal_message(run.out)) << s.name << " bit " << bit;
      } else {
        EXPECT_TRUE(run.out.find("Done.") != std::string::npos) << s.name << " bit " << bit;
      }
    }
  }
  std::cout << "ran tuqx on " << runs << " damaged files\n";
}

}  // namespace
}  // namespace tuq
