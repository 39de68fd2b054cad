// SPDX-License-Identifier: MIT
// Arbitrary bytes compressed with each method and restored again give the same bytes, and a
// Compressor fed in chunks and the file interface write exactly the compressed file that the
// buffer interface gives. Split into two streams, the second with a trailer, they restore whole,
// and a bit flipped in them never passes unnoticed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_target.h"
#include "test_support.h"
#include "tuq/tuq.h"

namespace {

void fail(const char* what, int method, size_t size) {
  std::fprintf(stderr, "%s with method %d on %zu bytes\n", what, method, size);
  std::abort();
}

// A file in the temporary directory, removed when it goes out of scope.
struct TempFile {
  std::string name;
  TempFile() {
    const char* dir = std::getenv("TMPDIR");
    name = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/tuq-fuzz-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) {
      std::perror("mkstemp");
      std::abort();
    }
    close(fd);
  }
  ~TempFile() { unlink(name.c_str()); }
};

void write_all(const std::string& name, const uint8_t* data, size_t size) {
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
    std::perror(name.c_str());
    std::abort();
  }
}

std::vector<uint8_t> read_all(const std::string& name) {
  std::vector<uint8_t> bytes;
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) return bytes;
  for (int c; (c = std::getc(file)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(file);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> input(data, data + size);
  std::vector<uint8_t> compressed[tuq::METHOD_BEST + 1];
  for (int method = tuq::METHOD_FASTEST; method <= tuq::METHOD_BEST; ++method) {
    compressed[method] = tuq::compress_buffer(data, size, method);
    if (compressed[method].empty() || compressed[method][0] != method - 1) {
      fail("wrong header byte", method, size);
    }
    if (tuq::expand_buffer(compressed[method].data(), compressed[method].size()) != input) {
      fail("restored bytes differ", method, size);
    }
  }
  // One method per input through a Compressor fed in chunks whose sizes come from the data, and
  // through the file interface, which the programs share.
  const int method = tuq::METHOD_FASTEST + (size == 0 ? 0 : data[0] % tuq::METHOD_BEST);
  tuq::Options options;
  options.method = method;
  tuq::Compressor compressor(options);
  const size_t in_chunk = size == 0 ? 1 : 1 + data[size / 2] % 61;
  const size_t out_chunk = size == 0 ? 1 : 1 + data[size / 3] % 13;
  const tuq_test::Restored chunked = tuq_test::run_chunked(
      compressor, input, tuq_test::every(in_chunk), tuq_test::every(out_chunk));
  if (chunked.failed || chunked.bytes != compressed[method]) {
    fail("the chunked run compressed otherwise", method, size);
  }
  // The input in two streams, the second closed by a trailer, restores whole; a bit flipped in
  // the second (where comes from the data) restores the same bytes or fails.
  tuq::Options checked = options;
  checked.checksum = true;
  tuq::Compressor with_trailer(checked);
  const size_t split = size == 0 ? 0 : data[size - 1] % (size + 1);
  const std::vector<uint8_t> first(input.begin(),
                                   input.begin() + static_cast<std::ptrdiff_t>(split));
  const std::vector<uint8_t> second(input.begin() + static_cast<std::ptrdiff_t>(split),
                                    input.end());
  std::vector<uint8_t> two = tuq::compress_buffer(first.data(), first.size(), 6 - method);
  const tuq_test::Restored trailed = tuq_test::run_chunked(
      with_trailer, second, tuq_test::every(in_chunk), tuq_test::every(out_chunk));
  if (trailed.failed) fail("the run with a trailer failed", method, size);
  two.insert(two.end(), trailed.bytes.begin(), trailed.bytes.end());
  if (tuq::expand_buffer(two.data(), two.size()) != input) {
    fail("two streams restored other bytes", method, size);
  }
  const size_t plain = two.size() - trailed.bytes.size();
  const size_t bit =
      8 * plain + (size == 0 ? 0 : data[size / 4] * 131u + size) % (trailed.bytes.size() * 8);
  two[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
  try {
    if (tuq::expand_buffer(two.data(), two.size(), 2 * size + 4096) != input) {
      fail("a flipped bit restored other bytes without an error", method, size);
    }
  } catch (const tuq::FatalError&) {
  }
  TempFile original;
  TempFile packed;
  TempFile restored;
  write_all(original.name, data, size);
  tuq::compress_file(original.name.c_str(), packed.name.c_str(), method);
  if (read_all(packed.name) != compressed[method]) {
    fail("the file interface wrote another compressed file", method, size);
  }
  tuq::expand_file(packed.name.c_str(), restored.name.c_str());
  if (read_all(restored.name) != input)
    fail("the file interface restored other bytes", method, size);
  return 0;
}
