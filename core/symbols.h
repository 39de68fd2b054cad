// SPDX-License-Identifier: MIT
// Symbol values, limits and the small records that the model, the coder halves and the loops share.
#pragma once

#include <cstdint>

namespace tuq {

// A symbol is a byte 0..255 or one of these, held in a signed 32-bit integer.
constexpr int32_t SYMBOL_END = -1;      // ends the data; coded once, after the last byte
constexpr int32_t SYMBOL_AGE = -2;      // halves every count of orders 0 and above
constexpr int32_t SYMBOL_ESCAPE = 256;  // the decoder's answer for an escape

// A context's total is brought below this by halving before the coder sees it; the coder's
// range never falls below 0x4002, so every interval maps to a non-empty range.
constexpr int32_t TOTAL_LIMIT = 0x3FFF;

// Longest context order the chain has room for, and the one the compressor writes at most.
constexpr int32_t MAX_MODEL_ORDER = 7;
constexpr int32_t MAX_METHOD_ORDER = 4;

// Shown once per 2048 bytes through the bit writer or reader, and at every ageing.
constexpr uint8_t PROGRESS_MARK = 178;

// The symbol (or escape) owns the counts lower .. upper-1 out of total;
// 0 <= lower < upper <= total <= 0x3FFE for every interval handed to the coder. Held in 32 bits,
// which the lookups write and the coder reads without widening.
struct CodeInterval {
  uint32_t lower = 0;
  uint32_t upper = 0;
  uint32_t total = 0;
};

// What the encoder's lookups, and the first lookups of a symbol in either direction, answer.
enum class Lookup : int32_t {
  FOUND,     // the symbol's interval is set, and model_advance is still to run
  ESCAPE,    // the escape's interval is set, and coding_order is one lower
  LEARNT,    // the symbol's interval is set, and the symbol is learnt and followed already
  AT_LIMIT,  // nothing is set: the context needs halving, which model_total does
};

// The count the coded data points at, before the decoder's division: the target is scaled / range
// rounded down (range at least 1), so it is x or more exactly when scaled >= x * range, and a
// lookup that only compares it with a bound needs no division. Both products stay below 2^30.
struct ScaledTarget {
  uint32_t scaled = 0;
  uint32_t range = 1;
};

// Whether the target is at least x (x below 2^14).
inline bool target_at_least(const ScaledTarget& target, int32_t x) {
  return target.scaled >= static_cast<uint32_t>(x) * target.range;
}

// The target itself.
inline int32_t target_value(const ScaledTarget& target) {
  return static_cast<int32_t>(target.scaled / target.range);
}

// The coder registers of one run. The encoder uses low, high and pending_bits,
// the decoder low, high and code_above_low.
// The registers are 16-bit values held in 32 bits, which the loops load and store as they are.
struct CoderState {
  uint32_t low = 0;
  uint32_t high = 0xFFFF;
  uint32_t code_above_low = 0;  // the decoder's 16-bit window onto the coded bits, less low:
                                // 0 to high - low (decoder_code gives the window itself)
  // The bits deferred by underflow steps: one per step since the last settled bit, which crafted
  // input can keep from coming for more than 2^31 steps.
  int64_t pending_bits = 0;
};

// Where progress marks go: mark(context) once per mark. A null mark shows none (tests and
// embedding programs that want none).
struct ProgressOutput {
  void (*mark)(void* context) = nullptr;
  void* context = nullptr;
};

// Shows one progress mark.
inline void progress_mark(const ProgressOutput& progress) {
  if (progress.mark != nullptr) progress.mark(progress.context);
}

}  // namespace tuq
