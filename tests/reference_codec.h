// SPDX-License-Identifier: MIT
// The coding loops written out plainly over the reference model and the project's encoder and
// decoder, for tests only: a whole compressed file from bytes and back, with a record of every
// coded interval and every ratio check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reference_model.h"
#include "symbols.h"

namespace tuq::reference {

// One line of a run's record: a coded interval, or a ratio check made at the start of a pass.
struct TraceLine {
  bool check = false;
  uint64_t pass = 0;  // one pass per coded symbol (age symbols included), from 0
  // An interval: the order of the context that coded it, the symbol (a byte, SYMBOL_ESCAPE,
  // SYMBOL_END or SYMBOL_AGE), the interval, the payload bits written once the encoder has
  // taken it, and the registers then.
  int32_t order = 0;
  int32_t symbol = 0;
  CodeInterval interval;
  uint64_t bits_written = 0;
  CoderState coder;
  // A check: bytes read, the output position (header byte included), the ratio and the answer.
  uint64_t input_position = 0;
  uint64_t output_position = 0;
  int64_t ratio = 0;
  bool age = false;
};

struct CompressRun {
  std::vector<uint8_t> file;     // the whole compressed file, header byte first
  std::vector<int32_t> symbols;  // every coded symbol: bytes, SYMBOL_AGE, and SYMBOL_END last
  std::vector<TraceLine> trace;
  RuleCounts rules;
};

// Compresses the input with contexts of up to highest_order bytes, ageing where the ratio check
// asks, exactly as tuq does. REQUIRES: 0 <= highest_order <= MAX_MODEL_ORDER.
CompressRun compress_bytes(const std::vector<uint8_t>& input, int32_t highest_order);

struct ExpandRun {
  std::vector<uint8_t> output;
  uint64_t payload_bytes_read = 0;  // bytes after the header that the decoder asked for
};

// Restores a whole compressed file. Throws FatalError when it ends early, holds no method 0 to 7,
// or escapes below order -2.
ExpandRun expand_bytes(const std::vector<uint8_t>& file);

// A line in the form of the known-good traces: "PASS ORDER SYMBOL LOWER UPPER TOTAL" (escapes as
// 256) or "check IN OUT RATIO AGE", tab-separated.
std::string trace_line_text(const TraceLine& line);

}  // namespace tuq::reference
