// SPDX-License-Identifier: MIT
// Shared helpers for the tests: seeded data generators and in-process runs of the library.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tuq/tuq.h"

namespace tuq_test {

using Bytes = std::vector<uint8_t>;

// A small seeded generator whose sequence never depends on the standard library.
struct Rng {
  uint64_t state;
  explicit Rng(uint64_t seed) : state(seed) {}
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
};

// True when this build runs under AddressSanitizer, whose shadow memory needs far more address
// space than any limit a test could set.
constexpr bool built_with_asan() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

inline Bytes random_bytes(size_t size, uint64_t seed) {
  Rng rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng.next());
  return out;
}

// Random bytes of a 64-letter alphabet: at order 4 almost every context is new, so the model grows
// by more than one context per byte, yet the data compresses a little and is never aged.
inline Bytes many_contexts(size_t size, uint64_t seed) {
  Bytes out = random_bytes(size, seed);
  for (auto& b : out) b &= 63;
  return out;
}

// Words from a small Zipf-like vocabulary, with spaces, punctuation and line ends.
inline Bytes text_like(size_t size, uint64_t seed) {
  Rng rng(seed);
  static const char* const syllables[] = {"the", "an",  "ing", "er", "qu",  "ick", "bro", "wn",
                                          "fox", "ju",  "mps", "ov", "la",  "zy",  "do",  "g",
                                          "st",  "ion", "al",  "re", "con", "ed",  "ly",  "to"};
  std::vector<std::string> words;
  for (int i = 0; i < 400; ++i) {
    std::string w;
    const int n = 1 + static_cast<int>(rng.below(3));
    for (int k = 0; k < n; ++k) w += syllables[rng.below(24)];
    words.push_back(w);
  }
  Bytes out;
  size_t column = 0;
  while (out.size() < size) {
    // Low ranks are far more common than high ones.
    const uint32_t rank = rng.below(1 + rng.below(400));
    const std::string& w = words[rank];
    out.insert(out.end(), w.begin(), w.end());
    column += w.size() + 1;
    const uint32_t r = rng.below(16);
    if (r == 0) out.push_back('.');
    if (r == 1) out.push_back(',');
    if (column > 70) {
      out.push_back('\n');
      column = 0;
    } else {
      out.push_back(' ');
    }
  }
  out.resize(size);
  return out;
}

inline Bytes run_of(size_t size, uint8_t value) { return Bytes(size, value); }

// Every byte value in order, repeated.
inline Bytes all_values(size_t repeats) {
  Bytes out;
  for (size_t r = 0; r < repeats; ++r)
    for (int v = 0; v < 256; ++v) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Sections switching between random bytes and repetitive text.
inline Bytes mixed_sections(size_t size, uint64_t seed) {
  Rng rng(seed);
  Bytes out;
  const Bytes text = text_like(40000, seed + 1);
  while (out.size() < size) {
    const size_t length = 20000 + rng.below(200000);
    if (rng.below(2) == 0) {
      const Bytes r = random_bytes(length, rng.next());
      out.insert(out.end(), r.begin(), r.end());
    } else {
      for (size_t i = 0; i < length; ++i) out.push_back(text[i % text.size()]);
    }
  }
  out.resize(size);
  return out;
}

inline Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes hex_bytes(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// How a run object ended over some input: the bytes it handed out, the input it took, and its
// error, if any.
struct Restored {
  Bytes bytes;
  uint64_t taken = 0;
  bool failed = false;
  tuq_status code = TUQ_OK;
  std::string error;
};

// The size of the n-th chunk of input or of output room, from 0 on; at least 1.
using ChunkSizes = std::function<size_t(size_t)>;

inline ChunkSizes every(size_t size) {
  return [size](size_t) { return size; };
}

// Seeded random sizes from 1 to most.
inline ChunkSizes random_sizes(uint64_t seed, size_t most) {
  auto rng = std::make_shared<Rng>(seed);
  return [rng, most](size_t) {
    return 1 + static_cast<size_t>(rng->below(static_cast<uint32_t>(most)));
  };
}

// Runs a Compressor or an Expander over input handed in chunk by chunk, each chunk a copy that is
// freed after the call that got it (so the run cannot keep pointers into it), with output room
// of the next out_chunks size on every call. FINISH comes with the chunk that holds the last
// input byte. Keeps what the run handed out before an error, as the programs keep it on disk.
template <typename Run>
Restored run_chunked(Run& run, const Bytes& input, const ChunkSizes& in_chunks,
                     const ChunkSizes& out_chunks) {
  Restored result;
  Bytes block;
  size_t offset = 0;  // input bytes copied into blocks so far
  // A call that takes nothing, hands out nothing and does not end makes no progress; the run
  // may need one such call to notice the end of its input, never several in a row.
  int idle = 0;
  for (size_t call = 0; idle < 3; ++call) {
    if (block.empty() && offset < input.size()) {
      const size_t n = std::min(std::max<size_t>(in_chunks(call), 1), input.size() - offset);
      block.assign(input.begin() + static_cast<std::ptrdiff_t>(offset),
                   input.begin() + static_cast<std::ptrdiff_t>(offset + n));
      offset += n;
    }
    Bytes room(std::max<size_t>(out_chunks(call), 1));
    tuq::InBuffer in{block.data(), block.size(), 0};
    tuq::OutBuffer out{room.data(), room.size(), 0};
    const tuq::Action action = offset == input.size() ? tuq::Action::FINISH : tuq::Action::RUN;
    bool done = false;
    try {
      done = run.run(in, out, action);
    } catch (const tuq::FatalError& error) {
      result.failed = true;
      result.code = error.code();
      result.error = error.what();
    }
    result.bytes.insert(result.bytes.end(), room.begin(),
                        room.begin() + static_cast<std::ptrdiff_t>(out.pos));
    idle = in.pos == 0 && out.pos == 0 ? idle + 1 : 0;
    block = Bytes(block.begin() + static_cast<std::ptrdiff_t>(in.pos), block.end());
    result.taken = offset - block.size();
    if (done || result.failed) return result;
  }
  result.failed = true;
  result.error = "the run made no progress";
  return result;
}

// The Expander over a whole compressed file in one call, keeping what it restored even when it
// fails.
inline Restored expand_keeping(const Bytes& file, uint64_t max_output) {
  tuq::Options options;
  options.max_output = max_output;
  tuq::Expander expander(options);
  return run_chunked(expander, file, every(file.size() + 1), every(size_t{1} << 16));
}

}  // namespace tuq_test
