// SPDX-License-Identifier: MIT
// The arithmetic encoder and decoder: register sequences of known intervals, the closing bits,
// and round trips of random interval sequences through the bit writer and reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "bits.h"
#include "decoder.h"
#include "encoder.h"
#include "test_support.h"

namespace tuq {
namespace {

using tuq_test::Bytes;

// A symbol owns the part of the range from lower up to, but not including, upper, out of total.
struct Step {
  uint16_t lower, upper, total;
};

CodeInterval interval_of(const Step& s) { return CodeInterval{s.lower, s.upper, s.total}; }

// Encodes the steps and finishes; answers the payload (the bytes after the header).
Bytes encode(const std::vector<Step>& steps) {
  Bytes file;
  auto stream = bits_open_writer_memory(file, 0);
  CoderState coder;
  encoder_start(coder);
  for (const Step& s : steps) encoder_put(coder, *stream, interval_of(s));
  encoder_finish(coder, *stream);
  // Closing fills the last byte with zero bits, so the payload is copied only afterwards; 22 bits
  // become 3 bytes.
  bits_close_writer(*stream);
  return Bytes(file.begin() + 1, file.end());
}

TEST(Encoder, SingleIntervalsFromTheStartState) {
  struct Case {
    Step step;
    int32_t bit;
    uint16_t low, high;
  };
  // The start range is 0 to 0xFFFF. For {0, 1, 3} the new high is 65536 / 3 - 1 = 0x5554; both
  // ends now begin with bit 0, which is emitted, and shifting a 1 into high gives 0xAAA9. For {2,
  // 3, 3} low becomes 0xAAAA, bit 1 goes out, and low shifts to 0x5554.
  const Case cases[] = {{{0, 1, 2}, 0, 0, 0xFFFF},
                        {{1, 2, 2}, 1, 0, 0xFFFF},
                        {{0, 1, 3}, 0, 0, 0xAAA9},
                        {{2, 3, 3}, 1, 0x5554, 0xFFFF}};
  for (const Case& c : cases) {
    Bytes file;
    auto stream = bits_open_writer_memory(file, 0);
    CoderState coder;
    encoder_start(coder);
    encoder_put(coder, *stream, interval_of(c.step));
    EXPECT_EQ(bits_written(*stream), 1u) << "one bit emitted";
    EXPECT_EQ(coder.low, c.low);
    EXPECT_EQ(coder.high, c.high);
    bits_close_writer(*stream);
    // Bits fill a byte from its highest end, so a single 1 makes 0x80. The first byte is the
    // header for order 0.
    EXPECT_EQ(file, (Bytes{0x00, static_cast<uint8_t>(c.bit ? 0x80 : 0)}));
  }
}

TEST(Encoder, WholeRangeIntervalEmitsNothing) {
  Bytes file;
  auto stream = bits_open_writer_memory(file, 0);
  CoderState coder;
  encoder_start(coder);
  // A symbol that is certain leaves low and high where they were and so costs no bits.
  for (uint16_t total : {1, 2, 300, 0x3FFE}) encoder_put(coder, *stream, {0, total, total});
  EXPECT_EQ(bits_written(*stream), 0u);
  EXPECT_EQ(coder.low, 0);
  EXPECT_EQ(coder.high, 0xFFFF);
}

TEST(Encoder, UnderflowBitsAreDeferredAndSettledLater) {
  Bytes file;
  auto stream = bits_open_writer_memory(file, 0);
  CoderState coder;
  encoder_start(coder);
  // The range narrows to 0x5555..0xAAA9. The ends begin with 01 and 10, so no bit is settled; the
  // second bit of each is dropped and counted as pending, which widens the range to
  // 0x2AAA..0xD553.
  encoder_put(coder, *stream, {1, 2, 3});
  EXPECT_EQ(coder.pending_bits, 1);
  EXPECT_EQ(coder.low, 0x2AAA);
  EXPECT_EQ(coder.high, 0xD553);
  // This narrows to 0x638D..0x9C6F, which straddles the middle twice in a row and adds two pending
  // bits.
  encoder_put(coder, *stream, {1, 2, 3});
  EXPECT_EQ(coder.pending_bits, 3);
  EXPECT_EQ(coder.low, 0x0E34);
  EXPECT_EQ(coder.high, 0xF1BF);
  EXPECT_EQ(bits_written(*stream), 0u) << "nothing emitted yet";
  // High falls to 0x7FF9, so the leading bit is 0 at last; it goes out followed by the three
  // pending bits as ones.
  encoder_put(coder, *stream, {0, 1, 2});
  EXPECT_EQ(coder.pending_bits, 0);
  EXPECT_EQ(coder.low, 0x1C68);
  EXPECT_EQ(coder.high, 0xFFF3);
  // 0111, then the closing 0 1 and 16 zeros: 22 bits.
  EXPECT_EQ(encode({{1, 2, 3}, {1, 2, 3}, {0, 1, 2}}), (Bytes{0x74, 0x00, 0x00}));
  // One deferred bit at the finish: 0, then two 1 bits, then 16 zeros: 19 bits.
  EXPECT_EQ(encode({{1, 2, 3}}), (Bytes{0x60, 0x00, 0x00}));
}

TEST(Encoder, DeferredBitsCountPastTwoToThe31) {
  // Crafted input can keep the range straddling the middle for more than 2^31 underflow steps.
  Bytes file;
  auto stream = bits_open_writer_memory(file, 0);
  CoderState coder;
  encoder_start(coder);
  // Low and high keep their start values, so the two steps add 1 and 2 pending bits as in the test
  // above. The stream is not finished, since that would write out over 2^31 bits.
  coder.pending_bits = int64_t{INT32_MAX};
  encoder_put(coder, *stream, {1, 2, 3});
  encoder_put(coder, *stream, {1, 2, 3});
  EXPECT_EQ(coder.pending_bits, int64_t{INT32_MAX} + 3);
  EXPECT_EQ(bits_written(*stream), 0u);
}

TEST(Encoder, EmptyInputSequence) {
  for (int order = 0; order <= 4; ++order) {
    // The certain steps emit nothing, which is why the order does not matter. {256, 257, 257}
    // raises low to 0xFF00 and emits eight 1 bits, {0, 1, 3} emits a 0, and the finish adds 0, 1
    // and 16 zeros: 27 bits in 4 bytes.
    std::vector<Step> steps(order + 1, Step{0, 1, 1});
    steps.push_back({256, 257, 257});
    steps.push_back({0, 1, 3});
    EXPECT_EQ(encode(steps), (Bytes{0xFF, 0x20, 0x00, 0x00})) << "order " << order;
  }
}

struct Decoding {
  // Declared before stream and so destroyed after it: the bytes the reader was opened on outlive
  // the reader.
  Bytes file;
  std::unique_ptr<BitReader> stream;
  CoderState coder;
  explicit Decoding(const Bytes& payload) {
    // Opening the reader consumes a header byte, so a zero, which stands for order 0, is put in
    // front of the payload.
    file.assign(payload.size() + 1, 0);
    std::copy(payload.begin(), payload.end(), file.begin() + 1);
    int32_t order = 0;
    stream = bits_open_reader_memory(file.data(), file.size(), order);
    decoder_start(coder, *stream);
  }
  int32_t step(const Step& s) {
    // The target must be computed before decoder_take, which narrows the range and shifts in new
    // bits.
    const int32_t target = decoder_target(coder, interval_of(s));
    decoder_take(coder, *stream, interval_of(s));
    return target;
  }
  uint64_t bits_read() const { return bits_taken(*stream); }
};

TEST(Decoder, EmptyInputPayload) {
  Decoding d({0xFF, 0x20, 0x00, 0x00});
  EXPECT_EQ(decoder_code(d.coder), 0xFF20);
  EXPECT_EQ(decoder_target(d.coder, {0, 1, 1}), 0);
  EXPECT_EQ(d.step({256, 257, 257}), 256);
  EXPECT_EQ(decoder_code(d.coder), 0x2000);
  EXPECT_EQ(d.coder.low, 0);
  EXPECT_EQ(d.coder.high, 0xFFFF);
  EXPECT_EQ(d.step({0, 1, 3}), 0);
  // The start loads 16 bits, and each shift takes one more: 8 for the end symbol and 1 for the
  // last step.
  EXPECT_EQ(d.bits_read(), 25u);
}

TEST(Decoder, UnderflowExample) {
  Decoding d({0x74, 0x00, 0x00});
  EXPECT_EQ(decoder_code(d.coder), 0x7400);
  EXPECT_EQ(d.step({1, 2, 3}), 1);
  // A deferred bit drops the second bit of the code as it does for low and high: 0x7400 becomes
  // 0x3400, shifted to 0x6800.
  EXPECT_EQ(decoder_code(d.coder), 0x6800);
  EXPECT_EQ(d.coder.low, 0x2AAA);
  EXPECT_EQ(d.coder.high, 0xD553);
  EXPECT_EQ(d.step({1, 2, 3}), 1);
  EXPECT_EQ(d.step({0, 1, 2}), 0);
  // 16 bits at the start and 1 + 2 + 1 shifts. The encoder wrote 22, so its closing zeros keep the
  // decoder supplied to the end.
  EXPECT_EQ(d.bits_read(), 20u);
}

TEST(Coder, RandomIntervalSequencesRoundTrip) {
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    tuq_test::Rng rng(seed);
    std::vector<Step> steps;
    const int count = 1 + static_cast<int>(rng.below(3000));
    for (int i = 0; i < count; ++i) {
      // Mostly small totals, now and then the largest, and skewed intervals for long underflows.
      const uint32_t kind = rng.below(4);
      const uint16_t total = static_cast<uint16_t>(kind == 0   ? 0x3FFE
                                                   : kind == 1 ? 1 + rng.below(4)
                                                               : 1 + rng.below(0x3FFE));
      uint16_t lower = static_cast<uint16_t>(rng.below(total));
      // Upper lies between lower + 1 and total, so no interval is empty; an empty one could not be
      // decoded.
      uint16_t upper = static_cast<uint16_t>(lower + 1 + rng.below(total - lower));
      steps.push_back({lower, upper, total});
    }
    Decoding d(encode(steps));
    for (size_t i = 0; i < steps.size(); ++i) {
      const int32_t target = decoder_target(d.coder, interval_of(steps[i]));
      // A real decoder finds its symbol by this target, so it must fall inside the encoded
      // interval. After one miss all later steps would be meaningless, hence ASSERT.
      ASSERT_GE(target, steps[i].lower) << "seed " << seed << " step " << i;
      ASSERT_LT(target, steps[i].upper) << "seed " << seed << " step " << i;
      decoder_take(d.coder, *d.stream, interval_of(steps[i]));
    }
  }
}

TEST(Decoder, AnyBitsGiveTargetsInsideTheTotal) {
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    // A step shifts in at most 16 bits, so 5000 steps need about 10000 bytes and the input does
    // not run out.
    Decoding d(tuq_test::random_bytes(20000, seed));
    tuq_test::Rng rng(seed * 7);
    for (int i = 0; i < 5000; ++i) {
      const uint16_t total = static_cast<uint16_t>(1 + rng.below(0x3FFE));
      const int32_t target = decoder_target(d.coder, {0, total, total});
      ASSERT_GE(target, 0);
      ASSERT_LT(target, total);
      // The target before its division compares with every bound as the target does.
      const ScaledTarget scaled = decoder_target_scaled(d.coder, {0, total, total});
      ASSERT_EQ(target_value(scaled), target);
      for (int32_t bound : {0, target - 1, target, target + 1, static_cast<int32_t>(total)}) {
        // A target of 0 makes target - 1 negative, which is no bound.
        if (bound >= 0) {
          ASSERT_EQ(target_at_least(scaled, bound), target >= bound) << bound;
        }
      }
      // Any interval that holds the target keeps the window inside the range.
      const uint16_t lower = static_cast<uint16_t>(target - rng.below(target + 1));
      const uint16_t upper = static_cast<uint16_t>(target + 1 + rng.below(total - target));
      decoder_take(d.coder, *d.stream, {lower, upper, total});
      // If the code left this window, the next target could fall outside its total.
      ASSERT_LE(d.coder.low, decoder_code(d.coder));
      ASSERT_LE(decoder_code(d.coder), d.coder.high);
    }
  }
}

// The narrowing divides by the total through a reciprocal: for every total, the quotients next to
// each multiple of it, from the smallest products to the largest the narrowing forms.
TEST(Coder, ReciprocalDivisionEqualsTheDivisionForEveryTotal) {
  const uint32_t largest = 65536u * (TOTAL_LIMIT - 1);
  for (uint32_t total = 1; total < static_cast<uint32_t>(TOTAL_LIMIT); ++total) {
    // The greatest multiple of total that does not exceed the largest product.
    const uint32_t top = largest / total * total;
    for (uint32_t base : {0u, total, 2 * total, 0x4002u * total, top - total, top}) {
      // The quotient changes only at multiples of total, so each multiple, the value after it and
      // the last value before the next one are tried.
      for (uint32_t x : {base, base + 1, base + total - 1}) {
        if (x > largest) continue;
        ASSERT_EQ(coder_divide(x, total), x / total) << x << " / " << total;
      }
    }
  }
  tuq_test::Rng rng(11);
  for (int i = 0; i < 1000000; ++i) {
    const uint32_t total = 1 + rng.below(TOTAL_LIMIT - 1);
    // The first factor runs from 0x4002 to 65536 and the second from 0 to total, so the product
    // stays within largest.
    const uint32_t x = (0x4002u + rng.below(65536 - 0x4002 + 1)) * rng.below(total + 1);
    ASSERT_EQ(coder_divide(x, total), x / total) << x << " / " << total;
  }
}

}  // namespace
}  // namespace tuq
