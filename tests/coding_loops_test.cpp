// SPDX-License-Identifier: MIT
// The two rules of the coding loops that no interval shows: the ratio check that decides where
// the compressor ages the model, and the length of a compressed stream, which the decoder works
// out from the bits it took since it never reads the last byte of some files.
#include <gtest/gtest.h>

#include <string>

#include "compress.h"
#include "test_support.h"
#include "tuq/tuq.h"

namespace tuq {
namespace {

using tuq_test::Bytes;
using tuq_test::hex_bytes;

TEST(RatioCheck, AgesAboveNinetyPercentSinceTheLastCheck) {
  // The first check comes at the start of pass 256, after 255 bytes; the positions are the bytes
  // read and the whole bytes written, header byte included.
  struct Case {
    const char* name;
    RatioState before;
    uint64_t input_position;
    uint64_t output_position;
    bool age;
  };
  const Case cases[] = {
      {"233 of 255: 23300 / 255 = 91", {0, 0}, 255, 233, true},
      {"232 of 255: 23200 / 255 = 90, not above", {0, 0}, 255, 232, false},
      {"as much out as in", {0, 0}, 255, 255, true},
      {"one byte in, one out", {0, 0}, 1, 1, true},
      {"measured from the last check: 233 more of 255 more", {255, 232}, 510, 465, true},
      {"measured from the last check: 232 more of 255 more", {255, 233}, 510, 465, false},
      {"no growth counts as one byte: 100 / 255 = 0", {255, 233}, 510, 233, false},
      {"no growth counts as one byte: 100 / 1 = 100", {255, 233}, 256, 233, true},
  };
  for (const Case& c : cases) {
    RatioState state = c.before;
    EXPECT_EQ(ratio_check(state, c.input_position, c.output_position), c.age) << c.name;
    EXPECT_EQ(state.last_input_position, c.input_position) << c.name;
    EXPECT_EQ(state.last_output_position, c.output_position) << c.name;
  }
}

// A file through an Expander in one block: the restored bytes, or the error's status; and the
// stream's length the Expander reports.
struct Expansion {
  Bytes restored;
  tuq_status code = TUQ_OK;
  uint64_t compressed_size = 0;
};

Expansion expand_whole(const Bytes& file) {
  Expander expander;
  const tuq_test::Restored r = tuq_test::run_chunked(
      expander, file, tuq_test::every(file.size() + 1), tuq_test::every(4096));
  Expansion result{r.bytes, r.failed ? r.code : TUQ_OK, 0};
  if (!r.failed) result.compressed_size = expander.compressed_size();
  return result;
}

TEST(CompressedSize, IsTheLengthTheEncoderWroteEvenWhereTheDecoderStopsShort) {
  // A stream ends 1 + ceil((S + 18) / 8) bytes from its start, where the decoder has taken
  // 16 + S payload bits; where those end a byte early it never reads the last byte, and the
  // file restores without it. The known files of the format document, with the payload bytes
  // the decoder reads.
  struct Case {
    const char* name;
    Bytes input;
    Bytes file;
    size_t payload_read;
  };
  const Bytes abra = tuq_test::bytes_of("abracadabra");
  const Case cases[] = {
      {"empty", {}, hex_bytes("04 FF 20 00 00"), 4},
      {"a", tuq_test::bytes_of("a"), hex_bytes("00 9E 60 90 00 00"), 5},
      {"abracadabra -m1", abra, hex_bytes("00 9E 2F CF 13 D8 34 74 5F 6E 00 00 00"), 12},
      {"abracadabra -m2", abra, hex_bytes("01 9E 30 14 82 8E 7B B1 54 33 80 00 00"), 11},
      {"abracadabra -m3", abra, hex_bytes("02 9E 30 14 82 8E 7B B1 54 34 C0 00 00"), 11},
      {"abracadabra -m5", abra, hex_bytes("04 9E 30 14 82 8E 7B B1 54 35 B0 00 00"), 12},
      {"a x 16 -m4", Bytes(16, 'a'), hex_bytes("03 9D 64 73 9E 80 00 00"), 6},
      {"a x 16 -m5", Bytes(16, 'a'), hex_bytes("04 9D 63 53 F7 B0 00 00"), 7},
      {"a x 700 -m2", Bytes(700, 'a'), hex_bytes("01 9D 62 0A A6 EB 80 00 00"), 7},
  };
  for (const Case& c : cases) {
    const Expansion whole = expand_whole(c.file);
    EXPECT_EQ(whole.restored, c.input) << c.name;
    EXPECT_EQ(whole.compressed_size, c.file.size()) << c.name;
    // Only the bytes the decoder reads: the same bytes and the same length.
    const Bytes read(c.file.begin(),
                     c.file.begin() + static_cast<std::ptrdiff_t>(1 + c.payload_read));
    const Expansion cut = expand_whole(read);
    EXPECT_EQ(cut.restored, c.input) << c.name << ", the bytes it reads";
    EXPECT_EQ(cut.compressed_size, c.file.size()) << c.name << ", the bytes it reads";
    // One byte fewer is a truncated file.
    const Bytes short_by_one(read.begin(), read.end() - 1);
    EXPECT_EQ(expand_whole(short_by_one).code, TUQ_ERROR_TRUNCATED) << c.name << ", one byte short";
  }
}

}  // namespace
}  // namespace tuq
