// Embedding tuq from C++: a buffer compressed and restored in one call, the same text through the
// streaming run objects in small chunks, and how a failure arrives.
// Exits with 0 when every way gives back the same bytes.
#include <tuq/tuq.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

// Compresses text as a stream, handing in 1000 bytes at a time and taking the output through a
// buffer of 256 bytes, as a program that reads and writes in blocks does.
std::vector<uint8_t> compress_in_chunks(const std::string& text) {
  tuq::Options options;
  options.method = 5;
  tuq::Compressor compressor(options);
  std::vector<uint8_t> compressed;
  uint8_t block[256];
  for (size_t at = 0;;) {
    const size_t n = std::min<size_t>(1000, text.size() - at);
    tuq::InBuffer in{text.data() + at, n, 0};
    const bool last = at + n == text.size();
    for (;;) {
      tuq::OutBuffer out{block, sizeof block, 0};
      const bool done = compressor.run(in, out, last ? tuq::Action::FINISH : tuq::Action::RUN);
      compressed.insert(compressed.end(), block, block + out.pos);
      if (done) return compressed;
      if (in.pos == in.size && out.pos < out.size) break;  // wants the next chunk
    }
    at += n;
  }
}

// Restores a compressed stream handed in 100 bytes at a time.
std::string expand_in_chunks(const std::vector<uint8_t>& compressed) {
  tuq::Expander expander;
  std::string restored;
  char block[256];
  for (size_t at = 0;;) {
    const size_t n = std::min<size_t>(100, compressed.size() - at);
    tuq::InBuffer in{compressed.data() + at, n, 0};
    const bool last = at + n == compressed.size();
    for (;;) {
      tuq::OutBuffer out{block, sizeof block, 0};
      const bool done = expander.run(in, out, last ? tuq::Action::FINISH : tuq::Action::RUN);
      restored.append(block, out.pos);
      if (done) return restored;
      if (in.pos == in.size && out.pos < out.size) break;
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

  // Any chunking gives the same compressed bytes.
  const std::vector<uint8_t> streamed = compress_in_chunks(text);
  if (streamed != compressed || expand_in_chunks(streamed) != text) {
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
    std::printf("cut in half: %s", error.what());
  }
  return 0;
}
