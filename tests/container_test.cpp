// SPDX-License-Identifier: MIT
// Concatenations and trailers: streams of mixed methods, with and without trailers, restored whole
// by every expansion call of C and C++ in any chunking; trailing data counted; every single-bit
// flip of a file with trailers refused; damaged trailers told apart; the sizes read from the
// trailers alone; and tuqx restoring a file with a trailer as if it had none.
#include "container.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "program_runner.h"
#include "test_support.h"
#include "tuq/tuq.h"

namespace tuq {
namespace {

using tuq_test::Bytes;
using tuq_test::every;
using tuq_test::random_sizes;
using tuq_test::Restored;

Bytes compressed(const Bytes& input, int method, bool checksum) {
  Options options;
  options.method = method;
  options.checksum = checksum;
  Compressor compressor(options);
  const Restored r =
      tuq_test::run_chunked(compressor, input, every(input.size() + 1), every(size_t{1} << 16));
  EXPECT_FALSE(r.failed) << r.error;
  return r.bytes;
}

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) append(all, part);
  return all;
}

// The Expander that restores concatenations over a file in chunks.
Restored expand_all(const Bytes& file, const tuq_test::ChunkSizes& in,
                    const tuq_test::ChunkSizes& out, uint64_t cap = UINT64_MAX) {
  Options options;
  options.concatenated = true;
  options.max_output = cap;
  Expander expander(options);
  return tuq_test::run_chunked(expander, file, in, out);
}

// A caller's loop over one stream after another, each restored by a new Expander of one stream
// with its trailer checked from the bytes the one before left (bz2's loop over unused_data);
// stops at the first failure. Every Expander ends with its compressed size equal to what it took.
Restored expand_one_by_one(const Bytes& file, const tuq_test::ChunkSizes& in,
                           const tuq_test::ChunkSizes& out, uint64_t cap = UINT64_MAX) {
  Restored all;
  for (size_t at = 0; at < file.size() && !all.failed;) {
    Options options;
    options.check_trailer = true;
    options.max_output = cap;
    Expander expander(options);
    const Restored r = tuq_test::run_chunked(
        expander, Bytes(file.begin() + static_cast<std::ptrdiff_t>(at), file.end()), in, out);
    append(all.bytes, r.bytes);
    all.failed = r.failed;
    all.code = r.code;
    all.error = r.error;
    if (r.failed) break;
    EXPECT_EQ(expander.compressed_size(), r.taken);
    if (r.taken == 0) break;  // cannot happen: a stream takes its first byte at least
    at += r.taken;
    all.taken = at;  // the bytes of the streams that ended
  }
  return all;
}

// tuq_expand, keeping what it restored and its status.
Restored c_expand(const Bytes& file, size_t capacity) {
  Restored r;
  r.bytes.resize(capacity);
  size_t size = 0;
  const int status = tuq_expand(file.data(), file.size(), r.bytes.data(), r.bytes.size(), &size);
  r.bytes.resize(size);
  r.failed = status != TUQ_OK;
  r.code = static_cast<tuq_status>(status);
  return r;
}

TEST(Trailer, FollowsThePlainStreamAndSaysWhatItCloses) {
  const Bytes input = tuq_test::text_like(5000, 1);
  for (int method = 1; method <= 5; ++method) {
    const Bytes plain = compress_buffer(input.data(), input.size(), method);
    EXPECT_EQ(compressed(input, method, false), plain) << "no trailer by default";
    const Bytes file = compressed(input, method, true);
    ASSERT_EQ(file.size(), plain.size() + TRAILER_SIZE);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(plain.size())), plain);
    Trailer trailer;
    ASSERT_TRUE(trailer_read(file.data() + plain.size(), trailer));
    EXPECT_EQ(trailer.restored_size, input.size());
    EXPECT_EQ(trailer.stream_length, plain.size());
    Checksum checksum;
    checksum.update(input.data(), input.size());
    EXPECT_EQ(trailer.checksum, checksum.digest());
    // Any chunking writes the same trailer.
    Options options;
    options.method = method;
    options.checksum = true;
    Compressor chunked(options);
    EXPECT_EQ(tuq_test::run_chunked(chunked, input, random_sizes(method, 900), every(7)).bytes,
              file);
    EXPECT_EQ(chunked.total_out(), file.size());
  }
}

TEST(Trailer, OfTheEmptyInputIsTheExampleOfTheFormatDocument) {
  EXPECT_EQ(
      compressed({}, 1, true),
      tuq_test::hex_bytes("00 FF 20 00 00 B5 54 51 43 00 00 00 00 00 00 00 00 05 00 00 00 00 00 "
                          "00 00 99 E9 D8 51 37 DB 46 EF C5 B6 20 E4"));
}

TEST(Trailer, CountsAsOutputForTheCap) {
  const Bytes input = tuq_test::text_like(2000, 2);
  const size_t size = compressed(input, 3, true).size();
  for (const uint64_t cap : {uint64_t{size}, uint64_t{size - 1}, uint64_t{size - TRAILER_SIZE}}) {
    Options options;
    options.method = 3;
    options.checksum = true;
    options.max_output = cap;
    Compressor compressor(options);
    const Restored r = tuq_test::run_chunked(compressor, input, every(100), every(50));
    EXPECT_EQ(r.failed, cap < size) << cap;
    if (r.failed) {
      EXPECT_EQ(r.code, TUQ_ERROR_COMPRESSED_LIMIT);
    }
    EXPECT_LE(r.bytes.size(), cap);
  }
}

struct Concatenation {
  std::string name;
  Bytes file;
  Bytes joined;       // what the streams restore, one after another
  uint64_t trailing;  // bytes of trailing data at the end
  bool cut;           // the last stream is cut short
};

// 2 to 5 streams of mixed inputs, methods and trailers, then nothing, trailing data, or a cut.
std::vector<Concatenation> concatenations() {
  const std::vector<Bytes> contents = {{},
                                       tuq_test::bytes_of("a"),
                                       tuq_test::bytes_of("abracadabra"),
                                       tuq_test::text_like(3000, 3),
                                       tuq_test::random_bytes(700, 4),
                                       tuq_test::all_values(2)};
  const Bytes junk = tuq_test::bytes_of("\xffjunk after the last stream, \xb5TQ almost a trailer");
  std::vector<Concatenation> all;
  tuq_test::Rng rng(5);
  for (int streams = 2; streams <= 5; ++streams) {
    for (int ending = 0; ending < 3; ++ending) {
      for (int trailers = 0; trailers < 3; ++trailers) {  // none, all, some
        Concatenation c{std::to_string(streams) + " streams", {}, {}, 0, false};
        for (int k = 0; k < streams; ++k) {
          const Bytes& input = contents[rng.below(static_cast<uint32_t>(contents.size()))];
          const int method = 1 + static_cast<int>(rng.below(5));
          const bool checksum = trailers == 1 || (trailers == 2 && rng.below(2) == 0);
          Bytes member = compressed(input, method, checksum);
          c.name += std::string(" -m") + std::to_string(method) + (checksum ? "+t" : "");
          if (ending == 2 && k == streams - 1) {
            // Cut inside the stream itself, never in its trailer or the byte the decoder skips.
            const size_t plain = member.size() - (checksum ? TRAILER_SIZE : 0);
            member.resize(1 + rng.below(static_cast<uint32_t>(plain - 2)));
            c.cut = true;
            c.name += " cut";
          }
          append(c.file, member);
          append(c.joined, input);
        }
        if (ending == 1) {
          append(c.file, junk);
          c.trailing = junk.size();
          c.name += " + trailing data";
        }
        all.push_back(c);
      }
    }
  }
  return all;
}

// What the expansion of a concatenation must give: the joined inputs, or for a cut one the
// streams before the cut whole and a prefix of the last, with the error of a cut stream.
void expect_restored(const Concatenation& c, const Restored& r, const std::string& how) {
  SCOPED_TRACE(c.name + ", " + how);
  if (c.cut) {
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.code, TUQ_ERROR_TRUNCATED);
    EXPECT_TRUE(tuq_test::is_prefix(r.bytes, c.joined));
  } else {
    EXPECT_FALSE(r.failed) << r.error;
    EXPECT_EQ(r.bytes, c.joined);
  }
}

TEST(Concatenation, EveryCallRestoresTheJoinedInputs) {
  const std::vector<Concatenation> all = concatenations();
  for (const Concatenation& c : all) {
    Restored buffer;
    try {
      buffer.bytes = expand_buffer(c.file.data(), c.file.size());
    } catch (const FatalError& error) {
      buffer.failed = true;
      buffer.code = error.code();
    }
    expect_restored(c, buffer, "expand_buffer");
    expect_restored(c, c_expand(c.file, c.joined.size() + 1), "tuq_expand");
    for (const auto& [how, in, out] :
         {std::tuple{"one call", every(size_t{1} << 30), every(size_t{1} << 20)},
          std::tuple{"1 byte in and out", every(1), every(1)},
          std::tuple{"random chunks", random_sizes(6, 50), random_sizes(7, 300)},
          // Small pieces wait in the expander until enough lie in a row: pieces of both kinds,
          // and little room for output, change between waiting and running at every point.
          std::tuple{"small and large chunks", random_sizes(10, 700), random_sizes(11, 40)}}) {
      Options options;
      options.concatenated = true;
      Expander expander(options);
      const Restored r = tuq_test::run_chunked(expander, c.file, in, out);
      expect_restored(c, r, how);
      if (!c.cut) {
        EXPECT_EQ(expander.trailing_size(), c.trailing) << c.name;
        EXPECT_EQ(expander.compressed_size(), c.file.size() - c.trailing) << c.name;
        EXPECT_EQ(r.taken, c.file.size()) << c.name;
        EXPECT_EQ(expander.total_in(), c.file.size()) << c.name << ": trailers and data count";
      }
    }
  }
  std::cout << all.size() << " concatenations\n";
}

TEST(Concatenation, OneStreamAfterAnotherWithTrailersCheckedRestoresThemToo) {
  for (const Concatenation& c : concatenations()) {
    for (const auto& [how, in, out] :
         {std::tuple{"one call", every(size_t{1} << 30), every(size_t{1} << 20)},
          std::tuple{"1 byte in and out", every(1), every(1)},
          std::tuple{"random chunks", random_sizes(8, 40), random_sizes(9, 200)}}) {
      const Restored r = expand_one_by_one(c.file, in, out);
      if (c.trailing == 0) {
        expect_restored(c, r, std::string("one by one, ") + how);
        if (!c.cut) {
          EXPECT_EQ(r.taken, c.file.size());
        }
      } else {
        // The data after the last stream begins no stream.
        SCOPED_TRACE(c.name + ", one by one, " + how);
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.code, TUQ_ERROR_NOT_COMPRESSED);
        EXPECT_EQ(r.bytes, c.joined);
        EXPECT_EQ(r.taken, c.file.size() - c.trailing);
      }
    }
  }
}

TEST(OneStreamWithItsTrailer, EndsAfterTheTrailerOrAtTheByteThatShowsThereIsNone) {
  const Bytes input = tuq_test::text_like(2500, 20);
  for (int method = 1; method <= 5; ++method) {
    SCOPED_TRACE("-m" + std::to_string(method));
    const Bytes plain = compressed(input, method, false);
    const Bytes checked = compressed(input, method, true);
    Options options;
    options.check_trailer = true;
    // Fed without FINISH: a trailer ends the run at its last byte, with what follows left in
    // the input; a plain stream waits for the byte after it or for the end of the data.
    const struct {
      const char* what;
      Bytes file;
      size_t length;  // where the run ends
      bool needs_finish;
    } cases[] = {
        {"trailer", checked, checked.size(), false},
        {"trailer, then a stream", joined({checked, plain}), checked.size(), false},
        {"plain", plain, plain.size(), true},
        {"plain, then a stream", joined({plain, checked}), plain.size(), false},
        {"plain, then data",
         joined({plain, tuq_test::bytes_of("\x07"
                                           "data")}),
         plain.size(), false},
    };
    for (const auto& c : cases) {
      for (const size_t chunk : {size_t{1}, size_t{13}, c.file.size()}) {
        SCOPED_TRACE(std::string(c.what) + ", chunks of " + std::to_string(chunk));
        Expander expander(options);
        Bytes out(input.size() + 1);
        OutBuffer o{out.data(), out.size(), 0};
        bool done = false;
        size_t at = 0;
        while (!done && at < c.file.size()) {
          InBuffer in{c.file.data() + at, std::min(chunk, c.file.size() - at), 0};
          done = expander.run(in, o, Action::RUN);
          at += in.pos;
          if (!done) {
            EXPECT_EQ(in.pos, in.size) << "takes all it is given until it ends";
          }
        }
        EXPECT_EQ(done, !c.needs_finish);
        if (!done) {
          InBuffer none{nullptr, 0, 0};
          EXPECT_TRUE(expander.run(none, o, Action::FINISH));
        }
        EXPECT_EQ(at, c.length);
        EXPECT_EQ(expander.compressed_size(), c.length);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(o.pos)), input);
      }
    }
    // A trailer cut anywhere: at the end of the data an error after all the restored bytes;
    // before it, only a wait for the rest.
    for (size_t cut = 1; cut < TRAILER_SIZE; ++cut) {
      const Bytes file(checked.begin(), checked.end() - static_cast<std::ptrdiff_t>(cut));
      Expander waiting(options);
      const Restored r =
          tuq_test::run_chunked(waiting, file, random_sizes(cut, 30), every(size_t{1} << 16));
      EXPECT_TRUE(r.failed) << cut;
      EXPECT_EQ(r.code, TUQ_ERROR_TRUNCATED) << cut;
      EXPECT_EQ(r.bytes, input) << cut;
      Expander unfinished(options);
      Bytes out(input.size() + 1);
      InBuffer in{file.data(), file.size(), 0};
      OutBuffer o{out.data(), out.size(), 0};
      EXPECT_FALSE(unfinished.run(in, o, Action::RUN)) << cut;
      EXPECT_EQ(in.pos, file.size()) << cut;
    }
  }
}

TEST(Concatenation, TheCStreamAndTheFileCallsRestoreThemToo) {
  for (const Concatenation& c : concatenations()) {
    if (c.cut) continue;
    SCOPED_TRACE(c.name);
    tuq_stream* stream = nullptr;
    ASSERT_EQ(tuq_expander_create(&stream), TUQ_OK);
    ASSERT_EQ(tuq_stream_set_concatenated(stream, 1), TUQ_OK);
    Bytes out(c.joined.size() + 16);
    tuq_out_buffer o{out.data(), out.size(), 0};
    int status = TUQ_OK;
    for (size_t at = 0; status == TUQ_OK;) {
      const size_t n = std::min<size_t>(13, c.file.size() - at);
      tuq_in_buffer in{c.file.data() + at, n, 0};
      status = tuq_stream_run(stream, &in, &o, at + n == c.file.size() ? TUQ_FINISH : TUQ_RUN);
      at += in.pos;
    }
    EXPECT_EQ(status, TUQ_STREAM_END);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(o.pos)), c.joined);
    uint64_t trailing = 99;
    EXPECT_EQ(tuq_stream_trailing_size(stream, &trailing), TUQ_OK);
    EXPECT_EQ(trailing, c.trailing);
    tuq_stream_free(stream);
  }
}

class ContainerFiles : public tuq_test::ProgramTest {};

TEST_F(ContainerFiles, ExpandFileAndStdioRestoreEveryStreamWhileTuqxStopsAtTheFirst) {
  const Bytes a = tuq_test::text_like(70000, 8);  // longer than a block of the stdio calls
  const Bytes b = tuq_test::bytes_of("the second stream");
  Bytes file = compressed(a, 2, true);
  append(file, compressed(b, 5, false));
  tuq_test::write_file(at("ab.tuq"), file);
  expand_file(at("ab.tuq").c_str(), at("ab").c_str());
  Bytes joined = a;
  append(joined, b);
  EXPECT_EQ(tuq_test::read_file(at("ab")), joined);
  EXPECT_EQ(tuq_expand_file(at("ab.tuq").c_str(), at("ab2").c_str()), TUQ_OK);
  EXPECT_EQ(tuq_test::read_file(at("ab2")), joined);
  // tuqx: one stream in, one stream out.
  const tuq_test::ProgramRun run = tuqx({"ab.tuq", "first"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(tuq_test::read_file(at("first")), a);
}

TEST_F(ContainerFiles, TuqxRestoresAFileWithATrailerAsOneWithout) {
  for (int method = 1; method <= 5; ++method) {
    SCOPED_TRACE("-m" + std::to_string(method));
    const Bytes input = tuq_test::text_like(9000 + 1000 * method, 9);
    tuq_test::write_file(at("in.tuq"), compressed(input, method, false));
    const tuq_test::ProgramRun plain = tuqx({"in.tuq", "out1"});
    tuq_test::write_file(at("in.tuq"), compressed(input, method, true));
    const tuq_test::ProgramRun checked = tuqx({"in.tuq", "out2"});
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(tuq_test::read_file(at("out2")), input);
    EXPECT_EQ(checked.out, plain.out) << "the same texts and marks";
    EXPECT_EQ(checked.status, plain.status);
  }
}

Bytes flipped(const Bytes& file, size_t bit) {
  Bytes damaged = file;
  damaged[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
  return damaged;
}

TEST(DamageWithTrailers, EverySingleBitFlipIsRefusedOrHarmless) {
  // A flip is harmless only where it changes no restored byte: bits after the end symbol that the
  // decoder never reads or never needs. Every method on a short text and random bytes (aged), two
  // longer texts, and two streams in a row, each file with its trailers; every bit of the short
  // files flipped, every seventh bit (which meets every position in a byte) of the longer ones.
  struct File {
    std::string name;
    Bytes bytes;
    size_t step = 1;
  };
  std::vector<File> files;
  for (int method = 1; method <= 5; ++method) {
    const std::string m = " -m" + std::to_string(method);
    files.push_back({"text" + m, compressed(tuq_test::text_like(400, 10), method, true)});
    files.push_back({"random" + m, compressed(tuq_test::random_bytes(300, 11), method, true)});
  }
  files.push_back({"longer text -m1", compressed(tuq_test::text_like(4000, 12), 1, true), 7});
  files.push_back({"longer text -m5", compressed(tuq_test::text_like(4000, 13), 5, true), 7});
  Bytes two = compressed(tuq_test::bytes_of("abracadabra"), 2, true);
  append(two, compressed(tuq_test::text_like(500, 14), 4, true));
  files.push_back({"two streams", two});
  // Far more than any of them restores: damaged data may decode to long runs.
  constexpr uint64_t CAP = uint64_t{1} << 14;
  size_t flips = 0;
  size_t early = 0;
  size_t missed_plain = 0;
  std::map<int, size_t> outcomes;
  std::map<int, size_t> one_by_one;
  for (const auto& [name, file, step] : files) {
    const Bytes original = expand_buffer(file.data(), file.size());
    for (size_t bit = 0; bit < file.size() * 8; bit += step, ++flips) {
      const Bytes damaged = flipped(file, bit);
      const Restored r = expand_all(damaged, every(damaged.size()), every(size_t{1} << 16), CAP);
      EXPECT_TRUE(r.failed || r.bytes == original)
          << name << " bit " << bit << " restored other bytes without an error";
      ++outcomes[r.code];
      const Restored one =
          expand_one_by_one(damaged, every(damaged.size()), every(size_t{1} << 16), CAP);
      EXPECT_TRUE(one.failed || one.bytes == original)
          << name << " bit " << bit << " restored other bytes one by one without an error";
      ++one_by_one[one.code];
      // The stream alone, as tuqx reads it: a flip that ends it early, and one it misses.
      const Restored alone = tuq_test::expand_keeping(damaged, CAP);
      if (!alone.failed) {
        if (alone.taken + TRAILER_SIZE < file.size() && bit < 8 * alone.taken) ++early;
        if (alone.bytes !=
            Bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                           original.size(), alone.bytes.size())))) {
          ++missed_plain;
        }
      }
    }
  }
  EXPECT_GT(early, 0u) << "the table holds flips that end the stream early";
  std::cout << flips << " flips, refused or harmless (status 0):";
  for (const auto& [code, count] : outcomes) std::cout << " " << count << " x " << code;
  std::cout << "; one stream after another:";
  for (const auto& [code, count] : one_by_one) std::cout << " " << count << " x " << code;
  std::cout << "; " << early << " ended the stream early; " << missed_plain
            << " restored wrong bytes without an error when read as a stream alone\n";
}

// A file with a trailer whose fields are replaced, its own check made to hold again.
Bytes with_trailer(const Bytes& file, const Trailer& trailer) {
  Bytes changed = file;
  trailer_write(trailer, changed.data() + changed.size() - TRAILER_SIZE);
  return changed;
}

TEST(DamageWithTrailers, EachKindOfBadTrailerHasItsStatus) {
  const Bytes input = tuq_test::text_like(3000, 15);
  const Bytes good = compressed(input, 4, true);
  Trailer t;
  ASSERT_TRUE(trailer_read(good.data() + good.size() - TRAILER_SIZE, t));
  Bytes junk_with_trailer = compressed(input, 4, false);
  append(junk_with_trailer, tuq_test::bytes_of("\x07junk"));
  append(junk_with_trailer, Bytes(good.end() - TRAILER_SIZE, good.end()));
  Bytes second_cut = good;
  append(second_cut, Bytes(good.begin(), good.end() - 10));
  // The status of the concatenating expander, and of one stream after another each with its
  // trailer checked (for which the data after a stream whose trailer is missing begins no stream,
  // and a trailer's marker is its first byte).
  const struct {
    const char* what;
    Bytes file;
    tuq_status code;
    tuq_status one_by_one;
  } cases[] = {
      {"checksum differs", with_trailer(good, {t.restored_size, t.stream_length, t.checksum ^ 1}),
       TUQ_ERROR_CHECKSUM, TUQ_ERROR_CHECKSUM},
      {"restored size differs",
       with_trailer(good, {t.restored_size + 1, t.stream_length, t.checksum}), TUQ_ERROR_CHECKSUM,
       TUQ_ERROR_CHECKSUM},
      {"stream length differs",
       with_trailer(good, {t.restored_size, t.stream_length - 1, t.checksum}), TUQ_ERROR_DAMAGED,
       TUQ_ERROR_DAMAGED},
      {"own check fails", flipped(good, 8 * (good.size() - 10)), TUQ_ERROR_DAMAGED,
       TUQ_ERROR_DAMAGED},
      {"marker damaged", flipped(good, 8 * (good.size() - TRAILER_SIZE + 2)), TUQ_ERROR_DAMAGED,
       TUQ_ERROR_DAMAGED},
      {"marker's first byte damaged", flipped(good, 8 * (good.size() - TRAILER_SIZE)),
       TUQ_ERROR_DAMAGED, TUQ_ERROR_NOT_COMPRESSED},
      {"cut inside the trailer", Bytes(good.begin(), good.end() - 5), TUQ_ERROR_TRUNCATED,
       TUQ_ERROR_TRUNCATED},
      // Too short to be told from trailing data by the marker, but what is there begins one.
      {"cut after the marker's first byte", Bytes(good.begin(), good.end() - TRAILER_SIZE + 1),
       TUQ_ERROR_TRUNCATED, TUQ_ERROR_TRUNCATED},
      {"cut after the marker's third byte", Bytes(good.begin(), good.end() - TRAILER_SIZE + 3),
       TUQ_ERROR_TRUNCATED, TUQ_ERROR_TRUNCATED},
      {"trailing data ending in a trailer", junk_with_trailer, TUQ_ERROR_DAMAGED,
       TUQ_ERROR_NOT_COMPRESSED},
      {"a second stream cut inside its trailer", second_cut, TUQ_ERROR_TRUNCATED,
       TUQ_ERROR_TRUNCATED},
  };
  for (const auto& c : cases) {
    for (const auto& [how, in] :
         {std::pair{"whole", every(c.file.size())}, std::pair{"1 byte", every(1)}}) {
      const Restored r = expand_all(c.file, in, every(4096));
      EXPECT_TRUE(r.failed) << c.what << ", " << how;
      EXPECT_EQ(r.code, c.code) << c.what << ", " << how;
      const Restored one = expand_one_by_one(c.file, in, every(4096));
      EXPECT_TRUE(one.failed) << c.what << ", one by one, " << how;
      EXPECT_EQ(one.code, c.one_by_one) << c.what << ", one by one, " << how;
    }
    EXPECT_EQ(c_expand(c.file, input.size() * 2 + 10).code, c.code) << c.what;
  }
  // The marker with one byte changed, where a stream ends, is a trailer; with two, trailing data.
  Bytes two_off = good;
  two_off[good.size() - TRAILER_SIZE + 1] ^= 1;
  two_off[good.size() - TRAILER_SIZE + 2] ^= 1;
  const Restored r = expand_all(two_off, every(two_off.size()), every(4096));
  EXPECT_FALSE(r.failed) << r.error;
  EXPECT_EQ(r.bytes, input);
}

// Reads from a file in memory for tuq_read_trailers.
int read_memory(void* context, uint64_t offset, void* dst, size_t size) {
  const Bytes& file = *static_cast<const Bytes*>(context);
  if (offset > file.size() || size > file.size() - offset) return -1;
  std::memcpy(dst, file.data() + offset, size);
  return 0;
}

TEST(ReadTrailers, GivesTheSizesOfEveryStreamFromTheEnd) {
  const Bytes a = tuq_test::text_like(5000, 16);
  const Bytes b = tuq_test::random_bytes(900, 17);
  Bytes file = compressed(a, 1, true);
  append(file, compressed({}, 3, true));
  append(file, compressed(b, 5, true));
  tuq_trailer_sizes sizes;
  ASSERT_EQ(tuq_read_trailers(read_memory, &file, file.size(), &sizes), TUQ_OK);
  EXPECT_EQ(sizes.streams, 3u);
  EXPECT_EQ(sizes.restored_size, a.size() + b.size());
  EXPECT_EQ(sizes.compressed_size, file.size());
  EXPECT_EQ(sizes.largest_restored, a.size());

  Bytes unchecked_first = compressed(a, 1, false);
  append(unchecked_first, compressed(b, 2, true));
  Bytes junk_after = file;
  append(junk_after, tuq_test::bytes_of("junk"));
  Bytes bad_length = compressed(a, 1, true);
  Trailer t;
  trailer_read(bad_length.data() + bad_length.size() - TRAILER_SIZE, t);
  t.stream_length += 1;
  bad_length = with_trailer(bad_length, t);
  const struct {
    const char* what;
    Bytes file;
    int status;
  } cases[] = {
      {"no trailer", compressed(a, 3, false), TUQ_ERROR_NOT_COMPRESSED},
      {"a stream without one", unchecked_first, TUQ_ERROR_NOT_COMPRESSED},
      {"trailing data", junk_after, TUQ_ERROR_NOT_COMPRESSED},
      {"empty", {}, TUQ_ERROR_NOT_COMPRESSED},
      {"a length that lands on no stream", bad_length, TUQ_ERROR_DAMAGED},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tuq_read_trailers(read_memory, const_cast<Bytes*>(&c.file), c.file.size(), &sizes),
              c.status)
        << c.what;
    EXPECT_EQ(sizes.streams, 0u) << c.what;
  }
  EXPECT_EQ(tuq_read_trailers(read_memory, &file, file.size() + 1, &sizes), TUQ_ERROR_IO);
}

}  // namespace
}  // namespace tuq
