// SPDX-License-Identifier: MIT
// The arithmetic that the encoder and the decoder share: the narrowing of the registers to an
// interval and the two runs of register shifts that follow it. Both halves include this header;
// they never include each other.
#pragma once

#include <array>
#include <cstdint>

#include "symbols.h"

namespace tuq {

// An interval that covers the whole total changes neither register and shifts nothing: the
// narrowing gives back low and high, whose top bits differ and which are not in underflow.
// (doc/format.md, section 6.1)
inline bool coder_interval_whole(const CodeInterval& interval) {
  return interval.lower == 0 && interval.upper == interval.total;
}

// Division by a total without a division instruction: for every total d, m = ceil(2^(30 + l) / d)
// with l the least of 1 and up for which d <= 2^l, and (x * m) >> (30 + l) is x / d rounded down
// for every x below 2^30 (Granlund and Montgomery: m * d - 2^(30 + l) is below d, so at most 2^l;
// the check below proves it for every total). The narrowing's products range * bound stay below
// 2^30.
constexpr int32_t CODER_DIVIDEND_BITS = 30;

// l for a total (total 1 takes the l of total 2, which spares coder_divide a branch).
constexpr int32_t coder_reciprocal_bits(uint32_t total) {
  int32_t l = 1;
  while ((uint32_t{1} << l) < total) ++l;
  return l;
}

constexpr std::array<uint32_t, TOTAL_LIMIT> make_coder_reciprocals() {
  std::array<uint32_t, TOTAL_LIMIT> reciprocals{};
  for (uint32_t d = 1; d < static_cast<uint32_t>(TOTAL_LIMIT); ++d) {
    const uint64_t power = uint64_t{1} << (CODER_DIVIDEND_BITS + coder_reciprocal_bits(d));
    reciprocals[d] = static_cast<uint32_t>((power + d - 1) / d);
  }
  return reciprocals;
}
// Indexed by the total, 1 to 0x3FFE; each at most 2^31.
inline constexpr std::array<uint32_t, TOTAL_LIMIT> CODER_RECIPROCAL = make_coder_reciprocals();

constexpr bool coder_reciprocals_exact() {
  for (uint32_t d = 1; d < static_cast<uint32_t>(TOTAL_LIMIT); ++d) {
    const int32_t l = coder_reciprocal_bits(d);
    const uint64_t power = uint64_t{1} << (CODER_DIVIDEND_BITS + l);
    const uint64_t product = uint64_t{CODER_RECIPROCAL[d]} * d;
    if (product < power || product - power > (uint64_t{1} << l)) return false;
  }
  return true;
}
static_assert(coder_reciprocals_exact());
static_assert(uint64_t{65536} * (TOTAL_LIMIT - 1) < (uint64_t{1} << CODER_DIVIDEND_BITS));

// x / total, rounded down. REQUIRES: 1 <= total <= 0x3FFE and x < 2^30.
inline uint32_t coder_divide(uint32_t x, uint32_t total) {
  // The | 1 gives total 1 the l of total 2, without a branch.
  const int32_t l = 32 - __builtin_clz((total - 1) | 1);
  return static_cast<uint32_t>((uint64_t{x} * CODER_RECIPROCAL[total]) >>
                               (CODER_DIVIDEND_BITS + l));
}

// Narrows low and high (16-bit values held in 32 bits) to the interval, both bounds from the old
// range and the old low. REQUIRES: 0 <= lower < upper <= total <= 0x3FFE.
// (doc/format.md, section 6.1)
inline void coder_narrow(uint32_t& low, uint32_t& high, const CodeInterval& interval) {
  // range is at most 65536 and upper at most 0x3FFE, so the products stay below 2^30.
  const uint32_t range = high - low + 1;
  high = (low + coder_divide(range * interval.upper, interval.total) - 1) & 0xFFFF;
  low = (low + coder_divide(range * interval.lower, interval.total)) & 0xFFFF;
}

// The leading bits on which low and high agree after a narrowing (all 16 when they are equal; the
// 0x8000 stops the count there): each is settled and shifted out. (doc/format.md, section 6.1)
inline int32_t coder_settled_count(uint32_t low, uint32_t high) {
  return __builtin_clz(((low ^ high) << 16) | 0x8000);
}

// Shifts the n settled bits out: low takes zeros at the bottom, high ones (high + 1 shifted, less
// 1). (doc/format.md, section 6.1)
inline void coder_shift_settled(uint32_t& low, uint32_t& high, int32_t n) {
  low = (low << n) & 0xFFFF;
  high = (((high + 1) << n) - 1) & 0xFFFF;
}

// The underflow steps that follow the n settled shifts (n may be 0, for registers shifted
// already): each needs the next bit of low set and of high clear, below the top bit in which they
// differ. The ones that the settled shifts bring into high stop the count at 15 - n steps, and
// 0x10000 at 15; the bits above 14 leave with the shift by 17. (doc/format.md, section 6.1)
inline int32_t coder_underflow_count(uint32_t low, uint32_t high, int32_t n) {
  const uint32_t apart = ~(low << n) | (((high + 1) << n) - 1);
  return __builtin_clz((apart << 17) | 0x10000);
}

// Takes t = n + steps shifts at once: the n settled ones, after which bit 15 of low is clear and
// of high set (they differ there, unless all 16 were settled, when low is 0 and high 0xFFFF
// after them), and the underflow steps, each of which keeps bit 15 and moves the bits below it
// up. Low takes zeros at the bottom and high ones: high + 1 shifted, less 1.
// (doc/format.md, section 6.1)
inline void coder_shift(uint32_t& low, uint32_t& high, int32_t t) {
  low = (low << t) & 0x7FFF;
  high = 0x8000 | ((((high + 1) << t) - 1) & 0x7FFF);
}

}  // namespace tuq
