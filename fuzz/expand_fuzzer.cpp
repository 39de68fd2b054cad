// Arbitrary bytes as a compressed file: the library restores something or throws FatalError,
// never crashes, reads out of bounds or leaks, and never restores more than the cap.
#include <cstdio>
#include <cstdlib>

#include "fuzz_target.h"
#include "tuq.h"

namespace {

// Damaged data can decode into long runs of a likely byte; the cap bounds time and memory.
constexpr uint64_t OUTPUT_CAP = uint64_t{1} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const std::vector<uint8_t> restored = tuq::expand_buffer(data, size, OUTPUT_CAP);
    if (restored.size() > OUTPUT_CAP) {
      std::fprintf(stderr, "restored %zu bytes past the cap\n", restored.size());
      std::abort();
    }
  } catch (const tuq::FatalError&) {
    // The one way a compressed file may fail.
  }
  return 0;
}
