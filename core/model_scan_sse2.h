// SPDX-License-Identifier: MIT
// The model's scans in SSE2 vectors, 16 counts, symbols or flags at a time (4 child slots). The
// same operations as model_scan_plain.h, with the same answers; model_scan.h says what each does.
// Vectors read whole: the bytes past a count lie inside the entry block or the arena's slack
// (ARENA_SLACK), or inside the model's own arrays, and each scan masks them off.
#pragma once

#include <emmintrin.h>
#include <tmmintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace tuq::scan_sse2 {

// 0xFF in the first n bytes of a vector and 0 in the rest, for n from 0 to 16.
inline __m128i prefix_mask(int32_t n) {
  alignas(16) static constexpr uint8_t ONES_THEN_ZEROS[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                              0xFF, 0xFF, 0xFF, 0xFF};
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(ONES_THEN_ZEROS + 16 - n));
}

// The sum of the eight byte lanes in each half of a _mm_sad_epu8 result.
inline int32_t sad_total(__m128i sums) {
  return _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
}

inline int32_t symbols_find(const uint8_t* symbols, int32_t count, int32_t symbol) {
  const uint8_t byte = static_cast<uint8_t>(symbol);
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(byte));
  for (int32_t i = 0; i < count; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols + i));
    // The lanes from count on are dropped without a branch.
    const uint32_t hits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted))) &
                          ~(~0u << std::min(count - i, 16));
    if (hits != 0) return i + __builtin_ctz(hits);
  }
  return -1;
}

inline int32_t counts_sum(const uint8_t* counts, int32_t count) {
  __m128i sums = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + i));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(v, _mm_setzero_si128()));
  }
  if (i < count) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + i));
    sums = _mm_add_epi64(
        sums, _mm_sad_epu8(_mm_and_si128(v, prefix_mask(count - i)), _mm_setzero_si128()));
  }
  return sad_total(sums);
}

inline void counts_shift_down(uint8_t* counts, int32_t k, uint32_t by) {
  // A shift of 16-bit lanes, and the bits that crossed from the upper byte into the lower one
  // masked off.
  const __m128i keep = _mm_set1_epi8(static_cast<char>(0xFF >> by));
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int32_t>(by));
  int32_t i = 0;
  for (; i + 16 <= k; i += 16) {
    __m128i* at = reinterpret_cast<__m128i*>(counts + i);
    _mm_storeu_si128(at, _mm_and_si128(_mm_srl_epi16(_mm_loadu_si128(at), shift), keep));
  }
  if (i < k) {
    // The last counts in one more vector, the bytes past them written back as they were.
    const __m128i mine = prefix_mask(k - i);
    __m128i* at = reinterpret_cast<__m128i*>(counts + i);
    const __m128i v = _mm_loadu_si128(at);
    const __m128i halved = _mm_and_si128(_mm_srl_epi16(v, shift), keep);
    _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(mine, halved), _mm_andnot_si128(mine, v)));
  }
}

inline void slots_clear_tagged(uint8_t* slots, int32_t k, uint32_t tag_bits, uint32_t tag,
                               uint32_t cleared) {
  // Four slots at a time, then the rest one by one. (Taking the rest from the plain form instead
  // changed how GCC inlined the hot path: 0.1 % more instructions at -m5.)
  const __m128i tag_mask = _mm_set1_epi32(static_cast<int32_t>(tag_bits));
  const __m128i tagged = _mm_set1_epi32(static_cast<int32_t>(tag));
  const __m128i clear = _mm_set1_epi32(static_cast<int32_t>(cleared));
  int32_t i = 0;
  for (; i + 4 <= k; i += 4) {
    __m128i* at = reinterpret_cast<__m128i*>(slots + 4 * i);
    const __m128i v = _mm_loadu_si128(at);
    const __m128i hit = _mm_cmpeq_epi32(_mm_and_si128(v, tag_mask), tagged);
    _mm_storeu_si128(at, _mm_andnot_si128(_mm_and_si128(hit, clear), v));
  }
  for (; i < k; ++i) {
    uint32_t slot;
    std::memcpy(&slot, slots + 4 * i, 4);
    if ((slot & tag_bits) == tag) {
      slot &= ~cleared;
      std::memcpy(slots + 4 * i, &slot, 4);
    }
  }
}

inline int32_t counts_run_front(const uint8_t* counts, int32_t i) {
  const uint8_t c = counts[i];
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(c));
  int32_t end = i;  // the run covers end .. i
  for (; end >= 16; end -= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + end - 16));
    const uint32_t other =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted))) ^ 0xFFFF;
    if (other != 0) return end - 16 + 32 - __builtin_clz(other);
  }
  // The vector reads past end; the mask drops those bytes.
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts));
  const uint32_t other =
      ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted))) & ((1u << end) - 1);
  return other != 0 ? 32 - __builtin_clz(other) : 0;
}

inline int32_t counts_nonzero(const uint8_t* counts, int32_t k) {
  // The first count of 0, sixteen at a time; the lanes from k on count as 0 to stop there. (A
  // binary search costs a mispredicted branch for every step.)
  for (int32_t i = 0; i < k; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + i));
    const uint32_t zeros =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
    const int32_t at = __builtin_ctz(zeros | ~0u << std::min(k - i, 16));
    if (at < 16) return i + at;
  }
  return k;
}

inline int32_t counts_walk(const uint8_t* counts, int32_t k, int32_t target, int32_t& rest) {
  // The first entries hold the largest counts, and most targets: they need no vector.
  if (rest - counts[0] <= target || k == 1) {
    rest -= counts[0];
    return 0;
  }
  if (rest - counts[0] - counts[1] <= target || k == 2) {
    rest -= counts[0] + counts[1];
    return 1;
  }
  const __m128i zero = _mm_setzero_si128();
  for (int32_t j = 0;; j += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + j));
    if (j + 16 <= k) {
      // Sixteen counts at a time while the target lies below all of them.
      const int32_t sum = sad_total(_mm_sad_epu8(v, zero));
      if (rest - sum > target) {
        rest -= sum;
        continue;
      }
    }
    // The target lies in these sixteen: the first entry whose running sum reaches rest - target.
    // The running sums grow, and those of the entries from k on come after the last entry's,
    // which reaches it, so the bytes past k do no harm.
    __m128i low = _mm_unpacklo_epi8(v, zero);
    __m128i high = _mm_unpackhi_epi8(v, zero);
    low = _mm_add_epi16(low, _mm_slli_si128(low, 2));
    high = _mm_add_epi16(high, _mm_slli_si128(high, 2));
    low = _mm_add_epi16(low, _mm_slli_si128(low, 4));
    high = _mm_add_epi16(high, _mm_slli_si128(high, 4));
    low = _mm_add_epi16(low, _mm_slli_si128(low, 8));
    high = _mm_add_epi16(high, _mm_slli_si128(high, 8));
    const __m128i carry = _mm_shufflehi_epi16(low, 0xFF);
    high = _mm_add_epi16(high, _mm_unpackhi_epi64(carry, carry));
    // The sums stay below 16 * 255 and rest - target below 0x3FFF, so 16-bit lanes compare.
    const __m128i needed = _mm_set1_epi16(static_cast<int16_t>(rest - target - 1));
    const uint32_t reached = static_cast<uint32_t>(_mm_movemask_epi8(
        _mm_packs_epi16(_mm_cmpgt_epi16(low, needed), _mm_cmpgt_epi16(high, needed))));
    const int32_t at = __builtin_ctz(reached);
    alignas(16) uint16_t running[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(running), low);
    _mm_store_si128(reinterpret_cast<__m128i*>(running + 8), high);
    rest -= running[at];
    return j + at;
  }
}

inline int32_t entries_find_below(const uint8_t* symbols, const uint8_t* counts, int32_t k,
                                  int32_t symbol, int32_t& before) {
  // The first entry, with the largest count, is the one most often looked for.
  if (k > 0 && symbols[0] == symbol) {
    before = 0;
    return 0;
  }
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(symbol));
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero;
  for (int32_t i = 0; i < k; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols + i));
    uint32_t hits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted)));
    if (k - i < 16) hits &= (1u << (k - i)) - 1;
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + i));
    if (hits != 0) {
      const int32_t at = __builtin_ctz(hits);
      c = _mm_and_si128(c, prefix_mask(at));
      sums = _mm_add_epi64(sums, _mm_sad_epu8(c, zero));
      before = sad_total(sums);
      return i + at;
    }
    sums = _mm_add_epi64(sums, _mm_sad_epu8(c, zero));
  }
  return -1;
}

// 1 in each of the first 16 bytes: from PREFIX_ONES + 16 - n, a vector of n ones and 0s after.
alignas(16) inline constexpr uint8_t PREFIX_ONES[32] = {1, 1, 1, 1, 1, 1, 1, 1,
                                                        1, 1, 1, 1, 1, 1, 1, 1};

inline int32_t seen_count(const std::array<uint8_t, 256>& seen, int32_t n) {
  // A set flag gives 1 in each byte, and the byte sums add them up (no popcount instruction is
  // assumed). The prefix mask keeps the first n - i bytes of the last vector.
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi8(1);
  __m128i sums = zero;
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&seen[i]));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_andnot_si128(_mm_cmpeq_epi8(v, zero), ones), zero));
  }
  if (i < n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&seen[i]));
    const __m128i keep =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(PREFIX_ONES + 16 - (n - i)));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_andnot_si128(_mm_cmpeq_epi8(v, zero), keep), zero));
  }
  return sad_total(sums);
}

inline int32_t seen_nth_clear(const std::array<uint8_t, 256>& seen, int32_t wanted) {
  for (int32_t i = 0;; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&seen[i]));
    uint32_t clear =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
    const __m128i ones = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), _mm_set1_epi8(1));
    const int32_t here = sad_total(_mm_sad_epu8(ones, _mm_setzero_si128()));
    if (wanted > here) {
      wanted -= here;
      continue;
    }
    for (; wanted > 1; --wanted) clear &= clear - 1;
    return i + __builtin_ctz(clear);
  }
}

inline void seen_bits(const std::array<uint8_t, 256>& seen, uint8_t* bits) {
  for (int32_t i = 0; i < 256; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&seen[i]));
    const uint16_t set =
        static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) ^ 0xFFFF);
    std::memcpy(bits + i / 8, &set, 2);  // flags i to i + 7 in the first byte
  }
}

// Whether the processor shuffles bytes (SSSE3, which x86-64 does not promise): counts_included
// needs it, and the model asks once per run.
constexpr bool BYTE_SHUFFLE_FORM = true;
inline bool byte_shuffle_available() { return __builtin_cpu_supports("ssse3") != 0; }

// Sixteen flags at a time looked up in the bits: each symbol's byte of the bits (one shuffle of
// each half of them) and its bit in that byte. REQUIRES: byte_shuffle_available().
[[gnu::target("ssse3")]] inline void counts_included(const uint8_t* counts, const uint8_t* symbols,
                                                     int32_t k, const uint8_t* bits, uint8_t* out) {
  alignas(16) static constexpr uint8_t BIT_OF[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                                     1, 2, 4, 8, 16, 32, 64, 128};
  const __m128i low_half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits));
  const __m128i high_half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + 16));
  const __m128i bit_of = _mm_load_si128(reinterpret_cast<const __m128i*>(BIT_OF));
  const __m128i fives = _mm_set1_epi8(0x1F);
  const __m128i sevens = _mm_set1_epi8(7);
  const __m128i sixteens = _mm_set1_epi8(0x10);
  const __m128i skip = _mm_set1_epi8(static_cast<char>(0x80));  // a shuffle gives 0 there
  for (int32_t i = 0; i < k; i += 16) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols + i));
    const __m128i byte_index = _mm_and_si128(_mm_srli_epi16(s, 3), fives);  // 0..31
    const __m128i upper = _mm_cmpeq_epi8(_mm_and_si128(byte_index, sixteens), sixteens);
    const __m128i from_low = _mm_or_si128(byte_index, _mm_and_si128(upper, skip));
    const __m128i from_high = _mm_or_si128(byte_index, _mm_andnot_si128(upper, skip));
    const __m128i byte =
        _mm_or_si128(_mm_shuffle_epi8(low_half, from_low), _mm_shuffle_epi8(high_half, from_high));
    const __m128i bit = _mm_shuffle_epi8(bit_of, _mm_and_si128(s, sevens));
    const __m128i excluded = _mm_cmpeq_epi8(_mm_and_si128(byte, bit), bit);
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_andnot_si128(excluded, c));
  }
}

inline uint32_t seen_set16(const std::array<uint8_t, 256>& seen, int32_t from) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&seen[from]));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) ^ 0xFFFF;
}

inline void seen_clear(std::array<uint8_t, 256>& seen) {
  // Sixteen stores written out: the compiler turns a plain fill, or a loop of vector stores,
  // into the string store, which costs more to start than the 256 bytes take.
  __m128i* p = reinterpret_cast<__m128i*>(seen.data());
  const __m128i zero = _mm_setzero_si128();
  _mm_storeu_si128(p + 0, zero);
  _mm_storeu_si128(p + 1, zero);
  _mm_storeu_si128(p + 2, zero);
  _mm_storeu_si128(p + 3, zero);
  _mm_storeu_si128(p + 4, zero);
  _mm_storeu_si128(p + 5, zero);
  _mm_storeu_si128(p + 6, zero);
  _mm_storeu_si128(p + 7, zero);
  _mm_storeu_si128(p + 8, zero);
  _mm_storeu_si128(p + 9, zero);
  _mm_storeu_si128(p + 10, zero);
  _mm_storeu_si128(p + 11, zero);
  _mm_storeu_si128(p + 12, zero);
  _mm_storeu_si128(p + 13, zero);
  _mm_storeu_si128(p + 14, zero);
  _mm_storeu_si128(p + 15, zero);
}

// 0xFF in byte b where ranks[from + b] < marked (limit: marked in each 16-bit lane), b 0..15.
// Ranks are 0..256, so the signed comparison holds.
inline __m128i ranks_below16(const std::array<uint16_t, 256>& ranks, int32_t from, __m128i limit) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&ranks[from]));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&ranks[from + 8]));
  return _mm_packs_epi16(_mm_cmplt_epi16(low, limit), _mm_cmplt_epi16(high, limit));
}

inline int32_t seen_mark_ranks_below(std::array<uint8_t, 256>& seen,
                                     const std::array<uint16_t, 256>& ranks, int32_t marked) {
  const __m128i limit = _mm_set1_epi16(static_cast<int16_t>(marked));
  const __m128i one = _mm_set1_epi8(1);
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero;
  for (int32_t x = 0; x < 256; x += 16) {
    const __m128i below = ranks_below16(ranks, x, limit);
    __m128i* flags = reinterpret_cast<__m128i*>(&seen[x]);
    const __m128i now = _mm_or_si128(_mm_loadu_si128(flags), _mm_and_si128(below, one));
    _mm_storeu_si128(flags, now);
    // A set flag may hold any value but 0: the count takes 1 for each.
    sums =
        _mm_add_epi64(sums, _mm_sad_epu8(_mm_andnot_si128(_mm_cmpeq_epi8(now, zero), one), zero));
  }
  return sad_total(sums);
}

// How many of the bytes from..from + 15 that keep holds 1 for have ranks below the limit, as the
// byte sums of the two halves.
inline __m128i ranks_below_sums16(const std::array<uint16_t, 256>& ranks, int32_t from,
                                  __m128i limit, __m128i keep) {
  return _mm_sad_epu8(_mm_and_si128(ranks_below16(ranks, from, limit), keep), _mm_setzero_si128());
}

inline int32_t ranks_count_below(const std::array<uint16_t, 256>& ranks, int32_t marked,
                                 int32_t n) {
  const __m128i limit = _mm_set1_epi16(static_cast<int16_t>(marked));
  __m128i sums = _mm_setzero_si128();
  int32_t x = 0;
  for (; x + 16 <= n; x += 16) {
    sums = _mm_add_epi64(sums, ranks_below_sums16(ranks, x, limit, _mm_set1_epi8(1)));
  }
  if (x < n) {
    // The prefix mask keeps the first n - x bytes of the last vector.
    const __m128i keep =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(PREFIX_ONES + 16 - (n - x)));
    sums = _mm_add_epi64(sums, ranks_below_sums16(ranks, x, limit, keep));
  }
  return sad_total(sums);
}

inline int32_t ranks_nth_at_least(const std::array<uint16_t, 256>& ranks, int32_t marked,
                                  int32_t wanted) {
  const __m128i limit = _mm_set1_epi16(static_cast<int16_t>(marked));
  for (int32_t x = 0;; x += 16) {
    const int32_t here = 16 - sad_total(ranks_below_sums16(ranks, x, limit, _mm_set1_epi8(1)));
    if (wanted > here) {
      wanted -= here;
      continue;
    }
    uint32_t at_least =
        static_cast<uint32_t>(_mm_movemask_epi8(ranks_below16(ranks, x, limit))) ^ 0xFFFF;
    for (; wanted > 1; --wanted) at_least &= at_least - 1;
    return x + __builtin_ctz(at_least);
  }
}

}  // namespace tuq::scan_sse2
