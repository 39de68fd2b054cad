// SPDX-License-Identifier: MIT
// Arbitrary bytes as symbols for the fast model and the reference model side by side: every
// interval, escape decision and learnt context must agree. The first byte picks the order (bits
// 0-2), the decoder's side instead of the encoder's (bit 3), the compression loop (bit 4) and,
// on the decoder's side, the escape below order -2 at the end that only damaged data holds
// (bit 5); the second byte seeds the decoder's choice of targets. The rest are the symbols: a
// byte, where 0xFF followed by anything but 0xFF is an age symbol (and 0xFF 0xFF the byte 0xFF).
// Through the compression loop the bytes are taken as they are, the ratio check decides the
// ageing, and the library must write exactly the file of the reference's loop.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_target.h"
#include "model_differential.h"
#include "reference_codec.h"
#include "tuq/tuq.h"

namespace {

void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s%s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  tuq::DifferentialOptions options;
  options.side = (flags & 0x08) != 0 ? tuq::ModelSide::DECODER : tuq::ModelSide::ENCODER;
  options.escape_below_end = (flags & 0x20) != 0;
  options.target_seed = data[1];
  int32_t order = flags & 0x07;
  std::vector<int32_t> symbols;
  if ((flags & 0x10) != 0) {
    order %= tuq::METHOD_BEST;
    const std::vector<uint8_t> input(data + 2, data + size);
    tuq::reference::CompressRun run = tuq::reference::compress_bytes(input, order);
    if (tuq::compress_buffer(input.data(), input.size(), order + 1) != run.file) {
      fail("the library and the reference's loop write different files", "");
    }
    symbols = run.symbols;
    symbols.pop_back();  // the end symbol, which differential_run codes itself
  } else {
    for (size_t i = 2; i < size; ++i) {
      if (data[i] == 0xFF && i + 1 < size) {
        ++i;
        symbols.push_back(data[i] == 0xFF ? 0xFF : tuq::SYMBOL_AGE);
      } else {
        symbols.push_back(data[i]);
      }
    }
  }
  const tuq::DifferentialResult result = tuq::differential_run(order, symbols, options);
  if (!result.difference.empty()) fail("", result.difference);
  return 0;
}
