// SPDX-License-Identifier: MIT
// Whole compressed files through the library: the known layouts byte for byte with the bytes the
// decoder reads of them and the length it reports, and round trips of generated data under every
// method.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "tuq/tuq.h"

namespace tuq {
namespace {

using tuq_test::Bytes;
using tuq_test::bytes_of;
using tuq_test::hex_bytes;

// Takes the payload without its header, so one hex string can serve several methods. The header
// byte is the method minus one: method 2 with "FF 20 00 00" gives 01 FF 20 00 00.
Bytes with_header(int method, const std::string& payload_hex) {
  Bytes out{static_cast<uint8_t>(method - 1)};
  const Bytes payload = hex_bytes(payload_hex);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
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

// The known files of the format document, with the payload bytes the decoder reads: a stream
// ends 1 + ceil((S + 18) / 8) bytes from its start, where the decoder has taken 16 + S payload
// bits; where those end a byte early it never reads the last byte, and the file restores without
// it, with the same length reported.
TEST(Layout, KnownCompressedFilesAndTheBytesTheDecoderReads) {
  struct Case {
    const char* name;
    Bytes input;
    int method;
    Bytes compressed;
    size_t payload_read;
  };
  std::vector<Case> cases;
  for (int m = 1; m <= 5; ++m) {
    cases.push_back({"empty", {}, m, with_header(m, "FF 20 00 00"), 4});
    cases.push_back({"a", bytes_of("a"), m, with_header(m, "9E 60 90 00 00"), 5});
  }
  const Bytes abra = bytes_of("abracadabra");
  cases.push_back(
      {"abracadabra", abra, 1, hex_bytes("00 9E 2F CF 13 D8 34 74 5F 6E 00 00 00"), 12});
  cases.push_back(
      {"abracadabra", abra, 2, hex_bytes("01 9E 30 14 82 8E 7B B1 54 33 80 00 00"), 11});
  cases.push_back(
      {"abracadabra", abra, 3, hex_bytes("02 9E 30 14 82 8E 7B B1 54 34 C0 00 00"), 11});
  cases.push_back(
      {"abracadabra", abra, 4, hex_bytes("03 9E 30 14 82 8E 7B B1 54 35 60 00 00"), 12});
  cases.push_back(
      {"abracadabra", abra, 5, hex_bytes("04 9E 30 14 82 8E 7B B1 54 35 B0 00 00"), 12});
  const Bytes a16(16, 'a');
  cases.push_back({"a x 16", a16, 1, hex_bytes("00 9D 71 EE 80 00 00"), 6});
  cases.push_back({"a x 16", a16, 4, hex_bytes("03 9D 64 73 9E 80 00 00"), 6});
  cases.push_back({"a x 16", a16, 5, hex_bytes("04 9D 63 53 F7 B0 00 00"), 7});
  cases.push_back({"a x 700", Bytes(700, 'a'), 2, hex_bytes("01 9D 62 0A A6 EB 80 00 00"), 7});
  for (const Case& c : cases) {
    const std::string name = std::string(c.name) + " -m" + std::to_string(c.method);
    const Bytes compressed = compress_buffer(c.input.data(), c.input.size(), c.method);
    EXPECT_EQ(compressed, c.compressed) << name;
    const Expansion whole = expand_whole(c.compressed);
    EXPECT_EQ(whole.restored, c.input) << name;
    EXPECT_EQ(whole.compressed_size, c.compressed.size()) << name;
    // Only the bytes the decoder reads: the same bytes and the same length; one fewer is a
    // truncated file.
    const Bytes read(c.compressed.begin(),
                     c.compressed.begin() + static_cast<std::ptrdiff_t>(1 + c.payload_read));
    const Expansion cut = expand_whole(read);
    EXPECT_EQ(cut.restored, c.input) << name << ", the bytes it reads";
    EXPECT_EQ(cut.compressed_size, c.compressed.size()) << name << ", the bytes it reads";
    const Bytes short_by_one(read.begin(), read.end() - 1);
    EXPECT_EQ(expand_whole(short_by_one).code, TUQ_ERROR_TRUNCATED) << name << ", one byte short";
  }
}

TEST(Layout, AllByteValuesTwiceAgeTheModelTwice) {
  const Bytes input = tuq_test::all_values(2);
  const Bytes compressed = compress_buffer(input.data(), input.size(), 2);
  // An ASSERT, because the eight-byte steps from both ends below need a file at least that long.
  ASSERT_EQ(compressed.size(), 704u);
  EXPECT_EQ(Bytes(compressed.begin(), compressed.begin() + 8),
            hex_bytes("01 FE FF 80 95 6E D8 A4"));
  EXPECT_EQ(Bytes(compressed.end() - 8, compressed.end()), hex_bytes("4A EC F8 44 96 F9 00 00"));
  EXPECT_EQ(expand_buffer(compressed.data(), compressed.size()), input);
}

TEST(Layout, SameInputGivesTheSameFileAndAppendedBytesChangeNothing) {
  const Bytes input = tuq_test::text_like(20000, 9);
  for (int m = 1; m <= 5; ++m) {
    Bytes compressed = compress_buffer(input.data(), input.size(), m);
    EXPECT_EQ(compressed, compress_buffer(input.data(), input.size(), m));
    const Bytes noise = tuq_test::random_bytes(100, m);
    compressed.insert(compressed.end(), noise.begin(), noise.end());
    // The end symbol inside the stream stops the decoder, so the 100 bytes of noise behind it must
    // neither add output nor raise an error.
    EXPECT_EQ(expand_buffer(compressed.data(), compressed.size()), input) << "-m" << m;
  }
}

struct RoundTripCase {
  const char* name;
  Bytes input;
};

// The parameter is the method number as the user gives it, not the model order.
class RoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(RoundTrip, GeneratedData) {
  const int method = GetParam();
  const RoundTripCase cases[] = {
      {"random bytes (aged every few hundred bytes)", tuq_test::random_bytes(60000, 1)},
      {"long runs (counts halved at 255)", tuq_test::run_of(3000, 'z')},
      {"text-like", tuq_test::text_like(300000, 2)},
      {"all byte values", tuq_test::all_values(7)},
      {"one byte", Bytes{0xFF}},
      {"zeros", Bytes(5000, 0)},
      {"switching between random and repetitive", tuq_test::mixed_sections(2500000, 3)},
  };
  for (const RoundTripCase& c : cases) {
    const Bytes compressed = compress_buffer(c.input.data(), c.input.size(), method);
    // The header holds the order, one less than the method: method 5 writes 4.
    EXPECT_EQ(compressed[0], method - 1);
    EXPECT_EQ(expand_buffer(compressed.data(), compressed.size()), c.input)
        << c.name << " -m" << method;
  }
}

// Range leaves out its upper end, so this runs methods 1, 2, 3, 4 and 5.
INSTANTIATE_TEST_SUITE_P(Methods, RoundTrip, ::testing::Range(1, 6));

TEST(Expand, RefusesWhatIsNoCompressedFile) {
  // A file with no header byte at all, the first value past the highest order 4, and two headers
  // with the top bit set, which would turn negative if read as signed bytes.
  for (const Bytes& file : {Bytes{}, Bytes{0x05, 0x00}, Bytes{0xFF, 0x12}, Bytes{0x80}}) {
    EXPECT_THROW(expand_buffer(file.data(), file.size()), FatalError);
  }
}

TEST(Expand, TruncatedFilesFailWithTheAbortMessage) {
  const Bytes input = tuq_test::text_like(5000, 4);
  const Bytes compressed = compress_buffer(input.data(), input.size(), 5);
  for (const size_t keep : {size_t{1}, size_t{2}, compressed.size() / 2, compressed.size() - 3}) {
    try {
      expand_buffer(compressed.data(), keep);
      ADD_FAILURE() << "no error at " << keep;
    } catch (const FatalError& error) {
      EXPECT_STREQ(error.what(), tuq_status_message(TUQ_ERROR_TRUNCATED));
    }
  }
}

TEST(Expand, OutputCapStopsTheRun) {
  const Bytes input(100000, 'q');
  const Bytes compressed = compress_buffer(input.data(), input.size(), 1);
  EXPECT_THROW(expand_buffer(compressed.data(), compressed.size(), 1000), FatalError);
  // The cap is inclusive: output of exactly 100000 bytes passes under a cap of 100000.
  EXPECT_EQ(expand_buffer(compressed.data(), compressed.size(), 100000).size(), 100000u);
}

TEST(Api, RejectsUnknownMethods) {
  const uint8_t byte = 0;
  // The pointer and length are valid, so the method is the only thing to reject. 0 and 6 are the
  // nearest values outside 1 to 5, and they raise invalid_argument, not the FatalError of a
  // damaged file.
  EXPECT_THROW(compress_buffer(&byte, 1, 0), std::invalid_argument);
  EXPECT_THROW(compress_buffer(&byte, 1, 6), std::invalid_argument);
}

}  // namespace
}  // namespace tuq
