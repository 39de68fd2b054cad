// Embedding tuq: compresses a buffer, restores it, and shows how a failure arrives.
// Exits with 0 when the round trip gives back the same bytes.
#include <tuq/tuq.h>

#include <cstdio>
#include <string>
#include <vector>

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

  // A failure is a tuq::FatalError whose message is what the programs print after
  // "Fatal error: "; here the data ends early.
  try {
    tuq::expand_buffer(compressed.data(), compressed.size() / 2);
    std::printf("a cut file was not noticed\n");
    return 1;
  } catch (const tuq::FatalError& error) {
    std::printf("cut in half: %s", error.what());
  }
  return 0;
}
