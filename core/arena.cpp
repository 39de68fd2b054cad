// SPDX-License-Identifier: MIT
// The model's arena: free lists by size, splitting, and growth into reserved address space.
#include "arena.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "platform.h"

namespace tuq {
namespace {

// Pages of the system, at whose granularity the reservation is made usable.
size_t round_to_pages(size_t bytes) {
  return (bytes + PLATFORM_PAGE_BYTES - 1) / PLATFORM_PAGE_BYTES * PLATFORM_PAGE_BYTES;
}

// The arena's block: from the heap, or a reservation (reserved_bytes not 0).
void memory_release(uint8_t* base, size_t reserved_bytes) {
  if (reserved_bytes != 0) {
    platform_release(base, reserved_bytes);
    return;
  }
  std::free(base);
}

constexpr size_t FIRST_CAPACITY = size_t{1} << 18;
// A split leaves a remainder of at least this many units: nothing smaller is ever asked for.
constexpr uint32_t MIN_REST = 3;

// Makes at least needed_bytes usable. The first piece comes from the heap, which costs a small run
// nothing; beyond it the arena moves once into address space reserved for all it may grow to
// (platform_reserve), and from then on it grows in place. Where the system refuses the
// reservation (as under a limit of the address space) it grows by reallocation, which may move
// it: pointers into the arena must be taken again after any allocation.
[[gnu::noinline]] void arena_grow(ModelArena& arena, size_t needed_bytes) {
  if (needed_bytes > arena.limit_bytes) throw std::bad_alloc();
  size_t capacity = std::max(arena.capacity_bytes * 2, FIRST_CAPACITY);
  capacity = std::min(std::max(capacity, needed_bytes), arena.limit_bytes);
  if (arena.base != nullptr && arena.reserved_bytes == 0) {
    // Room for every index, or for the cap: the arena never needs more. (Where addresses have
    // 32 bits, half of them at most.)
    const uint64_t every_index = ARENA_INDEX_LIMIT * ARENA_UNIT_BYTES + ARENA_SLACK;
    const size_t most = static_cast<size_t>(
        std::min({every_index, uint64_t{arena.limit_bytes}, uint64_t{SIZE_MAX / 2}}));
    const size_t reserve = round_to_pages(most);
    if (void* p = platform_reserve(reserve)) {
      uint8_t* reserved = static_cast<uint8_t*>(p);
      const size_t committed = std::min(round_to_pages(capacity), reserve);
      if (!platform_commit(reserved, 0, committed)) {
        memory_release(reserved, reserve);
        throw std::bad_alloc();
      }
      std::memcpy(reserved, arena.base, arena.top_unit * ARENA_UNIT_BYTES);
      std::free(arena.base);
      arena.base = reserved;
      arena.reserved_bytes = reserve;
      arena.capacity_bytes = committed;
      return;
    }
  }
  if (arena.reserved_bytes != 0) {
    capacity = std::min(round_to_pages(capacity), arena.reserved_bytes);
    if (!platform_commit(arena.base, arena.capacity_bytes, capacity)) throw std::bad_alloc();
  } else {
    void* moved = std::realloc(arena.base, capacity);
    if (moved == nullptr) throw std::bad_alloc();
    arena.base = static_cast<uint8_t*>(moved);
  }
  arena.capacity_bytes = capacity;
}

// The smallest size from `from` up whose free list is not empty, or 0.
uint32_t smallest_free_size(const ModelArena& arena, uint32_t from) {
  const uint32_t first = from / 64;
  const uint64_t here = arena.sizes_free[first] & (~uint64_t{0} << (from % 64));
  if (here != 0) return first * 64 + static_cast<uint32_t>(__builtin_ctzll(here));
  const uint32_t words = arena.words_free & (~1u << first);
  if (words == 0) return 0;
  const uint32_t word = static_cast<uint32_t>(__builtin_ctz(words));
  return word * 64 + static_cast<uint32_t>(__builtin_ctzll(arena.sizes_free[word]));
}

}  // namespace

ModelArena::ModelArena(const ModelArena& other)
    : top_unit(other.top_unit),
      limit_bytes(other.limit_bytes),
      free_heads(other.free_heads),
      sizes_free(other.sizes_free),
      words_free(other.words_free) {
  if (other.base != nullptr) {
    base = static_cast<uint8_t*>(std::malloc(other.capacity_bytes));
    if (base == nullptr) throw std::bad_alloc();
    capacity_bytes = other.capacity_bytes;
    std::memcpy(base, other.base, other.top_unit * ARENA_UNIT_BYTES);
  }
}

ModelArena& ModelArena::operator=(const ModelArena& other) {
  if (this != &other) {
    ModelArena copy(other);
    *this = std::move(copy);
  }
  return *this;
}

ModelArena::ModelArena(ModelArena&& other) noexcept { *this = std::move(other); }

ModelArena& ModelArena::operator=(ModelArena&& other) noexcept {
  if (this != &other) {
    memory_release(base, reserved_bytes);
    base = std::exchange(other.base, nullptr);
    capacity_bytes = std::exchange(other.capacity_bytes, 0);
    reserved_bytes = std::exchange(other.reserved_bytes, 0);
    top_unit = std::exchange(other.top_unit, 0);
    limit_bytes = other.limit_bytes;
    free_heads = other.free_heads;
    sizes_free = other.sizes_free;
    words_free = std::exchange(other.words_free, 0);
    other.free_heads.fill(ARENA_NO_PIECE);
    other.sizes_free.fill(0);
  }
  return *this;
}

ModelArena::~ModelArena() { memory_release(base, reserved_bytes); }

void arena_reset(ModelArena& arena) {
  arena.top_unit = 0;
  arena.free_heads.fill(ARENA_NO_PIECE);
  arena.sizes_free.fill(0);
  arena.words_free = 0;
}

uint32_t arena_take_slow(ModelArena& arena, uint32_t units) {
  if (units + MIN_REST <= ARENA_MAX_UNITS) {
    const uint32_t size = smallest_free_size(arena, units + MIN_REST);
    if (size != 0) {
      const uint32_t piece = arena_take(arena, size);
      arena_give_back(arena, piece + units, size - units);
      return piece;
    }
  }
  if (arena.top_unit + units >= ARENA_INDEX_LIMIT) throw std::bad_alloc();
  const size_t needed = (arena.top_unit + units) * ARENA_UNIT_BYTES + ARENA_SLACK;
  if (needed > arena.capacity_bytes) arena_grow(arena, needed);
  const uint32_t piece = static_cast<uint32_t>(arena.top_unit);
  arena.top_unit += units;
  return piece;
}

}  // namespace tuq
