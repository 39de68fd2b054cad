// SPDX-License-Identifier: MIT
// The model's memory: one block of 4-byte units addressed by 32-bit indices, with a free list for
// every size up to ARENA_MAX_UNITS. Where the system allows, the block's address space is reserved
// once, so that it never moves; elsewhere it grows by reallocation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tuq {

constexpr size_t ARENA_UNIT_BYTES = 4;
// The largest piece that the free lists keep, in units.
constexpr uint32_t ARENA_MAX_UNITS = 1024;
// Indices of pieces stay below this; the values from here up are free for the model's own
// marks (its empty and compact links).
constexpr uint64_t ARENA_INDEX_LIMIT = uint64_t{1} << 31;
// The arena keeps this many bytes beyond its last unit, so that a scan may read a whole vector
// past the end of the last piece.
constexpr size_t ARENA_SLACK = 64;
constexpr uint32_t ARENA_NO_PIECE = 0xFFFFFFFFu;

// Owns its block; copies are deep.
struct ModelArena {
  uint8_t* base = nullptr;
  size_t capacity_bytes = 0;      // bytes usable from base
  size_t reserved_bytes = 0;      // address space reserved at base, 0 when grown by reallocation
  size_t top_unit = 0;            // first unit never handed out
  size_t limit_bytes = SIZE_MAX;  // growing beyond this counts as exhausted memory
  // The first free piece of each size; a free piece holds the link to the next one of its size
  // in its first unit. A set bit of sizes_free marks a size whose list is not empty.
  std::array<uint32_t, ARENA_MAX_UNITS + 1> free_heads;
  std::array<uint64_t, ARENA_MAX_UNITS / 64 + 1> sizes_free{};
  uint32_t words_free = 0;  // bit w set: word w of sizes_free is not 0

  ModelArena() { free_heads.fill(ARENA_NO_PIECE); }
  static_assert(ARENA_MAX_UNITS / 64 + 1 <= 32);
  ModelArena(const ModelArena& other);
  ModelArena& operator=(const ModelArena& other);
  ModelArena(ModelArena&& other) noexcept;
  ModelArena& operator=(ModelArena&& other) noexcept;
  ~ModelArena();
};

// The bytes the pieces handed out so far reach, as limit_bytes counts them (0 for an arena that
// never gave one out).
inline uint64_t arena_model_bytes(const ModelArena& arena) {
  return arena.top_unit == 0 ? 0 : uint64_t{arena.top_unit} * ARENA_UNIT_BYTES + ARENA_SLACK;
}

// Forgets every piece handed out; the memory stays for the next run.
void arena_reset(ModelArena& arena);

// Takes a piece from the free lists (splitting a larger one when its own list is empty) or from
// the top. May move the arena when it grows by reallocation. Throws std::bad_alloc beyond
// limit_bytes, beyond ARENA_INDEX_LIMIT units, or when the system has no more memory.
uint32_t arena_take_slow(ModelArena& arena, uint32_t units);

inline uint32_t arena_load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// REQUIRES: 1 <= units <= ARENA_MAX_UNITS.
inline uint32_t arena_take(ModelArena& arena, uint32_t units) {
  const uint32_t head = arena.free_heads[units];
  if (head == ARENA_NO_PIECE) return arena_take_slow(arena, units);
  const uint32_t next = arena_load32(arena.base + size_t{head} * ARENA_UNIT_BYTES);
  arena.free_heads[units] = next;
  if (next == ARENA_NO_PIECE) {
    uint64_t& word = arena.sizes_free[units / 64];
    word &= ~(uint64_t{1} << (units % 64));
    if (word == 0) arena.words_free &= ~(1u << (units / 64));
  }
  return head;
}

// Gives a piece back to the list of its size. REQUIRES: 1 <= units <= ARENA_MAX_UNITS.
inline void arena_give_back(ModelArena& arena, uint32_t piece, uint32_t units) {
  const uint32_t head = arena.free_heads[units];
  std::memcpy(arena.base + size_t{piece} * ARENA_UNIT_BYTES, &head, 4);
  arena.free_heads[units] = piece;
  arena.sizes_free[units / 64] |= uint64_t{1} << (units % 64);
  arena.words_free |= 1u << (units / 64);
}

}  // namespace tuq
