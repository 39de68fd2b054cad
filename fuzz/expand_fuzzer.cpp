// SPDX-License-Identifier: MIT
// Arbitrary bytes as a compressed file: the library restores something or throws FatalError,
// never crashes, reads out of bounds or leaks, and never restores more than the cap. An Expander
// fed in small chunks, with small output room, restores the same bytes and fails the same way.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "fuzz_target.h"
#include "test_support.h"
#include "tuq/tuq.h"

namespace {

// Damaged data can decode into long runs of a likely byte; the caps bound time and memory. The
// run in small chunks, which costs a call per few bytes, stops sooner.
constexpr uint64_t OUTPUT_CAP = uint64_t{1} << 20;
constexpr uint64_t CHUNKED_CAP = uint64_t{1} << 14;

void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tuq_test::Bytes file(data, data + size);
  const tuq_test::Restored whole = tuq_test::expand_keeping(file, OUTPUT_CAP);
  if (whole.bytes.size() > OUTPUT_CAP) fail("restored past the cap");
  try {
    if (tuq::expand_buffer(data, size, OUTPUT_CAP) != whole.bytes || whole.failed) {
      fail("expand_buffer restored otherwise than the Expander");
    }
  } catch (const tuq::FatalError& error) {
    // The one way a compressed file may fail.
    if (!whole.failed || error.code() != whole.code) fail("expand_buffer failed otherwise");
  }
  // The chunk sizes come from the data, so the fuzzer explores them too.
  const size_t in_chunk = size == 0 ? 1 : 1 + data[size / 2] % 17;
  const size_t out_chunk = size == 0 ? 1 : 1 + data[size / 3] % 29;
  tuq::Options options;
  options.max_output = CHUNKED_CAP;
  tuq::Expander expander(options);
  const tuq_test::Restored chunked =
      tuq_test::run_chunked(expander, file, tuq_test::every(in_chunk), tuq_test::every(out_chunk));
  if (whole.bytes.size() > CHUNKED_CAP) {
    if (chunked.code != TUQ_ERROR_OUTPUT_LIMIT ||
        !std::equal(chunked.bytes.begin(), chunked.bytes.end(), whole.bytes.begin()) ||
        chunked.bytes.size() != CHUNKED_CAP) {
      fail("the chunked run did not stop at its cap with the same bytes");
    }
  } else if (chunked.failed != whole.failed || chunked.code != whole.code ||
             chunked.bytes != whole.bytes) {
    fail("the chunked run ended otherwise than the whole-buffer run");
  }
  return 0;
}
