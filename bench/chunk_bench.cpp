// SPDX-License-Identifier: MIT
// Expansion fed in small chunks against 64 KiB chunks: interleaved rounds of each size on the
// same compressed data, the median time of each and its ratio to 64 KiB, the restored bytes
// checked in every round; for an Expander of one stream and for one that restores
// concatenations (as tuqz, Python's files and the one-shot calls do). The targets: 1-byte chunks
// within 1.5x, 16-byte within 1.1x.
//   chunk_bench [FILE] [ROUNDS]    FILE defaults to alice29.txt of the corpus, else a text made up
//   chunk_bench FILE 0 CHUNK METHOD single|concatenated    one expansion only (for callgrind)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_support.h"
#include "tuq/tuq.h"

namespace {

using tuq_test::Bytes;

// Restores file fed in chunks of chunk bytes with 64 KiB of room per call; answers the seconds.
double expand_in_chunks(const Bytes& file, size_t chunk, const Bytes& original, bool concatenated) {
  Bytes restored;
  restored.reserve(original.size());
  Bytes room(size_t{1} << 16);
  const auto start = std::chrono::steady_clock::now();
  tuq::Options options;
  options.concatenated = concatenated;
  tuq::Expander expander(options);
  size_t at = 0;
  for (bool done = false; !done;) {
    const size_t n = std::min(chunk, file.size() - at);
    tuq::InBuffer in{file.data() + at, n, 0};
    do {
      tuq::OutBuffer out{room.data(), room.size(), 0};
      done = expander.run(in, out, at + n == file.size() ? tuq::Action::FINISH : tuq::Action::RUN);
      restored.insert(restored.end(), room.begin(),
                      room.begin() + static_cast<std::ptrdiff_t>(out.pos));
    } while (!done && in.pos < in.size);
    at += in.pos;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (restored != original) {
    std::fprintf(stderr, "chunks of %zu restored other bytes\n", chunk);
    std::exit(1);
  }
  return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = argc > 1 ? argv[1] : TUQ_DEFAULT_CORPUS "/alice29.txt";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  std::ifstream stream(name, std::ios::binary);
  Bytes original((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  if (!stream) original = tuq_test::text_like(150000, 1);
  if (rounds == 0 && argc > 5) {
    const Bytes file = tuq::compress_buffer(original.data(), original.size(), std::atoi(argv[4]));
    const size_t chunk = static_cast<size_t>(std::atol(argv[3]));
    const bool concatenated = std::string(argv[5]) == "concatenated";
    std::printf("%.4f s\n", expand_in_chunks(file, chunk, original, concatenated));
    return 0;
  }
  const size_t chunks[] = {size_t{1} << 16, 16, 1};
  for (const bool concatenated : {false, true}) {
    for (int method : {1, 5}) {
      const Bytes file = tuq::compress_buffer(original.data(), original.size(), method);
      std::vector<double> times[3];
      for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 3; ++k) {
          times[k].push_back(expand_in_chunks(file, chunks[k], original, concatenated));
        }
      }
      const double whole = median(times[0]);
      std::printf("%s -m%d, %zu bytes: 64 KiB %.4f s, 16 B %.4f s (%.3fx), 1 B %.4f s (%.3fx)\n",
                  concatenated ? "concatenated" : "one stream  ", method, original.size(), whole,
                  median(times[1]), median(times[1]) / whole, median(times[2]),
                  median(times[2]) / whole);
    }
  }
  return 0;
}
