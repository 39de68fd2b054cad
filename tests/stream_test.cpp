// SPDX-License-Identifier: MIT
// The run objects over input and output in chunks of any size: exactly the whole-buffer bytes for
// every chunking, the exact end of each compressed stream, the bit where a cut file fails, the
// most input one symbol takes, and runs of deferred bits far longer than the output buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "bits.h"
#include "decoder.h"
#include "encoder.h"
#include "expand.h"
#include "model.h"
#include "test_support.h"
#include "tuq/tuq.h"

namespace tuq {
namespace {

using tuq_test::Bytes;
using tuq_test::ChunkSizes;
using tuq_test::every;
using tuq_test::random_sizes;
using tuq_test::Restored;

struct Input {
  const char* name;
  Bytes bytes;
};

// Built once, on the first call, and shared by the tests through the reference. The entries are
// picked to reach different parts of the model: an immediate end, deep contexts, ageing, count
// halving and escapes to the lowest orders.
const std::vector<Input>& inputs() {
  static const std::vector<Input> all = {
      {"empty", {}},
      {"one byte", {0x41}},
      {"text (contexts of every order)", tuq_test::text_like(30000, 21)},
      {"random bytes (aged every few hundred bytes)", tuq_test::random_bytes(8000, 22)},
      {"a run of 700 (counts halved at 255)", tuq_test::run_of(700, 'a')},
      {"all byte values twice (escapes to order -1)", tuq_test::all_values(2)},
  };
  return all;
}

// Input and output sizes are set separately, so a run can be starved on one side while the other
// has plenty of room.
struct Chunking {
  const char* name;
  ChunkSizes in;
  ChunkSizes out;
};

// One-byte buffers make a run stop and resume at as many points as possible. The last entry offers
// more room than these tests' inputs and outputs need, so it stands for the unchunked case.
const std::vector<Chunking>& chunkings() {
  static const std::vector<Chunking> all = {
      {"1 byte in, 1 byte out", every(1), every(1)},
      {"7 bytes in, 64 KiB out", every(7), every(size_t{1} << 16)},
      {"251 in, 13 out", every(251), every(13)},
      {"4093 in, 1 out", every(4093), every(1)},
      {"random sizes in and out", random_sizes(5, 3000), random_sizes(6, 700)},
      {"one call", every(size_t{1} << 30), every(size_t{1} << 20)},
  };
  return all;
}

// Counts the progress marks of a run.
struct Marks {
  int count = 0;
  // The lambda captures nothing and finds its counter through the pointer handed along with it.
  // The Marks object must therefore stay at the same address until the run that uses it is over.
  Progress progress() {
    return Progress{[](void* marks) { ++static_cast<Marks*>(marks)->count; }, this};
  }
};

// The method matters to a Compressor only. Tests that expand leave the default, because the method
// then comes from the header of the stream.
Options with_marks(Marks& marks, int method = METHOD_BEST) {
  Options options;
  options.method = method;
  options.progress = marks.progress();
  return options;
}

TEST(Stream, ChunkedCompressionGivesTheWholeBufferBytes) {
  for (const Input& input : inputs()) {
    for (int method = 1; method <= 5; ++method) {
      const Bytes whole = compress_buffer(input.bytes.data(), input.bytes.size(), method);
      Marks whole_marks;
      {
        // The baseline mark count needs a run object of its own, since the compress_buffer call
        // above is given no progress callback.
        Compressor compressor(with_marks(whole_marks, method));
        tuq_test::run_chunked(compressor, input.bytes, every(size_t{1} << 30),
                              every(size_t{1} << 20));
      }
      for (const Chunking& chunking : chunkings()) {
        SCOPED_TRACE(std::string(input.name) + " -m" + std::to_string(method) + ", " +
                     chunking.name);
        Marks marks;
        // A new object for each chunking, so that the model and the totals start from nothing.
        Compressor compressor(with_marks(marks, method));
        const Restored r =
            tuq_test::run_chunked(compressor, input.bytes, chunking.in, chunking.out);
        EXPECT_FALSE(r.failed) << r.error;
        EXPECT_EQ(r.bytes, whole);
        // Marks must follow the amount of data and not the number of calls: one-byte chunks have
        // to show as many as a single call.
        EXPECT_EQ(marks.count, whole_marks.count);
        // The totals count what was consumed and produced over all calls, so they equal the full
        // sizes however the buffers were cut.
        EXPECT_EQ(compressor.total_in(), input.bytes.size());
        EXPECT_EQ(compressor.total_out(), whole.size());
      }
    }
  }
}

TEST(Stream, ChunkedExpansionRestoresExactly) {
  for (const Input& input : inputs()) {
    for (int method = 1; method <= 5; ++method) {
      const Bytes compressed = compress_buffer(input.bytes.data(), input.bytes.size(), method);
      Marks whole_marks;
      {
        Expander expander(with_marks(whole_marks));
        tuq_test::run_chunked(expander, compressed, every(size_t{1} << 30), every(size_t{1} << 20));
      }
      for (const Chunking& chunking : chunkings()) {
        SCOPED_TRACE(std::string(input.name) + " -m" + std::to_string(method) + ", " +
                     chunking.name);
        Marks marks;
        Expander expander(with_marks(marks));
        const Restored r = tuq_test::run_chunked(expander, compressed, chunking.in, chunking.out);
        EXPECT_FALSE(r.failed) << r.error;
        EXPECT_EQ(r.bytes, input.bytes);
        EXPECT_EQ(marks.count, whole_marks.count);
        // The options asked for METHOD_BEST, so a match here shows that the method was taken from
        // the header.
        EXPECT_EQ(expander.method(), method);
        EXPECT_EQ(expander.total_out(), input.bytes.size());
        EXPECT_EQ(expander.compressed_size(), compressed.size());
        // The decoder can finish without needing the last byte, yet the run has to take it, so
        // that the caller is left at the exact end of the stream.
        EXPECT_EQ(r.taken, compressed.size());
      }
    }
  }
}

TEST(Stream, TheOutputCapStopsAtItsByteAtEveryMethod) {
  // The cap at the size restores all; one byte below it, the byte past it fails the run, which
  // hands out the bytes before. At -m1 most bytes are decoded by a loop of their own that stops
  // where the room ends.
  const Bytes text = tuq_test::text_like(5000, 23);
  for (int method = 1; method <= 5; ++method) {
    const Bytes compressed = compress_buffer(text.data(), text.size(), method);
    for (const ChunkSizes& out : {every(size_t{1} << 16), every(1)}) {
      // For 5000 bytes of text these are 5000, which must succeed, and 4999, which must fail after
      // handing out 4999 bytes.
      for (const uint64_t cap : {uint64_t{text.size()}, uint64_t{text.size() - 1}}) {
        SCOPED_TRACE("-m" + std::to_string(method) + ", cap " + std::to_string(cap));
        Options options;
        options.max_output = cap;
        Expander expander(options);
        const Restored r = tuq_test::run_chunked(expander, compressed, every(size_t{1} << 16), out);
        // Compared in both cases: a run that hits the cap still owes the caller the bytes up to
        // it.
        EXPECT_EQ(r.bytes, Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(cap)));
        EXPECT_EQ(r.failed, cap < text.size());
        if (cap < text.size()) {
          EXPECT_EQ(r.code, TUQ_ERROR_OUTPUT_LIMIT);
        }
      }
    }
  }
}

// What tuqx restored, before streams, from the compressed text_like(400, 10) at -m5 (212 bytes)
// cut after 1, 2, ... 211 bytes: the bytes whose symbols lie wholly before the first bit missing.
// Every cut fails with the abort message except the last, whose missing byte the decoder never
// reads.
const size_t RESTORED_AT_CUT[] = {
    0,   0,   0,   1,   2,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,
    15,  18,  22,  23,  24,  25,  26,  26,  28,  29,  29,  30,  31,  31,  33,  33,  35,  36,
    36,  39,  42,  44,  45,  47,  48,  51,  52,  52,  54,  56,  56,  57,  59,  60,  62,  64,
    67,  69,  70,  72,  72,  74,  74,  76,  79,  82,  82,  83,  85,  86,  86,  87,  91,  93,
    94,  96,  98,  100, 102, 104, 108, 115, 117, 118, 120, 123, 124, 128, 129, 131, 131, 132,
    133, 135, 138, 140, 143, 144, 146, 147, 148, 150, 153, 155, 156, 157, 162, 165, 167, 170,
    173, 173, 177, 179, 180, 182, 186, 186, 187, 188, 191, 193, 194, 196, 198, 198, 199, 205,
    210, 213, 216, 219, 221, 221, 224, 225, 227, 229, 234, 235, 238, 239, 241, 243, 245, 246,
    248, 249, 251, 253, 253, 257, 258, 262, 264, 265, 268, 270, 272, 273, 276, 281, 282, 286,
    288, 291, 292, 294, 297, 297, 302, 303, 305, 308, 311, 313, 316, 318, 322, 324, 328, 330,
    332, 333, 340, 342, 346, 349, 355, 357, 357, 360, 363, 365, 367, 369, 370, 371, 373, 376,
    377, 380, 382, 385, 388, 391, 393, 396, 397, 399, 400, 400, 400,
};

TEST(Stream, CutFilesFailAtTheBitWhereTuqxFails) {
  const Bytes input = tuq_test::text_like(400, 10);
  const Bytes compressed = compress_buffer(input.data(), input.size(), 5);
  ASSERT_EQ(compressed.size(), std::size(RESTORED_AT_CUT) + 1);
  const Chunking one_call{"one call", every(size_t{1} << 30), every(size_t{1} << 20)};
  const Chunking one_byte{"1 byte in and out", every(1), every(1)};
  const Chunking random{"random sizes", random_sizes(7, 40), random_sizes(8, 30)};
  for (size_t keep = 1; keep < compressed.size(); ++keep) {
    const Bytes cut(compressed.begin(), compressed.begin() + static_cast<std::ptrdiff_t>(keep));
    const bool fails = keep != compressed.size() - 1;
    int whole_marks = -1;
    for (const Chunking* chunking : {&one_call, &one_byte, &random}) {
      SCOPED_TRACE("cut at " + std::to_string(keep) + ", " + chunking->name);
      Marks marks;
      Expander expander(with_marks(marks));
      const Restored r = tuq_test::run_chunked(expander, cut, chunking->in, chunking->out);
      EXPECT_EQ(r.failed, fails);
      if (fails) {
        EXPECT_EQ(r.code, TUQ_ERROR_TRUNCATED);
        EXPECT_STREQ(r.error.c_str(), tuq_status_message(TUQ_ERROR_TRUNCATED));
      }
      EXPECT_EQ(r.bytes, Bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(
                                                                  RESTORED_AT_CUT[keep - 1])));
      if (whole_marks < 0) whole_marks = marks.count;
      EXPECT_EQ(marks.count, whole_marks) << "the marks of the bytes read before the failure";
    }
  }
}

// Hands the file in 1-byte pieces with RUN, then an empty FINISH, as a reader that learns of the
// end only after its last read does: the end comes to an expander holding the bits of a take
// that waits.
Restored run_bytes_then_finish(Expander& expander, const Bytes& file) {
  Restored result;
  uint8_t room[64];
  size_t at = 0;
  for (int idle = 0; idle < 3;) {
    const bool last = at == file.size();
    tuq::InBuffer in{file.data() + at, last ? size_t{0} : size_t{1}, 0};
    tuq::OutBuffer out{room, sizeof room, 0};
    bool done = false;
    try {
      done = expander.run(in, out, last ? tuq::Action::FINISH : tuq::Action::RUN);
    } catch (const tuq::FatalError& error) {
      result.failed = true;
      result.code = error.code();
    }
    result.bytes.insert(result.bytes.end(), room, room + out.pos);
    at += in.pos;
    idle = in.pos == 0 && out.pos == 0 ? idle + 1 : 0;
    if (done || result.failed) break;
  }
  result.taken = at;
  return result;
}

TEST(Stream, CutFilesFailAlikeInAnyChunkingAtEveryMethod) {
  // A take that waits for its bits keeps those that have arrived; a cut file must still fail at
  // the same bit in any pieces, with the same bytes restored, the same progress marks (those of
  // the 1st and 2049th bytes included) and every byte of the input taken.
  const Bytes input = tuq_test::text_like(9000, 12);
  using Way = std::function<Restored(Expander&, const Bytes&)>;
  const std::pair<const char*, Way> ways[] = {
      {"1 byte in and out",
       [](Expander& x, const Bytes& file) {
         return tuq_test::run_chunked(x, file, every(1), every(1));
       }},
      {"random sizes",
       [](Expander& x, const Bytes& file) {
         return tuq_test::run_chunked(x, file, random_sizes(9, 20), random_sizes(10, 50));
       }},
      {"1 byte at a time, then the end", run_bytes_then_finish},
  };
  for (int method = 1; method <= 5; ++method) {
    const Bytes compressed = compress_buffer(input.data(), input.size(), method);
    ASSERT_GT(compressed.size(), size_t{2060});
    // Every cut near the start and near the mark of the 2049th byte, every 13th elsewhere.
    for (size_t keep = 1; keep < compressed.size();
         keep += keep < 20 || (keep >= 2040 && keep < 2060) ? 1 : 13) {
      const Bytes cut(compressed.begin(), compressed.begin() + static_cast<std::ptrdiff_t>(keep));
      Marks whole_marks;
      Expander whole_expander(with_marks(whole_marks));
      const Restored whole = tuq_test::run_chunked(whole_expander, cut, every(size_t{1} << 30),
                                                   every(size_t{1} << 20));
      for (const auto& [name, way] : ways) {
        SCOPED_TRACE("-m" + std::to_string(method) + ", cut at " + std::to_string(keep) + ", " +
                     name);
        Marks marks;
        Expander expander(with_marks(marks));
        const Restored r = way(expander, cut);
        EXPECT_EQ(r.failed, whole.failed);
        EXPECT_EQ(r.code, whole.code);
        EXPECT_EQ(r.bytes, whole.bytes);
        EXPECT_EQ(marks.count, whole_marks.count);
        EXPECT_EQ(r.taken, keep);
      }
    }
  }
}

TEST(Stream, ExpansionEndsExactlyWhereEachConcatenatedStreamEnds) {
  const Bytes abra = tuq_test::bytes_of("abracadabra");
  const std::vector<Bytes> contents = {{},
                                       tuq_test::bytes_of("a"),
                                       abra,
                                       tuq_test::text_like(3000, 23),
                                       tuq_test::random_bytes(700, 24)};
  const Bytes trailing = tuq_test::bytes_of("not compressed data after the streams");
  for (int method = 1; method <= 5; ++method) {
    for (size_t i = 0; i < contents.size(); ++i) {
      const Bytes& first = contents[i];
      // The index wraps round, so the last content, the random bytes, is followed by the empty
      // one.
      const Bytes& second = contents[(i + 1) % contents.size()];
      const Bytes a = compress_buffer(first.data(), first.size(), method);
      // The second stream uses the mirrored method: 1 is paired with 5 and 2 with 4. Anything
      // wrongly carried over from the first stream's header would then show, except at method 3,
      // which is paired with itself.
      const Bytes b = compress_buffer(second.data(), second.size(), 6 - method);
      Bytes file = a;
      file.insert(file.end(), b.begin(), b.end());
      file.insert(file.end(), trailing.begin(), trailing.end());
      for (const Chunking& chunking : chunkings()) {
        SCOPED_TRACE("-m" + std::to_string(method) + " stream " + std::to_string(i) + ", " +
                     chunking.name);
        Expander one;
        const Restored r1 = tuq_test::run_chunked(one, file, chunking.in, chunking.out);
        // An ASSERT, because the rest of the file is cut at r1.taken, which means nothing after a
        // failed run.
        ASSERT_FALSE(r1.failed) << r1.error;
        EXPECT_EQ(r1.bytes, first);
        // The chunks offered often reach past the end of the first stream, and in the single call
        // they hold the whole file. The expander has to stop by itself and leave those extra bytes
        // untaken.
        EXPECT_EQ(r1.taken, a.size());
        EXPECT_EQ(one.total_in(), a.size());
        EXPECT_EQ(one.compressed_size(), a.size());
        const Bytes rest(file.begin() + static_cast<std::ptrdiff_t>(r1.taken), file.end());
        // A fresh expander starts exactly at the byte where the first one stopped, so an end that
        // is off by one would hand it a wrong header.
        Expander two;
        const Restored r2 = tuq_test::run_chunked(two, rest, chunking.in, chunking.out);
        ASSERT_FALSE(r2.failed) << r2.error;
        EXPECT_EQ(r2.bytes, second);
        EXPECT_EQ(r2.taken, b.size());
        EXPECT_EQ(Bytes(rest.begin() + static_cast<std::ptrdiff_t>(r2.taken), rest.end()),
                  trailing);
      }
    }
  }
}

TEST(Stream, TheLastByteTheDecoderNeverReadsMayBeMissingAtTheEnd) {
  // abracadabra at -m2: the decoder reads 11 of the 12 payload bytes.
  const Bytes abra = tuq_test::bytes_of("abracadabra");
  const Bytes compressed = compress_buffer(abra.data(), abra.size(), 2);
  const Bytes short_by_one(compressed.begin(), compressed.end() - 1);
  Expander expander;
  Bytes room(64);
  InBuffer in{short_by_one.data(), short_by_one.size(), 0};
  OutBuffer out{room.data(), room.size(), 0};
  // The run has 12 of the 13 bytes of the file. It has restored all 11 letters and taken all its
  // input, but returns false because one byte of the stream is still outstanding.
  EXPECT_FALSE(expander.run(in, out, Action::RUN)) << "more may follow: the last byte is due";
  EXPECT_EQ(out.pos, abra.size());
  EXPECT_EQ(in.pos, in.size);
  // An empty input with FINISH tells the run that nothing more will come. The same out buffer is
  // passed again, so output would continue at out.pos.
  InBuffer none{nullptr, 0, 0};
  EXPECT_TRUE(expander.run(none, out, Action::FINISH));
  EXPECT_EQ(Bytes(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(out.pos)), abra);
  // The two sizes differ on purpose: total_in counts the 12 bytes received, while compressed_size
  // gives the 13 bytes of the full layout.
  EXPECT_EQ(expander.total_in(), compressed.size() - 1);
  EXPECT_EQ(expander.compressed_size(), compressed.size());
}

TEST(Stream, TheModelCapEndsAnExpansionWithTheMemoryError) {
  // At -m5 nearly every context of such bytes is new: the decoder's model grows by tens of bytes
  // per byte, whatever file brings it there.
  const Bytes input = tuq_test::many_contexts(200000, 25);
  const Bytes compressed = compress_buffer(input.data(), input.size(), 5);
  for (const uint64_t cap : {uint64_t{1} << 18, uint64_t{1} << 20}) {
    Options options;
    options.max_model_bytes = cap;
    Expander expander(options);
    const Restored r =
        tuq_test::run_chunked(expander, compressed, every(size_t{1} << 16), every(size_t{1} << 16));
    EXPECT_EQ(r.code, TUQ_ERROR_MEMORY) << cap;
    EXPECT_STREQ(r.error.c_str(), tuq_status_message(TUQ_ERROR_MEMORY));
    EXPECT_GT(r.bytes.size(), 0u);
    EXPECT_LT(r.bytes.size(), input.size());
    EXPECT_EQ(r.bytes,
              Bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(r.bytes.size())))
        << "the bytes restored before the model reached its cap";
  }
  Options roomy;
  roomy.max_model_bytes = uint64_t{256} << 20;
  Expander expander(roomy);
  const Restored r =
      tuq_test::run_chunked(expander, compressed, every(size_t{1} << 16), every(size_t{1} << 16));
  EXPECT_FALSE(r.failed) << r.error;
  EXPECT_EQ(r.bytes, input);
}

TEST(Stream, TheCompressorsModelSizeTellsTheCapThatRestoringNeeds) {
  // tuqz tells the user when a file it wrote needs more than its default cap to restore, from the
  // compressor's figure with a margin of a sixteenth; the expander's own figure is what its cap
  // counts.
  const Bytes text = tuq_test::many_contexts(60000, 7);
  for (int method = 1; method <= 5; ++method) {
    Options options;
    options.method = method;
    options.checksum = true;
    Compressor compressor(options);
    EXPECT_EQ(compressor.model_bytes(), 0u) << "nothing made before the first run";
    const Bytes compressed =
        tuq_test::run_chunked(compressor, text, every(size_t{1} << 16), every(size_t{1} << 16))
            .bytes;
    const uint64_t told = compressor.model_bytes();
    ASSERT_GT(told, 0u);
    Expander roomy;
    ASSERT_FALSE(
        tuq_test::run_chunked(roomy, compressed, every(size_t{1} << 16), every(size_t{1} << 16))
            .failed);
    const uint64_t needed = roomy.model_bytes();
    EXPECT_LE(needed, told + told / 16) << method;
    EXPECT_GE(needed, told - told / 8) << method;
    // The cap counts whole pages of the address space it reserves.
    Options tight;
    tight.max_model_bytes = needed / 2;
    Expander capped(tight);
    EXPECT_EQ(
        tuq_test::run_chunked(capped, compressed, every(size_t{1} << 16), every(size_t{1} << 16))
            .code,
        TUQ_ERROR_MEMORY)
        << method;
  }
}

TEST(Stream, OneSymbolTakesAtMost14BytesOfInput) {
  // Garbage decodes into any symbols, escapes included: at the highest method a symbol visits
  // the orders 4 down to -2, 7 intervals, each taking at most 16 bits.
  EXPECT_EQ(MAX_SYMBOL_INTERVALS, 7);
  EXPECT_EQ(MAX_SYMBOL_BYTES, 14);
  uint64_t most_bits = 0;
  int32_t most_intervals = 0;
  for (uint64_t seed = 1; seed <= 30; ++seed) {
    Bytes payload = tuq_test::random_bytes(4000, seed);
    if (seed % 3 == 0) payload.assign(4000, 0xFF);  // escapes as far down as they go
    for (int32_t order = 0; order <= MAX_METHOD_ORDER; ++order) {
      ModelState model;
      model.highest_order = order;
      model_init(model);
      CoderState coder;
      int32_t ignored = 0;
      auto stream = bits_open_reader_memory(payload.data(), payload.size(), ignored);
      decoder_start(coder, *stream);
      CodeInterval interval;
      // Until the end symbol, an escape below order -2, or the end of the payload.
      try {
        for (int symbols = 0; symbols < 2000; ++symbols) {
          const uint64_t before = bits_taken(*stream);
          int32_t intervals = 0;
          int32_t symbol = SYMBOL_ESCAPE;
          while (symbol == SYMBOL_ESCAPE && model.coding_order >= -2) {
            model_total(model, interval);
            symbol = model_lookup_scaled(model, decoder_target_scaled(coder, interval), interval);
            decoder_take(coder, *stream, interval);
            ++intervals;
          }
          most_bits = std::max(most_bits, bits_taken(*stream) - before);
          most_intervals = std::max(most_intervals, intervals);
          EXPECT_LE(intervals, order + 3);
          if (symbol == SYMBOL_END || symbol == SYMBOL_ESCAPE) break;
          if (symbol == SYMBOL_AGE) model_age(model);
          model_learn(model, symbol);
          model_shift(model, symbol);
        }
      } catch (const FatalError& error) {
        EXPECT_EQ(error.code(), TUQ_ERROR_TRUNCATED);
      }
    }
  }
  EXPECT_LE(most_intervals, MAX_SYMBOL_INTERVALS);
  EXPECT_LE(most_bits, uint64_t{MAX_SYMBOL_BYTES} * 8);
  std::cout << "most intervals of one symbol " << most_intervals << ", most bits " << most_bits
            << "\n";
}

// Drains everything the writer holds into a vector.
void drain_all(BitWriter& stream, Bytes& into) {
  uint8_t chunk[1000];
  while (size_t given = bits_drain(stream, chunk, sizeof chunk)) {
    into.insert(into.end(), chunk, chunk + given);
  }
}

TEST(Stream, ALongRunIsKeptAsACountAndDrainedInOrder) {
  Marks marks;
  BitWriter stream;
  bits_start_writer(stream, 3, ProgressOutput{marks.progress().mark, &marks});
  // 3 bits, then 10 million ones (more than a hundred buffers), then 12 more bits.
  bits_put_many(stream, 0x5, 3);
  bits_put_long_run(stream, 1, 10'000'000);
  EXPECT_NE(stream.out.repeat_count, 0u) << "the run's whole bytes wait as a count";
  EXPECT_EQ(stream.out.capacity, OUTPUT_BUFFER_SIZE);
  EXPECT_FALSE(bits_step_ready(stream)) << "no step before the run is drained";
  bits_put_many(stream, 0xABC, 12);
  bits_close_writer(stream);
  EXPECT_EQ(bits_position(stream), 1 + (3 + 10'000'000 + 12 + 7) / 8);
  Bytes file;
  drain_all(stream, file);
  ASSERT_EQ(file.size(), 1 + (3 + 10'000'000 + 12 + 7) / 8);
  EXPECT_EQ(file[0], 3);
  EXPECT_EQ(file[1], 0xBF);  // 101 and the first five ones
  for (size_t i = 2; i + 3 < file.size(); ++i) ASSERT_EQ(file[i], 0xFF) << "byte " << i;
  // 10'000'000 - 5 = 8 x 1'249'999 + 3: the last three ones, then ABC's 12 bits, then zeros.
  EXPECT_EQ(Bytes(file.end() - 3, file.end()), (Bytes{0xFF, 0xF5, 0x78}));
  // 10'000'003 + 12 bits complete 1'250'001 payload bytes; the partial one shows no mark.
  EXPECT_EQ(marks.count, (1'250'001 + 2047) / 2048);
  EXPECT_TRUE(bits_step_ready(stream)) << "an empty buffer takes steps again";
}

TEST(Stream, UnderflowRunsLongerThanTheBufferEncodeAndDecode) {
  // Each interval keeps the range inside its middle half, so every shift is an underflow step
  // and the encoder defers bits until it finishes: one run of some 900 000 bits.
  BitWriter stream;
  bits_start_writer(stream, 0, {});
  CoderState coder;
  encoder_start(coder);
  Bytes file;
  std::vector<CodeInterval> intervals;
  constexpr uint16_t TOTAL = 0x3FFE;
  for (int i = 0; i < 900'000; ++i) {
    if (!bits_step_ready(stream)) {
      drain_all(stream, file);
      ASSERT_TRUE(bits_make_room(stream));
    }
    // The counts whose share of the range starts at or above 0x4000 and ends below 0xC000.
    ASSERT_LT(coder.low, 0x4000);
    const uint32_t range = uint32_t{coder.high} - coder.low + 1;
    uint32_t lower =
        static_cast<uint32_t>((uint64_t{0x4000u - coder.low} * TOTAL + range - 1) / range);
    while (coder.low + range * lower / TOTAL < 0x4000) ++lower;
    uint32_t upper = static_cast<uint32_t>(uint64_t{0xC000u - coder.low} * TOTAL / range);
    while (coder.low + range * upper / TOTAL - 1 > 0xBFFF) --upper;
    ASSERT_LT(lower, upper);
    const CodeInterval interval{static_cast<uint16_t>(lower), static_cast<uint16_t>(upper), TOTAL};
    intervals.push_back(interval);
    encoder_put(coder, stream, interval);
  }
  EXPECT_GE(coder.pending_bits, 900'000);
  encoder_finish(coder, stream);
  bits_close_writer(stream);
  drain_all(stream, file);
  EXPECT_EQ(stream.out.capacity, OUTPUT_BUFFER_SIZE);
  // The decoder finds every interval again.
  int32_t order = 0;
  auto reader = bits_open_reader_memory(file.data(), file.size(), order);
  CoderState decoding;
  decoder_start(decoding, *reader);
  for (size_t i = 0; i < intervals.size(); ++i) {
    const int32_t target = decoder_target(decoding, intervals[i]);
    ASSERT_GE(target, intervals[i].lower) << "interval " << i;
    ASSERT_LT(target, intervals[i].upper) << "interval " << i;
    decoder_take(decoding, *reader, intervals[i]);
  }
}

// An input chosen symbol by symbol from eight letters so that the encoder defers as many bits as
// it can: runs of thousands of deferred bits at -m1, released while the output buffer is full.
Bytes deferring_input(size_t size) {
  ModelState model;
  model.highest_order = 0;
  model_init(model);
  CoderState coder;
  encoder_start(coder);
  BitWriter scratch;
  bits_start_writer(scratch, 0, {});
  Bytes chosen;
  CodeInterval interval;
  for (size_t i = 0; i < size; ++i) {
    int32_t best = 'a';
    int32_t most = -1;
    for (int32_t symbol = 'a'; symbol < 'a' + 8; ++symbol) {
      ModelState trial = model;
      CoderState trial_coder = coder;
      scratch.out.used = 1;
      while (model_lookup_symbol(trial, symbol, interval) == Lookup::ESCAPE) {
        encoder_put(trial_coder, scratch, interval);
      }
      encoder_put(trial_coder, scratch, interval);
      if (trial_coder.pending_bits > most) {
        most = trial_coder.pending_bits;
        best = symbol;
      }
    }
    while (model_lookup_symbol(model, best, interval) == Lookup::ESCAPE) {
      encoder_put(coder, scratch, interval);
    }
    encoder_put(coder, scratch, interval);
    model_learn(model, best);
    model_shift(model, best);
    scratch.out.used = 1;
    chosen.push_back(static_cast<uint8_t>(best));
  }
  return chosen;
}

TEST(Stream, DeferredRunsGiveTheSameBytesWhateverTheOutputRoom) {
  const Bytes input = deferring_input(20000);
  const Bytes whole = compress_buffer(input.data(), input.size(), 1);
  for (const Chunking& chunking : chunkings()) {
    SCOPED_TRACE(chunking.name);
    Options options;
    options.method = 1;
    Compressor compressor(options);
    // Small output chunks make the compressor pause with part of a released run still to be handed
    // out, and it must resume there without losing or repeating a bit.
    const Restored r = tuq_test::run_chunked(compressor, input, chunking.in, chunking.out);
    EXPECT_EQ(r.bytes, whole);
  }
  EXPECT_EQ(expand_buffer(whole.data(), whole.size()), input);
}

}  // namespace
}  // namespace tuq

namespace tuq {
namespace {

TEST(Stream, ResetStreamsGiveTheBytesOfNewOnes) {
  // Inputs in an order that leaves each run's model very different from a new one's: deep text,
  // aged random bytes, nothing, every value. A reset after a run stopped halfway, and after an
  // error, starts afresh too.
  const std::vector<Bytes> inputs = {tuq_test::text_like(30000, 40),
                                     tuq_test::random_bytes(5000, 41),
                                     {},
                                     tuq_test::all_values(3),
                                     tuq_test::text_like(2000, 42)};
  for (int method = 1; method <= 5; ++method) {
    for (const bool checksum : {false, true}) {
      SCOPED_TRACE("-m" + std::to_string(method) + (checksum ? " with trailers" : ""));
      Options options;
      options.method = method;
      options.checksum = checksum;
      Compressor reused(options);
      Options expanding;
      expanding.concatenated = checksum;
      Expander expander(expanding);
      for (size_t i = 0; i < inputs.size(); ++i) {
        Compressor fresh(options);
        const Bytes want =
            tuq_test::run_chunked(fresh, inputs[i], every(size_t{1} << 20), every(size_t{1} << 16))
                .bytes;
        const Restored got = tuq_test::run_chunked(reused, inputs[i], random_sizes(i, 5000),
                                                   random_sizes(i + 9, 3000));
        EXPECT_EQ(got.bytes, want) << "input " << i;
        EXPECT_EQ(reused.total_in(), inputs[i].size());
        const Restored back =
            tuq_test::run_chunked(expander, want, random_sizes(i, 700), random_sizes(i, 900));
        EXPECT_FALSE(back.failed) << back.error;
        EXPECT_EQ(back.bytes, inputs[i]) << "input " << i;
        // Halfway through the next input, and after a failure, before the reset.
        reused.reset();
        Bytes room(100);
        InBuffer half{inputs[0].data(), 7000, 0};
        OutBuffer some{room.data(), room.size(), 0};
        reused.run(half, some, Action::RUN);
        reused.reset();
        const Bytes cut(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(want.size() / 2));
        expander.reset();
        tuq_test::run_chunked(expander, cut, every(cut.size() + 1), every(1 << 16));
        expander.reset();
        EXPECT_EQ(expander.total_in(), 0u);
      }
    }
  }
}

}  // namespace
}  // namespace tuq
