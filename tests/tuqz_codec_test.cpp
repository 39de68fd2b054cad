// SPDX-License-Identifier: MIT
// tuqz's codec in process: the bytes of the library through descriptors, the exact end of the
// compressed stream (trailing data, and the last byte that the decoder never needs or only looks
// ahead into), failures as codes, the progress hook, the progress line, and names as shown.
#include "tuqz_codec.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "test_support.h"
#include "tuq/tuq.h"
#include "tuqz_console.h"
#include "tuqz_names.h"

namespace {

using tuq_test::Bytes;
using tuq_test::bytes_of;
using tuq_test::hex_bytes;
using tuqz::CodecOutcome;
using tuqz::CodecStatus;

// A file in memory, at offset 0.
int memory_file(const Bytes& data) {
  // The file lives in memory only and vanishes with its last descriptor, so closing it is the
  // whole cleanup.
  const int fd = memfd_create("tuqz-test", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  // An empty vector writes 0 bytes and returns 0, which passes too; that is how the tests get an
  // empty output file.
  EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  // The write left the offset at the end. Without this rewind the codec would start reading there
  // and see an empty input.
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// Takes the size from the end offset, which moves the descriptor's offset, then reads with pread
// from position 0, so it works wherever the codec stopped writing. Call it before the descriptor
// is closed.
Bytes contents(int fd) {
  Bytes all(static_cast<size_t>(lseek(fd, 0, SEEK_END)));
  EXPECT_EQ(pread(fd, all.data(), all.size(), 0), static_cast<ssize_t>(all.size()));
  return all;
}

// What one codec run reported, next to the bytes found in its output file; the output is kept for
// failed runs as well.
struct Result {
  CodecOutcome outcome;
  Bytes output;
};

Result compress(const Bytes& input, int method, bool checksum = false) {
  const int in = memory_file(input);
  const int out = memory_file({});
  tuqz::CodecSettings settings;
  settings.checksum = checksum;
  Result result{tuqz::codec_compress(in, out, method, {}, settings), contents(out)};
  close(in);
  close(out);
  return result;
}

// Checks no status itself, so that callers can pass cut, damaged or foreign input and examine the
// outcome. As in compress(), the braces make the codec run before its output is read.
Result expand(const Bytes& file) {
  const int in = memory_file(file);
  const int out = memory_file({});
  Result result{tuqz::codec_expand(in, out, {}), contents(out)};
  close(in);
  close(out);
  return result;
}

// The first argument is taken by value and extended, so the caller's file stays intact for the
// next tail.
Bytes joined(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(TuqzCodec, CompressesAsTheLibraryDoes) {
  const Bytes inputs[] = {{},
                          bytes_of("a"),
                          tuq_test::text_like(70000, 3),
                          tuq_test::random_bytes(5000, 4),
                          tuq_test::all_values(3)};
  for (const Bytes& input : inputs) {
    for (int method = tuqz::METHOD_FASTEST; method <= tuqz::METHOD_BEST; ++method) {
      const Result r = compress(input, method);
      ASSERT_EQ(r.outcome.status, CodecStatus::OK);
      EXPECT_EQ(r.output, tuq::compress_buffer(input.data(), input.size(), method))
          << input.size() << " bytes, method " << method;
      EXPECT_EQ(r.outcome.bytes_read, input.size());
      EXPECT_EQ(r.outcome.bytes_written, r.output.size());
      const Result back = expand(r.output);
      // What tuqz compares with the restoring cap, less a sixteenth: the model restoring makes.
      EXPECT_GT(r.outcome.model_bytes, 0u);
      EXPECT_LE(back.outcome.model_bytes, r.outcome.model_bytes + r.outcome.model_bytes / 16)
          << input.size() << " bytes, method " << method;
      ASSERT_EQ(back.outcome.status, CodecStatus::OK);
      EXPECT_EQ(back.output, input);
      EXPECT_EQ(back.outcome.method, method);
      EXPECT_EQ(back.outcome.trailing_bytes, 0u);
    }
  }
}

// The known files with the number of payload bytes the decoder reads: where it reads one fewer
// than the file holds, the file still restores without that byte, and where it reads them all,
// it does not. After the end, another stream is restored too; bytes that begin none (a first
// byte that names no method) are trailing data, and a zero byte begins a stream cut short.
TEST(TuqzCodec, ExactEndOfTheKnownFiles) {
  struct Case {
    Bytes input;
    int method;
    Bytes compressed;
    size_t read;  // payload bytes the decoder reads
  };
  const Bytes abra = bytes_of("abracadabra");
  const Case cases[] = {
      {{}, 1, hex_bytes("00 FF 20 00 00"), 4},
      {{}, 5, hex_bytes("04 FF 20 00 00"), 4},
      {bytes_of("a"), 3, hex_bytes("02 9E 60 90 00 00"), 5},
      {abra, 1, hex_bytes("00 9E 2F CF 13 D8 34 74 5F 6E 00 00 00"), 12},
      {abra, 2, hex_bytes("01 9E 30 14 82 8E 7B B1 54 33 80 00 00"), 11},
      {abra, 3, hex_bytes("02 9E 30 14 82 8E 7B B1 54 34 C0 00 00"), 11},
      {abra, 4, hex_bytes("03 9E 30 14 82 8E 7B B1 54 35 60 00 00"), 12},
      {abra, 5, hex_bytes("04 9E 30 14 82 8E 7B B1 54 35 B0 00 00"), 12},
      {Bytes(16, 'a'), 1, hex_bytes("00 9D 71 EE 80 00 00"), 6},
      {Bytes(16, 'a'), 4, hex_bytes("03 9D 64 73 9E 80 00 00"), 6},
      {Bytes(16, 'a'), 5, hex_bytes("04 9D 63 53 F7 B0 00 00"), 7},
      {Bytes(700, 'a'), 2, hex_bytes("01 9D 62 0A A6 EB 80 00 00"), 7},
      {tuq_test::all_values(2), 2, {}, 703},
  };
  for (const Case& c : cases) {
    const std::string name =
        std::to_string(c.input.size()) + " bytes, -" + std::to_string(c.method);
    const Bytes file = compress(c.input, c.method).output;
    if (!c.compressed.empty()) {
      EXPECT_EQ(file, c.compressed) << name;
    }
    ASSERT_EQ(file.size(), c.compressed.empty() ? 704u : c.compressed.size()) << name;

    const Result whole = expand(file);
    EXPECT_EQ(whole.outcome.status, CodecStatus::OK) << name;
    EXPECT_EQ(whole.output, c.input) << name;
    EXPECT_EQ(whole.outcome.trailing_bytes, 0u) << name;

    const Bytes short_file(file.begin(), file.end() - 1);
    const Result cut = expand(short_file);
    if (c.read < file.size() - 1) {
      EXPECT_EQ(cut.outcome.status, CodecStatus::OK) << name << ": the last byte is not needed";
      EXPECT_EQ(cut.output, c.input) << name;
      EXPECT_EQ(cut.outcome.trailing_bytes, 0u) << name;
      // That byte holds only zero bits, and the decoder never reads it: any value there is the
      // stream's.
      const Result other = expand(joined(short_file, {0x01}));
      EXPECT_EQ(other.outcome.status, CodecStatus::OK) << name;
      EXPECT_EQ(other.output, c.input) << name;
      EXPECT_EQ(other.outcome.trailing_bytes, 0u) << name;
    } else {
      EXPECT_EQ(cut.outcome.status, CodecStatus::TRUNCATED) << name;
    }

    const Result junk = expand(joined(file, bytes_of("junk\n")));
    EXPECT_EQ(junk.outcome.status, CodecStatus::OK) << name;
    EXPECT_EQ(junk.output, c.input) << name;
    EXPECT_EQ(junk.outcome.trailing_bytes, 5u) << name;
    EXPECT_EQ(junk.outcome.bytes_read, file.size() + 5) << name;
    const Result twice = expand(joined(file, file));
    EXPECT_EQ(twice.outcome.status, CodecStatus::OK) << name;
    EXPECT_EQ(twice.output, joined(c.input, c.input)) << name;
    EXPECT_EQ(twice.outcome.trailing_bytes, 0u) << name;
    EXPECT_EQ(expand(joined(file, {0x00})).outcome.status, CodecStatus::TRUNCATED) << name;
  }
}

// Over many files: the last byte is zero, and cutting it either leaves a file that restores the
// same bytes (the byte was not needed) or one that ends early; both kinds occur. Where it is
// needed, the decoder only looks ahead into it: any other value restores the same bytes.
TEST(TuqzCodec, TheLastByteIsZeroAndOnlyLookedAhead) {
  size_t not_needed = 0;
  size_t needed = 0;
  for (uint64_t seed = 0; seed < 60; ++seed) {
    const Bytes input = seed % 2 == 0 ? tuq_test::text_like(seed * 7, seed)
                                      : tuq_test::random_bytes(seed * 5, seed);
    const int method = 1 + static_cast<int>(seed % 5);
    const Bytes file = compress(input, method).output;
    EXPECT_EQ(file.back(), 0) << "seed " << seed;
    const Result cut = expand(Bytes(file.begin(), file.end() - 1));
    if (cut.outcome.status == CodecStatus::OK) {
      ++not_needed;
      EXPECT_EQ(cut.output, input) << "seed " << seed;
    } else {
      ++needed;
      EXPECT_EQ(cut.outcome.status, CodecStatus::TRUNCATED) << "seed " << seed;
      Bytes other_last = file;
      other_last.back() = static_cast<uint8_t>(1 + seed * 37 % 255);
      const Result changed = expand(other_last);
      EXPECT_EQ(changed.outcome.status, CodecStatus::OK) << "seed " << seed;
      EXPECT_EQ(changed.output, input) << "seed " << seed;
      EXPECT_EQ(changed.outcome.trailing_bytes, 0u) << "seed " << seed;
    }
  }
  EXPECT_GT(not_needed, 5u);
  EXPECT_GT(needed, 5u);
}

// With the trailer: the stream of tuq and 32 bytes after it, checked when restoring (every
// single-bit flip of a small file is refused), and read from the end without decoding.
TEST(TuqzCodec, TrailersAreWrittenCheckedAndReadFromTheEnd) {
  const Bytes text = tuq_test::text_like(3000, 20);
  const Bytes random = tuq_test::random_bytes(700, 21);
  const Bytes plain = compress(text, 2).output;
  const Bytes first = compress(text, 2, true).output;
  const Bytes second = compress(random, 5, true).output;
  ASSERT_EQ(first.size(), plain.size() + TUQ_TRAILER_SIZE);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), first.begin()));
  const Result both = expand(joined(first, second));
  EXPECT_EQ(both.outcome.status, CodecStatus::OK);
  EXPECT_EQ(both.output, joined(text, random));

  size_t refused = 0;
  for (size_t bit = 0; bit < first.size() * 8; ++bit) {
    Bytes damaged = first;
    damaged[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
    const Result r = expand(damaged);
    if (r.outcome.status != CodecStatus::OK) {
      ++refused;
    } else {
      EXPECT_EQ(r.output, text) << "bit " << bit << ": wrong bytes without an error";
    }
  }
  EXPECT_GT(refused, first.size() * 8 * 9 / 10);
  Bytes bad_sum = first;
  bad_sum[bad_sum.size() - 8] ^= 1;  // in the checksum, which the trailer's own check covers
  EXPECT_NE(expand(bad_sum).outcome.status, CodecStatus::OK);

  struct Case {
    Bytes file;
    bool found;
    uint64_t streams;
    uint64_t restored;
    int method;
  };
  const Case cases[] = {
      {joined(first, second), true, 2, text.size() + random.size(), 2},
      {second, true, 1, random.size(), 5},
      {plain, false, 0, 0, 0},
      {joined(first, plain), false, 0, 0, 0},
      {joined(first, bytes_of("junk")), false, 0, 0, 0},
      {{}, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const int fd = memory_file(c.file);
    tuqz::TrailerSizes sizes;
    EXPECT_EQ(tuqz::codec_read_trailers(fd, c.file.size(), sizes), c.found) << c.file.size();
    if (c.found) {
      EXPECT_EQ(sizes.streams, c.streams);
      EXPECT_EQ(sizes.restored, c.restored);
      EXPECT_EQ(sizes.compressed, c.file.size());
      EXPECT_EQ(sizes.method, c.method);
    }
    close(fd);
  }
}

// A bit flip that makes the decoder escape below its lowest context, found by a seeded search.
Bytes damaged_file() {
  const Bytes input = tuq_test::text_like(3000, 8);
  const Bytes file = tuq::compress_buffer(input.data(), input.size(), 3);
  // Starts at bit 8 to leave the method byte alone; a flip there could select another method or
  // make the file unrecognized instead of damaging the payload.
  for (size_t bit = 8; bit < file.size() * 8; ++bit) {
    Bytes damaged = file;
    // Bits count from the top of each byte: bit 10 is mask 0x20 in byte 1.
    damaged[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
    try {
      tuq::expand_buffer(damaged.data(), damaged.size(), 1 << 20);
    } catch (const tuq::FatalError& error) {
      // A flip that restores some wrong bytes without an error, or fails with another code, is
      // passed over and the next one is tried.
      if (error.code() == TUQ_ERROR_DAMAGED) return damaged;
    }
  }
  // Records the failure without stopping, so a file must still be returned; it is the undamaged
  // one.
  ADD_FAILURE() << "no flip escapes below the lowest context";
  return file;
}

TEST(TuqzCodec, FailuresAsCodes) {
  const Bytes text = tuq_test::text_like(20000, 2);
  const Bytes file = tuq::compress_buffer(text.data(), text.size(), 4);
  struct Case {
    const char* name;
    Bytes file;
    CodecStatus status;
  };
  const Case cases[] = {
      {"empty", {}, CodecStatus::TRUNCATED},
      {"header only", {0x04}, CodecStatus::TRUNCATED},
      {"cut in half", Bytes(file.begin(), file.begin() + file.size() / 2), CodecStatus::TRUNCATED},
      {"method 6", {0x05, 0x9E, 0x60}, CodecStatus::NOT_COMPRESSED},
      {"byte 0xFF", {0xFF, 0x00}, CodecStatus::NOT_COMPRESSED},
      {"text", bytes_of("hello"), CodecStatus::NOT_COMPRESSED},
      {"damaged", damaged_file(), CodecStatus::DAMAGED},
  };
  for (const Case& c : cases) {
    const Result r = expand(c.file);
    EXPECT_EQ(r.outcome.status, c.status) << c.name;
    EXPECT_NE(tuqz::codec_status_text(r.outcome), "OK") << c.name;
  }
  EXPECT_EQ(tuqz::codec_status_text(expand(bytes_of("hello")).outcome), "not in tuq format");
  EXPECT_EQ(tuqz::codec_status_text(expand({}).outcome), "unexpected end of file");

  // A full disk and an input that cannot be read keep their reasons.
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  // Writes to /dev/full fail with ENOSPC. Where the device cannot be opened, this part is skipped.
  if (full >= 0) {
    const int in = memory_file(text);
    const CodecOutcome c = tuqz::codec_compress(in, full, 5, {});
    EXPECT_EQ(c.status, CodecStatus::WRITE_FAILED);
    EXPECT_EQ(c.error_number, ENOSPC);
    close(in);
    const int packed = memory_file(file);
    const CodecOutcome x = tuqz::codec_expand(packed, full, {});
    EXPECT_EQ(x.status, CodecStatus::WRITE_FAILED);
    EXPECT_EQ(tuqz::codec_status_text(x), "No space left on device");
    close(packed);
    close(full);
  }
  // A directory opens for reading, but read() on it fails with EISDIR, which gives a read error
  // without special hardware or permissions.
  const int directory = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int out = memory_file({});
  for (const CodecOutcome& o :
       {tuqz::codec_compress(directory, out, 1, {}), tuqz::codec_expand(directory, out, {})}) {
    EXPECT_EQ(o.status, CodecStatus::READ_FAILED);
    EXPECT_EQ(o.error_number, EISDIR);
  }
  close(out);
  close(directory);
}

TEST(TuqzCodec, ProgressHookSeesTheCountsGrowToTheEnd) {
  const Bytes text = tuq_test::text_like(300000, 6);
  // When restoring, the input is the compressed text, so both directions handle the same 300000
  // bytes.
  for (const bool compressing : {true, false}) {
    const Bytes input = compressing ? text : tuq::compress_buffer(text.data(), text.size(), 2);
    const int in = memory_file(input);
    const int out = memory_file({});
    std::vector<std::pair<uint64_t, uint64_t>> seen;
    const auto hook = [&](uint64_t read, uint64_t written) { seen.emplace_back(read, written); };
    const CodecOutcome o =
        compressing ? tuqz::codec_compress(in, out, 2, hook) : tuqz::codec_expand(in, out, hook);
    close(in);
    close(out);
    ASSERT_EQ(o.status, CodecStatus::OK);
    ASSERT_GE(seen.size(), 3u);
    for (size_t i = 1; i < seen.size(); ++i) {
      // Equal neighbours are allowed, because a step may advance only one of the two counts.
      EXPECT_GE(seen[i].first, seen[i - 1].first);
      EXPECT_GE(seen[i].second, seen[i - 1].second);
    }
    // The last call has to carry the final totals, or a display fed by the hook would stop short
    // of the end.
    EXPECT_EQ(seen.back(), std::make_pair(o.bytes_read, o.bytes_written));
  }
}

TEST(TuqzCodec, OneCodecKeptFromFileToFileGivesWhatNewOnesGive) {
  // A worker's codec over a sequence of files: other methods and settings, failures, a file
  // large enough for its run object to go, and the progress hook of each file seeing its own
  // counts only. Each step gives the outcome and bytes of a codec of its own.
  const Bytes small = tuq_test::text_like(3000, 7);
  const Bytes other = tuq_test::random_bytes(2000, 8);
  const Bytes large = tuq_test::text_like((1 << 20) + 5000, 9);
  Bytes damaged = tuq::compress_buffer(small.data(), small.size(), 5);
  damaged[damaged.size() / 2] ^= 0x10;
  struct Step {
    bool compressing;
    Bytes input;
    int method;
    tuqz::CodecSettings settings;
  };
  tuqz::CodecSettings checked;
  checked.checksum = true;
  tuqz::CodecSettings capped;
  capped.max_output = 100;
  const std::vector<Step> steps = {
      {true, small, 5, {}},
      {true, other, 5, {}},
      {true, small, 5, checked},
      {true, small, 5, capped},  // fails
      {true, other, 5, checked},
      {true, small, 2, {}},
      {true, large, 2, {}},
      {true, small, 2, {}},
      {false, tuq::compress_buffer(small.data(), small.size(), 4), 0, {}},
      {false, damaged, 0, {}},  // fails
      {false, tuq::compress_buffer(other.data(), other.size(), 1), 0, {}},
      {false, tuq::compress_buffer(large.data(), large.size(), 3), 0, {}},
      {false, joined(compress(small, 3, true).output, bytes_of("junk")), 0, {}},
      {false, tuq::compress_buffer(small.data(), small.size(), 4), 0, capped},  // fails
      {false, tuq::compress_buffer(small.data(), small.size(), 4), 0, {}},
  };
  tuqz::Codec kept;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const Step& step = steps[i];
    Result results[2];
    std::vector<uint64_t> last_read(2);
    for (int fresh = 0; fresh < 2; ++fresh) {
      const int in = memory_file(step.input);
      const int out = memory_file({});
      const auto hook = [&](uint64_t read, uint64_t) {
        EXPECT_LE(read, step.input.size());
        last_read[fresh] = read;
      };
      tuqz::Codec own;
      tuqz::Codec& codec = fresh ? own : kept;
      results[fresh].outcome = step.compressing
                                   ? codec.compress(in, out, step.method, hook, step.settings)
                                   : codec.expand(in, out, hook, step.settings);
      results[fresh].output = contents(out);
      close(in);
      close(out);
    }
    const CodecOutcome& a = results[0].outcome;
    const CodecOutcome& b = results[1].outcome;
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.method, b.method);
    EXPECT_EQ(a.bytes_read, b.bytes_read);
    EXPECT_EQ(a.bytes_written, b.bytes_written);
    EXPECT_EQ(a.trailing_bytes, b.trailing_bytes);
    EXPECT_EQ(a.model_bytes, b.model_bytes);
    EXPECT_EQ(results[0].output, results[1].output);
    EXPECT_EQ(last_read[0], last_read[1]);
  }
}

TEST(TuqzProgressLine, ShowsShareBytesRatioSpeedAndTimeLeft) {
  using std::chrono::seconds;
  // Both times are fixed and handed to progress_line, so the expected speeds rest on exactly 10
  // seconds and not on the real clock.
  const auto start = std::chrono::steady_clock::time_point{} + seconds(100);
  const auto now = start + seconds(10);
  const uint64_t mib = 1 << 20;
  // 50 of 100 MiB read in 10 seconds gives 50.0%, 5.00 MiB/s and 0:10 left; 12.5 MiB written gives
  // the ratio 0.250. When restoring, the ratio is inverted to 4.000 and the speed becomes 12.5 /
  // 10 = 1.25 MiB/s, while the time left stays 0:10.
  const tuqz::ProgressSlot half{true, "big.log", 100 * mib, 50 * mib, 12 * mib + mib / 2, start};
  // A total of 0 stands for an unknown size: the line then has no percentage and no time left.
  const tuqz::ProgressSlot pipe{true, "stdin", 0, 30 * mib, 10 * mib, start};
  // An inactive slot adds nothing: beside the pipe it leaves a line for one file, and alone it
  // gives an empty line.
  const tuqz::ProgressSlot done{false, "old", 1, 1, 1, start};
  struct Case {
    std::vector<tuqz::ProgressSlot> slots;
    bool compressing;
    size_t width;
    std::string line;
  };
  // With two active slots the counts are summed: 50 + 30 MiB read and 12.5 + 10 MiB written give
  // 22.5 / 80 = 0.281 and 8.00 MiB/s. In the last case the full name would need 97 columns, so it
  // is cut to "..." and its last 10 characters, which fills the width of 85 exactly.
  const Case cases[] = {
      {{half},
       true,
       200,
       "tuqz: big.log:  50.0%  50.0 MiB -> 12.5 MiB  ratio 0.250  5.00 MiB/s  0:10 left"},
      // Restoring: the restored side is the one whose speed counts.
      {{half},
       false,
       200,
       "tuqz: big.log:  50.0%  50.0 MiB -> 12.5 MiB  ratio 4.000  1.25 MiB/s  0:10 left"},
      {{pipe, done}, true, 200, "tuqz: stdin: 30.0 MiB -> 10.0 MiB  ratio 0.333  3.00 MiB/s"},
      {{half, pipe}, true, 200, "tuqz: 2 files: 80.0 MiB -> 22.5 MiB  ratio 0.281  8.00 MiB/s"},
      {{done}, true, 200, ""},
      {{tuqz::ProgressSlot{true, "a/very/long/path/name.txt", 100 * mib, 50 * mib,
                           12 * mib + mib / 2, start}},
       true,
       85,
       "tuqz: ...h/name.txt:  50.0%  50.0 MiB -> 12.5 MiB  ratio 0.250  5.00 MiB/s  0:10 left"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tuqz::progress_line(c.slots, c.compressing, now, c.width), c.line);
  }
}

TEST(TuqzNames, ControlCharactersAndBrokenUtf8AreEscaped) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"", ""},
      {"back\\slash", "back\\\\slash"},
      {"\n\t\r\a\b\f\v", "\\n\\t\\r\\a\\b\\f\\v"},
      {std::string("\x01\x1b[2J\x7f", 6), "\\001\\033[2J\\177"},
      {std::string("a\0b", 3), "a\\000b"},
      {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
      {"\xC2\x9B"
       "1m",
       "\\302\\2331m"},                              // U+009B, the one-byte CSI
      {"\xC2\xA0", "\xC2\xA0"},                      // U+00A0 is no control character
      {"\xFF", "\\377"},                             // no UTF-8 at all
      {"\xE2\x82", "\\342\\202"},                    // cut short
      {"\xC0\xAF", "\\300\\257"},                    // an overlong form of '/'
      {"\xED\xA0\x80", "\\355\\240\\200"},           // a surrogate
      {"\xF4\x90\x80\x80", "\\364\\220\\200\\200"},  // past U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(tuqz::shown(c.name), c.shown) << c.shown;
}

}  // namespace
