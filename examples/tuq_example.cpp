// SPDX-License-Identifier: MIT
// Embedding tuq from C++: a buffer compressed and restored in one call, the same text through the
// streaming run objects in small chunks, and how a failure arrives.
// Exits with 0 when every way gives back the same bytes.
#include <tuq/tuq.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

// Runs a Compressor or an Expander over data as a program that reads and writes in blocks
// does: hands in chunk bytes at a time and takes the output through a buffer of 256 bytes.
template <typename Run>
std::vector<uint8_t> stream(Run& run, const void* data, size_t size, size_t chunk) {
  std::vector<uint8_t> result;
  uint8_t block[256];
  for (size_t at = 0;;) {
    const size_t n = std::min(chunk, size - at);
    tuq::InBuffer in{static_cast<const uint8_t*>(data) + at, n, 0};
    const bool last = at + n == size;
    for (;;) {
      tuq::OutBuffer out{block, sizeof block, 0};
      const bool done = run.run(in, out, last ? tuq::Action::FINISH : tuq::Action::RUN);
      result.insert(result.end(), block, block + out.pos);
      if (done) return result;
      if (in.pos == in.size && out.pos < out.size) break;  // wants the next chunk
    }
    at += n;
  }
}

int main() {
  std::string text;
  for (int line = 0; line < 200; ++line) {
    text += "Line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog.\n";
  }

  // The same bytes as `tuq in out -m5` writes for this text.
  const std::vector<uint8_t> compressed = tuq::compress_buffer(text.data(), text.size(), 5);
  const std::vector<uint8_t> restored = tuq::expand_buffer(compressed.data(), compressed.size());
  std::printf("compressed %zu bytes to %zu, restored %zu\n", text.size(), compressed.size(),
              restored.size());
  if (std::string(restored.begin(), restored.end()) != text) {
    std::printf("the restored bytes differ\n");
    return 1;
  }

  // Any chunking gives the same compressed bytes: here 1000 bytes of text at a time, and the
  // compressed stream 100 bytes at a time.
  tuq::Options options;
  options.method = 5;
  tuq::Compressor compressor(options);
  const std::vector<uint8_t> streamed = stream(compressor, text.data(), text.size(), 1000);
  tuq::Expander expander;
  const std::vector<uint8_t> back = stream(expander, streamed.data(), streamed.size(), 100);
  if (streamed != compressed || std::string(back.begin(), back.end()) != text) {
    std::printf("the streams differ\n");
    return 1;
  }
  std::printf("streamed in chunks: the same %zu bytes\n", streamed.size());

  // A failure is a tuq::FatalError: code() says what went wrong, what() is the message that the
  // programs print after "Fatal error: ". Here the data ends early.
  try {
    tuq::expand_buffer(compressed.data(), compressed.size() / 2);
    std::printf("a cut file was not noticed\n");
    return 1;
  } catch (const tuq::FatalError& error) {
    if (error.code() != TUQ_ERROR_TRUNCATED) return 1;
    std::printf("cut in half: %s\n", error.what());
  }
  return 0;
}
