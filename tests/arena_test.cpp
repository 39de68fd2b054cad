// SPDX-License-Identifier: MIT
// The model's arena as it grows: pieces keep their contents when it moves from the heap into its
// reservation and while it grows there, where the block stops moving (POSIX and Windows both
// reserve address space), on POSIX from a 2 MiB boundary, the size of a huge page.
#include "arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

TEST(Arena, GrowsPastTheHeapPieceKeepingEveryPiece) {
  tuq::ModelArena arena;
  std::vector<uint32_t> pieces;
  const uint8_t* base_in_reservation = nullptr;
  for (uint32_t i = 0; i < 4096; ++i) {  // 16 MiB in pieces of 4 KiB
    const uint32_t piece = tuq::arena_take(arena, tuq::ARENA_MAX_UNITS);
    std::memcpy(arena.base + size_t{piece} * tuq::ARENA_UNIT_BYTES, &i, sizeof i);
    pieces.push_back(piece);
    if (arena.reserved_bytes != 0) {
      if (base_in_reservation == nullptr) base_in_reservation = arena.base;
      ASSERT_EQ(arena.base, base_in_reservation) << "the reserved block moved";
    }
  }
  for (uint32_t i = 0; i < pieces.size(); ++i) {
    uint32_t held;
    std::memcpy(&held, arena.base + size_t{pieces[i]} * tuq::ARENA_UNIT_BYTES, sizeof held);
    ASSERT_EQ(held, i);
  }
  if (arena.reserved_bytes == 0) GTEST_SKIP() << "no address space reserved: the arena reallocates";
#if !defined(_WIN32)
  EXPECT_EQ(reinterpret_cast<uintptr_t>(arena.base) % (uintptr_t{1} << 21), 0u);
#endif
}

}  // namespace
