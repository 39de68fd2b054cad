// SPDX-License-Identifier: MIT
// Arbitrary bytes as a compressed file, its first stream alone (with and without its trailer
// checked) and as a concatenation with trailers: the library restores something or throws
// FatalError, never crashes, reads out of bounds or leaks, and never restores more than the cap.
// The concatenation begins with what the first stream restores, the checked stream restores the
// stream's bytes or fails on the way, and an Expander fed in small chunks, with small output
// room, restores the same bytes and fails the same way.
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

enum class Mode { SINGLE, CHECKED, CONCATENATED };

// Runs an Expander over the file in chunks of in_chunk bytes with out_chunk bytes of room.
tuq_test::Restored expand_chunked(const tuq_test::Bytes& file, Mode mode, uint64_t cap,
                                  size_t in_chunk, size_t out_chunk) {
  tuq::Options options;
  options.max_output = cap;
  options.concatenated = mode == Mode::CONCATENATED;
  options.check_trailer = mode == Mode::CHECKED;
  tuq::Expander expander(options);
  return tuq_test::run_chunked(expander, file, tuq_test::every(in_chunk),
                               tuq_test::every(out_chunk));
}

bool is_prefix(const tuq_test::Bytes& part, const tuq_test::Bytes& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// The run in small chunks restores what the run in one call restores, up to its lower cap.
void check_chunked(const tuq_test::Restored& whole, const tuq_test::Restored& chunked) {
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tuq_test::Bytes file(data, data + size);
  // The first stream alone, and the file as a concatenation with its trailers checked.
  const tuq_test::Restored single =
      expand_chunked(file, Mode::SINGLE, OUTPUT_CAP, size + 1, 1 << 16);
  const tuq_test::Restored checked =
      expand_chunked(file, Mode::CHECKED, OUTPUT_CAP, size + 1, 1 << 16);
  const tuq_test::Restored all =
      expand_chunked(file, Mode::CONCATENATED, OUTPUT_CAP, size + 1, 1 << 16);
  if (single.bytes.size() > OUTPUT_CAP || all.bytes.size() > OUTPUT_CAP) {
    fail("restored past the cap");
  }
  // The check of a trailer may stop the stream early (a trailer inside it), never change it.
  if (checked.failed
          ? !is_prefix(checked.bytes, single.bytes)
          : single.failed || checked.bytes != single.bytes || checked.taken < single.taken) {
    fail("the stream with its trailer checked restored otherwise than the stream alone");
  }
  if (!std::equal(single.bytes.begin(),
                  single.bytes.begin() +
                      static_cast<std::ptrdiff_t>(std::min(single.bytes.size(), all.bytes.size())),
                  all.bytes.begin())) {
    fail("the concatenation does not begin with the first stream");
  }
  try {
    if (tuq::expand_buffer(data, size, OUTPUT_CAP) != all.bytes || all.failed) {
      fail("expand_buffer restored otherwise than the Expander");
    }
  } catch (const tuq::FatalError& error) {
    // The one way a compressed file may fail.
    if (!all.failed || error.code() != all.code) fail("expand_buffer failed otherwise");
  }
  // The chunk sizes come from the data, so the fuzzer explores them too.
  const size_t in_chunk = size == 0 ? 1 : 1 + data[size / 2] % 17;
  const size_t out_chunk = size == 0 ? 1 : 1 + data[size / 3] % 29;
  check_chunked(single, expand_chunked(file, Mode::SINGLE, CHUNKED_CAP, in_chunk, out_chunk));
  check_chunked(checked, expand_chunked(file, Mode::CHECKED, CHUNKED_CAP, in_chunk, out_chunk));
  check_chunked(all, expand_chunked(file, Mode::CONCATENATED, CHUNKED_CAP, in_chunk, out_chunk));
  // Pieces of any size up to a few hundred bytes: a concatenation gathers the small ones before
  // it decodes them, and a single stream's decoder changes between its fast and its careful
  // loops at the end of each.
  for (const Mode mode : {Mode::SINGLE, Mode::CONCATENATED}) {
    tuq::Options options;
    options.max_output = CHUNKED_CAP;
    options.concatenated = mode == Mode::CONCATENATED;
    tuq::Expander mixed(options);
    check_chunked(mode == Mode::SINGLE ? single : all,
                  tuq_test::run_chunked(mixed, file, tuq_test::random_sizes(size, 600),
                                        tuq_test::random_sizes(size + 1, 2 * out_chunk)));
  }
  return 0;
}
