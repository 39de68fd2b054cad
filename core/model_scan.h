// SPDX-License-Identifier: MIT
// The scans of the context model over a node's counts, symbols and child slots and over the
// exclusion flags, behind one small interface with two forms: SSE2 vectors (model_scan_sse2.h),
// which every x86-64 processor has, and plain loops (model_scan_plain.h). This header picks one
// as tuq::scan; the model calls nothing else of either. Both forms give the same answers
// (tests/model_scan_test.cpp runs them side by side), so the choice changes no coded bit: a build
// configured with -DTUQ_SIMD=OFF, or for a processor without SSE2, takes the plain loops.
//
// What each scan does. counts and symbols are a node's arrays (largest count first), seen is the
// model's 256 exclusion flags (non-zero: excluded). The vector form may read up to 16 bytes past
// the counts or symbols it is given (the entry block or the arena's slack holds them), and
// counts_shift_down writes those bytes back as they were; the flags are never read past 256.
//
//   symbols_find(symbols, count, symbol)     index of the first of count symbols equal to the low
//                                            8 bits of symbol, or -1
//   counts_sum(counts, count)                the sum of count counts
//   counts_shift_down(counts, k, by)         each of k counts becomes count >> by (by 0..8)
//   slots_clear_tagged(slots, k, tag_bits, tag, cleared)
//                                            each of k 4-byte slots with (slot & tag_bits) == tag
//                                            loses the bits of cleared
//   counts_run_front(counts, i)              the first index of the run of counts equal to
//                                            counts[i] that ends at i
//   counts_nonzero(counts, k)                how many counts are above 0 (they stand first)
//   counts_walk(counts, k, target, rest)     the decoder's walk: the first entry j for which rest
//                                            less the counts of entries 0..j is not above target,
//                                            or the last entry; rest receives that value.
//                                            REQUIRES: target < rest = the sum of the k counts,
//                                            below TOTAL_LIMIT
//   entries_find_below(symbols, counts, k, symbol, before)
//                                            index of symbol (0..255) among k >= 1 entries, or -1;
//                                            before receives the sum of the counts before it
//   seen_count(seen, n)                      how many of the flags 0..n-1 are set (n <= 256)
//   seen_nth_clear(seen, wanted)             the byte of the wanted-th (from 1) clear flag.
//                                            REQUIRES: at least wanted flags are clear
//   seen_bits(seen, bits)                    the flags as 32 bytes of bits: bit s % 8 of
//                                            bits[s / 8] for flag s
//   counts_included(counts, symbols, k, bits, out)
//                                            out[i] = counts[i], or 0 where the bits set symbol
//                                            i's flag, for the k entries (the vector form
//                                            writes whole vectors: out has room for k + 15)
//   byte_shuffle_available()                 whether counts_included runs here: SSSE3, chosen
//                                            at run time (x86-64 promises SSE2 only); never
//                                            in the plain form, whose loops look flags up
//   seen_set16(seen, from)                   bit b set for each set flag from + b, b 0..15
//   seen_clear(seen)                         clears all 256 flags
//   seen_mark_ranks_below(seen, ranks, marked)
//                                            sets the flag of every byte x with ranks[x] < marked
//                                            (ranks: 256 values 0..256); answers how many of
//                                            the 256 flags are set then
//   ranks_count_below(ranks, marked, n)      how many of the bytes 0..n-1 have ranks[x] < marked
//                                            (n <= 256)
//   ranks_nth_at_least(ranks, marked, wanted)
//                                            the wanted-th (from 1) byte x with ranks[x] >=
//                                            marked. REQUIRES: at least wanted such bytes
#pragma once

#if defined(__SSE2__) && !defined(TUQ_NO_SIMD)
#include "model_scan_sse2.h"
namespace tuq {
namespace scan = scan_sse2;
}
#else
#include "model_scan_plain.h"
namespace tuq {
namespace scan = scan_plain;
}
#endif
