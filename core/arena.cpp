// SPDX-License-Identifier: MIT
// The model's arena: free lists by size, splitting, and growth into reserved address space.
#include "arena.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#define TUQ_ARENA_MMAP 1
#endif

namespace tuq {
namespace {

// The system's side, in one place: address space reserved with no memory behind it, and a part of
// it made usable. Where the system offers no such thing (or refuses, as under a limit of the
// address space), reserve answers null and the arena grows by reallocation instead. The tree is
// walked at random, so the reservation asks for huge pages where the system has them: fewer
// misses of the address translation (16 MiB of random bytes at -m5 in 0.88 of the time). A huge
// page (2 MiB) is only formed where its whole aligned range is usable when it is first touched,
// so the reservation starts on such a boundary: the capacity doubles, and from 2 MiB on every
// part it adds is whole huge pages (corpus.cat's tree of 10 MiB lies 6 MiB on them, 2 MiB with
// the reservation where mmap put it). The first 2 MiB, filled while the arena was smaller, stay
// in small pages, so a small run's memory does not grow; and since the arena fills from its
// start, at most one huge page is partly used.
constexpr size_t HUGE_PAGE_BYTES = size_t{1} << 21;
constexpr size_t PAGE_BYTES = 4096;

size_t round_to_pages(size_t bytes) { return (bytes + PAGE_BYTES - 1) / PAGE_BYTES * PAGE_BYTES; }

// bytes is a multiple of PAGE_BYTES.
void* memory_reserve(size_t bytes) {
#if defined(TUQ_ARENA_MMAP)
  const size_t asked = bytes + HUGE_PAGE_BYTES;
  void* p = mmap(nullptr, asked, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // Only the aligned part is kept.
  uint8_t* start = static_cast<uint8_t*>(p);
  const uintptr_t at = reinterpret_cast<uintptr_t>(start);
  const size_t head = (HUGE_PAGE_BYTES - at % HUGE_PAGE_BYTES) % HUGE_PAGE_BYTES;
  if (head != 0) munmap(start, head);
  if (HUGE_PAGE_BYTES - head != 0) munmap(start + head + bytes, HUGE_PAGE_BYTES - head);
  p = start + head;
#if defined(MADV_HUGEPAGE)
  madvise(p, bytes, MADV_HUGEPAGE);  // a hint: refused, it changes nothing
#endif
  return p;
#else
  (void)bytes;
  return nullptr;
#endif
}

bool memory_commit(uint8_t* base, size_t from, size_t to) {
#if defined(TUQ_ARENA_MMAP)
  return mprotect(base + from, to - from, PROT_READ | PROT_WRITE) == 0;
#else
  (void)base, (void)from, (void)to;
  return false;
#endif
}

void memory_release(uint8_t* base, size_t reserved_bytes) {
#if defined(TUQ_ARENA_MMAP)
  if (reserved_bytes != 0) {
    munmap(base, reserved_bytes);
    return;
  }
#endif
  (void)reserved_bytes;
  std::free(base);
}

constexpr size_t FIRST_CAPACITY = size_t{1} << 18;
// A split leaves a remainder of at least this many units: nothing smaller is ever asked for.
constexpr uint32_t MIN_REST = 3;

// Makes at least needed_bytes usable. The first piece comes from the heap, which costs a small run
// nothing; beyond it the arena moves once into address space reserved for all it may grow to,
// and from then on it grows in place. Where no reservation can be had it grows by reallocation,
// which may move it: pointers into the arena must be taken again after any allocation.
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
    if (void* p = memory_reserve(reserve)) {
      uint8_t* reserved = static_cast<uint8_t*>(p);
      const size_t committed = std::min(round_to_pages(capacity), reserve);
      if (!memory_commit(reserved, 0, committed)) {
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
    if (!memory_commit(arena.base, arena.capacity_bytes, capacity)) throw std::bad_alloc();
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
