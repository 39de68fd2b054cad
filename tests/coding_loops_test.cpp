// SPDX-License-Identifier: MIT
// The rule of the compression loop that no interval shows: the ratio check that decides where the
// compressor ages the model. (The length of a stream, the other such rule, is held by the known
// files in roundtrip_test.)
#include <gtest/gtest.h>

#include "compress.h"
#include "tuq/tuq.h"

namespace tuq {
namespace {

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

}  // namespace
}  // namespace tuq
