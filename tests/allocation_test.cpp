// SPDX-License-Identifier: MIT
// Memory that runs out at any point of a run, in process: operator new of this program fails
// once the run holds more than a budget, and a sweep of budgets from none to enough meets every
// allocation made through it; the model's own arena, which comes from malloc, runs out under an
// address-space limit in a child process. Each call ends with its result or with FatalError and
// the memory message: never another exception, never std::terminate from a destructor.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "scratch_dir.h"
#include "test_support.h"
#include "tuq/error.h"
#include "tuq/tuq.h"

namespace {

// The budget of the run under test: bytes it may hold at once beyond what was held when it
// started. A test program of its own, so no other test shares this accounting.
struct Budget {
  bool armed = false;
  size_t limit = 0;
  size_t held = 0;  // bytes held by live allocations of the whole program
  size_t base = 0;  // held when the budget was armed
  size_t peak = 0;  // the most the run held beyond base
};
Budget budget;

// Each block starts with its size, so that a release gives the bytes back.
constexpr size_t HEADER = alignof(std::max_align_t);

}  // namespace

// Out of line, so that the compiler never pairs the malloc and free inside with a new and a delete
// it can see.
[[gnu::noinline]] void* operator new(size_t size) {
  if (budget.armed) {
    const size_t in_use = budget.held - budget.base;
    if (size > budget.limit || in_use > budget.limit - size) throw std::bad_alloc();
    budget.peak = std::max(budget.peak, in_use + size);
  }
  void* block = std::malloc(size + HEADER);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<size_t*>(block) = size;
  budget.held += size;
  return static_cast<char*>(block) + HEADER;
}

[[gnu::noinline]] void operator delete(void* pointer) noexcept {
  if (pointer == nullptr) return;
  void* block = static_cast<char*>(pointer) - HEADER;
  budget.held -= *static_cast<size_t*>(block);
  std::free(block);
}

void operator delete(void* pointer, size_t) noexcept { operator delete(pointer); }

namespace {

namespace fs = std::filesystem;
using tuq_test::Bytes;

enum class Outcome { SUCCEEDED, OUT_OF_MEMORY, OTHER_FATAL_ERROR, OTHER_EXCEPTION };

// Runs the call and answers how it ended.
template <typename Call>
Outcome outcome_of(Call call) {
  try {
    call();
  } catch (const tuq::FatalError& error) {
    return error.code() == TUQ_ERROR_MEMORY ? Outcome::OUT_OF_MEMORY : Outcome::OTHER_FATAL_ERROR;
  } catch (...) {
    return Outcome::OTHER_EXCEPTION;
  }
  return Outcome::SUCCEEDED;
}

// Runs call under the budget; answers how it ended.
template <typename Call>
Outcome under_budget(size_t limit, Call call) {
  budget.base = budget.held;
  budget.peak = 0;
  budget.limit = limit;
  budget.armed = true;
  const Outcome outcome = outcome_of(call);
  budget.armed = false;
  return outcome;
}

// The least budget the sweep starts from: room for the message of the error once the model is
// released. With less, not even FatalError can be made, and std::bad_alloc is what is left.
constexpr size_t MESSAGE_ROOM = 1024;

// Runs call with no limit to learn its peak, then under budgets from MESSAGE_ROOM to past that
// peak: each must fail with the memory message until the budget suffices, and then succeed.
template <typename Call>
void sweep_budgets(const std::string& what, Call call) {
  ASSERT_EQ(under_budget(SIZE_MAX / 2, call), Outcome::SUCCEEDED) << what;
  const size_t peak = budget.peak;
  constexpr size_t STEPS = 400;
  for (size_t step = 0; step <= STEPS + 1; ++step) {
    const size_t limit = std::max(MESSAGE_ROOM, peak * step / STEPS);
    const Outcome outcome = under_budget(limit, call);
    if (limit >= peak) {
      EXPECT_EQ(outcome, Outcome::SUCCEEDED) << what << " with " << limit << " bytes";
    } else {
      EXPECT_EQ(outcome, Outcome::OUT_OF_MEMORY) << what << " with " << limit << " of " << peak;
    }
  }
}

struct Case {
  const char* name;
  Bytes input;
  int method;
};

const Case CASES[] = {
    {"text -m5", tuq_test::text_like(3000, 1), 5},
    {"random bytes, aged, -m2", tuq_test::random_bytes(1500, 2), 2},
};

TEST(ExhaustedMemory, BufferCallsFailCleanlyAtEveryBudget) {
  for (const Case& c : CASES) {
    const Bytes compressed = tuq::compress_buffer(c.input.data(), c.input.size(), c.method);
    sweep_budgets(std::string("compress_buffer ") + c.name, [&] {
      if (tuq::compress_buffer(c.input.data(), c.input.size(), c.method) != compressed) {
        throw std::logic_error("another compressed file");
      }
    });
    sweep_budgets(std::string("expand_buffer ") + c.name, [&] {
      if (tuq::expand_buffer(compressed.data(), compressed.size()) != c.input) {
        throw std::logic_error("other bytes restored");
      }
    });
  }
}

TEST(ExhaustedMemory, FileCallsFailCleanlyAtEveryBudget) {
  const tuq_test::ScratchDir scratch("alloc");
  const fs::path& dir = scratch.path();
  const std::string in = dir / "in";
  const std::string packed = dir / "in.tuq";
  const std::string back = dir / "back";
  for (const Case& c : CASES) {
    {
      std::ofstream out(in, std::ios::binary);
      out.write(reinterpret_cast<const char*>(c.input.data()),
                static_cast<std::streamsize>(c.input.size()));
    }
    sweep_budgets(std::string("compress_file ") + c.name,
                  [&] { tuq::compress_file(in.c_str(), packed.c_str(), c.method); });
    tuq::compress_file(in.c_str(), packed.c_str(), c.method);
    sweep_budgets(std::string("expand_file ") + c.name,
                  [&] { tuq::expand_file(packed.c_str(), back.c_str()); });
  }
}

// The address space this process has mapped now, from /proc/self/statm (in pages).
uint64_t mapped_now() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// Runs call in a forked child whose address space may grow by room bytes. Answers the outcome,
// or -1 when the child did not exit normally (an abort, a signal).
template <typename Call>
int in_child_with_room(uint64_t room, Call call) {
  const uint64_t limit = mapped_now() + room;
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit r{limit, limit};
    if (setrlimit(RLIMIT_AS, &r) != 0) _exit(100);
    _exit(static_cast<int>(outcome_of(call)));
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

TEST(ExhaustedMemory, TheModelOutgrowsTheAddressSpace) {
  if (tuq_test::built_with_asan()) {
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
  }
  // 2 MiB of such bytes need tens of MiB of model at -m5 in any layout.
  const Bytes input = tuq_test::many_contexts(size_t{2} << 20, 3);
  const Bytes compressed = tuq::compress_buffer(input.data(), input.size(), 5);
  const int out_of_memory = static_cast<int>(Outcome::OUT_OF_MEMORY);
  for (const uint64_t room_mib : {1, 4, 8, 16}) {
    EXPECT_EQ(in_child_with_room(room_mib << 20,
                                 [&] { tuq::compress_buffer(input.data(), input.size(), 5); }),
              out_of_memory)
        << "compress_buffer with " << room_mib << " MiB";
    EXPECT_EQ(in_child_with_room(room_mib << 20,
                                 [&] { tuq::expand_buffer(compressed.data(), compressed.size()); }),
              out_of_memory)
        << "expand_buffer with " << room_mib << " MiB";
  }
}

}  // namespace
