// SPDX-License-Identifier: MIT
// The model's scans as plain loops, one count, symbol or flag at a time: for processors without
// SSE2 and for builds configured with -DTUQ_SIMD=OFF. The same operations as model_scan_sse2.h,
// with the same answers; model_scan.h says what each does. Nothing here reads past a count.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace tuq::scan_plain {

inline int32_t symbols_find(const uint8_t* symbols, int32_t count, int32_t symbol) {
  // The cast drops all but the low 8 bits, so 0x141 finds the symbol 0x41.
  const uint8_t byte = static_cast<uint8_t>(symbol);
  for (int32_t i = 0; i < count; ++i) {
    if (symbols[i] == byte) return i;
  }
  return -1;
}

inline int32_t counts_sum(const uint8_t* counts, int32_t count) {
  int32_t sum = 0;
  for (int32_t i = 0; i < count; ++i) sum += counts[i];
  return sum;
}

inline void counts_shift_down(uint8_t* counts, int32_t k, uint32_t by) {
  // The count is widened to int before the shift, so by = 8 is well defined and gives 0.
  for (int32_t i = 0; i < k; ++i) counts[i] = static_cast<uint8_t>(counts[i] >> by);
}

inline void slots_clear_tagged(uint8_t* slots, int32_t k, uint32_t tag_bits, uint32_t tag,
                               uint32_t cleared) {
  for (int32_t i = 0; i < k; ++i) {
    uint32_t slot;
    // The slots come as bytes with no promise of alignment, so each is copied into a 32-bit value
    // rather than read through a cast pointer.
    std::memcpy(&slot, slots + 4 * i, 4);
    if ((slot & tag_bits) == tag) {
      slot &= ~cleared;
      std::memcpy(slots + 4 * i, &slot, 4);
    }
  }
}

inline int32_t counts_run_front(const uint8_t* counts, int32_t i) {
  const uint8_t c = counts[i];
  int32_t j = i;
  while (j > 0 && counts[j - 1] == c) --j;
  return j;
}

inline int32_t counts_nonzero(const uint8_t* counts, int32_t k) {
  // Counts never increase, so a binary search finds the first 0.
  if (k == 0 || counts[k - 1] != 0) return k;
  // Counts before first are non-zero and counts[last] is 0 throughout. For 7 3 0 0, first goes
  // from 0 to 2, then last from 3 to 2, and the answer is 2.
  int32_t first = 0;
  int32_t last = k - 1;  // counts[last] is 0
  while (first < last) {
    const int32_t middle = (first + last) / 2;
    if (counts[middle] != 0) {
      first = middle + 1;
    } else {
      last = middle;
    }
  }
  return first;
}

// With counts 5 3 2, rest 10 and target 4, entry 0 leaves 5, still above 4; entry 1 leaves 2, so
// the answer is 1 and rest is 2. The last-entry test comes after the subtraction, so k must be at
// least 1.
inline int32_t counts_walk(const uint8_t* counts, int32_t k, int32_t target, int32_t& rest) {
  for (int32_t j = 0;; ++j) {
    rest -= counts[j];
    if (rest <= target || j == k - 1) return j;
  }
}

inline int32_t entries_find_below(const uint8_t* symbols, const uint8_t* counts, int32_t k,
                                  int32_t symbol, int32_t& before) {
  // Use before only when an index is returned: on -1 it holds the sum of all k counts here, while
  // the vector form leaves it unwritten.
  before = 0;
  for (int32_t i = 0; i < k; ++i) {
    if (symbols[i] == symbol) return i;
    before += counts[i];
  }
  return -1;
}

inline int32_t seen_count(const std::array<uint8_t, 256>& seen, int32_t n) {
  int32_t set = 0;
  for (int32_t i = 0; i < n; ++i) set += seen[i] != 0;
  return set;
}

inline int32_t seen_nth_clear(const std::array<uint8_t, 256>& seen, int32_t wanted) {
  for (int32_t i = 0;; ++i) {
    // The countdown runs only on clear flags, since && stops at a set one. Nothing else ends the
    // loop, so too large a wanted would run past the array.
    if (seen[i] == 0 && --wanted == 0) return i;
  }
}

inline void seen_bits(const std::array<uint8_t, 256>& seen, uint8_t* bits) {
  for (int32_t i = 0; i < 32; ++i) {
    uint8_t byte = 0;
    // Flag 10, for example, lands in bit 2 of bits[1].
    for (int32_t b = 0; b < 8; ++b) byte |= static_cast<uint8_t>((seen[8 * i + b] != 0) << b);
    bits[i] = byte;
  }
}

// The plain loops look the flags up themselves: the model never takes counts_included here.
constexpr bool BYTE_SHUFFLE_FORM = false;
inline bool byte_shuffle_available() { return false; }

inline void counts_included(const uint8_t* counts, const uint8_t* symbols, int32_t k,
                            const uint8_t* bits, uint8_t* out) {
  for (int32_t i = 0; i < k; ++i) {
    const uint8_t s = symbols[i];
    // Symbol 10 tests bit 2 of bits[1], the layout seen_bits writes.
    out[i] = (bits[s >> 3] >> (s & 7) & 1) != 0 ? 0 : counts[i];
  }
}

inline uint32_t seen_set16(const std::array<uint8_t, 256>& seen, int32_t from) {
  uint32_t set = 0;
  // Sixteen flags are read, so from may be at most 240.
  for (int32_t b = 0; b < 16; ++b) set |= uint32_t{seen[from + b] != 0} << b;
  return set;
}

inline void seen_clear(std::array<uint8_t, 256>& seen) { seen.fill(0); }

inline int32_t seen_mark_ranks_below(std::array<uint8_t, 256>& seen,
                                     const std::array<uint16_t, 256>& ranks, int32_t marked) {
  int32_t set = 0;
  for (int32_t x = 0; x < 256; ++x) {
    if (ranks[x] < marked) seen[x] = 1;
    // Flags set before the call count too, whatever non-zero value they hold.
    set += seen[x] != 0;
  }
  return set;
}

inline int32_t ranks_count_below(const std::array<uint16_t, 256>& ranks, int32_t marked,
                                 int32_t n) {
  int32_t below = 0;
  for (int32_t x = 0; x < n; ++x) below += ranks[x] < marked;
  return below;
}

inline int32_t ranks_nth_at_least(const std::array<uint16_t, 256>& ranks, int32_t marked,
                                  int32_t wanted) {
  for (int32_t x = 0;; ++x) {
    // For ranks 0 3 1 5 with marked 2 and wanted 2, bytes 1 and 3 qualify and the answer is 3.
    if (ranks[x] >= marked && --wanted == 0) return x;
  }
}

}  // namespace tuq::scan_plain
