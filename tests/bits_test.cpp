// SPDX-License-Identifier: MIT
// The bit writer and reader: byte packing, the header byte, progress marks and the fatal read
// past the end.
#include "bits.h"

#include <gtest/gtest.h>

#include "test_support.h"
#include "tuq/error.h"

namespace tuq {
namespace {

using tuq_test::Bytes;

// Counts progress marks.
struct MarkCounter {
  long marks = 0;
  // The callback is a plain function that gets its object back through the context pointer.
  // output() passes this, so the counter must stay alive and in place while the stream can still
  // report marks.
  static void mark(void* context) { ++static_cast<MarkCounter*>(context)->marks; }
  ProgressOutput output() { return ProgressOutput{mark, this}; }
  long count() const { return marks; }
};

TEST(BitWriter, PacksBitsMostSignificantFirst) {
  struct Case {
    std::vector<int32_t> bits;
    Bytes payload;
  };
  // Closing fills the last byte with zero bits: 1, 1, 0 becomes 1100 0000, or 0xC0. In the third
  // case the values count as 1, 0, 1, 1, giving 1011 0000, or 0xB0.
  const Case cases[] = {
      {{1, 0, 0, 0, 0, 0, 0, 1}, {0x81}},
      {{1, 1, 0}, {0xC0}},
      {{0x8000, 0, -1, 0x4000}, {0xB0}},            // any non-zero value is a 1
      {std::vector<int32_t>(16, 1), {0xFF, 0xFF}},  // exactly two bytes: the close adds nothing
  };
  for (const Case& c : cases) {
    Bytes file;
    auto stream = bits_open_writer_memory(file, 4);
    for (int32_t bit : c.bits) bits_put(*stream, bit);
    bits_close_writer(*stream);
    // The order given at opening comes first in the file as its header byte, ahead of the packed
    // bits.
    Bytes want{0x04};
    want.insert(want.end(), c.payload.begin(), c.payload.end());
    EXPECT_EQ(file, want);
  }
}

TEST(BitWriter, ByteGoesOutWithItsEighthBit) {
  Bytes file;
  auto stream = bits_open_writer_memory(file, 1);
  // The stream is deliberately not closed here, so the byte can only have come from the eighth
  // put.
  for (int32_t bit : {1, 0, 0, 0, 0, 0, 0, 1}) bits_put(*stream, bit);
  EXPECT_EQ(bits_position(*stream), 2u);  // header and the completed byte
  EXPECT_EQ(bits_written(*stream), 8u);
  uint8_t drained[4] = {};
  EXPECT_EQ(bits_drain(*stream, drained, sizeof drained), 2u);
  EXPECT_EQ(drained[1], 0x81);
}

TEST(BitWriter, PutManyWritesTheLowBitsHighestFirst) {
  Bytes file;
  auto stream = bits_open_writer_memory(file, 0);
  bits_put_many(*stream, 0x1234, 16);
  // Only the low 8 bits of 0xABCD are taken, so 0xCD follows and 0xAB is dropped.
  bits_put_many(*stream, 0xABCD, 8);
  bits_close_writer(*stream);
  EXPECT_EQ(file, (Bytes{0x00, 0x12, 0x34, 0xCD}));
}

TEST(BitWriter, ProgressMarkWithThe1stAnd2049thByte) {
  struct Case {
    int bits;
    long marks;
  };
  // Seven bits give no mark although closing still writes their padded byte. For n full payload
  // bytes the count is 1 + (n - 1) / 2048 in whole numbers, so 2048 bytes give 1 and 2049 give 2.
  for (const Case c :
       {Case{7, 0}, Case{8, 1}, Case{2048 * 8, 1}, Case{2049 * 8, 2}, Case{4097 * 8, 3}}) {
    MarkCounter marks;
    Bytes file;
    auto stream = bits_open_writer_memory(file, 0, marks.output());
    for (int i = 0; i < c.bits; ++i) bits_put(*stream, i & 1);
    bits_close_writer(*stream);
    EXPECT_EQ(marks.count(), c.marks) << c.bits << " bits";
  }
}

TEST(BitReader, HeaderIsASignedByte) {
  struct Case {
    Bytes file;
    int32_t order;
  };
  // The header is read as two's complement, so 0xFE is -2. An empty file opens without an error
  // and gives -1.
  for (const Case& c : {Case{{0x04}, 4}, Case{{0x00, 0x12}, 0}, Case{{0xFE}, -2},
                        Case{{0x80}, -128}, Case{{}, -1}}) {
    // 99 is no expected order, so a reader that left it unset would fail every case.
    int32_t order = 99;
    auto stream = bits_open_reader_memory(c.file.data(), c.file.size(), order);
    EXPECT_EQ(order, c.order);
  }
}

TEST(BitReader, ReadsBackWhatWasWrittenAndMarksItsBytes) {
  const Bytes payload = tuq_test::random_bytes(5000, 3);
  Bytes file{0x02};
  file.insert(file.end(), payload.begin(), payload.end());
  MarkCounter marks;
  int32_t order = 0;
  auto stream = bits_open_reader_memory(file.data(), file.size(), order, marks.output());
  EXPECT_EQ(bits_get_many(*stream, 16), (uint32_t{payload[0]} << 8) | payload[1]);
  // The 16-bit read above took the first two bytes, so single bits resume at index 2.
  for (size_t i = 2; i < payload.size(); ++i) {
    uint32_t byte = 0;
    for (int k = 0; k < 8; ++k) byte = (byte << 1) | static_cast<uint32_t>(bits_get(*stream));
    ASSERT_EQ(byte, payload[i]) << "byte " << i;
  }
  EXPECT_EQ(marks.count(), 3);  // 5000 bytes: with the 1st, 2049th and 4097th
  EXPECT_THROW(bits_get(*stream), FatalError);
}

TEST(BitReader, HeaderOnlyFileFailsAtTheFirstBitWithoutAMark) {
  const Bytes file{0x04};
  MarkCounter marks;
  int32_t order = 0;
  auto stream = bits_open_reader_memory(file.data(), file.size(), order, marks.output());
  try {
    bits_get(*stream);
    FAIL() << "no error";
  } catch (const FatalError& error) {
    EXPECT_STREQ(error.what(), tuq_status_message(TUQ_ERROR_TRUNCATED));
  }
  // Reading the header alone does not count towards the marks.
  EXPECT_EQ(marks.count(), 0);
}

}  // namespace
}  // namespace tuq
