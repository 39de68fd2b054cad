// SPDX-License-Identifier: MIT
// The model's two forms of its scans, SSE2 vectors and plain loops, side by side on the same
// arrays: every length from 0 to 256 (each vector boundary and the tails between), with bytes
// after the arrays that the vector forms read and must drop, and for each scan the answers the
// model relies on. The model runs one form per build, so this is where a build with vectors
// checks the plain loops too.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "model_scan_plain.h"
#include "test_support.h"
#if defined(__SSE2__)
#include "model_scan_sse2.h"
#endif

namespace tuq {
namespace {

#if defined(__SSE2__)

namespace plain = scan_plain;
namespace sse2 = scan_sse2;

// An array of n bytes with 32 bytes after it that the vector forms may read: filled with bytes
// that would change an answer if a scan did not drop them.
struct Bytes {
  std::vector<uint8_t> data;
  explicit Bytes(const std::vector<uint8_t>& bytes, uint8_t after) : data(bytes) {
    data.resize(bytes.size() + 32, after);
  }
  uint8_t* get() { return data.data(); }
};

// n counts in non-increasing order, as a node keeps them, with zeros at the end when zeros is set
// and a sum below 0x3FFF; runs of equal counts are common.
std::vector<uint8_t> sorted_counts(tuq_test::Rng& rng, int32_t n, bool zeros) {
  std::vector<uint8_t> counts(n);
  const uint32_t top = 1 + rng.below(std::min<uint32_t>(254, 16382 / std::max(n, 1)));
  for (auto& c : counts) c = static_cast<uint8_t>(rng.below(4) == 0 ? top : rng.below(top + 1));
  std::sort(counts.begin(), counts.end(), [](uint8_t a, uint8_t b) { return a > b; });
  if (!zeros) {
    for (auto& c : counts) c = std::max<uint8_t>(c, 1);
  }
  return counts;
}

// 256 flags, each set with probability density / 8.
std::array<uint8_t, 256> random_flags(tuq_test::Rng& rng, uint32_t density) {
  std::array<uint8_t, 256> flags{};
  for (auto& f : flags) f = rng.below(8) < density ? static_cast<uint8_t>(1 + rng.below(255)) : 0;
  return flags;
}

// Which flags are set: any value but 0 excludes its byte.
std::array<bool, 256> excluded(const std::array<uint8_t, 256>& flags) {
  std::array<bool, 256> set{};
  for (int32_t i = 0; i < 256; ++i) set[i] = flags[i] != 0;
  return set;
}

constexpr uint64_t SEED = 13;

TEST(ModelScan, SymbolsAndCountsOfEveryLength) {
  tuq_test::Rng rng(SEED);
  for (int32_t n = 0; n <= 256; ++n) {
    for (int32_t round = 0; round < 4; ++round) {
      SCOPED_TRACE(::testing::Message()
                   << "seed " << SEED << ", length " << n << ", round " << round);
      // Distinct symbols, as in a node; the bytes after them repeat the last and a missing one.
      std::vector<uint8_t> order(256);
      for (int32_t i = 0; i < 256; ++i) order[i] = static_cast<uint8_t>(i);
      for (int32_t i = 255; i > 0; --i) std::swap(order[i], order[rng.below(i + 1)]);
      const uint8_t missing = order[255];
      std::vector<uint8_t> symbols(order.begin(), order.begin() + std::min(n, 255));
      symbols.resize(n, order[0]);
      Bytes sym(symbols, missing);
      Bytes cnt(sorted_counts(rng, n, round % 2 == 0), 0xFF);
      for (const int32_t wanted :
           {n > 0 ? int32_t{symbols[rng.below(n)]} : 0, int32_t{missing}, int32_t{order[0]}}) {
        EXPECT_EQ(sse2::symbols_find(sym.get(), n, wanted),
                  plain::symbols_find(sym.get(), n, wanted));
        if (n >= 1) {
          int32_t before_sse2 = -1;
          int32_t before_plain = -2;
          const int32_t at = sse2::entries_find_below(sym.get(), cnt.get(), n, wanted, before_sse2);
          EXPECT_EQ(at, plain::entries_find_below(sym.get(), cnt.get(), n, wanted, before_plain));
          if (at >= 0) {
            EXPECT_EQ(before_sse2, before_plain);
          }
        }
      }
      EXPECT_EQ(sse2::counts_sum(cnt.get(), n), plain::counts_sum(cnt.get(), n));
      EXPECT_EQ(sse2::counts_nonzero(cnt.get(), n), plain::counts_nonzero(cnt.get(), n));
      for (int32_t i = 0; i < n; ++i) {
        ASSERT_EQ(sse2::counts_run_front(cnt.get(), i), plain::counts_run_front(cnt.get(), i))
            << "entry " << i;
      }
      // The decoder's walk for targets at both ends of the range and between, and on each side of
      // the first entry's share and the second's, which the vector form takes before any vector.
      const int32_t sum = plain::counts_sum(cnt.get(), n);
      const int32_t first = n >= 1 ? cnt.get()[0] : 0;
      const int32_t second = n >= 2 ? cnt.get()[1] : 0;
      for (const int32_t target : {0, sum / 2, sum - 1, sum - first, sum - first - 1,
                                   sum - first - second, sum - first - second - 1}) {
        if (target < 0 || target >= sum) continue;
        int32_t rest_sse2 = sum;
        int32_t rest_plain = sum;
        EXPECT_EQ(sse2::counts_walk(cnt.get(), n, target, rest_sse2),
                  plain::counts_walk(cnt.get(), n, target, rest_plain))
            << "target " << target;
        EXPECT_EQ(rest_sse2, rest_plain) << "target " << target;
      }
    }
  }
}

TEST(ModelScan, CatchUpOfCountsAndCompactSlots) {
  tuq_test::Rng rng(SEED + 1);
  for (int32_t n = 0; n <= 256; ++n) {
    for (uint32_t by = 0; by <= 8; ++by) {
      SCOPED_TRACE(::testing::Message()
                   << "seed " << SEED + 1 << ", length " << n << ", by " << by);
      std::vector<uint8_t> counts(n);
      for (auto& c : counts) c = static_cast<uint8_t>(rng.below(256));
      Bytes a(counts, 0xA5);
      Bytes b(counts, 0xA5);
      sse2::counts_shift_down(a.get(), n, by);
      plain::counts_shift_down(b.get(), n, by);
      EXPECT_EQ(a.data, b.data);  // the bytes after the counts as they were
      // Slots with the top bits 10 lose the bits 24 and 25; others stay.
      std::vector<uint8_t> slots(4 * size_t(n));
      for (size_t i = 0; i < slots.size(); i += 4) {
        const uint32_t slot = static_cast<uint32_t>(rng.next());
        std::memcpy(&slots[i], &slot, 4);
      }
      Bytes sa(slots, 0xFF);
      Bytes sb(slots, 0xFF);
      sse2::slots_clear_tagged(sa.get(), n, 0xC0000000u, 0x80000000u, 0x03000000u);
      plain::slots_clear_tagged(sb.get(), n, 0xC0000000u, 0x80000000u, 0x03000000u);
      EXPECT_EQ(sa.data, sb.data);
    }
  }
}

TEST(ModelScan, ExclusionFlags) {
  tuq_test::Rng rng(SEED + 2);
  for (uint32_t density = 0; density <= 8; ++density) {
    for (int32_t round = 0; round < 8; ++round) {
      SCOPED_TRACE(::testing::Message()
                   << "seed " << SEED + 2 << ", density " << density << ", round " << round);
      std::array<uint8_t, 256> flags = random_flags(rng, density);
      for (int32_t n = 0; n <= 256; ++n) {
        ASSERT_EQ(sse2::seen_count(flags, n), plain::seen_count(flags, n)) << "n " << n;
      }
      const int32_t clear = 256 - plain::seen_count(flags, 256);
      for (int32_t wanted = 1; wanted <= clear; ++wanted) {
        ASSERT_EQ(sse2::seen_nth_clear(flags, wanted), plain::seen_nth_clear(flags, wanted))
            << "wanted " << wanted;
      }
      for (int32_t from = 0; from < 256; from += 16) {
        EXPECT_EQ(sse2::seen_set16(flags, from), plain::seen_set16(flags, from)) << from;
      }
      // The ranks of an order-0 context: a permutation of its k entries, 256 for the other bytes.
      std::array<uint16_t, 256> ranks;
      ranks.fill(256);
      const int32_t k = static_cast<int32_t>(rng.below(257));
      std::vector<int32_t> bytes(256);
      for (int32_t i = 0; i < 256; ++i) bytes[i] = i;
      for (int32_t i = 255; i > 0; --i) std::swap(bytes[i], bytes[rng.below(i + 1)]);
      for (int32_t j = 0; j < k; ++j) ranks[bytes[j]] = static_cast<uint16_t>(j);
      for (const int32_t marked : {0, 1, k / 2, std::max(k - 1, 0), k, 256}) {
        std::array<uint8_t, 256> a = flags;
        std::array<uint8_t, 256> b = flags;
        const int32_t set_sse2 = sse2::seen_mark_ranks_below(a, ranks, marked);
        const int32_t set_plain = plain::seen_mark_ranks_below(b, ranks, marked);
        EXPECT_EQ(excluded(a), excluded(b)) << "k " << k << ", marked " << marked;
        EXPECT_EQ(set_sse2, plain::seen_count(a, 256)) << "k " << k << ", marked " << marked;
        EXPECT_EQ(set_plain, set_sse2) << "k " << k << ", marked " << marked;
        // The same bytes read from the ranks alone: those below x, and the n-th of the others.
        for (int32_t n = 0; n <= 256; ++n) {
          ASSERT_EQ(sse2::ranks_count_below(ranks, marked, n),
                    plain::ranks_count_below(ranks, marked, n))
              << "k " << k << ", marked " << marked << ", n " << n;
        }
        const int32_t left = 256 - plain::ranks_count_below(ranks, marked, 256);
        EXPECT_EQ(left, 256 - std::min(marked, k)) << "k " << k << ", marked " << marked;
        for (int32_t wanted = 1; wanted <= left; ++wanted) {
          const int32_t x = sse2::ranks_nth_at_least(ranks, marked, wanted);
          ASSERT_EQ(x, plain::ranks_nth_at_least(ranks, marked, wanted)) << "wanted " << wanted;
          ASSERT_GE(ranks[x], marked);
          ASSERT_EQ(x - plain::ranks_count_below(ranks, marked, x), wanted - 1);
        }
      }
      std::array<uint8_t, 256> a = flags;
      sse2::seen_clear(a);
      EXPECT_EQ(plain::seen_count(a, 256), 0);
      // The flags as bits, and the counts they leave included: for a node's distinct symbols
      // (with the bytes after them excluded or not) and for every length.
      uint8_t bits_sse2[32];
      uint8_t bits_plain[32];
      sse2::seen_bits(flags, bits_sse2);
      plain::seen_bits(flags, bits_plain);
      ASSERT_EQ(std::vector<uint8_t>(bits_sse2, bits_sse2 + 32),
                std::vector<uint8_t>(bits_plain, bits_plain + 32));
      for (int32_t s = 0; s < 256; ++s) {
        ASSERT_EQ((bits_plain[s / 8] >> (s % 8) & 1) != 0, flags[s] != 0) << "flag " << s;
      }
      if (!sse2::byte_shuffle_available()) continue;
      std::vector<uint8_t> symbols(256);
      for (int32_t i = 0; i < 256; ++i) symbols[i] = static_cast<uint8_t>(bytes[i]);
      for (int32_t n = 0; n <= 256; n += 1 + static_cast<int32_t>(rng.below(7))) {
        Bytes sym(std::vector<uint8_t>(symbols.begin(), symbols.begin() + n), bytes[0]);
        Bytes cnt(sorted_counts(rng, n, true), 0xFF);
        std::vector<uint8_t> got(n + 16, 0xEE);
        std::vector<uint8_t> want(n);
        sse2::counts_included(cnt.get(), sym.get(), n, bits_plain, got.data());
        plain::counts_included(cnt.get(), sym.get(), n, bits_plain, want.data());
        got.resize(n);
        ASSERT_EQ(got, want) << "length " << n;
      }
    }
  }
}

#else

TEST(ModelScan, NeedsSse2) { GTEST_SKIP() << "this processor has no SSE2 form of the scans"; }

#endif

}  // namespace
}  // namespace tuq
