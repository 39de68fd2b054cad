// SPDX-License-Identifier: MIT
// Arbitrary bytes compressed with each method and restored again give the same bytes, and a
// Compressor fed in chunks and the file interface write exactly the compressed file that the
// buffer interface gives. Split into two streams, the second with a trailer, they restore whole,
// also one by one with the trailer checked, and a bit flipped in them never passes unnoticed. A C
// stream misused in random ways refuses every wrong call and still compresses exactly.
#include <unistd.h>

#include <algorithm>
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

// A progress function that calls back into its own stream, which must refuse every such call.
struct CallBack {
  tuq_stream* stream = nullptr;
  int wrong = 0;
};

void call_back_in(void* context) {
  CallBack& back = *static_cast<CallBack*>(context);
  uint8_t byte = 0;
  uint8_t room[8];
  tuq_in_buffer in{&byte, 1, 0};
  tuq_out_buffer out{room, sizeof room, 0};
  if (tuq_stream_run(back.stream, &in, &out, TUQ_RUN) != TUQ_ERROR_INVALID_ARGUMENT ||
      in.pos != 0 || out.pos != 0) {
    ++back.wrong;
  }
  if (tuq_stream_reset(back.stream) != TUQ_ERROR_INVALID_ARGUMENT) ++back.wrong;
  if (tuq_stream_free(back.stream) != TUQ_ERROR_INVALID_ARGUMENT) ++back.wrong;
}

// The data steers a C compressor through calls right and wrong: bad actions, bad buffers, TUQ_RUN
// or new input after TUQ_FINISH, calls back in from the progress function. Every wrong call is
// refused with nothing taken or handed out, and the stream, ended rightly, gives the bytes of
// compress_buffer over the input it took.
void misuse(const uint8_t* data, size_t size, int method) {
  tuq_stream* stream = nullptr;
  if (tuq_compressor_create(&stream, method) != TUQ_OK) fail("no stream", method, size);
  CallBack back{stream};
  tuq_stream_set_progress(stream, call_back_in, &back);
  std::vector<uint8_t> out;
  uint8_t room[64];
  size_t taken = 0;
  bool finishing = false;
  size_t left = 0;  // after a FINISH: the input that call left
  const auto refused = [&](int status, const tuq_in_buffer& in, const tuq_out_buffer& o) {
    if (status != TUQ_ERROR_INVALID_ARGUMENT || in.pos != 0 || o.pos != 0) {
      fail("a wrong call was not refused cleanly", method, size);
    }
  };
  for (size_t k = 0; k < size && k < 300; ++k) {
    const uint8_t op = data[k];
    const size_t chunk = finishing ? left : std::min<size_t>(size - taken, 1 + op % 29);
    tuq_in_buffer in{data + taken, chunk, 0};
    tuq_out_buffer o{room, 1 + static_cast<size_t>(op >> 2) % sizeof room, 0};
    int status = TUQ_OK;
    switch (op % 6) {
      case 0:
        refused(tuq_stream_run(stream, &in, &o, 2 + op % 3 - (op & 8 ? 5 : 0)), in, o);
        break;
      case 1: {
        tuq_in_buffer bad{data + taken, chunk, chunk + 1};
        refused(tuq_stream_run(stream, &bad, &o, TUQ_RUN), tuq_in_buffer{}, o);
        break;
      }
      case 2:
        if (finishing) {
          refused(tuq_stream_run(stream, &in, &o, TUQ_RUN), in, o);
          if (taken + left < size) {
            tuq_in_buffer more{data + taken, left + 1, 0};
            refused(tuq_stream_run(stream, &more, &o, TUQ_FINISH), more, o);
          }
          break;
        }
        [[fallthrough]];
      case 3:
      case 4:
      case 5: {
        const bool finish = finishing || op % 6 == 5;
        status = tuq_stream_run(stream, &in, &o, finish ? TUQ_FINISH : TUQ_RUN);
        if (status < 0) fail("a right call failed", method, size);
        out.insert(out.end(), room, room + o.pos);
        taken += in.pos;
        if (finish) {
          finishing = true;
          left = in.size - in.pos;
        }
        break;
      }
    }
    if (status == TUQ_STREAM_END) break;
  }
  // Ended rightly: the rest of the input (none after a FINISH beyond what it left), then FINISH.
  int status = TUQ_OK;
  while (status == TUQ_OK) {
    tuq_in_buffer in{data + taken, finishing ? left : size - taken, 0};
    tuq_out_buffer o{room, sizeof room, 0};
    status = tuq_stream_run(stream, &in, &o, TUQ_FINISH);
    out.insert(out.end(), room, room + o.pos);
    taken += in.pos;
    finishing = true;
    left = in.size - in.pos;
  }
  if (status != TUQ_STREAM_END || back.wrong != 0) fail("the misused stream failed", method, size);
  if (out != tuq::compress_buffer(data, taken, method)) {
    fail("the misused stream compressed otherwise", method, size);
  }
  if (tuq_stream_free(stream) != TUQ_OK) fail("the stream was not freed", method, size);
}

// A caller's loop over one stream after another, each restored by an Expander of one stream with
// its trailer checked from what the one before left, in chunks; stops at the first failure.
tuq_test::Restored expand_one_by_one(const std::vector<uint8_t>& file, size_t in_chunk,
                                     size_t out_chunk, uint64_t cap) {
  tuq_test::Restored all;
  while (all.taken < file.size() && !all.failed) {
    tuq::Options options;
    options.check_trailer = true;
    options.max_output = cap;
    tuq::Expander expander(options);
    const tuq_test::Restored r = tuq_test::run_chunked(
        expander,
        std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(all.taken), file.end()),
        tuq_test::every(in_chunk), tuq_test::every(out_chunk));
    all.bytes.insert(all.bytes.end(), r.bytes.begin(), r.bytes.end());
    all.failed = r.failed || r.taken == 0;
    all.taken += r.taken;
  }
  return all;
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
  const tuq_test::Restored one_by_one = expand_one_by_one(two, in_chunk, out_chunk, UINT64_MAX);
  if (one_by_one.failed || one_by_one.bytes != input || one_by_one.taken != two.size()) {
    fail("two streams restored one by one gave other bytes", method, size);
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
  const tuq_test::Restored flipped = expand_one_by_one(two, in_chunk, out_chunk, 2 * size + 4096);
  if (!flipped.failed && flipped.bytes != input) {
    fail("a flipped bit restored other bytes one by one without an error", method, size);
  }
  misuse(data, size, method);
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
